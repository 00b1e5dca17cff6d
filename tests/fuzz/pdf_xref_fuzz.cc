// Opening a PDF from arbitrary bytes: the tail, the cross-reference sections
// and their /Prev chain, streams, object streams and the Catalog; then either
// reading its data block and digest or writing the e-invoice update.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zovabill/digest.h"
#include "zovabill/document.h"
#include "zovabill/source.h"
#include "zovabill/writer.h"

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
  ZPPMemStream* mem = zpp_newMemStream(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int64_t>(bytes.size()));
  ZPPDoc doc;
  // Room for the copy and an update that rewrites every value once more.
  std::string out(2 * bytes.size() + 65536, '\0');
  ZPPMemStream* outMem = zpp_newMemStream(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int64_t>(out.size()));
  if (ZPPInitDoc(&doc, &parser, reinterpret_cast<intptr_t>(mem)) == 0) {
    if (size % 2 == 0) {
      if (ZPPParseZBD(&doc) == ZBD_VALID) ZPPGetZBD(&doc);
    } else {
      doc.writer.outHandle = reinterpret_cast<intptr_t>(outMem);
      ZPPSetDigestLength(&doc, 8);
      if (ZPPHash(&doc) == 0) ZPPWriteZBD(&doc, "QUJDREVG");
    }
  }
  ZPPFreeDoc(&doc);
  zpp_freeMemStream(outMem);
  zpp_freeMemStream(mem);
  return 0;
}
