#include "exports/last_error.h"

#include <utility>

#include "state/thread_state.h"

namespace zf::sdk {

void SetLastError(int64_t code) {
  ThreadState& ts = CurrentThreadState();
  ts.lastError = code;
  ts.lastErrorText.clear();
}

void SetLastError(int64_t code, std::string text) {
  ThreadState& ts = CurrentThreadState();
  ts.lastError = code;
  ts.lastErrorText = std::move(text);
}

}  // namespace zf::sdk
