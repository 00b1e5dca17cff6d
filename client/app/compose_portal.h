// The compose-prefill mode (-P, "/COMPOSE") and the portal opener (-I).
#pragma once
#include <cstdint>
#include <string>

namespace zc {

int64_t zovafyCommandlineCompose();
// Opens a page of the provider's portal, logged in, in the browser.
int64_t OpenPortal(const std::string& page);

}  // namespace zc
