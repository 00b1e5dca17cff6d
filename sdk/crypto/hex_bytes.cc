#include "crypto/hex_bytes.h"

#include <cstring>

namespace zf::sdk {
namespace {

// Two hex digits per byte value, and the value of each digit (-1 for none):
// the library takes and gives hex, and these loops see every byte twice.
struct HexTables {
  char pairs[256][2];
  signed char values[256];
  HexTables() {
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = digits[i >> 4];
      pairs[i][1] = digits[i & 0x0F];
      values[i] = -1;
    }
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      values['A' + i] = static_cast<signed char>(10 + i);
      values['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
const HexTables kHex;

}  // namespace

void AppendHex(const unsigned char* data, size_t size, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 2 * size);
  char* p = out->data() + at;
  for (size_t i = 0; i < size; ++i, p += 2) std::memcpy(p, kHex.pairs[data[i]], 2);
}

bool DecodeHex(const char* hex, size_t size, unsigned char* out) {
  int bad = 0;
  for (size_t i = 0; i < size; ++i) {
    const int hi = kHex.values[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kHex.values[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  return bad >= 0;
}

bool SameBytes(const unsigned char* a, const unsigned char* b, size_t size) {
  unsigned char differ = 0;
  for (size_t i = 0; i < size; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace zf::sdk
