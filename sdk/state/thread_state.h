// The SDK's own state, below every other layer: the calling thread's last
// error and result texts and the process-wide settings. It sits here so that
// every layer can link it, but only the export boundary touches the thread's
// record (exports/last_error.h, exports/frame.h); inner code throws SdkError
// instead.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace zf::sdk {

struct ThreadState {
  // The thread's name lives in common's thread-name store, which the logger
  // and the transfer pool read.
  int64_t lastError = 0;
  // What the code alone does not say (the provider's "desc", the crypto
  // library's text), written with every code; no export returns it.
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

}  // namespace zf::sdk
