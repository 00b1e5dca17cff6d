#include "services/client_context.h"

namespace zc {

const std::string& ParamMap::operator[](const std::string& key) const {
  static const std::string kEmpty;
  const auto it = values_.find(key);
  return it == values_.end() ? kEmpty : it->second;
}

int64_t LoadSettings(ClientContext& ctx) { return LoadSettings(&ctx.settings, ctx.customisation, ctx.deviceKey); }

int64_t SaveSettings(ClientContext& ctx) { return SaveSettings(ctx.settings, ctx.customisation, ctx.deviceKey); }

}  // namespace zc
