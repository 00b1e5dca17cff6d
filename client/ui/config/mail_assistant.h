// The e-mail assistant: a small modal dialog in which the user types an
// e-mail address and its password and presses "Check"; SMTP discovery
// (services/smtp_discovery.h) finds the server, and "Take it" hands server,
// user name, password and the TLS and certificate choices back to the
// caller, who stores them. Main thread only.
#pragma once
#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

#include "common/catalog.h"
#include "services/smtp_discovery.h"

class QWidget;

namespace zc {

// What the assistant reads and, on "Take it", overwrites.
struct SmtpAccount {
  std::string server;    // host, or host + ":" + port
  std::string username;  // SMTP login; shown as the e-mail address when the dialog opens
  std::string password;
  int64_t useTLS = 0;          // 1: use TLS
  int64_t ignoreSSLError = 0;  // 1: accept a certificate that does not verify
};

// Runs the assistant over the parent (or on its own when null). With a
// language code the getSMTP table is loaded in it first. True when the
// dialog was shown, whether it ended with "Take it" or not; false when it could not be
// built (the account unchanged). A server reachable only without TLS or
// with certificate errors ignored is taken only after the user says yes to
// storing it.
bool DisplayMailAssistant(SmtpAccount& account, const std::string& language, QWidget* parent);

// The built-in definition with its "~id~" tags (tag "~") replaced by the
// table's texts, XML-escaped.
std::string getSMTP_TranslateDialog(const zf::LanguageTable& table, const std::string& definition,
                                    const std::string& tag);

// The assistant's picture: 48 × 48 units times the factor.
QImage MailAssistantPicture(float scale);

// Tests replace the discovery the check runs (empty: CURL_getSmtpSettings).
using SmtpDiscoveryFunction =
    std::function<std::string(const std::string& address, const std::string& login, const std::string& password,
                              int64_t& found, const SmtpDiscoveryStatus& status)>;
void SetSmtpDiscovery(SmtpDiscoveryFunction discovery);

}  // namespace zc
