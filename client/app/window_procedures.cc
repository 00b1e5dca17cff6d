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

void ModeNotAvailable(const std::string& mode) {
  ZF_LOG(zf::kWarn, "The " + mode + " is not available in this build.");
  CurrentDialogs().Message(kMessageTitle, "The " + mode + " is not available in this build.", DialogIcon::Warning);
}

void ModeNeedsDisplay(const std::string& window) {
  const std::string& unreachable = CheckDisplays().unreachable;
  const std::string text = unreachable.empty()
                               ? "The " + window + " needs a display (DISPLAY or WAYLAND_DISPLAY); none is available."
                               : "The " + window + " needs a display; " + unreachable + " cannot be opened.";
  ZF_LOG(zf::kWarn, text);
  CurrentDialogs().Message(kMessageTitle, text, DialogIcon::Warning);
}

int64_t OpenReaderWindow(ClientContext& ctx) {
  if (gWindows.openReader) return gWindows.openReader(ctx);
  ModeNotAvailable("reader window");
  return 0;
}

void OpenComposeWindow(ClientContext& ctx) {
  if (gWindows.compose)
    gWindows.compose(ctx);
  else
    ModeNotAvailable("compose window");
}

void OpenConfigDialog(ClientContext& ctx) {
  if (gWindows.configDialog)
    gWindows.configDialog(ctx);
  else
    ModeNotAvailable("configuration dialog");
}

bool CheckProgramPassword(ClientContext& ctx) {
  if (gWindows.checkProgramPassword) return gWindows.checkProgramPassword(ctx);
  // Without the prompt a protected program does not go on.
  if (ctx.settings.usePass == 0) return true;
  ModeNotAvailable("program password prompt");
  return false;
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

bool OpenPaymentWindow(ClientContext& ctx, const std::string& path) {
  if (gWindows.paymentWindow) return gWindows.paymentWindow(ctx, path);
  ModeNotAvailable("payment document window");
  return false;
}

int64_t ShowIdentityDialog(const std::string& identityJson) {
  if (gWindows.identityDialog) return gWindows.identityDialog(identityJson);
  ModeNotAvailable("identity dialog");
  return 0;
}

void SetProgressContext(ClientContext* ctx) { gProgressContext = ctx; }

ClientContext* ProgressContext() { return gProgressContext; }

void SetProgressProcedures(const ZfProgressCallbacks& procedures) { gRegisteredProgress = procedures; }

void InitProgressCallbacks(ZfProgressCallbacks* record) {
  if (record == nullptr) return;
  record->start = gRegisteredProgress.start;
  record->progress = gRegisteredProgress.progress;
  record->statusText = gRegisteredProgress.statusText;
  record->end = gRegisteredProgress.end;
}

ZfProgressCallbacks* ClientProgressCallbacks() { return &gClientProgress; }

}  // namespace zc
