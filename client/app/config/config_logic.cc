#include "app/config/config_logic.h"

#include <stdlib.h>
#include <unistd.h>

#include "app/cmd_create.h"
#include "app/command_line.h"
#include "app/config/config_questions.h"
#include "common/ascii.h"
#include "common/files.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "services/admin_file.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/device_key.h"
#include "services/get_proxy.h"
#include "services/html_text.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/smtp_send.h"

namespace zc {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string Sha256(const std::string& text) { return cryptoHashOfStringStr("sha-256", text); }

// Whether a file can be made in the folder: a name of our own, so no file
// of the user's is touched.
bool FolderWritable(const std::string& folder) {
  std::string probe = folder + ".zovafy_write_test_XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  return unlink(probe.c_str()) == 0;
}

std::string ExistingIdentityFile() {
  const std::string path = IdentityFilePath();
  return zf::FileSize(path).value_or(0) >= 1 ? path : std::string();
}

// Shows the SDK's error of the step that just failed.
void ShowSdkError() { MessageDialog(sdk::zovafyLastError(), "", "", ""); }

// The login of the account buttons; empty after the failure was shown (a
// session made before the failure is logged out).
SdkLogin OpenConfigSession(ClientContext& ctx, const std::string& user, const std::string& password,
                           const ProxySettings& proxy) {
  const ClientSettings& s = ctx.settings;
  ctx.session = SdkNewSession(s.zovafyServer, s.zovafyProviderData, user, password, ExistingIdentityFile());
  SdkLogin login(ctx.session);
  const ZfSession session = login.get();
  if (session == nullptr) {
    ShowSdkError();
    return login;
  }
  SdkSetAppData(session, kAppName, kAppVersionText);
  ProxyChoice choice;
  GetProxyForURL(s.zovafyServer, choice, proxy);
  if (SdkSetProxy(session, choice.proxy, choice.user, choice.password) == 0) ShowSdkError();
  if (sdk::zovafyLogin(session) == 0) {
    ShowSdkError();
    login.End();
  }
  return login;
}

}  // namespace

bool CheckConfigAccount(ClientContext& ctx, const std::string& user, const std::string& password,
                        const ProxySettings& proxy, std::string* loginName) {
  const SdkLogin login = OpenConfigSession(ctx, user, password, proxy);
  if (login.get() == nullptr) return false;
  const std::string name = zovafyGetUsernameStr(login.get());
  ClientSettings& s = ctx.settings;
  if (!name.empty() && name != s.zovafyUsername) {
    s.zovafyUsername = name;
    SaveSettings(ctx);
    if (loginName != nullptr) *loginName = name;
  }
  InfoMessage(Lang(Text::SettingsValidated));
  return true;
}

bool RequestConfigIdentity(ClientContext& ctx, const std::string& user, const std::string& password,
                           const ProxySettings& proxy, const std::function<std::string()>& askCode) {
  SdkLogin login = OpenConfigSession(ctx, user, password, proxy);
  if (login.get() == nullptr) return false;
  const std::string code = askCode ? askCode() : std::string();
  bool written = false;
  if (!code.empty()) {
    written = SdkRequestIdentityFile(login.get(), IdentityFilePath(), 1, code) == 1;
    if (!written) ShowSdkError();
  }
  // Logged out before the success is shown.
  login.End();
  if (written) InfoMessage(Lang(Text::IdentityFileActivated));
  return written;
}

bool DeleteConfigIdentity() {
  const std::string path = IdentityFilePath();
  if (!zf::FileSize(path)) {
    // A window text, not an ErrorMessages row: code -1.
    MessageDialog(-1, Lang(Text::NoIdentityFile), "", "");
    return false;
  }
  if (CurrentDialogs().Ask(Lang(Text::AreYouSure), Lang(Text::ConfirmDeleteIdentityFile), {Answer::Yes, Answer::No},
                           Answer::No) != Answer::Yes)
    return false;
  if (SdkRemoveIdentityFile(path) != 1) {
    ShowSdkError();
    return false;
  }
  return true;
}

std::string ConfigIdentityJson() {
  const std::string file = ExistingIdentityFile();
  const std::string json = zovafyGetIdentityOfFileStr(file);
  if (json.empty()) ShowSdkError();
  return json;
}

ConfigForm ConfigFormFromSettings(const ClientSettings& s) {
  ConfigForm f;
  f.username = s.zovafyUsername;
  f.password = s.zovafyPassword;
  f.commAddress = s.zovafyCommAddress;
  f.proxy = s.proxy;
  f.language = s.language;
  if (s.usePass == 1) f.programPassword1 = f.programPassword2 = kProgramPasswordPlaceholder;
  if (!s.useSecDrive.empty()) {
    f.protection = Protection::kKeyFile;
    f.keyFolder = s.useSecDrive;
  } else if (s.usePass == 1) {
    f.protection = Protection::kPassword;
  }
  f.smtpServer = s.smtpServer;
  if (s.smtpPort >= 1) f.smtpPort = std::to_string(s.smtpPort);
  f.smtpUsername = s.smtpUsername;
  f.smtpPassword = s.smtpPassword;
  f.senderAddress = s.senderAddress;
  f.returnAddress = s.returnAddress;
  f.copyToSender = s.copyToSender == 1;
  f.useTLS = s.useTLS == 1;
  f.useSystemMailer = false;
  f.signature = s.signature;
  return f;
}

