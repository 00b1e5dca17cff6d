#include "encoding.h"

#include "error.h"

namespace sk {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

// The value of each hex digit, -1 for every other byte: ciphertexts arrive
// as hex, so this runs for every byte of a large part.
struct HexValues {
  signed char v[256];
  HexValues() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) v['A' + i] = v['a' + i] = static_cast<signed char>(10 + i);
  }
};
const HexValues kHexValues;

int hex_value(unsigned char c) { return kHexValues.v[c]; }

int base32_value(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

void hex_append(const unsigned char* data, size_t n, Bytes& out) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  for (size_t i = 0; i < n; ++i) {
    out[at + 2 * i] = static_cast<unsigned char>(kHexDigits[data[i] >> 4]);
    out[at + 2 * i + 1] = static_cast<unsigned char>(kHexDigits[data[i] & 0x0F]);
  }
}

bool hex_decode(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  out.assign(text.size() / 2, 0);
  int bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(static_cast<unsigned char>(text[2 * i]));
    const int lo = hex_value(static_cast<unsigned char>(text[2 * i + 1]));
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  if (bad < 0) out.clear();
  return bad >= 0;
}

void key_text_append(const unsigned char raw[32], Bytes& out) {
  // 256 bits in 5-bit groups: 51 full groups and one with a single bit.
  unsigned buffer = 0;
  int bits = 0;
  for (int i = 0; i < 32; ++i) {
    buffer = buffer << 8 | raw[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<unsigned char>(kBase32[(buffer >> bits) & 31]));
    }
  }
  out.push_back(static_cast<unsigned char>(kBase32[(buffer << (5 - bits)) & 31]));
}

bool key_text_decode(std::string_view text, unsigned char raw[32]) {
  if (text.size() != kKeyTextLength) return false;
  unsigned buffer = 0;
  int bits = 0;
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = base32_value(static_cast<unsigned char>(text[i]));
    if (v < 0) return false;
    buffer = buffer << 5 | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      raw[n++] = static_cast<unsigned char>(buffer >> bits);
    }
  }
  // The last character carries one bit; the four below it must be zero.
  return (buffer & ((1u << bits) - 1)) == 0;
}

int64_t check_format(int64_t format) {
  if (format != 20) return fail(kInvalid, "unsupported format " + std::to_string(format));
  return kOk;
}

int64_t encode_bytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len) {
  int64_t rc = check_data(data, length);
  if (rc == kOk) rc = check_format(format);
  if (rc != kOk) return rc;
  rc = size_check(out, len, 2 * static_cast<size_t>(length) + 1);
  if (rc != kOk) return rc;
  Bytes hex;
  hex_append(static_cast<const unsigned char*>(data), static_cast<size_t>(length), hex);
  return deliver_text(hex, out, len);
}

int64_t decode_bytes(const char* text, int64_t format, void* out, int64_t* len) {
  int64_t rc = check_format(format);
  if (rc != kOk) return rc;
  Bytes data;
  if (!hex_decode(text_arg(text), data)) return fail(kInvalid, "text is not hex");
  return deliver_bytes(data, out, len);
}

}  // namespace sk
