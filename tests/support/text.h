// Test helpers for texts crossing the SDK boundary.
#pragma once
#include <string>

#include "common/utf.h"

inline std::u16string U16(const std::string& utf8) { return zf::Utf8ToUtf16(utf8); }
// Reads a UTF-16 result of the SDK.
inline std::string FromU16(const void* p) { return zf::Utf16zToUtf8(static_cast<const char16_t*>(p)); }
inline std::string FromU8(const void* p) {
  return p ? std::string(static_cast<const char*>(p)) : std::string("<null>");
}
