// Opening a PDF from arbitrary bytes: the tail, the cross-reference sections
// and their /Prev chain, streams, object streams and the Catalog.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zovabill/document.h"
#include "zovabill/source.h"

using namespace zf::sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZPPIOMethods table;
  static ZPPParser parser;
  if (parser.ready == 0) {
    zpp_initMemIO(&table);
    parser.io = &table;
    if (ZPPInit(&parser) != 0) return 0;
  }
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) bytes.push_back('\0');
  ZPPMemStream* mem =
      zpp_newMemStream(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int64_t>(bytes.size()));
  ZPPDoc doc;
  ZPPInitDoc(&doc, &parser, reinterpret_cast<intptr_t>(mem));
  ZPPFreeDoc(&doc);
  zpp_freeMemStream(mem);
  return 0;
}
