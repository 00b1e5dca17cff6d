// Interim proxy choice (no PAC scripts); a later change replaces this file.
#include "services/get_proxy.h"

#include <cstdlib>

namespace zc {

// The fixed proxy server only; a PAC script gives a direct connection here.
void GetProxyForURL(const std::string& url, ProxyChoice& choice, const ProxySettings& settings) {
  choice = ProxyChoice{};
  if (settings.proxySelection == 1) {
    choice.proxy = settings.proxyServer;
    choice.user = settings.proxyUsername;
    choice.password = settings.proxyPassword;
  }
}

std::string getProxy_FromEnvironment() {
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  if (!value("auto_proxy").empty()) return "PAC:" + value("auto_proxy");
  if (!value("https_proxy").empty()) return value("https_proxy");
  return value("http_proxy");
}

bool pac_IsAvailable() { return false; }

}  // namespace zc
