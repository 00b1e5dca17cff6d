// JSON documents over nlohmann::ordered_json (members keep their text order).
// Members are read with a type test and a default: a missing member or one of
// another JSON type gives the caller's default, never a failure. Names match
// exactly (case-sensitive).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zf {

using Json = nlohmann::ordered_json;

enum class JsonType { kNull, kString, kNumber, kBool, kArray, kObject };

// Deeper documents are refused by every parser here, so code walking a parsed
// document never runs out of stack.
constexpr int kJsonMaxDepth = 512;

// A document handle: made by JSONParse / JSONNewDocument or appended by
// jsonParseMulti, freed by its owner with FreeJSONSafe.
using JsonDoc = Json*;

// Parses one whole JSON text (white space around it allowed). Null when the
// text is not JSON or nests deeper than kJsonMaxDepth. Texts are held once,
// at their final size: a document of a few long texts takes about the size
// of its JSON text.
JsonDoc JSONParse(std::string_view text);

// How much more than its own size a peer's answer may take once parsed. The
// large members of real answers are texts, which take their own size once;
// nodes of small values take several times theirs (an array of single
// digits about eight times), which only a small answer may afford.
constexpr size_t kJsonAnswerAllowance = size_t{1} << 20;

// A peer's answer parsed as by JSONParse; null also when the document would
// take more than the text's size plus kJsonAnswerAllowance (logged), so
// that the answer and its document together stay within about twice the
// answer's size.
JsonDoc JSONParseAnswer(std::string_view text);
// A new document holding an empty object.
JsonDoc JSONNewDocument();
// Frees the document when not null; always returns null, which callers store
// back into their handle.
JsonDoc FreeJSONSafe(JsonDoc doc);

struct JsonDocFree {
  void operator()(Json* doc) const { FreeJSONSafe(doc); }
};
using JsonDocPtr = std::unique_ptr<Json, JsonDocFree>;

// The JSON type of a value.
JsonType JSONTypeOf(const Json& value);

// The member `name` of `object` when it exists and has exactly `type`; null
// otherwise (also when `object` is null or not an object).
const Json* JSONGetMemberOfType(const Json* object, std::string_view name, JsonType type);
Json* JSONGetMemberOfType(Json* object, std::string_view name, JsonType type);

// The member's text when it is a string, else `def`.
std::string JSONGetString(const Json* object, std::string_view name, const std::string& def);
// The member's number truncated toward zero when it is a number that fits in
// 64 bits (booleans, numeric strings and out-of-range numbers give `def`).
int64_t JSONGetInteger(const Json* object, std::string_view name, int64_t def);
// 1 or 0 when the member is a boolean, else `def`.
int64_t JSONGetBool(const Json* object, std::string_view name, int64_t def);

// Makes `target` a deep copy of `source`; every number becomes a 64-bit float
// (integers above 2^53 lose precision). `target` may be `source`
// or lie inside it.
void JSONCopyValue(const Json& source, Json* target);

// Splits a text holding one or more JSON texts written one after another
// (with or without white space between them) and appends one document per
// text to `docs`, in text order. With `replaceLineBreaks` every LF and CR is
// read as a blank first. True when the whole text was parsed; the
// documents appended before a failure stay in `docs`.
bool jsonParseMulti(std::string text, std::vector<JsonDocPtr>* docs, bool replaceLineBreaks);

// Compact JSON text of a value. Never throws: invalid UTF-8 inside strings is
// written as U+FFFD.
std::string JSONToText(const Json& value);

}  // namespace zf
