// The object parser on arbitrary bytes: the first byte picks the parse
// context, the rest is read as one dictionary. Objects 1 to 3 are listed at
// offsets inside the input, so references are followed into it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zovabill/objects.h"
#include "zovabill/parser.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

using namespace zf::sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static ZPPParser parser;
  if (parser.ready == 0) {
    zpp_initMemIO(&parser.memIO);
    parser.followReference = zpp_parseReference;
    parser.ready = 1;
  }
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ZPPMemStream* mem = zpp_newMemStream(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int64_t>(bytes.size()));
  ZPPDoc doc;
  doc.parser = &parser;
  doc.reader.input.io = &parser.memIO;
  doc.reader.input.handle = reinterpret_cast<intptr_t>(mem);
  doc.reader.input.size = static_cast<int64_t>(bytes.size());
  doc.reader.current = &doc.reader.input;
  doc.reader.buffer.reset(new unsigned char[kZppBufferSize]);
  doc.ready = 1;
  for (int64_t num = 1; num <= 3; ++num) {
    const size_t at = bytes.find(std::to_string(num) + " 0 obj");
    if (at != std::string::npos && at > 0) doc.facts.xref.insert(num).first->offset = static_cast<int64_t>(at);
  }
  doc.reader.context = kCtxDefault + data[0] % 9;
  doc.reader.capture = data[0] >= 128;
  zpp_skipWhitespace(&doc);
  if (data[0] & 1) {
    zpp_parseDictionary(&doc, "fuzz");
  } else {
    zpp_parseDirObject(&doc, "fuzz");
  }
  doc = ZPPDoc{};
  zpp_freeMemStream(mem);
  return 0;
}
