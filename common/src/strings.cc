#include "common/hex_codec.h"
#include "common/strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "common/utf.h"

namespace zf {
namespace {

constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Simple one-unit case folding: ASCII, Latin-1, Latin Extended-A pairs, Greek
// and Cyrillic capitals. Keeps the length, so positions stay comparable.
char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x137 && (c & 1) == 0) return c + 1;
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) == 0) return c + 1;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::string FormatFixed(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// A value rounded to one decimal, written without trailing zeros.
std::string FormatOneDecimal(double v) {
  const double tenths = std::round(v * 10);  // halves away from zero
  if (!std::isfinite(tenths) || std::fabs(tenths) >= 1e15) return FormatFixed(tenths / 10);
  const int64_t t = static_cast<int64_t>(tenths);
  const uint64_t mag = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  std::string s = t < 0 ? "-" : "";
  s += std::to_string(mag / 10);
  if (mag % 10 != 0) s += "." + std::to_string(mag % 10);
  return s;
}

// Every field of the text cut at the separator (one field when it is empty).
std::vector<std::string_view> Fields(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  if (separator.empty()) {
    out.push_back(text);
    return out;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  out.push_back(text.substr(start));
  return out;
}

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

}  // namespace

int64_t NumericValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && text[i] == '%') {
    base = 2;
    ++i;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex::DigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) break;
    const auto d = static_cast<unsigned>(digit);
    if (d >= base) break;
    v = v * base + d;
  }
  if (negative) v = 0 - v;
  return static_cast<int64_t>(v);
}

std::string StringField(std::string_view text, int64_t index, std::string_view separator) {
  if (index < 1) return std::string();
  if (separator.empty()) return index == 1 ? std::string(text) : std::string();
  size_t start = 0;
  for (int64_t i = 1; i < index; ++i) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) return std::string();
    start = at + separator.size();
  }
  const size_t end = text.find(separator, start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int64_t CountString(std::string_view text, std::string_view search) {
  if (search.empty()) return 0;
  int64_t n = 0;
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + search.size())) ++n;
  return n;
}

std::string ReplaceString(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string uniqueStringList(std::string_view list, std::string_view separator) {
  if (separator.empty()) return std::string(list);
  // An empty field is skipped, not taken as the end: "a;;b" keeps b.
  std::string result;
  std::unordered_set<std::string_view> seen;
  for (std::string_view field : Fields(list, separator)) {
    if (field.empty() || !seen.insert(field).second) continue;
    if (!result.empty()) result.append(separator);
    result.append(field);
  }
  return result;
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto prepare = [](std::string_view v) {
    std::string s;
    s.reserve(v.size());
    for (char c : v) {
      if (c == 'V' || c == 'v') continue;
      s.push_back(c == '-' || c == '_' ? '.' : c);
    }
    return s;
  };
  const std::string pa = prepare(a), pb = prepare(b);
  const auto fa = Fields(pa, "."), fb = Fields(pb, ".");
  // Compare up to the longer field list, so an empty middle field ("1..2")
  // does not end the comparison; a missing field counts as 0.
  for (size_t i = 0; i < std::max(fa.size(), fb.size()); ++i) {
    const int64_t va = i < fa.size() ? NumericValue(fa[i]) : 0;
    const int64_t vb = i < fb.size() ? NumericValue(fb[i]) : 0;
    if (va < vb) return -1;
    if (va > vb) return 1;
  }
  return 0;
}

std::string FormatByteSize(double size, int64_t base) {
  const double b = static_cast<double>(base);
  if (base < 2 || size < b) return FormatFixed(size) + " B";
  if (size < b * b) return FormatOneDecimal(size / b) + " KB";
  if (size < b * b * b) return FormatOneDecimal(size / (b * b)) + " MB";
  return FormatOneDecimal(size / (b * b * b)) + " GB";
}

std::string formatDateTime(std::time_t date) {
  std::tm tm{};
  if (localtime_r(&date, &tm) == nullptr) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string Base64Encode(std::string_view text) {
  if (text.empty()) return std::string();
  const std::u16string units = Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64Encode(const void* data, size_t length) {
  std::string out;
  if (data == nullptr || length == 0) return out;
  const auto* p = static_cast<const unsigned char*>(data);
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < length; i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kB64Alphabet[v >> 18]);
    out.push_back(kB64Alphabet[(v >> 12) & 63]);
    out.push_back(kB64Alphabet[(v >> 6) & 63]);
    out.push_back(kB64Alphabet[v & 63]);
  }
  if (i < length) {
    const uint32_t v = (p[i] << 16) | (i + 1 < length ? p[i + 1] << 8 : 0);
    out.push_back(kB64Alphabet[v >> 18]);
    out.push_back(kB64Alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < length ? kB64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '=') break;
    const int v = B64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string Base64DecodeToString(std::string_view text, TextFormat format) {
  if (text.empty()) return std::string();
  const std::string bytes = Base64Decode(text);
  switch (format) {
    case TextFormat::kUtf16: {
      std::u16string units;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (u == 0) break;
        units.push_back(u);
      }
      return Utf16ToUtf8(units);
    }
    case TextFormat::kUtf8: {
      const size_t end = bytes.find('\0');
      return SanitizeUtf8(std::string_view(bytes).substr(0, end));
    }
    case TextFormat::kAscii:
    default: {
      std::u16string units;
      for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == 0) break;
        units.push_back(c);
      }
      return Utf16ToUtf8(units);
    }
  }
}

