// The administrator's file "/etc/default/zovafy.conf": switches that an
// administrator sets for every user of the machine, as "key = value" lines.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

constexpr const char* kAdministratorFile = "/etc/default/zovafy.conf";

// kAdministratorFile. Builds with test hooks read ZF_ADMINISTRATOR_FILE
// instead when it is set, so tests never need the machine's own file.
std::string AdministratorFilePath();

// The whole number under `key` (letter case ignored) among the lines before
// the first "[group]" line; `fallback` when the key is missing, the value's
// leading number otherwise (0 without digits). False, with *value untouched,
// when the file does not exist or cannot be read as a regular file.
bool ReadAdministratorNumber(const std::string& path, const std::string& key, int64_t fallback, int64_t* value);

}  // namespace zc
