#include "services/client_context.h"

namespace zc {

void LoadSettings(ClientContext& ctx) { LoadSettings(&ctx.settings, ctx.customisation, ctx.deviceKey); }

bool SaveSettings(ClientContext& ctx) { return SaveSettings(ctx.settings, ctx.customisation, ctx.deviceKey); }

}  // namespace zc
