// The session preamble: the SDK calls with which every window and mode that
// works with the provider opens its session. Each caller runs the steps it
// needs, always in this order.
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"
#include "services/get_proxy.h"
#include "zovafy2.h"

namespace zc {

enum PreambleStep : uint32_t {
  kStepIdentity = 1u << 1,        // 1: the identity file when it exists
  kStepNewSession = 1u << 2,      // 2: zovafyNewSession
  kStepAppData = 1u << 3,         // 3: zovafySetAppData
  kStepCallbacks = 1u << 4,       // 4: zovafySetProgressCallbacks
  kStepProxy = 1u << 5,           // 5: GetProxyForURL, zovafySetProxy
  kStepLogin = 1u << 6,           // 6: zovafyLogin
  kStepUserName = 1u << 7,        // 7: the login's user name into the settings
  kStepSenderName = 1u << 8,      // 8: the login's real name into the settings
  kStepConfigChecksum = 1u << 9,  // 9: a changed configuration checksum: refresh
  kStepAds = 1u << 10,            // 10: ads
};

constexpr uint32_t kStepsOneToSeven =
    kStepIdentity | kStepNewSession | kStepAppData | kStepCallbacks | kStepProxy | kStepLogin | kStepUserName;

// The steps of each caller.
constexpr uint32_t kPreambleReader = kStepsOneToSeven | kStepSenderName | kStepConfigChecksum | kStepAds;
constexpr uint32_t kPreambleComposeSend = kPreambleReader;
constexpr uint32_t kPreambleCreate = kStepsOneToSeven | kStepSenderName | kStepConfigChecksum;
constexpr uint32_t kPreamblePayment = kStepsOneToSeven | kStepConfigChecksum;
constexpr uint32_t kPreambleExtract = kStepsOneToSeven | kStepAds;
constexpr uint32_t kPreambleConfigDialog = kStepsOneToSeven & ~kStepCallbacks;
constexpr uint32_t kPreamblePortal = kStepIdentity | kStepNewSession | kStepProxy | kStepAppData | kStepLogin;

// The step that stopped the preamble, numbered as above. A type of its own:
// the steps above are bits, and a failure compared with one would not match.
enum class PreambleFailure : int {
  kNone = 0,
  kNewSession = 2,  // no session
  kLogin = 6,       // login refused
};

struct PreambleOptions {
  uint32_t steps = kPreambleReader;
  // The session goes into the result only, not into the context (the
  // portal opener frees its own).
  bool ownSession = false;
  // Proxy before application data (the portal opener's order).
  bool proxyBeforeAppData = false;
};

struct PreambleResult {
  ZfSession session = nullptr;
  // The step that failed, if any, with the SDK's last error read right
  // after it.
  PreambleFailure failedStep = PreambleFailure::kNone;
  int64_t error = 0;
  // The failed step waited for the provider until the user closed the
  // connection window: nothing to report (connectionCancelled).
  bool cancelled = false;
  // The proxy chosen in step 5 (empty when the step did not run).
  ProxyChoice proxy;
};

// Runs the steps in order with the context's settings and stops after a
// failing step 2 or 6. The caller reports a failure (log line and
// MessageDialog) as its own Part says.
PreambleResult RunSessionPreamble(ClientContext& ctx, const PreambleOptions& options);
inline PreambleResult RunSessionPreamble(ClientContext& ctx, uint32_t steps) {
  PreambleOptions o;
  o.steps = steps;
  return RunSessionPreamble(ctx, o);
}

// True when the login failed on the password the provider refused (the
// user may correct it in the configuration dialog and try again).
bool PasswordRefused(const PreambleResult& r);

// Fetches the provider configuration of the settings' server through the
// proxy and applies it; a failed fetch is only logged.
void RefreshConfiguration(ClientContext& ctx, const ProxyChoice& proxy);

}  // namespace zc
