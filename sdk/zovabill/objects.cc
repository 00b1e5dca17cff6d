#include "zovabill/objects.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/flate.h"
#include "zovabill/parser.h"
#include "zovabill/pdf_log.h"
#include "zovabill/predictor.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

// Puts back the stream, its position and the current key when a referenced
// object has been read, whichever way the read ended.
class ReadPlace {
 public:
  explicit ReadPlace(ZPPDoc* doc)
      : doc_(doc), stream_(doc->current), position_(zpp_tell(doc)), key_(doc->currentKey) {}
  ~ReadPlace() {
    doc_->currentKey = key_;
    doc_->current = stream_;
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

struct PredictorParams {
  int64_t predictor = 1, colors = 1, bitsPerComponent = 8, columns = 1;
};

// The numbers after /Predictor, /Colors, /BitsPerComponent and /Columns in a
// /DecodeParms dictionary (or an array holding one).
PredictorParams ReadDecodeParms(const std::string& text) {
  PredictorParams p;
  size_t i = 0;
  while ((i = text.find('/', i)) != std::string::npos) {
    ++i;
    size_t end = i;
    while (end < text.size() && !zpp_isDelimiter(static_cast<unsigned char>(text[end]))) ++end;
    const std::string key = decode_name(text.substr(i, end - i));
    if (key.empty()) break;
    size_t v = end;
    while (v < text.size() && zpp_isWhite(static_cast<unsigned char>(text[v]))) ++v;
    const int64_t value = zpp_strToIntBase(text.substr(v, 24), 10);
    if (key == "Predictor") p.predictor = value;
    else if (key == "Colors") p.colors = value;
    else if (key == "BitsPerComponent") p.bitsPerComponent = value;
    else if (key == "Columns") p.columns = value;
    else
      ZPP_LOGP(kWarn, "zpp_parseDictionary", "Ignoring unsupported DecodeParms parameter [" + key + "]");
    i = end;
  }
  return p;
}

}  // namespace

std::string filter_list(const std::string& raw) {
  std::string out;
  size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (zpp_isWhite(c) || c == '[' || c == ']') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < raw.size() && !zpp_isDelimiter(static_cast<unsigned char>(raw[end]))) ++end;
    std::string item = raw.substr(i, end - i);
    // Anything but a name stays as written and is refused as a codec.
    if (item[0] == '/') item = decode_name(item.substr(1));
    if (!out.empty()) out.push_back(' ');
    out += item;
    i = end;
  }
  return out;
}

