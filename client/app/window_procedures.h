// What the start-up and the modes need of the windows. The core library has
// no windows: the UI layer registers its procedures here at start, tests
// register fakes. A procedure nobody registered reaches a stub that logs
// and tells the user the operation is not available.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "services/client_context.h"
#include "zovafy2.h"

namespace zc {

// The windows get the run's context from their caller.
struct WindowProcedures {
  // The reader window on the message file of option -i (zovafyOpen).
  std::function<int64_t(ClientContext& ctx)> openReader;
  // The compose window without prefill (zovafyCompose).
  std::function<int64_t(ClientContext& ctx)> compose;
  // The configuration dialog as a window without parent (zovafyConfig).
  std::function<int64_t(ClientContext& ctx)> configDialog;
  // The local program password prompt: 1 when the program may go on.
  std::function<int64_t(ClientContext& ctx)> checkProgramPassword;
  // The modal ads window for the ads text of zovafyGetAds.
  std::function<void(ClientContext& ctx, const std::string& adsText)> displayAds;
  // Loads the interface font; true when it became the layout font.
  std::function<bool(const std::string& family, int64_t pointSize)> setLayoutFont;
  // Puts a text on the clipboard; false when there is none.
  std::function<bool(const std::string& text)> setClipboardText;
  // The payment document window on a payment request file (DisplayZovapay).
  std::function<int64_t(ClientContext& ctx, const std::string& path)> paymentWindow;
  // The identity dialog for the identity JSON of an opened message.
  std::function<int64_t(const std::string& identityJson)> identityDialog;
};

// Replaces every procedure (unset members fall back to the stubs).
void SetWindowProcedures(const WindowProcedures& procedures);
const WindowProcedures& CurrentWindowProcedures();

// The calls the core makes; each falls back when nothing is registered.
int64_t OpenReaderWindow(ClientContext& ctx);
int64_t OpenComposeWindow(ClientContext& ctx);
int64_t OpenConfigDialog(ClientContext& ctx);
int64_t CheckProgramPassword(ClientContext& ctx);
void DisplayAdsWindow(ClientContext& ctx, const std::string& adsText);
bool SetLayoutFont(const std::string& family, int64_t pointSize);
bool SetClipboardText(const std::string& text);
int64_t OpenPaymentWindow(ClientContext& ctx, const std::string& path);
int64_t ShowIdentityDialog(const std::string& identityJson);

// The context whose session the progress window ends when the user closes
// it while the SDK waits (the SDK's procedures carry no context); the
// start-up and every session preamble that installs the procedures set it.
void SetProgressContext(ClientContext* ctx);
ClientContext* ProgressContext();

// The progress window's four procedures (start, progress, status text, end),
// registered by the UI layer.
void SetProgressProcedures(const ZfProgressCallbacks& procedures);
// Stores the registered procedures in the record, in slot order; 0.
int64_t InitProgressCallbacks(ZfProgressCallbacks* record);
// The client's record, handed to the SDK by address: it lives for the run.
ZfProgressCallbacks* ClientProgressCallbacks();

// A mode that this build does not hold: one log line and one message box.
int64_t ModeNotAvailable(const std::string& mode);
// A window that cannot be shown without a display: one log line and one
// message box (a stderr line there); 0.
int64_t ModeNeedsDisplay(const std::string& window);

}  // namespace zc
