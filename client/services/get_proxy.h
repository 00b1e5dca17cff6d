// Proxy choice for one address, from the PROXY settings.
#pragma once
#include <cstdint>
#include <string>

#include "app/settings.h"

namespace zc {

// The proxy (host and port, empty for a direct connection), user and
// password chosen for one address.
struct ProxyChoice {
  std::string proxy;
  std::string user;
  std::string password;
};

void GetProxyForURL(const std::string& url, ProxyChoice& choice, const ProxySettings& settings);
// Loads the proxy dialog's text table in the language.
int64_t InitLanguageGetProxy(const std::string& language);

}  // namespace zc
