#include "services/get_proxy.h"

#include <cstdlib>

#include "common/strings.h"
#include "services/proxy_auto_config.h"

namespace zc {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

void GetProxyForURL(const std::string& url, ProxyChoice& choice, const ProxySettings& settings) {
  choice = ProxyChoice{};
  if (settings.proxySelection == 1) {
    choice.proxy = settings.proxyServer;
    choice.user = settings.proxyUsername;
    choice.password = settings.proxyPassword;
  } else if (settings.proxySelection == 2) {
    const std::string rule = zf::TrimBlanks(GetProxyAutoConfig(settings.proxyPACFile, url));
    if (rule.empty() || rule.compare(0, 6, "DIRECT") == 0) return;
    if (rule.compare(0, 6, "PROXY ") != 0) return;
    const std::string first = zf::TrimBlanks(rule.substr(0, rule.find(';')));
    // "PROXY  host:port" with more than one blank names the same proxy.
    choice.proxy = first.size() > 6 ? zf::TrimBlanks(first.substr(6)) : std::string();
    // "PROXY ; DIRECT" names none: a direct connection needs no credentials.
    if (choice.proxy.empty()) return;
    choice.user = settings.proxyUsername;
    choice.password = settings.proxyPassword;
  }
}

std::string getProxy_FromEnvironment() {
  const std::string autoProxy = Env("auto_proxy");
  if (!autoProxy.empty()) return "PAC:" + autoProxy;
  const std::string https = Env("https_proxy");
  if (!https.empty()) return https;
  return Env("http_proxy");
}

}  // namespace zc
