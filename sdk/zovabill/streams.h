// Stream bodies: the bytes after "stream", inflated and un-predicted as the
// stream dictionary's /Filter and /DecodeParms ask.
#pragma once
#include <cstdint>
#include <string>

#include "zovabill/records.h"

namespace zf::sdk {

// What a stream dictionary says about its body.
struct StreamParams {
  std::string filters;      // names separated by single spaces
  std::string decodeParms;  // raw text of /DecodeParms
  int64_t length = 0;
  int64_t first = 0;
};

// Reads length bytes of stream body after "stream" into streamData.
int64_t zpp_parseStream(ZPPDoc* doc, int64_t length);
// Reads and decodes the body that follows "stream" into doc->reader.decoded.
int64_t zpp_decodeStreamBody(ZPPDoc* doc, const StreamParams& params);
// The filter names of a raw /Filter value (a name or an array of names).
std::string zpp_filterList(const std::string& raw);

}  // namespace zf::sdk
