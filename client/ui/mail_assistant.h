// The mail assistant: finds the SMTP server of the user's e-mail address and
// lets the user take it.
#pragma once
#include <cstdint>
#include <string>

class QWidget;

namespace zc {

// What the assistant found, written back when the user takes it.
struct SmtpAccount {
  std::string server;  // host, optionally ":" port
  std::string username;
  std::string password;
  int64_t useTLS = 0;
  int64_t ignoreSSLError = 0;
};

// Runs the assistant modal over `parent` (null: none) in the language (empty:
// the loaded one). 1 when it was shown, whether the user took a server or
// not; 0 when it could not be shown. `account` changes only when the user
// takes what was found.
int64_t DisplayMailAssistant(SmtpAccount& account, const std::string& language, QWidget* parent);

}  // namespace zc
