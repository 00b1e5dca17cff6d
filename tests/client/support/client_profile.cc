#include "client_profile.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "app/configuration.h"
#include "common/files.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc_test {
namespace {

// Puts back HOME when it goes.
class SavedState {
 public:
  SavedState() {
    const char* home = getenv("HOME");
    hadHome_ = home != nullptr;
    if (hadHome_) home_ = home;
  }
  ~SavedState() {
    if (hadHome_)
      setenv("HOME", home_.c_str(), 1);
    else
      unsetenv("HOME");
  }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  bool hadHome_ = false;
  std::string home_;
};

// One login: the user's names and the configuration checksum; "" or why not.
std::string LogIn(const ClientProfile& p, const std::string& identity, zc::ClientSettings* s) {
  if (!p.caFile.empty()) {
    const std::u16string ca = zc::SdkText(p.caFile);
    zc::sdk::zovafySetCACertFile(ca.c_str());
  }
  const std::u16string server = zc::SdkText(p.server), data = zc::SdkText(p.providerData), user = zc::SdkText(p.user),
                       password = zc::SdkText(p.password), id = zc::SdkText(identity);
  ZfSession session =
      zc::sdk::zovafyNewSession(server.c_str(), data.c_str(), user.c_str(), password.c_str(), id.c_str());
  if (session == nullptr) return "no session (code " + std::to_string(zc::sdk::zovafyLastError()) + ")";
  const std::u16string name = zc::SdkText(zc::kAppName), version = zc::SdkText(zc::kAppVersionText);
  zc::sdk::zovafySetAppData(session, name.c_str(), version.c_str());
  std::string failure;
  if (zc::sdk::zovafyLogin(session) == 0) {
    failure = "login refused (code " + std::to_string(zc::sdk::zovafyLastError()) + ")";
  } else {
    if (const std::string n = zc::zovafyGetUsernameStr(session); !n.empty()) s->zovafyUsername = n;
    s->zovafySenderName = zc::zovafyGetRealUsernameStr(session);
    s->configChecksum = zc::zovafyGetConfigCheckSumStr(session);
    zc::sdk::zovafyLogout(session);
  }
  zc::sdk::zovafyFreeSession(session);
  return failure;
}

}  // namespace

std::string WriteClientProfile(const ClientProfile& p) {
  if (zc::sdk::cryptoGetMachineCode == nullptr) return "the SDK is not bound";
  if (p.home.empty() || p.server.empty() || p.providerData.empty() || p.user.empty() || p.password.empty())
    return "home, server, provider data, user and password are needed";
  SavedState saved;
  mkdir(p.home.c_str(), 0700);
  setenv("HOME", p.home.c_str(), 1);
  const std::string folder = zf::GetAppDataDir();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "cannot make the user folder " + folder;

  // The profile is written with a context of its own.
  zc::ClientContext ctx;
  zc::ClientSettings s;
  s.zovafyUsername = p.user;
  s.zovafyPassword = p.password;
  s.zovafyServer = p.server;
  s.zovafyProviderData = p.providerData;
  s.language = p.language;
  s.showTips = 0;
  ctx.settings = s;

  ctx.deviceKey = zc::GetClientDeviceKey(ctx.settings);
  if (ctx.deviceKey.size() != 64) return "no device key from the SDK";

  std::string identity;
  if (!p.identityFile.empty()) {
    size_t size = 0;
    const std::string bytes = zf::LoadBinaryFile(p.identityFile, &size);
    identity = zc::IdentityFilePath();
    if (size == 0 || !zf::SavePrivateFile(identity, bytes, true))
      return "cannot copy the identity file " + p.identityFile;
  }
  if (p.login) {
    if (std::string why = LogIn(p, identity, &s); !why.empty()) return why;
    // The provider's configuration as the client's first start takes it:
    // name, home page, logo and message templates.
    const std::string configuration = zc::zovafyGetConfigurationStr("", "", p.server, "", "", "");
    if (configuration.empty() || configuration[0] != '{')
      return "no configuration from the provider (code " + std::to_string(zc::sdk::zovafyLastError()) + ")";
    ctx.settings = s;
    zc::ProcessNewConfiguration(ctx, configuration);
    s = ctx.settings;
    if (s.zovafyServer.empty() || s.zovafyProviderData.empty()) return "the provider's configuration is not usable";
  }
  if (!p.smtpServer.empty()) {
    const size_t colon = p.smtpServer.rfind(':');
    const std::string port = colon == std::string::npos ? std::string() : p.smtpServer.substr(colon + 1);
    if (colon == 0 || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
      return "the mail server is not given as host:port: " + p.smtpServer;
    s.smtpServer = p.smtpServer.substr(0, colon);
    s.smtpPort = std::stoll(port);
    s.useTLS = 1;
  }
  if (!p.senderAddress.empty()) s.senderAddress = p.senderAddress;
  s.secKey = zc::cryptoHashOfStringStr("sha-256", ctx.deviceKey + p.password);
  s.usePass = 0;
  ctx.settings = s;
  if (!zc::SaveSettings(ctx)) return "cannot write " + zc::SettingsFilePath();

  std::string customisation = "\n[GUI]\nDisableUpdate = 1\n";
  if (!p.additionalTemp.empty()) customisation = "\n[MAIN]\nAdditionalTemp = " + p.additionalTemp + customisation;
  if (!zf::SaveFile(folder + "customize.ini", customisation, false))
    return "cannot write customize.ini in " + folder;
  return "";
}

}  // namespace zc_test
