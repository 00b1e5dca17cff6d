// Header encoding of arbitrary bytes: the result must stay one header value:
// a plain value only when it is printable ASCII, otherwise encoded words in
// ASCII with line breaks only in folds and lines within 75 columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t used = data[0] % 40;  // what precedes the value on its line
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string encoded = zf::mimeEncodeHeader(value, used);
  if (encoded == value) {
    for (unsigned char c : value)
      if (c < 0x20 || c >= 0x7F) std::abort();
    return 0;
  }
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t end = encoded.find("\r\n", start);
    std::string line = encoded.substr(start, end == std::string::npos ? end : end - start);
    if ((first ? used : 0) + static_cast<int64_t>(line.size()) > 75) std::abort();
    if (!first && line.rfind(" =?UTF-8?Q?", 0) != 0) std::abort();
    for (unsigned char c : line)
      if (c >= 0x80 || c == '\r' || c == '\n') std::abort();
    if (end == std::string::npos) break;
    start = end + 2;
  }
  zf::mimeNormalizeWhitespace(value);
  std::string list = zf::mimeNormalizeAddressList(value);
  if (list.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
