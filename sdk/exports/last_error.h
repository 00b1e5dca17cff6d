// The one writer of the thread's last error: the exports, after the inner
// call returned or threw (frame.h's trap for a thrown SdkError).
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

void SetLastError(int64_t code);
void SetLastError(int64_t code, std::string text);

}  // namespace zf::sdk
