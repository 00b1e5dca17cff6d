// Reading the administrator's file ("/etc/default/zovafy.conf"): switches an
// administrator sets for every user of the machine, as "key = value" lines.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// The administrator file, "/etc/default/zovafy.conf"; tests point it
// elsewhere.
std::string& AdministratorFilePath();

// True when the administrator file sets DenySend (a key outside any group)
// to anything but 0, or exists but cannot be read.
bool IsSendDenied();

// The whole number under `key` (letter case ignored) among the lines before
// the first "[group]" line; `fallback` when the key is missing, the value's
// leading number otherwise (0 without digits). False, with *value untouched,
// when the file does not exist or cannot be read as a regular file.
bool ReadAdministratorNumber(const std::string& path, const std::string& key, int64_t fallback, int64_t* value);

}  // namespace zc
