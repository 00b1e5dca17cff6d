// Interim proxy choice (always a direct connection); a later change replaces
// this file.
#include "services/get_proxy.h"

namespace zc {

void GetProxyForURL(const std::string& url, ProxyChoice& choice, const ProxySettings& settings) {
  choice = ProxyChoice{};
}

int64_t InitLanguageGetProxy(const std::string& language) { return 0; }

}  // namespace zc
