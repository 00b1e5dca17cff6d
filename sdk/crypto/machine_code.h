// The machine code: the SHA-256 (hex) of the host name and a fixed text,
// computed once per process. It keys identity files and session exports.
#pragma once
#include <string>

namespace zf::sdk {

// 64 hex digits, or the empty text when the crypto library is unusable or the
// hash fails (nothing is cached then, so the next call tries again).
std::string GetMachineCode();

// The fixed text after the host name (the form of a hardware address).
extern const char kMachineCodeSuffix[];

}  // namespace zf::sdk
