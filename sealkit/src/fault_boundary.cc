// The boundary of the fault-injection builds: one fault per build, chosen by
// a compile definition. Never linked into the real library.
#include <openssl/err.h>

#include <new>
#include <string>

#include "boundary.h"
#include "error.h"

namespace sk {

namespace {

#ifdef SEALKIT_FAULT_LONG_ERROR
// 600 bytes with a two-byte character on bytes 512 and 513.
std::string long_error() {
  std::string text = "injected long error text ";
  text.resize(511, '.');
  text += "\xC3\xA9";
  text.resize(600, '.');
  return text;
}
#endif

}  // namespace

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
#ifdef SEALKIT_FAULT_LONG_ERROR
  if (rc != kOk && rc != kSize) set_error_text(long_error());
#endif
  return rc;
}

int64_t run_sized_export(const char* function, const void* out, int64_t* len, Body body) {
#if defined(SEALKIT_FAULT_SIZE_ZERO)
  // The size is stored, but the answer is 0 instead of 68.
  int64_t rc = run_export(function, body);
  return out == nullptr && rc == kSize ? kOk : rc;
#elif defined(SEALKIT_FAULT_SIZE_EMPTY)
  // 68 as it should be, but with a size of 0.
  int64_t rc = run_export(function, body);
  if (out == nullptr && rc == kSize && len != nullptr) *len = 0;
  return rc;
#elif defined(SEALKIT_FAULT_SECOND_CALL)
  // The size query works; the call with a buffer fails.
  if (out != nullptr) {
    begin_call(function);
    return fail(kCrypto, "injected failure of the call with a buffer");
  }
  return run_export(function, body);
#else
  (void)out;
  (void)len;
  return run_export(function, body);
#endif
}

}  // namespace sk