bool ParsePortField(const std::string& text, int64_t* port) {
  const std::string t = zf::TrimBlanks(text);
  *port = 0;
  if (t.empty()) return true;
  if (t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  const int64_t value = std::stoll(t);
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

bool SignatureIsHtml(const std::string& signature) {
  for (size_t i = 0; i + 1 < signature.size(); ++i) {
    if (signature[i] != '<') continue;
    const char next = signature[i + 1];
    if ((next >= 'a' && next <= 'z') || next == '/') return signature.find('>', i + 2) != std::string::npos;
  }
  return false;
}

std::vector<Text> CheckConfigForm(const ClientContext& ctx, ConfigForm& form) {
  std::vector<Text> failures;
  if (!SignatureIsHtml(form.signature)) form.signature = EncodeHTMLEntities(form.signature);
  if (!form.keyFolder.empty() && form.keyFolder.back() != '/') form.keyFolder += '/';

  if (form.protection != Protection::kPassword) {
    form.programPassword1.clear();
    form.programPassword2.clear();
  } else if (form.programPassword1 != form.programPassword2) {
    failures.push_back(Text::PasswordsDiffer);
  } else if (form.programPassword1.empty()) {
    // Asked for protection but gave no password: saving would drop it.
    failures.push_back(Text::PasswordInvalid);
  }

  if (form.protection != Protection::kKeyFile) {
    form.keyFolder.clear();
  } else if (form.keyFolder.empty() || !FolderWritable(form.keyFolder)) {
    failures.push_back(Text::KeyFileLocationNotWritable);
  }

  if (!form.commAddress.empty() && zf::cleanMailAddress(form.commAddress, false).empty())
    failures.push_back(Text::MailAddressInvalid);
  if (form.username.empty() || form.password.empty()) failures.push_back(Text::CredentialsRequired);

  int64_t port = 0;
  const bool portUsable = ParsePortField(form.smtpPort, &port);
  if (port == 465) failures.push_back(Text::PortOutdatedSsl);
  // Hidden SMTP fields are not stored when the customisation switches SMTP off.
  if (!portUsable && ctx.customisation.DisableSMTP == 0) failures.push_back(Text::PortNotUsable);
  return failures;
}

bool SaveConfigForm(ClientContext& ctx, ConfigForm form) {
  const std::vector<Text> failures = CheckConfigForm(ctx, form);
  // Each failure is a window text, not an ErrorMessages row: code -1.
  for (const Text text : failures) MessageDialog(-1, Lang(text), "", "");
  if (!failures.empty()) return false;

  const ClientSettings before = ctx.settings;
  const std::string keyBefore = ctx.deviceKey;
  auto giveUp = [&](int64_t code, const std::string& message, const std::string& value) {
    ctx.settings = before;
    ctx.deviceKey = keyBefore;
    MessageDialog(code, message, value, "");
    return false;
  };

  ClientSettings& s = ctx.settings;
  const std::string previousPassword = s.zovafyPassword;
  s.language = form.language;
  s.zovafyUsername = form.username;
  s.zovafyPassword = form.password;
  s.proxy = form.proxy;
  s.zovafyCommAddress = form.commAddress;
  if (ctx.customisation.DisableSMTP == 0) {
    int64_t port = 0;
    ParsePortField(form.smtpPort, &port);
    s.smtpServer = form.smtpServer;
    s.smtpPort = port;
    s.smtpUsername = form.smtpUsername;
    s.smtpPassword = form.smtpPassword;
    s.senderAddress = form.senderAddress;
    s.returnAddress = form.returnAddress;
    s.copyToSender = form.copyToSender ? 1 : 0;
    s.signature = form.signature;
    s.useTLS = form.useTLS ? 1 : 0;
    s.useSystemMailer = form.useSystemMailer ? 1 : 0;
  }

  // The secrets are saved under the key the next start will read: the new
  // key file's, or the machine code once no key file is used.
  const std::string& first = form.programPassword1;
  if (!form.keyFolder.empty()) {
    if (!SaveClientDeviceKey(s, form.keyFolder)) return giveUp(-1, Lang(Text::KeyFileLocationNotWritable), "");
    s.useSecDrive = form.keyFolder;
    const std::string key = GetClientDeviceKey(s);
    if (key.empty() || key == kDeviceKeyMissing) return giveUp(-1, Lang(Text::KeyFileLocationNotWritable), "");
    ctx.deviceKey = key;
    s.secKey = Sha256(key + s.zovafyPassword);
    s.usePass = 0;
  } else {
    const bool placeholder = first == kProgramPasswordPlaceholder;
    if (!placeholder || s.zovafyPassword != previousPassword) s.useSecDrive.clear();
    if (s.useSecDrive.empty()) ctx.deviceKey = GetClientDeviceKey(s);
    const std::string& key = ctx.deviceKey;
    if (!first.empty() && !placeholder) {
      s.secKey = Sha256(key + first + s.zovafyPassword);
      s.usePass = 1;
    } else if (placeholder && s.zovafyPassword != previousPassword) {
      s.secKey = Sha256(key + s.zovafyPassword);
      s.usePass = 0;
      InfoMessage(Lang(Text::LocalPasswordInvalidated));
    } else if (first.empty()) {
      s.secKey = Sha256(key + s.zovafyPassword);
      s.usePass = 0;
    }
  }
  if (!SaveSettings(ctx)) {
    ZF_LOG(zf::kCrit, "Unable to save the settings to " + SettingsFilePath());
    return giveUp(69, "", SettingsFilePath());
  }
  return true;
}

bool ConfigDialogReduced(const ClientContext& ctx) {
  if (IsSendDenied()) return true;
  const std::string c = ctx.parameters["C"];
  const std::string second = ctx.parameters["-2"];
  if ((c != "1" && !c.empty()) || !second.empty()) {
    ZF_LOG(zf::kVerb,
           "Use reduced settings dialogue because we are called from e-mail client (" + c + ", " + second + ")");
    return true;
  }
  if (ctx.customisation.DisableSMTP != 0) {
    ZF_LOG(zf::kVerb, "Use reduced settings dialogue because admin disabled SMTP.");
    return true;
  }
  return false;
}

TestMailFailure ClassifyTestMailFailure(const std::string& result) {
  const std::string t = zf::AsciiLower(zf::TrimBlanks(result));
  if (StartsWith(t, "ssl peer certificate or ssh remote key was not ok") ||
      StartsWith(t, "peer certificate cannot be authenticated with given ca certificates"))
    return TestMailFailure::kCertificate;
  if (StartsWith(t, "requested ssl level failed") || StartsWith(t, "failure when receiving data from the peer"))
    return TestMailFailure::kNoTls;
  return TestMailFailure::kOther;
}

bool AskUseWithoutTLS() {
  return CurrentDialogs().Ask(Lang(Text::CertificateError), Lang(Text::ServerWithoutTls), {Answer::Yes, Answer::No},
                              Answer::No, DialogIcon::Warning) == Answer::Yes;
}

bool SendConfigTestMail(ClientContext& ctx, ConfigForm& form) {
  for (;;) {
    int64_t port = 0;
    if (!ParsePortField(form.smtpPort, &port)) {
      // A window text, not an ErrorMessages row: code -1.
      MessageDialog(-1, Lang(Text::PortNotUsable), "", "");
      return false;
    }
    if (port == 465) {
      // A window text, not an ErrorMessages row: code -1.
      MessageDialog(-1, Lang(Text::PortOutdatedSsl), "", "");
      return false;
    }
    const std::string server = port >= 1 ? form.smtpServer + ":" + std::to_string(port) : form.smtpServer;
    MailMessage m;
    // From as on every message the user sends: the user's name.
    m.senderName = ctx.settings.zovafySenderName;
    m.senderAddress = form.senderAddress;
    m.recipients = form.senderAddress;
    m.smtpUser = form.smtpUsername;
    m.smtpPassword = form.smtpPassword;
    m.smtpServer = server;
    m.useTLS = form.useTLS ? 1 : 0;
    m.ignoreCertificateErrors = ctx.settings.ignoreSSLError;
    m.subject = "zovafy client test message";
    m.body = "This is a test message from your zovafy client";
    const std::string result = CURL_SendMail(m);
    if (result.empty()) {
      InfoMessage(LangVars(Text::TestMailSent, "EMAIL", form.senderAddress));
      return true;
    }
    ZF_LOG(zf::kWarn, "The test e-mail through " + server + " failed: " + result);
    // A question is asked only while its answer can still change the outcome.
    const TestMailFailure kind = ClassifyTestMailFailure(result);
    if (kind == TestMailFailure::kCertificate && ctx.settings.ignoreSSLError == 0 && AskIgnoreSSLError(ctx, server))
      continue;
    if (kind == TestMailFailure::kNoTls && form.useTLS && AskUseWithoutTLS()) {
      form.useTLS = false;
      continue;
    }
    ShowErrorMessage(Lang(Text::MailSendingError) + "\n\n" + result);
    return false;
  }
}

}  // namespace zc
