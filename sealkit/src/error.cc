/*
 * Keeps one error text per thread, prefixed with the current export's name; each call's start
 * clears the text along with OpenSSL's error queue.
 */
#include "error.h"

#include <openssl/err.h>

namespace sk {
namespace {

// Enough for a reason and an OpenSSL error string; callers read at most 512.
constexpr size_t kMaxText = 480;

thread_local std::string t_text;
thread_local const char* t_function = "sealkit";

}  // namespace

void begin_call(const char* function) {
  t_function = function;
  t_text.clear();
  ERR_clear_error();
}

int64_t fail(int64_t code, const std::string& reason) {
  t_text = std::string(t_function) + ": " + reason;
  // Cutting at 480 bytes bounds the text even when an OpenSSL string is appended.
  if (t_text.size() > kMaxText) t_text.resize(kMaxText);
  return code;
}

int64_t fail_openssl(int64_t code, const std::string& reason) {
  std::string text = reason;
  // Takes the most recently queued OpenSSL error, then clears the queue.
  unsigned long err = ERR_peek_last_error();
  if (err != 0) {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    text += " (openssl: ";
    text += buf;
    text += ")";
  }
  ERR_clear_error();
  return fail(code, text);
}

void set_error_text(const std::string& text) { t_text = text; }

const char* error_text() { return t_text.c_str(); }

}  // namespace sk
