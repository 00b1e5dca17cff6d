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
// The proxy the environment names: "PAC:" + auto_proxy, else https_proxy,
// else http_proxy ("" when none is set).
std::string getProxy_FromEnvironment();
// True when the PAC library can be loaded and initialised.
bool pac_IsAvailable();

}  // namespace zc
