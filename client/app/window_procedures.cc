#include "app/window_procedures.h"

#include "common/log.h"
#include "services/client_globals.h"
#include "services/seams.h"
#include "services/settings.h"

namespace zc {
namespace {

WindowProcedures gWindows;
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
  const std::string text = "The " + window + " needs a display (DISPLAY or WAYLAND_DISPLAY); none is available.";
  ZF_LOG(zf::kWarn, text);
  CurrentDialogs().Message(kMessageTitle, text, DialogIcon::Warning);
  return 0;
}

int64_t OpenReaderWindow() {
  if (gWindows.openReader) return gWindows.openReader();
  return ModeNotAvailable("reader window");
}

int64_t OpenComposeWindow() {
  if (gWindows.compose) return gWindows.compose();
  return ModeNotAvailable("compose window");
}

int64_t OpenConfigDialog() {
  if (gWindows.configDialog) return gWindows.configDialog();
  return ModeNotAvailable("configuration dialog");
}

int64_t CheckProgramPassword() {
  if (gWindows.checkProgramPassword) return gWindows.checkProgramPassword();
  // Without the prompt a protected program does not go on.
  if (Settings().usePass == 0) return 1;
  ModeNotAvailable("program password prompt");
  return 0;
}

void DisplayAdsWindow(const std::string& adsText) {
  if (gWindows.displayAds) {
    gWindows.displayAds(adsText);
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

int64_t OpenPaymentWindow(const std::string& path) {
  if (gWindows.paymentWindow) return gWindows.paymentWindow(path);
  return ModeNotAvailable("payment document window");
}

int64_t ShowIdentityDialog(const std::string& identityJson) {
  if (gWindows.identityDialog) return gWindows.identityDialog(identityJson);
  return ModeNotAvailable("identity dialog");
}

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
