#include "common/hex_codec.h"
#include "common/html.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/strings.h"
#include "common/utf.h"
#include "regex.h"

namespace zf {
namespace {

struct NamedReference {
  const char* name;
  bool anyCase;
  char32_t code;
};

// Order matters: "&amp;" comes after the letters and before "&nbsp;" and the
// rest, which decides what an escaped reference ends as.
constexpr NamedReference kNamed[] = {
    {"&reg;", true, 0xAE},     {"&copy;", true, 0xA9},    {"&Agrave;", false, 0xC0}, {"&Aacute;", false, 0xC1},
    {"&Acirc;", false, 0xC2},  {"&Atilde;", false, 0xC3}, {"&Auml;", false, 0xC4},   {"&Aring;", false, 0xC5},
    {"&AElig;", false, 0xC6},  {"&Ccedil;", false, 0xC7}, {"&Egrave;", false, 0xC8}, {"&Eacute;", false, 0xC9},
    {"&Ecirc;", false, 0xCA},  {"&Euml;", false, 0xCB},   {"&Igrave;", false, 0xCC}, {"&Iacute;", false, 0xCD},
    {"&Icirc;", false, 0xCE},  {"&Iuml;", false, 0xCF},   {"&ETH;", false, 0xD0},    {"&Ntilde;", false, 0xD1},
    {"&Ograve;", false, 0xD2}, {"&Oacute;", false, 0xD3}, {"&Ocirc;", false, 0xD4},  {"&Otilde;", false, 0xD5},
    {"&Ouml;", false, 0xD6},   {"&Oslash;", false, 0xD8}, {"&Ugrave;", false, 0xD9}, {"&Uacute;", false, 0xDA},
    {"&Ucirc;", false, 0xDB},  {"&Uuml;", false, 0xDC},   {"&Yacute;", false, 0xDD}, {"&THORN;", false, 0xDE},
    {"&szlig;", false, 0xDF},  {"&agrave;", false, 0xE0}, {"&aacute;", false, 0xE1}, {"&acirc;", false, 0xE2},
    {"&atilde;", false, 0xE3}, {"&auml;", false, 0xE4},   {"&aring;", false, 0xE5},  {"&aelig;", false, 0xE6},
    {"&ccedil;", false, 0xE7}, {"&egrave;", false, 0xE8}, {"&eacute;", false, 0xE9}, {"&ecirc;", false, 0xEA},
    {"&euml;", false, 0xEB},   {"&igrave;", false, 0xEC}, {"&iacute;", false, 0xED}, {"&icirc;", false, 0xEE},
    {"&iuml;", false, 0xEF},   {"&eth;", false, 0xF0},    {"&ntilde;", false, 0xF1}, {"&ograve;", false, 0xF2},
    {"&oacute;", false, 0xF3}, {"&ocirc;", false, 0xF4},  {"&otilde;", false, 0xF5}, {"&ouml;", false, 0xF6},
    {"&oslash;", false, 0xF8}, {"&ugrave;", false, 0xF9}, {"&uacute;", false, 0xFA}, {"&ucirc;", false, 0xFB},
    {"&uuml;", false, 0xFC},   {"&yacute;", false, 0xFD}, {"&thorn;", false, 0xFE},  {"&yuml;", false, 0xFF},
    {"&Cent;", true, 0xA2},    {"&pound;", true, 0xA3},   {"&curren;", true, 0xA4},  {"&Yen;", true, 0xA5},
    {"&brvbar;", true, 0xA6},  {"&sect;", true, 0xA7},    {"&uml;", true, 0xA8},     {"&ordf;", true, 0xAA},
    {"&laquo;", true, 0xAB},   {"&macr;", true, 0xAF},    {"&deg;", true, 0xB0},     {"&plusmn;", true, 0xB1},
    {"&sup2;", true, 0xB2},    {"&sup3;", true, 0xB3},    {"&Acute;", true, 0xB4},   {"&micro;", true, 0xB5},
    {"&para;", true, 0xB6},    {"&middot;", true, 0xB7},  {"&cedil;", true, 0xB8},   {"&sup1;", true, 0xB9},
    {"&ordm;", true, 0xBA},    {"&raquo;", true, 0xBB},   {"&frac14;", true, 0xBC},  {"&frac12;", true, 0xBD},
    {"&frac34;", true, 0xBE},  {"&iquest;", true, 0xBF},  {"&mdash;", true, '-'},  // a hyphen-minus, as the readers
                                                                                   // expect
    {"&divide;", true, 0xF7},  {"&oslash;", true, 0xF8},  // second pass, catches other letter cases
    {"&quot;", false, '"'},    {"&amp;", true, '&'},      {"&nbsp;", true, ' '},  // an ordinary space
    {"&bull;", true, 0x95},  // Windows-1252 positions, kept as they are read
    {"&tilde;", true, '~'},    {"&trade;", true, 0x99},   {"&oelig;", true, 0x9C},   {"&iexcl;", true, 0xA1},
    {"&brkbar;", true, 0xA6},
};
static_assert(sizeof kNamed / sizeof kNamed[0] == 102, "the named list has 102 rows");

std::string Utf8Of(char32_t cp) {
  std::u16string units;
  AppendUtf16(units, cp);
  return Utf16ToUtf8(units);
}

bool SameName(std::string_view text, size_t at, std::string_view name, bool anyCase) {
  if (text.size() - at < name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    char a = text[at + k], b = name[k];
    if (anyCase) {
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    }
    if (a != b) return false;
  }
  return true;
}

// One replacement over the whole text, left to right, without rescanning.
void ReplaceName(std::string& text, std::string_view name, bool anyCase, std::string_view with) {
  size_t at = text.find('&');
  if (at == std::string::npos) return;
  std::string out;
  size_t done = 0;
  for (; at != std::string::npos; at = text.find('&', at)) {
    if (SameName(text, at, name, anyCase)) {
      out.append(text, done, at - done);
      out.append(with);
      at += name.size();
      done = at;
    } else {
      ++at;
    }
  }
  if (done == 0) return;
  out.append(text, done, std::string::npos);
  text.swap(out);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// A well-formed reference body at `at` (digits ";" or "x" hex digits ";",
// after "&#"): its length and code point (U+FFFD for zero, surrogates and
// values past U+10FFFF); 0 when it is not one.
size_t NumericBody(std::string_view text, size_t at, char32_t& code) {
  size_t i = at;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t first = i;
  uint32_t v = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? hex::DigitValue(static_cast<unsigned char>(text[i])) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) break;
    v = std::min<uint32_t>(v * (hex ? 16 : 10) + static_cast<uint32_t>(d), 0x110000);
  }
  if (i == first || i >= text.size() || text[i] != ';') return 0;
  code = (v == 0 || v > 0x10FFFF || IsSurrogate(v)) ? 0xFFFD : v;
  return i + 1 - at;
}

// Numeric references, one pass. A reference that decodes to "&" is read
// again with what follows, as if the search went on at the replaced
// character: "&#38;#65;" ends as "A".
std::string DecodeNumeric(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&' || i + 1 >= text.size() || text[i + 1] != '#') {
      out.push_back(text[i++]);
      continue;
    }
    char32_t code = 0;
    size_t len = NumericBody(text, i + 2, code);
    if (len == 0) {
      out.append("&#");
      i += 2;
      continue;
    }
    i += 2 + len;
    while (code == '&' && i < text.size() && text[i] == '#' && (len = NumericBody(text, i + 1, code)) != 0)
      i += 1 + len;
    out.append(Utf8Of(code));
  }
  return out;
}

}  // namespace

