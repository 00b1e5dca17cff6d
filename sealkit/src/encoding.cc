/*
 * Converts between bytes and the library's text forms: upper-case hex for data, and lower-case
 * unpadded base32 for 32-byte Curve25519 keys. The exports check the format code, encode or
 * decode, and then hand the result to the size pattern.
 */
#include "encoding.h"

#include <cstring>

#include "common/hex_codec.h"
#include "error.h"

namespace sk {

namespace {

constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

// Only lower case and 2 to 7 are accepted, and upper case gives -1, so key texts are
// case-sensitive.
int base32_value(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

// Ciphertexts arrive and plaintexts leave as hex, over every byte of a part.
void hex_encode(const unsigned char* data, size_t n, char* out) { zf::hex::Encode(data, n, out); }

bool hex_decode_into(const char* text, size_t n, unsigned char* out) { return zf::hex::Decode(text, n, out); }

void hex_append(const unsigned char* data, size_t n, Bytes& out) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  hex_encode(data, n, reinterpret_cast<char*>(out.data() + at));
}

bool hex_decode(std::string_view text, Bytes& out) {
  // An odd digit count cannot form whole bytes; on a bad digit, out is cleared so that no partly
  // decoded bytes are left.
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  const bool ok = hex_decode_into(text.data(), out.size(), out.data());
  if (!ok) out.clear();
  return ok;
}

void key_text_append(const unsigned char raw[32], Bytes& out) {
  // 256 bits in 5-bit groups: 51 full groups and one with a single bit.
  unsigned buffer = 0;
  int bits = 0;
  for (int i = 0; i < 32; ++i) {
    // High bits wrap out of the unsigned value harmlessly, since at most 12 pending bits are ever
    // read.
    buffer = buffer << 8 | raw[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<unsigned char>(kBase32[(buffer >> bits) & 31]));
    }
  }
  // bits is 1 here, so shifting by 4 pads that bit with four zeros to form the 52nd character.
  out.push_back(static_cast<unsigned char>(kBase32[(buffer << (5 - bits)) & 31]));
}

bool key_text_decode(std::string_view text, unsigned char raw[32]) {
  // 52 characters carry 260 bits, so exactly 32 bytes are written and 4 bits are left for the
  // check below.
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
  // Only SK_FORMAT_HEX (20) passes; any other value answers 77.
  if (format != 20) return fail(kInvalid, "unsupported format " + std::to_string(format));
  return kOk;
}

int64_t deliver_hex(const unsigned char* data, size_t n, void* out, int64_t* len) {
  // Two digits per byte plus the NUL: 3 bytes need 7.
  const size_t needed = 2 * n + 1;
  const int64_t rc = size_check(out, len, needed);
  if (rc != kOk) return rc;
  char* text = static_cast<char*>(out);
  hex_encode(data, n, text);
  text[2 * n] = 0;
  *len = static_cast<int64_t>(needed);
  return kOk;
}

int64_t encode_bytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len) {
  int64_t rc = check_data(data, length);
  if (rc == kOk) rc = check_format(format);
  if (rc != kOk) return rc;
  return deliver_hex(static_cast<const unsigned char*>(data), static_cast<size_t>(length), out, len);
}

int64_t decode_bytes(const char* text, int64_t format, void* out, int64_t* len) {
  int64_t rc = check_format(format);
  if (rc != kOk) return rc;
  Bytes data;
  // A null text is read as the empty text before decoding.
  if (!hex_decode(text_arg(text), data)) return fail(kInvalid, "text is not hex");
  return deliver_bytes(data, out, len);
}

}  // namespace sk
