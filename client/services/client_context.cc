#include "services/client_context.h"

namespace zc {

int64_t LoadSettings(ClientContext& ctx) { return LoadSettings(&ctx.settings, ctx.customisation, ctx.deviceKey); }

int64_t SaveSettings(ClientContext& ctx) { return SaveSettings(ctx.settings, ctx.customisation, ctx.deviceKey); }

}  // namespace zc
