// The configuration dialog without its window: the values of its fields,
// the checks and the saving of Save, the test e-mail with its questions, and
// when the dialog is shown in its reduced form. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/client_text_ids.h"
#include "services/client_context.h"
#include "services/settings.h"

namespace zc {

// What the program-password fields hold when usePass is 1: "unchanged".
constexpr const char* kProgramPasswordPlaceholder = "-=/cmmttou\\=-";

enum class Protection { kNone, kPassword, kKeyFile };

// The values of the dialog's fields.
struct ConfigForm {
  // account
  std::string username;
  std::string password;
  std::string commAddress;
  ProxySettings proxy;  // the working copy the proxy dialog edits
  // program
  std::string language;  // the code chosen in the language list
  Protection protection = Protection::kNone;
  std::string programPassword1;
  std::string programPassword2;
  std::string keyFolder;
  // e-mail
  std::string smtpServer;
  std::string smtpPort;  // as typed; empty: no port
  std::string smtpUsername;
  std::string smtpPassword;
  std::string senderAddress;
  std::string returnAddress;
  bool copyToSender = false;
  bool useTLS = false;
  bool useSystemMailer = false;
  // signature
  std::string signature;
};

// The fields as the dialog opens on the settings: the placeholder in both
// program-password fields when usePass is 1, the port only when it is 1 or
// more, the protection the settings name.
ConfigForm ConfigFormFromSettings(const ClientSettings& s);

// The port field: true for an empty field (port 0, none) or a decimal number
// from 1 to 65535, surrounding blanks allowed.
bool ParsePortField(const std::string& text, int64_t* port);

// True when the signature holds an HTML tag ("<" and a lower-case letter or
// "/", and a ">" later on).
bool SignatureIsHtml(const std::string& signature);

// Save's first steps: the signature and key folder as they will be stored,
// then every check, all of them run. Returns the texts of the failures in
// order (empty: the form may be saved). With the password option both
// program passwords must match (PasswordsDiffer) and not be empty
// (PasswordInvalid); without it they are emptied, as is the key folder
// without the key-file option.
std::vector<Text> CheckConfigForm(const ClientContext& ctx, ConfigForm& form);

// Save: runs the checks, each failure shown with MessageDialog(-1, text);
// with none, writes the fields into the settings with the protection's
// check value and saves them. True when saved; on false the settings and
// their file are as they were.
bool SaveConfigForm(ClientContext& ctx, ConfigForm form);

// The reduced dialog (no e-mail and signature tabs): sending is denied by
// the administrator, the client was started by a mail client (-C with a
// value other than "1", or a second positional argument), or the
// customisation switches SMTP off.
bool ConfigDialogReduced(const ClientContext& ctx);

// How a test e-mail failed, from the start of the failure text.
enum class TestMailFailure { kCertificate, kNoTls, kOther };
TestMailFailure ClassifyTestMailFailure(const std::string& result);

// Asks whether to send without TLS (CertificateError, ServerWithoutTls); true on Yes.
bool AskUseWithoutTLS();

// The test e-mail from and to the sender address through the form's
// server, under the user's name as real sends are: success shows TestMailSent; an untrusted certificate asks whether to
// trust the server (and sends again on Yes), a server without TLS asks
// whether to go without (and on Yes clears form.useTLS and sends again);
// every other failure, a refused question, port 465 (PortOutdatedSsl) or a
// port that is no port (PortNotUsable) is shown. True when the message was sent.
bool SendConfigTestMail(ClientContext& ctx, ConfigForm& form);

// The account buttons. Each opens the context's session with the settings' server
// and provider data, the given user and password, the identity file when it
// holds anything, and the proxy the given proxy settings choose for the
// server, then logs in; the first failing step is shown with the SDK's
// error and ends the action; the session is logged out at the end.
//
// Check: a login name other than the settings' goes into the settings
// (saved) and into `loginName`; then SettingsValidated. True after the login.
bool CheckConfigAccount(ClientContext& ctx, const std::string& user, const std::string& password,
                        const ProxySettings& proxy, std::string* loginName);
// Request and install the identity file: after the login `askCode` gives
// the unlock code (empty: nothing is requested); the file is written
// encrypted to IdentityFilePath(); then IdentityFileActivated. True when it was written.
bool RequestConfigIdentity(ClientContext& ctx, const std::string& user, const std::string& password,
                           const ProxySettings& proxy, const std::function<std::string()>& askCode);
// Delete the identity file: NoIdentityFile without one, else asks
// (AreYouSure, ConfirmDeleteIdentityFile) and removes it through the SDK. True when removed.
bool DeleteConfigIdentity();
// The identity to show as JSON: of the identity file when it holds
// anything, else the built-in default identity; "" after showing the SDK's
// error.
std::string ConfigIdentityJson();

}  // namespace zc
