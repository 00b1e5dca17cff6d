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
// The code point that starts at s[*i] (*i < s.size()), *i moved past it. A
// byte that starts no valid sequence (overlong forms, surrogates and values
// past U+10FFFF included) is U+FFFD alone.
char32_t NextCodePoint(std::string_view s, size_t* i);
// Latin-1 bytes (one character per byte) as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

// UTF-16 surrogates: a high unit followed by a low one stands for one code
// point above U+FFFF.
constexpr bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The code point of a high and a low surrogate.
constexpr char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// Appends one code point as UTF-16: a surrogate pair above U+FFFF.
void AppendUtf16(std::u16string& out, char32_t cp);
// The text cut to its first `units` UTF-16 units, one fewer where the last
// would be the first half of a pair; the text as it is when it is no longer.
std::string FirstUtf16Units(std::string_view text, size_t units);
// Lower case of every character, not only ASCII: the C.UTF-8 locale's
// mapping, whatever the process locale is. Invalid UTF-8 becomes U+FFFD.
std::string LowerCaseUtf8(std::string_view text);
// Length of the text in UTF-16 code units (what the callers count as characters).
size_t Utf16Length(std::string_view utf8);

}  // namespace zf
