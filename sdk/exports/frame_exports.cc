// The exports that belong to no family: last error, text mode, version and
// the log and CA settings. Only zovafyLastError reads and resets the last
// error; the others set none of their own, and their trap stores one only
// when something throws (out of memory), as every export's trap does.
#include "common/log.h"
#include "common/transport.h"
#include "exports/frame.h"

using namespace zf;
using namespace zf::sdk;

ZF_API int64_t zovafyLastError(void) {
  ThreadState& ts = CurrentThreadState();
  const int64_t code = ts.lastError;
  ts.lastError = 0;
  return code;
}

ZF_API int64_t zovafySetSingleByteEncoded(int64_t flag) {
  G().singleByteEncoded = flag;
  return 0;
}

ZF_API ZfText zovafyVersion(void) {
  return Trap<ZfText>("zovafyVersion", EmptyResult(), [] { return ResultText(GetSdkVersion()); });
}

ZF_API int64_t zovafySetLogLevel(int64_t level) {
  // Only the low 32 bits of the slot count, as a signed number.
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(level) & 0xFFFFFFFFu));
  return Trap<int64_t>("zovafySetLogLevel", kErrInternal, [&] { return SetLogLevel(low); });
}

ZF_API int64_t zovafySetLogFilePath(ZfText path) {
  return Trap<int64_t>("zovafySetLogFilePath", 0, [&] {
    SetLogFilePath(ArgText(path));
    return int64_t{0};
  });
}

// The transport keeps the path; it is consulted when handles are set up.
ZF_API int64_t zovafySetCACertFile(ZfText path) {
  return Trap<int64_t>("zovafySetCACertFile", 0, [&] {
    CURL_SetCACertFile(ArgText(path));
    return int64_t{0};
  });
}
