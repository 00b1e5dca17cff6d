#include "exports/frame.h"

#include <mutex>

#include "common/log.h"
#include "common/utf.h"

namespace zf::sdk {
namespace {

const char16_t kEmpty16[1] = {0};
const char kEmpty8[1] = {0};

}  // namespace

std::string ArgText(ZfText text) {
  if (text == nullptr) return std::string();
  if (G().singleByteEncoded.load() != 0) return SanitizeUtf8(static_cast<const char*>(text));
  return Utf16zToUtf8(static_cast<const char16_t*>(text));
}

ZfText ResultText(const std::string& utf8) {
  ThreadState& ts = CurrentThreadState();
  if (G().singleByteEncoded.load() != 0) {
    ts.resultText8 = utf8;
    return ts.resultText8.c_str();
  }
  ts.resultText16 = Utf8ToUtf16(utf8);
  return ts.resultText16.c_str();
}

ZfText EmptyResult() {
  ThreadState& ts = CurrentThreadState();
  ts.resultText8.clear();
  ts.resultText16.clear();
  return G().singleByteEncoded.load() != 0 ? static_cast<ZfText>(kEmpty8) : static_cast<ZfText>(kEmpty16);
}

void RecordException(const char* exportName) noexcept {
  try {
    throw;
  } catch (const SdkError& e) {
    SetLastError(e.code);
    try {
      CurrentThreadState().lastErrorText = e.message;
    } catch (...) {
    }
  } catch (const std::bad_alloc&) {
    SetLastError(kErrOutOfMemory);
  } catch (const std::exception& e) {
    SetLastError(kErrInternal);
    try {
      ZF_LOGP(kCrit, exportName, std::string("internal error: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    SetLastError(kErrInternal);
  }
}

}  // namespace zf::sdk
