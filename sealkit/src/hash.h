// Digests of memory, texts and files, at once or step by step.
#pragma once
#include <cstdint>
#include <string_view>

#include "buffer.h"
#include "ossl.h"

namespace sk {

// Fetches the digest of a hash name ("sha-256", "SHA-1", "md5", ...).
int64_t pick_digest(std::string_view name, MdPtr& md);

int64_t digest_memory(std::string_view algorithm, const unsigned char* data, size_t n, Bytes& digest);

int64_t hash_init(const char* algorithm, int64_t* context);
int64_t hash_update(int64_t context, const void* data, int64_t length);
int64_t hash_finish(int64_t context, int64_t format, char* out, int64_t* len);
int64_t string_hash(const char* text, const char* algorithm, int64_t format, char* out, int64_t* len);
int64_t memory_hash(const void* data, int64_t length, const char* algorithm, int64_t format, char* out, int64_t* len);
int64_t file_hash(const char* path, const char* algorithm, int64_t format, char* out, int64_t* len);

}  // namespace sk
