#include "app/window_procedures.h"

#include "app/window_loader.h"
#include "common/log.h"
#include "services/client_globals.h"
#include "services/seams.h"

namespace zc {
namespace {

WindowProcedures gWindows;
ClientContext* gProgressContext = nullptr;
ZfProgressCallbacks gRegisteredProgress{};
ZfProgressCallbacks gClientProgress{};

}  // namespace

void SetWindowProcedures(const WindowProcedures& procedures) { gWindows = procedures; }
const WindowProcedures& CurrentWindowProcedures() { return gWindows; }

int64_t ModeNotAvailable(const std::string& mode) {
  ZF_LOG(zf::kWarn, "The " + mode + " is not available in this build.");
  CurrentDialogs().Message(kMessageTitle, "The " + mode + " is not available in this build.", DialogIcon::Warning);
  return 0;
}

int64_t ModeNeedsDisplay(const std::string& window) {
  const std::string& unreachable = CheckDisplays().unreachable;
  const std::string text = unreachable.empty()
                               ? "The " + window + " needs a display (DISPLAY or WAYLAND_DISPLAY); none is available."
                               : "The " + window + " needs a display; " + unreachable + " cannot be opened.";
  ZF_LOG(zf::kWarn, text);
  CurrentDialogs().Message(kMessageTitle, text, DialogIcon::Warning);
  return 0;
}

int64_t OpenReaderWindow(ClientContext& ctx) {
  if (gWindows.openReader) return gWindows.openReader(ctx);
  return ModeNotAvailable("reader window");
}

int64_t OpenComposeWindow(ClientContext& ctx) {
  if (gWindows.compose) return gWindows.compose(ctx);
  return ModeNotAvailable("compose window");
}

int64_t OpenConfigDialog(ClientContext& ctx) {
  if (gWindows.configDialog) return gWindows.configDialog(ctx);
  return ModeNotAvailable("configuration dialog");
}

int64_t CheckProgramPassword(ClientContext& ctx) {
  if (gWindows.checkProgramPassword) return gWindows.checkProgramPassword(ctx);
  // Without the prompt a protected program does not go on.
  if (ctx.settings.usePass == 0) return 1;
  ModeNotAvailable("program password prompt");
  return 0;
}

void DisplayAdsWindow(ClientContext& ctx, const std::string& adsText) {
  if (gWindows.displayAds) {
    gWindows.displayAds(ctx, adsText);
    return;
  }
  ZF_LOG(zf::kFlow, "No ads window in this build; ads skipped.");
}

bool SetLayoutFont(const std::string& family, int64_t pointSize) {
  return gWindows.setLayoutFont ? gWindows.setLayoutFont(family, pointSize) : false;
}

bool SetClipboardText(const std::string& text) {
  return gWindows.setClipboardText ? gWindows.setClipboardText(text) : false;
}

int64_t OpenPaymentWindow(ClientContext& ctx, const std::string& path) {
  if (gWindows.paymentWindow) return gWindows.paymentWindow(ctx, path);
  return ModeNotAvailable("payment document window");
}

int64_t ShowIdentityDialog(const std::string& identityJson) {
  if (gWindows.identityDialog) return gWindows.identityDialog(identityJson);
  return ModeNotAvailable("identity dialog");
}

void SetProgressContext(ClientContext* ctx) { gProgressContext = ctx; }

ClientContext* ProgressContext() { return gProgressContext; }

void SetProgressProcedures(const ZfProgressCallbacks& procedures) { gRegisteredProgress = procedures; }

int64_t InitProgressCallbacks(ZfProgressCallbacks* record) {
  if (record == nullptr) return 0;
  record->start = gRegisteredProgress.start;
  record->progress = gRegisteredProgress.progress;
  record->statusText = gRegisteredProgress.statusText;
  record->end = gRegisteredProgress.end;
  return 0;
}

ZfProgressCallbacks* ClientProgressCallbacks() { return &gClientProgress; }

}  // namespace zc
