/*
 * Implements the size pattern: size_check answers 68 with the needed size before any byte is
 * written, and deliver copies the bytes, adding a NUL for text, only once the buffer fits.
 */
#include "buffer.h"

#include <cstring>

#include "error.h"

namespace sk {

int64_t size_check(const void* out, int64_t* len, size_t needed) {
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  // A negative *len counts as too small; for example, 5 text bytes need 6, so *len = 5 gets 68 and
  // *len becomes 6.
  if (out == nullptr || *len < 0 || static_cast<uint64_t>(*len) < needed) {
    *len = static_cast<int64_t>(needed);
    return kSize;
  }
  return kOk;
}

static int64_t deliver(const Bytes& data, bool nul, void* out, int64_t* len) {
  size_t needed = data.size() + (nul ? 1 : 0);
  int64_t rc = size_check(out, len, needed);
  if (rc != kOk) return rc;
  auto* dst = static_cast<unsigned char*>(out);
  if (!data.empty()) std::memcpy(dst, data.data(), data.size());
  if (nul) dst[data.size()] = 0;
  *len = static_cast<int64_t>(needed);
  return kOk;
}

int64_t deliver_text(const Bytes& text, void* out, int64_t* len) { return deliver(text, true, out, len); }

int64_t deliver_bytes(const Bytes& data, void* out, int64_t* len) { return deliver(data, false, out, len); }

int64_t check_data(const void* data, int64_t length) {
  if (length < 0) return fail(kInvalid, "negative data length");
  // A null pointer is accepted only with zero length.
  if (data == nullptr && length > 0) return fail(kInvalid, "data pointer is null");
  return kOk;
}

}  // namespace sk
