#include "common/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/log.h"
#include "json_reader.h"

namespace zf {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses [text) strictly; false for malformed or too deeply nested JSON.
bool ParseInto(std::string_view text, Json* out) {
  return json_detail::ReadJson(text, SIZE_MAX, out) == json_detail::ReadResult::kOk;
}

// Length of the first JSON value of `s` (leading white space included),
// found by scanning brackets and strings; at least 1 for a text that is not
// empty, so the rest after it is always shorter.
size_t FirstValueLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i == s.size()) return s.size();
  char c = s[i];
  if (c == '{' || c == '[' || c == '"') {
    int64_t depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
      char ch = s[i];
      if (inString) {
        if (ch == '\\') {
          ++i;
        } else if (ch == '"') {
          inString = false;
          if (depth == 0) return i + 1;
        }
      } else if (ch == '"') {
        inString = true;
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        if (--depth <= 0) return i + 1;
      }
    }
    return s.size();
  }
  // A scalar: up to the next delimiter; a stray delimiter counts as one.
  size_t j = i;
  while (j < s.size() && !IsBlank(s[j]) && s[j] != '{' && s[j] != '[' && s[j] != '"' && s[j] != '}' && s[j] != ']' &&
         s[j] != ',' && s[j] != ':')
    ++j;
  return j > i ? j : i + 1;
}

}  // namespace

JsonDoc JSONParse(std::string_view text) {
  auto doc = std::make_unique<Json>();
  if (!ParseInto(text, doc.get())) return nullptr;
  return doc.release();
}

JsonDoc JSONParseAnswer(std::string_view text) {
  auto doc = std::make_unique<Json>();
  const size_t room = text.size() + kJsonAnswerAllowance;
  const json_detail::ReadResult result = json_detail::ReadJson(text, room, doc.get());
  if (result == json_detail::ReadResult::kOk) return doc.release();
  if (result == json_detail::ReadResult::kTooLarge)
    ZF_LOGP(kCrit, "JSONParseAnswer",
            "Answer of " + std::to_string(text.size()) + " bytes refused: parsed it would take more than " +
                std::to_string(room) + " bytes");
  return nullptr;
}

JsonDoc JSONNewDocument() { return new Json(Json::object()); }

JsonDoc FreeJSONSafe(JsonDoc doc) {
  delete doc;
  return nullptr;
}

JsonType JSONTypeOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return JsonType::kString;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return JsonType::kNumber;
    case Json::value_t::boolean: return JsonType::kBool;
    case Json::value_t::array: return JsonType::kArray;
    case Json::value_t::object: return JsonType::kObject;
    default: return JsonType::kNull;
  }
}

const Json* JSONGetMemberOfType(const Json* object, std::string_view name, JsonType type) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(std::string(name));
  if (it == object->end() || JSONTypeOf(*it) != type) return nullptr;
  return &*it;
}

Json* JSONGetMemberOfType(Json* object, std::string_view name, JsonType type) {
  return const_cast<Json*>(JSONGetMemberOfType(static_cast<const Json*>(object), name, type));
}

std::string JSONGetString(const Json* object, std::string_view name, const std::string& def) {
  const Json* v = JSONGetMemberOfType(object, name, JsonType::kString);
  return v ? v->get_ref<const std::string&>() : def;
}

int64_t JSONGetInteger(const Json* object, std::string_view name, int64_t def) {
  const Json* v = JSONGetMemberOfType(object, name, JsonType::kNumber);
  if (!v) return def;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : def;
  }
  double d = std::trunc(v->get<double>());
  // [-2^63, 2^63): the doubles that convert to int64 without overflow.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return def;
  return static_cast<int64_t>(d);
}

int64_t JSONGetBool(const Json* object, std::string_view name, int64_t def) {
  const Json* v = JSONGetMemberOfType(object, name, JsonType::kBool);
  return v ? (v->get<bool>() ? 1 : 0) : def;
}

void JSONCopyValue(const Json& source, Json* target) {
  if (!target) return;
  // Built aside and moved in at the end, so a target inside the source (or
  // the source itself) is read completely before it is replaced. An explicit
  // stack keeps deep documents off the call stack.
  Json copy;
  std::vector<std::pair<const Json*, Json*>> work{{&source, &copy}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (JSONTypeOf(*src)) {
      case JsonType::kNull: *dst = nullptr; break;
      case JsonType::kString: *dst = src->get_ref<const std::string&>(); break;
      case JsonType::kNumber: *dst = src->get<double>(); break;
      case JsonType::kBool: *dst = src->get<bool>(); break;
      case JsonType::kArray: {
        *dst = Json::array();
        auto& elems = dst->get_ref<Json::array_t&>();
        elems.resize(src->size());  // addresses stay put from here on
        for (size_t i = 0; i < elems.size(); ++i) work.emplace_back(&(*src)[i], &elems[i]);
        break;
      }
      case JsonType::kObject: {
        *dst = Json::object();
        auto& members = dst->get_ref<Json::object_t&>();
        members.reserve(src->size());  // addresses stay put from here on
        for (auto it = src->begin(); it != src->end(); ++it) {
          members.emplace_back(it.key(), nullptr);  // names are unique already
          work.emplace_back(&it.value(), &members.back().second);
        }
        break;
      }
    }
  }
  *target = std::move(copy);
}

bool jsonParseMulti(std::string text, std::vector<JsonDocPtr>* docs, bool replaceLineBreaks) {
  if (!docs) return false;
  if (replaceLineBreaks) {
    for (char& c : text)
      if (c == '\n') c = ' ';
    for (char& c : text)
      if (c == '\r') c = ' ';
  }
  // The answers may carry keys and session data: the log shows their length
  // and a digest, not the text.
  std::string_view rest(text);
  for (;;) {
    auto doc = std::make_unique<Json>();
    if (ParseInto(rest, doc.get())) {
      ZF_LOGP(kVerb, "jsonParseMulti", "parsed all of '" + Redacted(rest) + "'");
      docs->emplace_back(doc.release());
      return true;
    }
    size_t n = FirstValueLength(rest);
    std::string_view fragment = rest.substr(0, n);
    if (n == 0 || n == rest.size() || !ParseInto(fragment, doc.get())) {
      ZF_LOGP(kWarn, "jsonParseMulti", "Unable to parse response JSON >" + Redacted(rest) + "<");
      return false;
    }
    ZF_LOGP(kVerb, "jsonParseMulti", "parsed fragment '" + Redacted(fragment) + "'");
    docs->emplace_back(doc.release());
    rest.remove_prefix(n);
  }
}

std::string JSONToText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zf