int64_t zpp_parseReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                           int64_t mustExist) {
  ZPP_LOG(kVerb, "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
  const ZPPXrefEntry* entry = doc->xref.find(number, generation);
  if (entry == nullptr || entry->objStm == 0)
    return zpp_parseUncompressedReference(doc, name, number, generation, mustExist);

  const int64_t streamNum = entry->objStm, index = entry->objIndex;
  ZPPXrefEntry* holder = doc->xref.find(streamNum, 0);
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
    const int64_t savedContext = doc->context;
    const uint8_t savedNested = doc->nested;
    doc->context = kCtxObjStream;
    doc->nested = 1;
    doc->decodedReady = 0;
    const int64_t rc = zpp_parseUncompressedReference(doc, name, streamNum, 0, mustExist);
    doc->context = savedContext;
    doc->nested = savedNested;
    if (rc != 0) return rc;
    if (doc->decodedReady != 0) {
      doc->xref.setBody(streamNum, std::move(doc->decoded), doc->decodedFirst);
      holder->owned = 1;
      doc->decoded.clear();
      doc->decodedReady = 0;
    }
  }
  const ZppObjStmBody* body = doc->xref.body(streamNum);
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
  if (!parse_unsigned(found, foundNum) || foundNum != number) {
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
  if (!parse_unsigned(header[static_cast<size_t>(2 * index + 1)], offset) || offset >= objectsLength) {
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
    doc->current = &view;
    zpp_seek(doc, offset);
    zpp_skipWhitespace(doc);
    doc->currentKey = XrefKey{number, 0};
    rc = zpp_parseDictionary(doc, name);
  }
  zpp_freeMemStream(mem);
  return rc;
}

int64_t zpp_parseUncompressedReference(ZPPDoc* doc, const std::string& name, int64_t number, int64_t generation,
                                       int64_t mustExist) {
  ZPP_LOG(kVerb, "before getXref [" + std::to_string(number) + "_" + std::to_string(generation) + "]");
  const ZPPXrefEntry* entry = doc->xref.find(number, generation);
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
  doc->current = &doc->input;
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
  doc->currentKey = XrefKey{number, generation};
  return zpp_parseDictionary(doc, name);
}

int64_t zpp_parseStream(ZPPDoc* doc, int64_t length) {
  int c = zpp_readByte(doc);
  while (c == ' ') c = zpp_readByte(doc);
  if (c == '\r') {
    const int next = zpp_readByte(doc);
    if (next >= 0 && next != '\n') zpp_unreadByte(doc);
  } else if (c >= 0 && c != '\n') {
    zpp_unreadByte(doc);
  }
  // The length comes from the file: it must fit in what is left of the input
  // before anything is allocated for it.
  const int64_t left = doc->current->size - zpp_tell(doc);
  if (length < 0 || length > left) {
    ZPP_LOG(kCrit, "failed to read [" + std::to_string(length) + "] bytes of stream data. Only read [" +
                       std::to_string(left > 0 ? left : 0) + "]");
    return kZppFailed;
  }
  std::vector<unsigned char> body;
  try {
    body.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    ZPP_LOG(kCrit, "failed getting room for stream data");
    return kZppNoMemory;
  }
  const int64_t n = length > 0 ? zpp_readBytes(doc, body.data(), length) : 0;
  if (n != length) {
    ZPP_LOG(kCrit, "failed to read [" + std::to_string(length) + "] bytes of stream data. Only read [" +
                       std::to_string(n > 0 ? n : 0) + "]");
    return kZppFailed;
  }
  doc->streamData = std::move(body);
  return 0;
}

int64_t decode_stream_body(ZPPDoc* doc, const StreamParams& params) {
  doc->decodedReady = 0;
  int64_t rc = zpp_parseStream(doc, params.length);
  if (rc != 0) {
    ZPP_LOGP(kWarn, "zpp_parseDictionary", "failed parsing the stream");
    return rc;
  }
  std::vector<unsigned char> data;
  bool copied = false;
  size_t from = 0;
  const std::string& f = params.filters;
  while (from < f.size()) {
    size_t to = f.find(' ', from);
    if (to == std::string::npos) to = f.size();
    const std::string name = f.substr(from, to - from);
    if (name.empty()) break;
    from = to + 1;
    if (name != "FlateDecode") {
      ZPP_LOGP(kCrit, "zpp_parseDictionary", "codec [" + name + "] is not supported");
      return kZppFailed;
    }
    // A second FlateDecode inflates what the first one gave.
    const std::vector<unsigned char>& in = copied ? data : doc->streamData;
    // Each stream, and all of them together, may only grow so far.
    const int64_t budget = std::min(kZppMaxInflated, kZppMaxInflatedTotal - doc->inflatedTotal);
    int64_t outLength = 0, error = 0;
    unsigned char* out =
        budget > 0 ? MiniZip_flateDecode(in.data(), static_cast<int64_t>(in.size()), &outLength, &error, budget)
                   : nullptr;
    if (budget <= 0) error = kZppNoMemory;
    if (out == nullptr) {
      if (error == 0) return 0;  // no inflater: the stream stays without data
      ZPP_LOGP(kWarn, "zpp_parseDictionary", "failed inflating the stream");
      return error;
    }
    doc->inflatedTotal += outLength;
    std::vector<unsigned char> inflated(out, out + outLength);
    std::free(out);
    data.swap(inflated);
    copied = true;
  }
  if (!copied) data = doc->streamData;
  if (!params.decodeParms.empty()) {
    const PredictorParams p = ReadDecodeParms(params.decodeParms);
    int64_t outLength = 0, error = 0;
    std::vector<unsigned char> out =
        zpp_decodePredictor(p.predictor, p.colors, p.bitsPerComponent, p.columns, data.data(),
                            static_cast<int64_t>(data.size()), &outLength, &error);
    if (error != 0) {
      ZPP_LOGP(kCrit, "zpp_parseDictionary", "failed to decode " + doc->currentKey.text());
      return kZppFailed;
    }
    data.swap(out);
  }
  doc->decoded = std::move(data);
  doc->decodedFirst = params.first;
  doc->decodedReady = 1;
  return 0;
}

}  // namespace zf::sdk
