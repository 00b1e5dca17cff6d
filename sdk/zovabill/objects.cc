#include "zovabill/objects.h"

#include <vector>

#include "zovabill/parser.h"
#include "zovabill/pdf_log.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

// Puts back the stream, its position and the current key when a referenced
// object has been read, whichever way the read ended.
class ReadPlace {
 public:
  explicit ReadPlace(ZPPDoc* doc)
      : doc_(doc), stream_(doc->reader.current), position_(zpp_tell(doc)), key_(doc->reader.currentKey) {}
  ~ReadPlace() {
    doc_->reader.currentKey = key_;
    doc_->reader.current = stream_;
    zpp_seek(doc_, position_);
  }

 private:
  ZPPDoc* doc_;
  ZPPStream* stream_;
  int64_t position_;
  XrefKey key_;
};

// Fields of a text separated by runs of PDF white space.
std::vector<std::string> SplitWhite(const unsigned char* p, size_t n) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < n) {
    while (i < n && zpp_isWhite(p[i])) ++i;
    const size_t start = i;
    while (i < n && !zpp_isWhite(p[i])) ++i;
    if (i > start) fields.emplace_back(reinterpret_cast<const char*>(p) + start, i - start);
  }
  return fields;
}

}  // namespace

int64_t zpp_parseReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                           int64_t mustExist) {
  ZPP_LOG(kVerb, "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
  const ZPPXrefEntry* entry = doc->facts.xref.find(number, generation);
  if (entry == nullptr || entry->objStm == 0)
    return zpp_parseUncompressedReference(doc, name, number, generation, mustExist);

  const int64_t streamNum = entry->objStm, index = entry->objIndex;
  ZPPXrefEntry* holder = doc->facts.xref.find(streamNum, 0);
  if (holder == nullptr || holder->offset < 1) {
    const std::string msg = "could not find obj for xref " + std::to_string(streamNum) + " 0 R";
    if (mustExist == 0) {
      ZPP_LOG(kVerb, msg);
      return 0;
    }
    ZPP_LOG(kWarn, msg);
    return kZppFailed;
  }
  if (holder->owned == 0) {
    const int64_t savedContext = doc->reader.context;
    const uint8_t savedNested = doc->reader.nested;
    doc->reader.context = kCtxObjStream;
    doc->reader.nested = 1;
    doc->reader.decodedReady = 0;
    const int64_t rc = zpp_parseUncompressedReference(doc, name, streamNum, 0, mustExist);
    doc->reader.context = savedContext;
    doc->reader.nested = savedNested;
    if (rc != 0) return rc;
    if (doc->reader.decodedReady != 0) {
      doc->facts.xref.setBody(streamNum, std::move(doc->reader.decoded), doc->reader.decodedFirst);
      holder->owned = 1;
      doc->reader.decoded.clear();
      doc->reader.decodedReady = 0;
    }
  }
  const ZppObjStmBody* body = doc->facts.xref.body(streamNum);
  if (holder->owned == 0 || body == nullptr) {
    ZPP_LOG(kWarn, "object stream " + std::to_string(streamNum) + " 0 R has no decoded data");
    return kZppFailed;
  }

  const ZppBytes& data = body->data;
  const int64_t first = body->first;
  if (first < 0 || first > static_cast<int64_t>(data.size())) {
    ZPP_LOG(kWarn, "object stream " + std::to_string(streamNum) + " 0 R has /First " + std::to_string(first) +
                       " beyond its " + std::to_string(data.size()) + " bytes");
    return kZppFailed;
  }
  const std::vector<std::string> header = SplitWhite(data.data(), static_cast<size_t>(first));
  if (index < 0 || index >= static_cast<int64_t>(header.size() / 2)) {
    ZPP_LOG(kWarn, "object stream " + std::to_string(streamNum) + " 0 R has no entry " + std::to_string(index));
    return kZppFailed;
  }
  const std::string& found = header[static_cast<size_t>(2 * index)];
  int64_t foundNum = -1, offset = -1;
  if (!zpp_parseUnsigned(found, foundNum) || foundNum != number) {
    ZPP_LOG(kWarn, "found reference '" + found + " 0' does't match xref entry '" + std::to_string(number) + " 0");
    return kZppFailed;
  }
  const unsigned char* objects = data.data() + first;
  int64_t objectsLength = static_cast<int64_t>(data.size()) - first;
  for (int64_t i = 0; i < objectsLength; ++i) {
    if (objects[i] == 0) {
      objectsLength = i;
      break;
    }
  }
  if (!zpp_parseUnsigned(header[static_cast<size_t>(2 * index + 1)], offset) || offset >= objectsLength) {
    ZPP_LOG(kWarn,
            "object " + std::to_string(number) + " lies outside object stream " + std::to_string(streamNum) + " 0 R");
    return kZppFailed;
  }

  // The objects part is only read; the memory stream never writes to it.
  ZPPMemStream* mem = zpp_newMemStream(const_cast<unsigned char*>(objects), objectsLength);
  if (mem == nullptr) return kZppNoMemory;
  int64_t rc;
  {
    ReadPlace place(doc);
    ZPPStream view;
    view.io = &doc->parser->memIO;
    view.handle = reinterpret_cast<intptr_t>(mem);
    view.size = objectsLength;
    doc->reader.current = &view;
    zpp_seek(doc, offset);
    zpp_skipWhitespace(doc);
    doc->reader.currentKey = XrefKey{number, 0};
    rc = zpp_parseDictionary(doc, name);
  }
  zpp_freeMemStream(mem);
  return rc;
}

int64_t zpp_parseUncompressedReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                                       int64_t mustExist) {
  ZPP_LOG(kVerb, "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
  const ZPPXrefEntry* entry = doc->facts.xref.find(number, generation);
  if (entry == nullptr || entry->offset < 1 || entry->objStm != 0) {
    const std::string msg =
        "could not find obj for xref " + std::to_string(number) + " " + std::to_string(generation) + " R";
    if (mustExist == 0) {
      ZPP_LOG(kVerb, msg);
      return 0;
    }
    ZPP_LOG(kWarn, msg);
    return kZppFailed;
  }
  ReadPlace place(doc);
  doc->reader.current = &doc->reader.input;
  zpp_seek(doc, entry->offset);
  const int64_t idx = zpp_readNextInt(doc);
  if (doc->lastError != 0) {
    ZPP_LOG(kWarn, "zpp_parseDictValue failed reading idx: " + std::to_string(doc->lastError));
    return doc->lastError;
  }
  const int64_t rev = zpp_readNextInt(doc);
  if (doc->lastError != 0) {
    ZPP_LOG(kWarn, "zpp_parseDictValue failed reading rev: " + std::to_string(doc->lastError));
    return doc->lastError;
  }
  if (idx != number || rev != generation) {
    ZPP_LOG(kWarn, "found reference '" + std::to_string(idx) + " " + std::to_string(rev) +
                       "' does't match xref entry '" + std::to_string(number) + " " + std::to_string(generation));
    return kZppFailed;
  }
  if (zpp_readToken(doc) != "obj") {
    ZPP_LOG(kWarn, "zpp_parseDictValue failed reading obj at offset " + std::to_string(zpp_tell(doc)));
    return kZppFailed;
  }
  zpp_skipWhitespace(doc);
  doc->reader.currentKey = XrefKey{number, generation};
  return zpp_parseDictionary(doc, name);
}

}  // namespace zf::sdk
