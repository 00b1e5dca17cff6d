#include "zovabill/streams.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/flate.h"
#include "zovabill/pdf_log.h"
#include "zovabill/predictor.h"
#include "zovabill/source.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {

namespace {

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
    const std::string key = zpp_decodeName(text.substr(i, end - i));
    if (key.empty()) break;
    size_t v = end;
    while (v < text.size() && zpp_isWhite(static_cast<unsigned char>(text[v]))) ++v;
    const int64_t value = zpp_strToIntBase(text.substr(v, 24), 10);
    if (key == "Predictor")
      p.predictor = value;
    else if (key == "Colors")
      p.colors = value;
    else if (key == "BitsPerComponent")
      p.bitsPerComponent = value;
    else if (key == "Columns")
      p.columns = value;
    else
      ZPP_LOGP(kWarn, "zpp_parseDictionary", "Ignoring unsupported DecodeParms parameter [" + key + "]");
    i = end;
  }
  return p;
}

}  // namespace

std::string zpp_filterList(const std::string& raw) {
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
    if (item[0] == '/') item = zpp_decodeName(item.substr(1));
    if (!out.empty()) out.push_back(' ');
    out += item;
    i = end;
  }
  return out;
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
  const int64_t left = doc->reader.current->size - zpp_tell(doc);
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
  doc->reader.streamData = std::move(body);
  return 0;
}

int64_t zpp_decodeStreamBody(ZPPDoc* doc, const StreamParams& params) {
  doc->reader.decodedReady = 0;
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
    const std::vector<unsigned char>& in = copied ? data : doc->reader.streamData;
    // Each stream, and all of them together, may only grow so far.
    const int64_t budget = std::min(kZppMaxInflated, kZppMaxInflatedTotal - doc->reader.inflatedTotal);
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
    doc->reader.inflatedTotal += outLength;
    std::vector<unsigned char> inflated(out, out + outLength);
    std::free(out);
    data.swap(inflated);
    copied = true;
  }
  if (!copied) data = doc->reader.streamData;
  if (!params.decodeParms.empty()) {
    const PredictorParams p = ReadDecodeParms(params.decodeParms);
    int64_t outLength = 0, error = 0;
    std::vector<unsigned char> out =
        zpp_decodePredictor(p.predictor, p.colors, p.bitsPerComponent, p.columns, data.data(),
                            static_cast<int64_t>(data.size()), &outLength, &error);
    if (error != 0) {
      ZPP_LOGP(kCrit, "zpp_parseDictionary", "failed to decode " + doc->reader.currentKey.text());
      return kZppFailed;
    }
    data.swap(out);
  }
  doc->reader.decoded = std::move(data);
  doc->reader.decodedFirst = params.first;
  doc->reader.decodedReady = 1;
  return 0;
}

}  // namespace zf::sdk
