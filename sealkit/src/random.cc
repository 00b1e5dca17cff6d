#include "random.h"

#include <openssl/rand.h>

#include <string>

#include "encoding.h"
#include "error.h"

namespace sk {

namespace {
// Far above what any caller draws at once (2048 bytes), low enough that a
// wrong count cannot exhaust memory.
constexpr int64_t kMaxCount = 1 << 20;
}  // namespace

int64_t random_bytes(size_t n, Bytes& out) {
  out.resize(n);
  if (n > 0 && RAND_priv_bytes(out.data(), static_cast<int>(n)) != 1)
    return fail_openssl(kCrypto, "random generator failed");
  return kOk;
}

int64_t generate_random(int64_t count, int64_t format, char* out, int64_t* len) {
  if (count < 0 || count > kMaxCount) return fail(kInvalid, "byte count " + std::to_string(count) + " out of range");
  int64_t rc = check_format(format);
  if (rc != kOk) return rc;
  rc = size_check(out, len, 2 * static_cast<size_t>(count) + 1);
  if (rc != kOk) return rc;
  Bytes raw;
  rc = random_bytes(static_cast<size_t>(count), raw);
  if (rc != kOk) return rc;
  Bytes hex;
  hex_append(raw, hex);
  return deliver_text(hex, out, len);
}

}  // namespace sk
