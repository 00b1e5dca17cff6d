#include "services/json_node.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <utility>

#include "common/ascii.h"
#include "common/hex_codec.h"
#include "common/utf.h"

namespace zc {
namespace {

using Pos = const char16_t*;

bool IsWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

Pos SkipWhite(Pos p, Pos end) {
  while (p < end && IsWhite(*p)) ++p;
  return p;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal value of the text's longest numeric prefix (0 without one),
// independent of the process locale, which the GUI layer changes.
double DecimalValue(const std::string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c);
}

// An optional sign and the digits after it, clamped to the 64-bit range;
// 0 without digits.
int64_t IntegerValue(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Accumulate towards the sign so that the most negative value fits.
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      if (value < (kMin + digit) / 10) return kMin;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

// Nearest integer, halves to even; clamped to the 64-bit range, 0 for NaN.
int64_t RoundToInteger(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::nearbyint(value);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (r >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (r < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

bool WordAt(Pos p, Pos end, const char* word, size_t n) {
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = p[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

void SetLiteral(JsonNode* node, int64_t kind, int64_t value) {
  node->type = kind;
  node->integer = value;
  node->number = static_cast<double>(value);
}

Pos json_ParseObject(Pos p, JsonNode* node, Pos end, int depth);
Pos json_ParseArray(Pos p, JsonNode* node, Pos end, int depth);

// The decoded string from just after its opening quote; *next is just after
// the closing quote, or null when the text ends first.
std::string json_ParseString(Pos p, Pos end, Pos* next) {
  *next = nullptr;
  std::u16string out;
  while (p < end) {
    const char16_t c = *p;
    if (c == u'"') {
      *next = p + 1;
      return zf::Utf16ToUtf8(out);
    }
    if (c != u'\\') {
      out += c;
      ++p;
      continue;
    }
    if (p + 1 >= end) break;
    const char16_t e = p[1];
    switch (e) {
      case u'n': out += u'\n'; break;
      case u'r': out += u'\r'; break;
      case u't': out += u'\t'; break;
      case u'b': out += u'\b'; break;
      case u'f': out += u'\f'; break;
      case u'u': {
        // Four characters and at least one more must follow the "u".
        if (end - (p + 2) < 5) return {};
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
          const int d = zf::hex::DigitValue(p[2 + i]);
          if (d < 0) break;
          value = value * 16 + static_cast<unsigned>(d);
        }
        out += static_cast<char16_t>(value);
        p += 6;
        continue;
      }
      default: out += e; break;  // quote, backslash, solidus, or the letter itself
    }
    p += 2;
  }
  return {};
}

// A literal or a number at p; the result is the position after a literal, or
// the number's terminator (not consumed).
Pos json_ParseValue(Pos p, JsonNode* node, Pos end) {
  if (WordAt(p, end, "null", 4)) {
    SetLiteral(node, kJsonNull, 0);
    return p + 4;
  }
  if (WordAt(p, end, "false", 5)) {
    SetLiteral(node, kJsonFalse, 0);
    return p + 5;
  }
  if (WordAt(p, end, "true", 4)) {
    SetLiteral(node, kJsonTrue, 1);
    return p + 4;
  }
  std::string text;
  if (p < end && *p == u'-') text += static_cast<char>(*p++);
  while (p < end) {
    const char16_t c = *p;
    if (IsDigit(c) || c == u'.') {
      text += static_cast<char>(c);
      ++p;
    } else if (c == u'e' || c == u'E') {
      text += 'e';
      ++p;
      if (p < end && (*p == u'+' || *p == u'-')) text += static_cast<char>(*p++);
    } else {
      break;
    }
  }
  if (p >= end) return nullptr;
  if (!IsWhite(*p) && *p != u',' && *p != u']' && *p != u'}') return nullptr;

  const size_t e = text.find('e');
  if (text.find('.') != std::string::npos) {
    node->type = kJsonReal;
    node->text = text;
    node->number = DecimalValue(text);
    node->integer = RoundToInteger(node->number);
  } else if (e != std::string::npos) {
    node->type = kJsonReal;
    node->text = text;
    const double mantissa = DecimalValue(text.substr(0, e));
    const int64_t exponent = IntegerValue(std::string_view(text).substr(e + 1));
    double value = mantissa * std::pow(10.0, static_cast<double>(exponent));
    // Zero times an infinite factor: take the number's exact decimal value.
    if (std::isnan(value)) value = DecimalValue(text);
    node->number = value;
    node->integer = RoundToInteger(value);
  } else {
    node->type = kJsonInteger;
    node->integer = IntegerValue(text);
    node->number = static_cast<double>(node->integer);
  }
  return p;
}

// Parses the value that starts at p into node, chosen by its first character.
Pos ParseInto(Pos p, JsonNode* node, Pos end, int depth) {
  switch (*p) {
    case u'{': return json_ParseObject(p + 1, node, end, depth + 1);
    case u'[': return json_ParseArray(p + 1, node, end, depth + 1);
    case u'"': {
      Pos next = nullptr;
      std::string text = json_ParseString(p + 1, end, &next);
      if (next == nullptr) return nullptr;
      node->type = kJsonString;
      node->text = std::move(text);
      return next;
    }
    default: return json_ParseValue(p, node, end);
  }
}

Pos json_ParseObject(Pos p, JsonNode* node, Pos end, int depth) {
  if (depth > kJsonMaxDepth) return nullptr;
  node->type = kJsonObject;
  p = SkipWhite(p, end);
  if (p >= end) return nullptr;
  if (*p == u'}') return p + 1;
  for (;;) {
    if (*p != u'"') return nullptr;
    Pos next = nullptr;
    const std::string name = json_ParseString(p + 1, end, &next);
    if (next == nullptr) return nullptr;
    p = SkipWhite(next, end);
    if (p >= end || *p != u':') return nullptr;
    p = SkipWhite(p + 1, end);
    if (p >= end) return nullptr;
    // A repeated name parses into the member already there: the later value
    // wins, and two object values merge.
    p = ParseInto(p, &node->members[name], end, depth);
    if (p == nullptr) return nullptr;
    p = SkipWhite(p, end);
    if (p >= end) return nullptr;
    if (*p == u'}') return p + 1;
    if (*p == u',') {
      p = SkipWhite(p + 1, end);
      if (p >= end || *p == u'}') return nullptr;
    }
    // Any other character: members separated by whitespace only.
  }
}

Pos json_ParseArray(Pos p, JsonNode* node, Pos end, int depth) {
  if (depth > kJsonMaxDepth) return nullptr;
  node->type = kJsonArray;
  node->items.clear();
  node->integer = 0;
  p = SkipWhite(p, end);
  if (p >= end) return nullptr;
  if (*p == u']') return p + 1;
  for (;;) {
    node->items.push_back(std::make_unique<JsonNode>());
    p = ParseInto(p, node->items.back().get(), end, depth);
    if (p == nullptr) return nullptr;
    p = SkipWhite(p, end);
    if (p >= end) return nullptr;
    if (*p == u']') {
      node->items.shrink_to_fit();
      node->integer = static_cast<int64_t>(node->items.size());
      return p + 1;
    }
    if (*p == u',') {
      // A "]" right after the comma is read as one more value (0).
      p = SkipWhite(p + 1, end);
      if (p >= end) return nullptr;
    } else if (*p == u'}') {
      // An empty value would stop here again and again without advancing.
      return nullptr;
    }
    // Any other character: items separated by whitespace only.
  }
}

}  // namespace

std::unique_ptr<JsonNode> json_Parse(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const std::u16string copy = zf::Utf8ToUtf16(text);
  Pos p = copy.data();
  Pos end = p + copy.size();
  while (p < end && *p == u' ') ++p;
  while (end > p && end[-1] == u' ') --end;
  p = SkipWhite(p, end);
  if (p >= end) return nullptr;
  auto root = std::make_unique<JsonNode>();
  Pos done = nullptr;
  if (*p == u'{')
    done = json_ParseObject(p + 1, root.get(), end, 1);
  else if (*p == u'[')
    done = json_ParseArray(p + 1, root.get(), end, 1);
  if (done == nullptr) return nullptr;
  return root;
}

int64_t json_GetType(const JsonNode& node) {
  if (node.type != kJsonNotSet) return node.type;
  if (!node.members.empty()) return kJsonObject;
  if (!node.text.empty()) return kJsonString;
  if (node.number != 0.0) return kJsonReal;
  return kJsonInteger;
}

void json_Free(JsonNode* node, int reinit) {
  if (node == nullptr) return;
  node->members.clear();
  node->items.clear();
  node->items.shrink_to_fit();
  node->text.clear();
  if (reinit != 0) *node = JsonNode();
}

const JsonNode* json_Member(const JsonNode* node, const std::string& name) {
  if (node == nullptr) return nullptr;
  const auto it = node->members.find(name);
  return it == node->members.end() ? nullptr : &it->second;
}

const JsonNode* json_Item(const JsonNode* node, int64_t index) {
  if (node == nullptr || index < 0 || index >= node->integer) return nullptr;
  if (static_cast<size_t>(index) >= node->items.size()) return nullptr;
  return node->items[static_cast<size_t>(index)].get();
}

}  // namespace zc
