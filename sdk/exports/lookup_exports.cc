// Provider lookup, configuration and password reset.
#include "exports/frame.h"
#include "protocol/lookup.h"

using namespace zf::sdk;

ZF_API ZfText zovafyGetConfiguration(ZfText email, ZfText password, ZfText providerURL, ZfText proxyServer,
                                     ZfText proxyUser, ZfText proxyPassword) {
  return TrapText("zovafyGetConfiguration", [&]() -> std::optional<std::string> {
    std::string config = zfGetConfiguration(ArgText(email), ArgText(password), ArgText(providerURL),
                                            ArgText(proxyServer), ArgText(proxyUser), ArgText(proxyPassword));
    SetLastError(zf::kOk);
    return config;
  });
}

// The result is the code itself, 0 once the reset started.
ZF_API int64_t zovafyResetPassword(ZfText email, ZfText proxyServer, ZfText proxyUser, ZfText proxyPassword) {
  return Trap<int64_t>("zovafyResetPassword", zf::kErrInternal, [&]() -> int64_t {
    try {
      zfResetPassword(ArgText(email), ArgText(proxyServer), ArgText(proxyUser), ArgText(proxyPassword));
    } catch (const SdkError& e) {
      SetLastError(e.code, e.message);
      return e.code;
    }
    SetLastError(zf::kOk);
    return zf::kOk;
  });
}
