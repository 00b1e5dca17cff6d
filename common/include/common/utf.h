// Conversions between UTF-8 (the internal text) and UTF-16 (char16_t, the
// callers' text). Invalid input never fails: each bad unit becomes U+FFFD.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zf {

std::string Utf16ToUtf8(std::u16string_view s);
// Reads up to the first 16-bit zero; null gives the empty text.
std::string Utf16zToUtf8(const char16_t* s);
std::u16string Utf8ToUtf16(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view s);
bool IsValidUtf8(std::string_view s);
// Appends one code point as UTF-8 (the caller passes a valid one).
void AppendUtf8(std::string& out, char32_t cp);
// Length of the text in UTF-16 code units (what the callers count as characters).
size_t Utf16Length(std::string_view utf8);

}  // namespace zf
