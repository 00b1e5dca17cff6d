#include "crypto/hex_bytes.h"

#include "common/hex_codec.h"

namespace zf::sdk {

void EncodeHex(const unsigned char* data, size_t size, char* out) { hex::Encode(data, size, out); }

void AppendHex(const unsigned char* data, size_t size, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 2 * size);
  EncodeHex(data, size, out->data() + at);
}

bool DecodeHex(const char* hex, size_t size, unsigned char* out) { return hex::Decode(hex, size, out); }

bool SameBytes(const unsigned char* a, const unsigned char* b, size_t size) {
  unsigned char differ = 0;
  for (size_t i = 0; i < size; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace zf::sdk
