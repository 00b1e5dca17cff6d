// A strict JSON reader that builds the ordered_json document directly: every
// text is held once, at its final size, and members are collected in their
// containers without the copies a general parser keeps (nlohmann's lexer
// holds each token twice while it reads it, then copies it into the
// document). It accepts exactly what nlohmann's parser accepts.
#include "json_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/hex_codec.h"
#include "common/utf.h"

namespace zf::json_detail {
namespace {

// What a document takes in memory as nlohmann lays it out over libstdc++:
// the value's slot in its container, the heap record of a text or a
// container, a text's bytes when they do not fit in the record, and the
// allocator's bookkeeping per block.
constexpr size_t kBlockOverhead = 16;
constexpr size_t kInlineTextBytes = 15;
constexpr size_t kSlotBytes = sizeof(Json);
constexpr size_t kContainerBytes = sizeof(Json::array_t) + kBlockOverhead;
static_assert(sizeof(Json::object_t) == sizeof(Json::array_t), "both containers are vectors");

size_t HeapTextBytes(size_t length) { return length > kInlineTextBytes ? length + 1 + kBlockOverhead : 0; }
size_t TextValueBytes(size_t length) { return sizeof(std::string) + kBlockOverhead + HeapTextBytes(length); }
size_t MemberNameBytes(size_t length) { return sizeof(std::string) + HeapTextBytes(length); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers are read in the C locale, whatever the process set.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The length of the well-formed UTF-8 sequence at s[i] that a JSON string
// may hold as it is (no control character); 0 for anything else.
size_t TextSequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned b = at(i);
  if (b < 0x20) return 0;
  if (b < 0x80) return 1;
  if (in(b, 0xC2, 0xDF)) return in(at(i + 1), 0x80, 0xBF) ? 2 : 0;
  if (in(b, 0xE0, 0xEF)) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b == 0xED ? 0x9F : 0xBF;
    return in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b, 0xF0, 0xF4)) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
    return in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) && in(at(i + 3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The four hex digits at s[i]; false when there are not four.
bool ReadHex4(std::string_view s, size_t i, uint32_t* value) {
  if (i + 4 > s.size()) return false;
  *value = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const int digit = hex::DigitValue(static_cast<unsigned char>(s[k]));
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// The text between a string's quotes, escapes resolved, into *out.
bool DecodeString(std::string_view raw, bool escaped, std::string* out) {
  if (!escaped) {
    for (size_t k = 0; k < raw.size();) {
      const size_t n = TextSequenceLength(raw, k);
      if (n == 0) return false;
      k += n;
    }
    out->assign(raw.data(), raw.size());
    return true;
  }
  out->clear();
  out->reserve(raw.size());
  for (size_t k = 0; k < raw.size();) {
    if (raw[k] != '\\') {
      const size_t n = TextSequenceLength(raw, k);
      if (n == 0) return false;
      out->append(raw.data() + k, n);
      k += n;
      continue;
    }
    // The scan never leaves a backslash last.
    const char e = raw[k + 1];
    k += 2;
    switch (e) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        uint32_t cp = 0;
        if (!ReadHex4(raw, k, &cp)) return false;
        k += 4;
        if (IsLowSurrogate(cp)) return false;
        if (IsHighSurrogate(cp)) {
          uint32_t low = 0;
          if (k + 2 > raw.size() || raw[k] != '\\' || raw[k + 1] != 'u' || !ReadHex4(raw, k + 2, &low) ||
              !IsLowSurrogate(low))
            return false;
          k += 6;
          cp = CombineSurrogates(cp, low);
        }
        AppendUtf8(*out, cp);
        break;
      }
      default: return false;
    }
  }
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, size_t maxBytes) : s_(text), maxBytes_(maxBytes) {}
  ReadResult Read(Json* out);

 private:
  // A container whose closing bracket has not come yet.
  struct Open {
    bool object = false;
    Json::array_t elements;
    std::vector<std::pair<std::string, Json>> members;
    std::string name;  // of the member whose value comes next
  };

  // A NUL byte ends the text where a token may start, as for nlohmann.
  bool AtEnd() const { return i_ >= s_.size() || s_[i_] == '\0'; }
  void SkipBlanks() {
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
  }
  bool Charge(size_t bytes) {
    used_ += bytes;
    if (used_ <= maxBytes_) return true;
    tooLarge_ = true;
    return false;
  }
  bool ScanString(std::string_view* raw, bool* escaped);
  bool ReadName(Open& open);
  bool ReadScalar(Json* value);
  bool ReadNumber(Json* value);
  static Json Close(Open& open);

  std::string_view s_;
  size_t i_ = 0;
  size_t maxBytes_;
  size_t used_ = 0;
  bool tooLarge_ = false;
};

// The raw text of the string whose opening quote is at i_; i_ moves past
// its closing quote.
bool Reader::ScanString(std::string_view* raw, bool* escaped) {
  size_t end = i_ + 1;
  *escaped = false;
  while (end < s_.size() && s_[end] != '"') {
    if (s_[end] == '\\') {
      *escaped = true;
      ++end;
    }
    ++end;
  }
  if (end >= s_.size()) return false;
  *raw = s_.substr(i_ + 1, end - i_ - 1);
  i_ = end + 1;
  return true;
}

