// JSON readers over arbitrary bytes: the splitting parser, the getters, the
// deep copy and the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool replace : {false, true}) {
    std::vector<zf::JsonDocPtr> docs;
    zf::jsonParseMulti(text, &docs, replace);
    for (const auto& doc : docs) {
      for (const char* name : {"a", "status", "code", "data", ""}) {
        zf::JSONGetString(doc.get(), name, "");
        zf::JSONGetInteger(doc.get(), name, 0);
        zf::JSONGetBool(doc.get(), name, 0);
      }
      zf::Json copy;
      zf::JSONCopyValue(*doc, &copy);
      zf::JSONToText(copy);
    }
  }
  zf::FreeJSONSafe(zf::JSONParse(text));
  return 0;
}
