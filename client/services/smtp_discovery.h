// Finding the SMTP server for an e-mail address: candidate host names from
// the address's domain and its mail exchanger, kept when the name service
// knows them, each tried with a connect-only probe (services/smtp_send.h),
// first over verified TLS with the user's login, then, without the login,
// over a connection that may stay plain and over TLS with certificate
// errors ignored. Main thread; blocking.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zc {

// Shows the host being tried ("host (TLS)", "host (no TLS)"), and may let
// pending window events through.
using SmtpDiscoveryStatus = std::function<void(const std::string& text)>;

// The server for the address, as one of:
//   host + "[TLS]"  the login passed over TLS with a verified certificate
//                   (host + ":587[TLS]" for the submission-port domain);
//   host            reachable only with a connection that may stay plain;
//   host + "[ERR]"  reachable over TLS only with certificate errors ignored;
//   "Login denied"  a server refused the login and none was found;
//   "Missing mailaddress" for an address that is not one; else "".
// Only the first form proves the login: the others are found without
// sending it. `found` is 1 exactly when a server is named. `status` may be
// empty.
std::string CURL_getSmtpSettings(const std::string& address, const std::string& login, const std::string& password,
                                 int64_t& found, const SmtpDiscoveryStatus& status);

// With type "MX": the mail exchanger of the name with the lowest preference
// (read with the resolver library); with an empty type: the canonical name of
// a host name that the name service resolves. The empty text for anything
// else, also for a name that is no host name. Answers, empty ones included,
// are kept for the rest of the process.
std::string _curl_getMXRecords(const std::string& name, const std::string& type);

// True for a host name of letters, digits and inner hyphens in labels of 1 to
// 63 characters, at most 253 characters in all, with an optional final dot.
bool IsHostName(const std::string& name);

}  // namespace zc
