#include "common/utf.h"

#include <locale.h>
#include <wctype.h>

namespace zf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Invalid sequences consume one
// byte and yield U+FFFD (overlongs, surrogates and values above U+10FFFF too).
char32_t DecodeUtf8(std::string_view s, size_t& i, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    valid = false;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    valid = false;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) {
    ++i;
    valid = false;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

char32_t NextCodePoint(std::string_view s, size_t* i) {
  bool valid;
  return DecodeUtf8(s, *i, valid);
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) AppendUtf8(out, static_cast<unsigned char>(byte));
  return out;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

std::string FirstUtf16Units(std::string_view text, size_t units) {
  std::u16string all = Utf8ToUtf16(text);
  if (all.size() <= units) return std::string(text);
  if (units > 0 && IsHighSurrogate(all[units - 1])) --units;
  all.resize(units);
  return Utf16ToUtf8(all);
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
        c = CombineSurrogates(c, s[i + 1]);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (IsLowSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16zToUtf8(const char16_t* s) {
  if (s == nullptr) return std::string();
  return Utf16ToUtf8(std::u16string_view(s));
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  bool valid;
  while (i < s.size()) AppendUtf16(out, DecodeUtf8(s, i, valid));
  return out;
}

std::string SanitizeUtf8(std::string_view s) {
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  bool valid;
  while (i < s.size()) AppendUtf8(out, DecodeUtf8(s, i, valid));
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  bool valid = true;
  while (i < s.size()) {
    DecodeUtf8(s, i, valid);
    if (!valid) return false;
  }
  return true;
}

size_t Utf16Length(std::string_view s) {
  size_t n = 0, i = 0;
  bool valid;
  while (i < s.size()) n += DecodeUtf8(s, i, valid) >= 0x10000 ? size_t{2} : size_t{1};
  return n;
}

std::string LowerCaseUtf8(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, &i);
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (utf8 != static_cast<locale_t>(nullptr)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace zf
