// The one writer of the thread's last error: the exports, after the inner
// call returned or threw (frame.h's trap for a thrown SdkError). The code
// and its text are one record: each write sets both, so no text of an
// earlier failure stands beside a later code.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// The code with no text.
void SetLastError(int64_t code);
void SetLastError(int64_t code, std::string text);

}  // namespace zf::sdk