std::string DecodeHTMLEntities(std::string_view input, uint8_t decodeAngleBrackets) {
  std::string text(input);
  if (text.find('&') == std::string::npos) return text;
  for (const NamedReference& r : kNamed) ReplaceName(text, r.name, r.anyCase, Utf8Of(r.code));

  text = DecodeNumeric(text);

  if (decodeAngleBrackets == 1) {
    ReplaceName(text, "&lt;", false, "<");
    ReplaceName(text, "&gt;", false, ">");
  }
  return text;
}

std::string XMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#x22;"; break;
      case '\'': out += "&#x27;"; break;
      case '\n': out += "&#xa;"; break;
      case '\r': out += "&#xd;"; break;
      case '\t': out += "&#x9;"; break;
      case ' ': out += "&#x20;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int IsHTML(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  const std::string head = Utf16ToUtf8(std::u16string_view(units).substr(0, 200));
  const std::string tail = Utf16ToUtf8(std::u16string_view(units).substr(units.size() > 20 ? units.size() - 20 : 0));
  if (FindStringNoCase(head, "<html") > 0 && FindStringNoCase(tail, "</html>") > 0) return 1;
  static const Regex tag("\\<\\s*[a-zA-Z]+(\\s|\\>)", 0);
  return tag.Matches(text) ? 1 : 0;
}

std::string RepeatString(int64_t count, std::string_view text) {
  std::string out;
  if (count < 1 || text.empty()) return out;
  out.reserve(text.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.append(text);
  return out;
}

}  // namespace zf
