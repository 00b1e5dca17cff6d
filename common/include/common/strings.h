// Text and number helpers shared by the SDK and the client: numeric values
// and fields of texts, list de-duplication, version comparison, byte sizes,
// dates, Base64 and hex.
//
// Texts are UTF-8. Where a helper counts characters or positions it counts
// UTF-16 code units from 1 (0 = not found), because callers and peers rely on
// the results the UTF-16 texts of the other side give; those helpers say so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zf {

// Numeric value of a text: leading blanks and tabs skipped, an optional sign,
// then "$" + hex digits, "%" + binary digits or decimal digits, up to the first
// other character; 0 without digits. Overflow wraps modulo 2^64.
int64_t NumericValue(std::string_view text);

// Field `index` (from 1) of the text cut at every occurrence of the separator
// (which may be longer than one character); empty beyond the last field and
// for an index below 1. An empty separator leaves the whole text as field 1.
std::string StringField(std::string_view text, int64_t index, std::string_view separator);
// Non-overlapping occurrences of `search` in the text (0 for an empty search).
int64_t CountString(std::string_view text, std::string_view search);
// Every occurrence of `from` replaced by `to`, left to right, without rescanning.
std::string ReplaceString(std::string_view text, std::string_view from, std::string_view to);
// Blanks (space characters only) removed at both ends.
std::string TrimBlanks(std::string_view text);

// The list's fields in order with repeats dropped (comparison with case) and
// empty fields skipped; no leading separator.
std::string uniqueStringList(std::string_view list, std::string_view separator);

// -1, 0 or 1. "V"/"v" removed, "-" and "_" read as ".", then the dotted fields
// compared by numeric value; a missing field counts as 0.
int CompareVersions(std::string_view a, std::string_view b);

// "512 B", "1.5 KB", "1 MB", "1.1 GB": scaled values rounded to one decimal,
// halves away from zero, no trailing zeros.
std::string FormatByteSize(double size, int64_t base);

// "%yyyy/%mm/%dd %hh:%ii:%ss" in local time.
std::string formatDateTime(std::time_t date);

// Base64 of the text's UTF-16LE bytes (two per character, no terminator): the
// form peers expect for a text, so "A" gives "QQA=". Standard alphabet, "="
// padding, no line breaks.
std::string Base64Encode(std::string_view text);
// Base64 of exactly these bytes.
std::string Base64Encode(const void* data, size_t length);
inline std::string Base64EncodeBytes(std::string_view bytes) { return Base64Encode(bytes.data(), bytes.size()); }
// The bytes of a Base64 text. Characters outside the alphabet are skipped and
// decoding stops at the first "="; a dangling single character is dropped.
std::string Base64Decode(std::string_view text);

enum class TextFormat { kAscii, kUtf8, kUtf16 };
// Decodes the Base64 text and reads the bytes as text in the given format (one
// byte per character, UTF-8 with invalid sequences as U+FFFD, or UTF-16LE)
// up to the first zero byte (zero unit for UTF-16).
std::string Base64DecodeToString(std::string_view text, TextFormat format);

// Lenient hex value over the UTF-16 units: value * 16 + (upper-cased code - 48
// below 64, else - 55); rejects nothing.
int64_t HexVal(std::string_view text);
// Byte i gets HexVal of the characters 2i+1 and 2i+2 (an odd last digit makes a
// byte alone). Writes at most `capacity` bytes.
void HexToMemory(std::string_view hex, void* memory, size_t capacity);
// Same into a new byte string of (length + 1) / 2 bytes.
std::string HexToBytes(std::string_view hex);

// n + 2 elements for n separators: element 0 empty, then fields 1 to n + 1.
void splitToArray(std::string_view text, std::string_view separator, std::vector<std::string>& array);

// n letters and digits, not for keys: each a letter with probability 51/101
// (lower case again 51/101), else a digit.
std::string RandomAlnumString(int64_t n);

size_t byteStringLength(const char* text);
// 1 when every character is 0-9 (a leading "+"/"-" too when allowSign);
// the empty text and a lone sign give 1.
int IsNumeric(std::string_view text, bool allowSign);
inline std::string ConvertToUTF8(std::string_view text) { return std::string(text); }

// Counted in UTF-16 units, as the callers' texts are.
std::string DropLeft(std::string_view text, int64_t n);
std::string CutLeft(std::string_view text, int64_t n);
// Position (UTF-16 units, from 1) of `search` at or after `start`, letter case
// ignored; a start below 2 searches the whole text; 0 when absent or when
// either text is empty.
int64_t FindStringNoCase(std::string_view text, std::string_view search, int64_t start = 1);

}  // namespace zf