// A member's name and the colon after it.
bool Reader::ReadName(Open& open) {
  SkipBlanks();
  std::string_view raw;
  bool escaped = false;
  if (AtEnd() || s_[i_] != '"' || !ScanString(&raw, &escaped)) return false;
  if (!Charge(MemberNameBytes(raw.size())) || !DecodeString(raw, escaped, &open.name)) return false;
  SkipBlanks();
  if (AtEnd() || s_[i_] != ':') return false;
  ++i_;
  return true;
}

bool Reader::ReadNumber(Json* value) {
  const size_t start = i_;
  const auto digitAt = [&](size_t k) { return k < s_.size() && IsDigit(s_[k]); };
  if (s_[i_] == '-') ++i_;
  if (!digitAt(i_)) return false;
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (digitAt(i_)) ++i_;
  }
  bool integer = true;
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (!digitAt(i_)) return false;
    while (digitAt(i_)) ++i_;
    integer = false;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digitAt(i_)) return false;
    while (digitAt(i_)) ++i_;
    integer = false;
  }
  const std::string token(s_.substr(start, i_ - start));
  // Integers that fit keep their kind (signed when written with a minus);
  // the others become floating point, as nlohmann reads them.
  if (integer) {
    errno = 0;
    if (token[0] == '-') {
      const long long n = std::strtoll(token.c_str(), nullptr, 10);
      if (errno == 0) {
        *value = static_cast<int64_t>(n);
        return true;
      }
    } else {
      const unsigned long long n = std::strtoull(token.c_str(), nullptr, 10);
      if (errno == 0) {
        *value = static_cast<uint64_t>(n);
        return true;
      }
    }
  }
  const locale_t c = CLocale();
  const double d = c != static_cast<locale_t>(nullptr) ? strtod_l(token.c_str(), nullptr, c)
                                                      : std::strtod(token.c_str(), nullptr);
  if (!std::isfinite(d)) return false;
  *value = d;
  return true;
}

bool Reader::ReadScalar(Json* value) {
  if (!Charge(kSlotBytes)) return false;
  const char c = s_[i_];
  if (c == '"') {
    std::string_view raw;
    bool escaped = false;
    if (!ScanString(&raw, &escaped) || !Charge(TextValueBytes(raw.size()))) return false;
    std::string text;
    if (!DecodeString(raw, escaped, &text)) return false;
    *value = std::move(text);
    return true;
  }
  if (c == '-' || IsDigit(c)) return ReadNumber(value);
  for (const auto& [word, literal] : {std::pair<std::string_view, Json>{"true", true},
                                      std::pair<std::string_view, Json>{"false", false},
                                      std::pair<std::string_view, Json>{"null", nullptr}}) {
    if (s_.compare(i_, word.size(), word) == 0) {
      i_ += word.size();
      *value = literal;
      return true;
    }
  }
  return false;
}

// The container's value. A name given twice keeps its first place and its
// last value, as in nlohmann's parser.
Json Reader::Close(Open& open) {
  if (!open.object) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(open.elements);
    return array;
  }
  auto& members = open.members;
  std::vector<bool> dropped;
  if (members.size() > 1) {
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].first < members[b].first; });
    for (size_t run = 0; run < order.size();) {
      size_t end = run + 1;
      while (end < order.size() && members[order[end]].first == members[order[run]].first) ++end;
      if (end - run > 1) {
        if (dropped.empty()) dropped.assign(members.size(), false);
        members[order[run]].second = std::move(members[order[end - 1]].second);
        for (size_t k = run + 1; k < end; ++k) dropped[order[k]] = true;
      }
      run = end;
    }
  }
  Json object = Json::object();
  auto& map = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  map.reserve(members.size() - static_cast<size_t>(std::count(dropped.begin(), dropped.end(), true)));
  for (size_t k = 0; k < members.size(); ++k)
    if (dropped.empty() || !dropped[k]) map.emplace_back(std::move(members[k].first), std::move(members[k].second));
  return object;
}

ReadResult Reader::Read(Json* out) {
  if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  std::vector<Open> open;
  Json value;
  for (;;) {
    // A value starts here: a scalar, or a container that may be empty.
    SkipBlanks();
    if (AtEnd()) break;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (open.size() >= static_cast<size_t>(kJsonMaxDepth) || !Charge(kSlotBytes + kContainerBytes)) break;
      ++i_;
      Open& inner = open.emplace_back();
      inner.object = c == '{';
      SkipBlanks();
      if (AtEnd() || s_[i_] != (inner.object ? '}' : ']')) {
        if (inner.object && !ReadName(inner)) break;
        continue;
      }
      ++i_;
      value = Close(inner);
      open.pop_back();
    } else if (!ReadScalar(&value)) {
      break;
    }
    // The value is complete: it goes into its container, which may close.
    bool more = false;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.object) {
        top.members.emplace_back(std::move(top.name), std::move(value));
      } else {
        top.elements.push_back(std::move(value));
      }
      SkipBlanks();
      if (AtEnd()) break;
      const char next = s_[i_++];
      if (next == ',') {
        more = !top.object || ReadName(top);
        break;
      }
      if (next != (top.object ? '}' : ']')) break;
      value = Close(top);
      open.pop_back();
    }
    if (more) continue;
    if (!open.empty()) break;
    SkipBlanks();
    if (!AtEnd()) break;
    *out = std::move(value);
    return ReadResult::kOk;
  }
  return tooLarge_ ? ReadResult::kTooLarge : ReadResult::kMalformed;
}

}  // namespace

ReadResult ReadJson(std::string_view text, size_t maxBytes, Json* out) { return Reader(text, maxBytes).Read(out); }

}  // namespace zf::json_detail
