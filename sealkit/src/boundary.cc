/*
 * Each export runs through here: the call is named, escaping exceptions become 68 or 99, and
 * OpenSSL's error queue is drained afterwards.
 */
#include "boundary.h"

#include <openssl/err.h>

#include <new>

#include "error.h"

namespace sk {

int64_t run_export(const char* function, Body body) {
  begin_call(function);
  int64_t rc;
  try {
    rc = body();
  } catch (const std::bad_alloc&) {
    rc = fail(kSize, "out of memory");
  } catch (...) {
    rc = fail(kCrypto, "internal error");
  }
  ERR_clear_error();
  return rc;
}

int64_t run_sized_export(const char* function, const void*, int64_t*, Body body) { return run_export(function, body); }

}  // namespace sk
