// The client's own JSON reader for the update feed, the provider
// configuration and the identity text: a lenient recursive-descent parser
// that builds a tree of JsonNode records. It only reads; it never says where
// or why a text was rejected, only that it was (a null tree).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zc {

// Kinds of a node (JsonNode::type).
enum JsonKind : int64_t {
  kJsonNotSet = 0,
  kJsonString = 1,
  kJsonObject = 2,
  kJsonNull = 3,
  kJsonTrue = 4,
  kJsonFalse = 5,
  kJsonArray = 6,
  kJsonInteger = 7,
  kJsonReal = 8,
};

// Objects and arrays nested deeper than this make the whole text unusable.
constexpr int kJsonMaxDepth = 512;

struct JsonNode {
  int64_t type = kJsonNotSet;
  // An object's members by name; the map holds the member records.
  std::map<std::string, JsonNode> members;
  // An array's items in text order, each a record of its own.
  std::vector<std::unique_ptr<JsonNode>> items;
  // Array: the item count. Number, true, false, null: the integer value (a
  // real rounded to nearest, halves to even, clamped to the 64-bit range).
  int64_t integer = 0;
  // Number, true, false, null: the numeric value.
  double number = 0.0;
  // String: its value (UTF-8). Real number: the number as written, "E" as "e".
  std::string text;
};

// The tree of a text whose root is an object or an array, or null when the
// text is not accepted. The text is UTF-8 (invalid sequences read as U+FFFD)
// and ends at its first zero byte; "\u" escapes name UTF-16 code units, a
// lone surrogate becomes U+FFFD. Anything after the root is ignored.
std::unique_ptr<JsonNode> json_Parse(std::string_view text);

// The node's kind; for a node whose type is not set, the kind its contents
// suggest (object, string, real, else integer).
int64_t json_GetType(const JsonNode& node);

// Empties the node and everything below it (the record itself stays with its
// owner); with reinit non-zero it is left as a fresh node ready for reuse.
void json_Free(JsonNode* node, int reinit);

// The member of that exact name, or null (also for a null node).
const JsonNode* json_Member(const JsonNode* node, const std::string& name);
// The item at that index below the item count, or null.
const JsonNode* json_Item(const JsonNode* node, int64_t index);

}  // namespace zc
