// Bytes as the hex text the crypto library takes and gives, both ways, and
// compared in constant time; nothing here allocates, so the reading threads
// use them freely.
#pragma once
#include <cstddef>
#include <string>

namespace zf::sdk {

// Writes two upper-case hex digits per byte at out (no NUL).
void EncodeHex(const unsigned char* data, size_t size, char* out);
// Appends two upper-case hex digits per byte (out must have room reserved
// for it not to allocate).
void AppendHex(const unsigned char* data, size_t size, std::string* out);
// Decodes 2 * size digits of either case into size bytes; false for a
// character that is no hex digit (out may then be partly written).
bool DecodeHex(const char* hex, size_t size, unsigned char* out);
// True when the bytes are the same, compared in constant time as digests are.
bool SameBytes(const unsigned char* a, const unsigned char* b, size_t size);

}  // namespace zf::sdk
