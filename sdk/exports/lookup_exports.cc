// Provider lookup, configuration and password reset.
#include "exports/frame.h"
#include "protocol/lookup.h"

using namespace zf::sdk;

ZF_API ZfText zovafyGetConfiguration(ZfText email, ZfText password, ZfText providerURL, ZfText proxyServer,
                                     ZfText proxyUser, ZfText proxyPassword) {
  return TrapText("zovafyGetConfiguration", [&]() -> std::optional<std::string> {
    return zfGetConfiguration(ArgText(email), ArgText(password), ArgText(providerURL), ArgText(proxyServer),
                              ArgText(proxyUser), ArgText(proxyPassword));
  });
}

ZF_API int64_t zovafyResetPassword(ZfText email, ZfText proxyServer, ZfText proxyUser, ZfText proxyPassword) {
  return Trap<int64_t>("zovafyResetPassword", zf::kErrInternal, [&] {
    return zfResetPassword(ArgText(email), ArgText(proxyServer), ArgText(proxyUser), ArgText(proxyPassword));
  });
}
