// The values the compose window starts with: filled once by a mode that
// opens the window prefilled, read by the window when it opens. Main thread
// only.
#pragma once
#include <cstdint>
#include <string>
#include "services/client_context.h"

namespace zc {

struct ComposePrefill {
  std::string body;  // text or HTML; empty: nothing of the record applies
  std::string subject;
  std::string recipients;   // separated by ";"
  std::string attachments;  // JSON object whose member names are file paths; "" or "{}" for none
  int64_t days = 3;         // reminder days
};

// The process-wide record; empty until a mode fills it.
ComposePrefill& CurrentComposePrefill();

// Stores the values and runs the compose window (its window procedure) until
// it closes.
void ComposeWithPrefill(ClientContext& ctx, const ComposePrefill& prefill);

}  // namespace zc
