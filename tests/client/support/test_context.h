// The client context a test's code runs with. Every client test runs in a
// process of its own, so the context starts empty for each test; tests hand
// it to the code they call as the program's start-up hands its own.
#pragma once
#include "services/client_context.h"

namespace zctest {

inline zc::ClientContext& TestContext() {
  static zc::ClientContext ctx;
  return ctx;
}

}  // namespace zctest
