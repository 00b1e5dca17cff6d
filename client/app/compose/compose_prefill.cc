#include "app/compose/compose_prefill.h"

#include "app/window_procedures.h"

namespace zc {

ComposePrefill& CurrentComposePrefill() {
  static ComposePrefill prefill;
  return prefill;
}

void ComposeWithPrefill(ClientContext& ctx, const ComposePrefill& prefill) {
  CurrentComposePrefill() = prefill;
  OpenComposeWindow(ctx);
}

}  // namespace zc
