// Random bytes as hex text.
#pragma once
#include <cstdint>

#include "buffer.h"

namespace sk {

// Fills out with n bytes from the private generator.
int64_t random_bytes(size_t n, Bytes& out);

int64_t generate_random(int64_t count, int64_t format, char* out, int64_t* len);

}  // namespace sk
