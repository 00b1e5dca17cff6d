#include "session/part_proof.h"

#include "common/errors.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/hex_bytes.h"

namespace zf::sdk {

bool DigestBytes(const char* hex, size_t digits, unsigned char* out) {
  return digits == 2 * kStepDigestSize && DecodeHex(hex, kStepDigestSize, out);
}

bool PartProof::Holds(int64_t step, const unsigned char* data, size_t size) const {
  if (step < 0 || step >= Steps()) return false;
  // One call with room for the whole answer on the stack: the library
  // hashes once, and the reading threads allocate nothing of their own.
  const SkMemoryHashFn fn = Sealkit().skMemoryHash;
  if (fn == nullptr) return false;
  char hex[2 * kStepDigestSize + 16];
  int64_t len = sizeof hex;
  unsigned char digest[kStepDigestSize];
  if (fn(data, static_cast<int64_t>(size), "sha-256", kHexFormat, hex, &len) != 0 || len < 1 ||
      !DigestBytes(hex, static_cast<size_t>(len - 1), digest)) {
    return false;
  }
  return SameBytes(digest, reinterpret_cast<const unsigned char*>(digests.data()) + static_cast<size_t>(step) * kStepDigestSize,
                   kStepDigestSize);
}

}  // namespace zf::sdk
