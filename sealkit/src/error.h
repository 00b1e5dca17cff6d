// The calling thread's error text and the codes the library answers with.
#pragma once
#include <cstdint>
#include <string>

namespace sk {

enum Code : int64_t {
  kOk = 0,
  kSize = 68,
  kFile = 69,
  kLength = 71,
  kInvalid = 77,
  kUnsupported = 80,
  kCrypto = 99,
};

// Starts an exported call: names it for the error text, clears the text and
// OpenSSL's error queue.
void begin_call(const char* function);

// Records "function: reason" as the thread's error text and returns code.
int64_t fail(int64_t code, const std::string& reason);

// As fail(), with the first queued OpenSSL error appended; drains the queue.
int64_t fail_openssl(int64_t code, const std::string& reason);

// Replaces the error text as it is (for injected faults).
void set_error_text(const std::string& text);

// The thread's error text; never null, "" after a successful call.
const char* error_text();

}  // namespace sk
