// The modular power on hex texts with an "h" suffix.
#pragma once
#include <cstdint>
#include <string_view>

#include "buffer.h"

namespace sk {

// base^exponent mod modulus; each input is hex digits followed by "h", and
// the output is upper-case hex of whole bytes ("00" for zero) followed by "h".
int64_t mod_power(std::string_view base, std::string_view exponent, std::string_view modulus, Bytes& out);

int64_t remainder_from_gem(const char* base, const char* exponent, const char* modulus, char* out, int64_t* len);

}  // namespace sk
