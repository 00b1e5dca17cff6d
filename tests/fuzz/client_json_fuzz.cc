// The client's lenient JSON reader over arbitrary bytes: parse, walk every
// node by name and index, and check the tree's own bookkeeping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/json_node.h"

namespace {

void Walk(const zc::JsonNode& node, int depth) {
  if (depth > zc::kJsonMaxDepth) std::abort();
  const int64_t kind = zc::json_GetType(node);
  if (kind < zc::kJsonString || kind > zc::kJsonReal) std::abort();
  if (kind == zc::kJsonArray) {
    if (node.integer != static_cast<int64_t>(node.items.size())) std::abort();
    for (int64_t i = 0; i < node.integer; ++i) Walk(*zc::json_Item(&node, i), depth + 1);
  }
  if (kind == zc::kJsonObject)
    for (const auto& member : node.members)
      if (zc::json_Member(&node, member.first) != &member.second) std::abort();
  for (const auto& member : node.members) Walk(member.second, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto root = zc::json_Parse(text);
  if (root) {
    const int64_t kind = root->type;
    if (kind != zc::kJsonObject && kind != zc::kJsonArray) std::abort();
    Walk(*root, 1);
    zc::json_Free(root.get(), 1);
  }
  return 0;
}
