#include "app/compose/compose_prefill.h"

#include "app/window_procedures.h"

namespace zc {

ComposePrefill& CurrentComposePrefill() {
  static ComposePrefill prefill;
  return prefill;
}

int64_t ComposeWithPrefill(ClientContext& ctx, const ComposePrefill& prefill) {
  CurrentComposePrefill() = prefill;
  return OpenComposeWindow(ctx);
}

}  // namespace zc
