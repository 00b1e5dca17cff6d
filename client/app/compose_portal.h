// The compose-prefill mode (-P, "/COMPOSE") and the portal opener (-I).
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"

namespace zc {

void zovafyCommandlineCompose(ClientContext& ctx);
// Opens a page of the provider's portal, logged in, in the browser.
bool OpenPortal(ClientContext& ctx, const std::string& page);

}  // namespace zc
