// AES-256 in ECB and CBC mode and Twofish-256 in CBC mode over byte blocks,
// texts and files.
#pragma once
#include <cstdint>
#include <string_view>

#include "buffer.h"

namespace sk {

// Encrypts or decrypts a block in memory under a named cipher with hex key
// and IV; fails with the code of the first bad argument.
int64_t crypt_memory(bool encrypt, std::string_view algorithm, const unsigned char* data, size_t n,
                     std::string_view key_hex, std::string_view iv_hex, int64_t pad_scheme, Bytes& out);

int64_t cipher_bytes(bool encrypt, const char* algorithm, const void* data, int64_t length, const char* key_hex,
                     void* out, int64_t* len, int64_t pad_scheme, int64_t format, const char* iv_hex);
int64_t cipher_string(bool encrypt, const char* algorithm, const char* source, const char* key_hex, char* out,
                      int64_t* len, int64_t pad_scheme, const char* iv_hex);
int64_t cipher_file(bool encrypt, const char* algorithm, const char* src_path, const char* key_hex,
                    const char* dest_path, int64_t pad_scheme, const char* iv_hex);

}  // namespace sk