namespace {

uint64_t HexOfUnits(std::u16string_view units) {
  uint64_t v = 0;
  for (char16_t c : units) {
    if (c >= 'a' && c <= 'z') c -= 32;
    const uint64_t digit = c < 64 ? uint64_t(c) - 48 : uint64_t(c) - 55;  // wraps like the formula
    v = v * 16 + digit;
  }
  return v;
}

}  // namespace

int64_t HexVal(std::string_view text) { return static_cast<int64_t>(HexOfUnits(Utf8ToUtf16(text))); }

void HexToMemory(std::string_view hex, void* memory, size_t capacity) {
  if (memory == nullptr) return;
  const std::u16string units = Utf8ToUtf16(hex);
  auto* out = static_cast<unsigned char*>(memory);
  for (size_t i = 0; 2 * i < units.size() && i < capacity; ++i)
    out[i] = static_cast<unsigned char>(HexOfUnits(std::u16string_view(units).substr(2 * i, 2)));
}

std::string HexToBytes(std::string_view hex) {
  std::string out((Utf16Length(hex) + 1) / 2, '\0');
  HexToMemory(hex, out.data(), out.size());
  return out;
}

void splitToArray(std::string_view text, std::string_view separator, std::vector<std::string>& array) {
  array.assign(1, std::string());
  if (separator.empty()) {
    array.emplace_back(text);
    return;
  }
  for (std::string_view field : Fields(text, separator)) array.emplace_back(field);
}

std::string RandomAlnumString(int64_t n) {
  std::string out;
  if (n < 1) return out;
  out.reserve(static_cast<size_t>(n));
  std::uniform_int_distribution<int> draw100(0, 100), letter(0, 25), digit(0, 9);
  auto& rng = Rng();
  for (int64_t i = 0; i < n; ++i) {
    if (draw100(rng) < 51) {
      char c = static_cast<char>('A' + letter(rng));
      if (draw100(rng) < 51) c = static_cast<char>(c + 32);
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>('0' + digit(rng)));
    }
  }
  return out;
}

size_t byteStringLength(const char* text) { return text ? std::strlen(text) : 0; }

int IsNumeric(std::string_view text, bool allowSign) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (allowSign && i == 0 && (c == '+' || c == '-')) continue;
    return 0;
  }
  return 1;
}

std::string DropLeft(std::string_view text, int64_t n) {
  if (n <= 0) return std::string(text);
  const std::u16string u = Utf8ToUtf16(text);
  if (static_cast<uint64_t>(n) >= u.size()) return std::string();
  return Utf16ToUtf8(std::u16string_view(u).substr(static_cast<size_t>(n)));
}

std::string CutLeft(std::string_view text, int64_t n) {
  if (n <= 0) return std::string(text);
  const std::u16string u = Utf8ToUtf16(text);
  if (static_cast<uint64_t>(n) >= u.size()) return std::string();
  return Utf16ToUtf8(std::u16string_view(u).substr(0, u.size() - static_cast<size_t>(n)));
}

int64_t FindStringNoCase(std::string_view text, std::string_view search, int64_t start) {
  if (text.empty() || search.empty()) return 0;
  std::u16string t = Utf8ToUtf16(text), s = Utf8ToUtf16(search);
  for (auto& c : t) c = FoldUnit(c);
  for (auto& c : s) c = FoldUnit(c);
  const size_t from = start < 2 ? 0 : static_cast<size_t>(start - 1);
  if (from >= t.size()) return 0;
  const size_t at = t.find(s, from);
  return at == std::u16string::npos ? 0 : static_cast<int64_t>(at + 1);
}

}  // namespace zf
