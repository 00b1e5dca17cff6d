// What every export passes through: the conversion of texts at the boundary
// in the process-wide text mode and the trap that keeps exceptions inside and
// turns them into the thread's last error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/errors.h"
#include "exports/last_error.h"
#include "state/handles.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "zovafy2.h"

namespace zf::sdk {

// Boundary conversions: a null pointer is the empty text; invalid UTF-16 or
// UTF-8 units become U+FFFD.
std::string ArgText(ZfText text);
// Stores the result in the thread's buffer in the current mode and returns it.
ZfText ResultText(const std::string& utf8);
ZfText EmptyResult();

void RecordException(const char* exportName) noexcept;

// Runs an export body; an exception becomes its code (99 when unplanned) and
// the export's failure value.
template <class R, class F>
R Trap(const char* exportName, R failValue, F&& body) noexcept {
  ExportScope scope;
  try {
    return body();
  } catch (...) {
    RecordException(exportName);
    return failValue;
  }
}

// A text export: the result is reset to the empty text first, so every
// failure returns it; the body returns the text or nothing.
template <class F>
ZfText TrapText(const char* exportName, F&& body) noexcept {
  ExportScope scope;
  try {
    EmptyResult();
    std::optional<std::string> r = body();
    return r ? ResultText(*r) : EmptyResult();
  } catch (...) {
    RecordException(exportName);
    return EmptyResult();
  }
}

}  // namespace zf::sdk

#define ZF_API extern "C" __attribute__((visibility("default")))
