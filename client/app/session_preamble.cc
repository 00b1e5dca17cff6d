#include "app/session_preamble.h"

#include "app/configuration.h"
#include "app/window_procedures.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "services/client_globals.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace zc {

void RefreshConfiguration(ClientContext& ctx, const ProxyChoice& proxy) {
  const std::string& server = ctx.settings.zovafyServer;
  const std::string result = zovafyGetConfigurationStr("", "", server, proxy.proxy, proxy.user, proxy.password);
  if (!result.empty() && result[0] == '{') {
    ProcessNewConfiguration(ctx, result);
  } else {
    ZF_LOG(zf::kCrit,
           "Could not get new configuration. zovafyGetConfiguration(" + server + ") returned: [" + result + "]");
  }
}

bool PasswordRefused(const PreambleResult& r) {
  return r.failedStep == PreambleFailure::kLogin &&
         (r.error == zf::kErrInvalidLogin || r.error == zf::kErrInvalidLoginOldPassword);
}

PreambleResult RunSessionPreamble(ClientContext& ctx, const PreambleOptions& options) {
  PreambleResult r;
  const uint32_t steps = options.steps;
  ClientSettings& s = ctx.settings;
  ctx.connectionCancelled = false;

  std::string identity;
  if (steps & kStepIdentity) {
    const std::string path = IdentityFilePath();
    if (zf::FileSize(path).value_or(0) >= 1) identity = path;
  }

  if (steps & kStepNewSession) {
    r.session = SdkNewSession(s.zovafyServer, s.zovafyProviderData, s.zovafyUsername, s.zovafyPassword, identity);
    if (!options.ownSession) ctx.session = r.session;
    if (r.session == nullptr) {
      r.failedStep = PreambleFailure::kNewSession;
      r.error = sdk::zovafyLastError();
      return r;
    }
  }
  ZfSession session = r.session;

  auto appData = [&] {
    if (!(steps & kStepAppData)) return;
    SdkSetAppData(session, kAppName, kAppVersionText);
  };
  auto proxy = [&] {
    if (!(steps & kStepProxy)) return;
    GetProxyForURL(s.zovafyServer, r.proxy, s.proxy);
    if (SdkSetProxy(session, r.proxy.proxy, r.proxy.user, r.proxy.password) == 0)
      ZF_LOG(zf::kWarn, "WARNING: Can not set proxy! Check your values.");
  };

  if (options.proxyBeforeAppData) {
    proxy();
    appData();
  } else {
    appData();
  }
  if (steps & kStepCallbacks) {
    SetProgressContext(&ctx);
    sdk::zovafySetProgressCallbacks(session, ClientProgressCallbacks());
  }
  if (!options.proxyBeforeAppData) proxy();

  if (steps & kStepLogin) {
    if (sdk::zovafyLogin(session) == 0) {
      r.failedStep = PreambleFailure::kLogin;
      r.error = sdk::zovafyLastError();
      r.cancelled = ctx.connectionCancelled;
      if (r.cancelled) ZF_LOG(zf::kInfo, "Login ended: the user closed the connection window.");
      return r;
    }
  }

  if (steps & kStepUserName) {
    const std::string name = zovafyGetUsernameStr(session);
    if (!name.empty() && name != s.zovafyUsername) {
      s.zovafyUsername = name;
      SaveSettings(ctx);
    }
  }
  if (steps & kStepSenderName) {
    const std::string name = zovafyGetRealUsernameStr(session);
    if (!name.empty() && name != s.zovafySenderName) {
      s.zovafySenderName = name;
      SaveSettings(ctx);
    }
  }
  if (steps & kStepConfigChecksum) {
    const std::string checksum = zovafyGetConfigCheckSumStr(session);
    if (!checksum.empty() && checksum != s.configChecksum) {
      ZF_LOG(zf::kVerb, "Detected new provider configuration (different config checksums). Start update...");
      RefreshConfiguration(ctx, r.proxy);
    }
  }
  if (steps & kStepAds) {
    if (sdk::zovafyDisplayAds(session) != 0) DisplayAdsWindow(ctx, zovafyGetAdsStr(session));
  }
  return r;
}

}  // namespace zc
