// What every export passes through: the calling thread's state (last error,
// last error text, result text), the process-wide text mode, the conversion
// of texts at the boundary and the trap that keeps exceptions inside.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "common/errors.h"
#include "exports/handles.h"
#include "zovafy2.h"

namespace zf::sdk {

struct ThreadState {
  // The thread's name lives in common's thread-name store, which the logger
  // and the transfer pool read.
  int64_t lastError = 0;
  std::string lastErrorText;
  std::u16string resultText16;  // result in UTF-16 mode
  std::string resultText8;      // result in UTF-8 mode
};

ThreadState& CurrentThreadState();

// Process-wide settings (their values at load).
struct Globals {
  std::atomic<int64_t> singleByteEncoded{0};
  std::atomic<int64_t> sslOff{0};
  std::atomic<int64_t> minProviderKeyIndex{2};
  std::atomic<int64_t> maxProviderKeyIndex{4};
};
Globals& G();

// "3.12.1-3462.x86_64"
std::string GetSdkVersion();

// Boundary conversions: a null pointer is the empty text; invalid UTF-16 or
// UTF-8 units become U+FFFD.
std::string ArgText(ZfText text);
// Stores the result in the thread's buffer in the current mode and returns it.
ZfText ResultText(const std::string& utf8);
ZfText EmptyResult();

void SetLastError(int64_t code);
void SetLastError(int64_t code, std::string text);

// Thrown inside the library where the reason is known; the trap turns it
// into the thread's last error.
struct SdkError : std::exception {
  SdkError(int64_t c, std::string m = std::string()) : code(c), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int64_t code;
  std::string message;
};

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
