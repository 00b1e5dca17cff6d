// The identity and password dialogs and their text table.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// Loads the dialogs' text table in the language; 0.
int64_t InitLanguageSdkGui(const std::string& language);

}  // namespace zc
