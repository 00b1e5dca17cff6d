// Hex and base32 text forms, and the byte encoding exports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "buffer.h"

namespace sk {

// Writes two upper-case hex digits per byte at out (no NUL).
void hex_encode(const unsigned char* data, size_t n, char* out);
// Decodes 2 * n digits of either case into n bytes; false for a non-hex
// character (out may then be partly written).
bool hex_decode_into(const char* text, size_t n, unsigned char* out);

// Appends upper-case hex, two digits per byte.
void hex_append(const unsigned char* data, size_t n, Bytes& out);
inline void hex_append(const Bytes& data, Bytes& out) { hex_append(data.data(), data.size(), out); }

// Decodes hex of either case; false for an odd length or a non-hex character.
bool hex_decode(std::string_view text, Bytes& out);

// Curve25519 key texts: RFC 4648 base32 of 32 bytes, lower case, unpadded.
constexpr size_t kKeyTextLength = 52;
void key_text_append(const unsigned char raw[32], Bytes& out);
// Accepts only the canonical 52-character form.
bool key_text_decode(std::string_view text, unsigned char raw[32]);

// Writes the bytes as a hex text output (NUL appended) through the size
// pattern, without a copy in between.
int64_t deliver_hex(const unsigned char* data, size_t n, void* out, int64_t* len);

int64_t encode_bytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len);
int64_t decode_bytes(const char* text, int64_t format, void* out, int64_t* len);

// The only output format: hex text.
int64_t check_format(int64_t format);

}  // namespace sk
