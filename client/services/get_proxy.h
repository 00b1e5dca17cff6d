// The proxy for one address, from the PROXY settings: none, the settings'
// proxy server, or the answer of a proxy auto-configuration script; and the
// proxy the environment names.
#pragma once
#include <cstdint>
#include <string>

#include "services/settings.h"

namespace zc {

// The proxy (host and port, empty for a direct connection), user and
// password chosen for one address.
struct ProxyChoice {
  std::string proxy;
  std::string user;
  std::string password;
};

// Fills the choice for the URL. Only the first entry of a PAC rule counts,
// and only a "PROXY " entry names a proxy; anything else connects directly.
void GetProxyForURL(const std::string& url, ProxyChoice& choice, const ProxySettings& settings);

// "PAC:" + auto_proxy when that is set, else https_proxy, else http_proxy
// ("" when none is set). The value may hold credentials: callers store it
// through the settings, which move them out of the address.
std::string getProxy_FromEnvironment();

}  // namespace zc
