#include "app/window_procedures.h"

#include <string_view>
#include <utility>

#include "app/window_loader.h"
#include "common/log.h"
#include "common/utf.h"
#include "services/client_globals.h"
#include "services/seams.h"

namespace zc {
namespace {

WindowProcedures gWindows;
ClientContext* gProgressContext = nullptr;
ZfProgressCallbacks gRegisteredProgress{};

// The SDK's status texts reach the running mode's context, then the window.
void StatusText(int64_t context, const uint16_t* text) {
  if (text == nullptr) {
    if (gRegisteredProgress.statusText != nullptr) gRegisteredProgress.statusText(context, text);
    return;
  }
  size_t n = 0;
  while (text[n] != 0) ++n;
  const std::string given = zf::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
  if (gProgressContext != nullptr) NoteSdkStatusText(*gProgressContext, given);
  if (gRegisteredProgress.statusText == nullptr) return;
  const std::string shown = ShownSdkStatusText(given);
  if (shown == given) {
    gRegisteredProgress.statusText(context, text);
    return;
  }
  const std::u16string wide = zf::Utf8ToUtf16(shown);
  gRegisteredProgress.statusText(context, reinterpret_cast<const uint16_t*>(wide.c_str()));
}

ZfProgressCallbacks gClientProgress{nullptr, nullptr, &StatusText, nullptr};

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

namespace {

// The end of a compose that a status text tells; kNone for any other text.
ClientContext::ComposedFile ComposedFileOf(const std::string& text) {
  using Outcome = ClientContext::ComposedFile::Outcome;
  ClientContext::ComposedFile f;
  // The system's reason holds no ": "; a path may.
  const auto pathAndReason = [&f](const std::string& rest) {
    const size_t colon = rest.rfind(": ");
    f.path = rest.substr(0, colon);
    if (colon != std::string::npos) f.reason = rest.substr(colon + 2);
  };
  if (StartsWith(text, ZF_STATUS_FILE_SAVED)) {
    f.outcome = Outcome::kSaved;
    f.path = text.substr(std::string_view(ZF_STATUS_FILE_SAVED).size());
  } else if (StartsWith(text, ZF_STATUS_FILE_KEPT)) {
    f.outcome = Outcome::kKept;
    f.path = text.substr(std::string_view(ZF_STATUS_FILE_KEPT).size());
  } else if (StartsWith(text, ZF_STATUS_FILE_REGISTERED_KEPT)) {
    // The ids end at the first ": " (the SDK leaves none in them).
    f.outcome = Outcome::kRegisteredKept;
    const std::string rest = text.substr(std::string_view(ZF_STATUS_FILE_REGISTERED_KEPT).size());
    const size_t colon = rest.find(": ");
    f.ids = rest.substr(0, colon);
    if (colon != std::string::npos) pathAndReason(rest.substr(colon + 2));
  } else if (StartsWith(text, ZF_STATUS_FILE_NOT_WRITTEN)) {
    f.outcome = Outcome::kNotWritten;
    pathAndReason(text.substr(std::string_view(ZF_STATUS_FILE_NOT_WRITTEN).size()));
  }
  return f;
}

}  // namespace

void NoteSdkStatusText(ClientContext& ctx, const std::string& text) {
  ClientContext::ComposedFile f = ComposedFileOf(text);
  if (f.outcome != ClientContext::ComposedFile::Outcome::kNone) ctx.composedFile = std::move(f);
}

std::string ShownSdkStatusText(const std::string& text) {
  // The end of a compose names a path the SDK was given, which may be one
  // of the client's own working places (a folder's descriptor): the line
  // says what happened, and the box that follows names the file as the
  // user finds it.
  using Outcome = ClientContext::ComposedFile::Outcome;
  // A prefix without its ": ".
  const auto words = [](std::string_view prefix) { return std::string(prefix.substr(0, prefix.size() - 2)); };
  const ClientContext::ComposedFile f = ComposedFileOf(text);
  switch (f.outcome) {
    case Outcome::kNone: return text;
    case Outcome::kSaved: return words(ZF_STATUS_FILE_SAVED);
    case Outcome::kKept: return words(ZF_STATUS_FILE_KEPT);
    case Outcome::kRegisteredKept: return words(ZF_STATUS_FILE_REGISTERED_KEPT);
    case Outcome::kNotWritten: return std::string(ZF_STATUS_FILE_NOT_WRITTEN) + f.reason;
  }
  return text;
}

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
  record->statusText = &StatusText;
  record->end = gRegisteredProgress.end;
}

ZfProgressCallbacks* ClientProgressCallbacks() { return &gClientProgress; }

}  // namespace zc
