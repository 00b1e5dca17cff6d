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
  std::function<void(ClientContext& ctx)> compose;
  // The configuration dialog as a window without parent (zovafyConfig).
  std::function<void(ClientContext& ctx)> configDialog;
  // The local program password prompt: true when the program may go on.
  std::function<bool(ClientContext& ctx)> checkProgramPassword;
  // The modal ads window for the ads text of zovafyGetAds.
  std::function<void(ClientContext& ctx, const std::string& adsText)> displayAds;
  // Loads the interface font; true when it became the layout font.
  std::function<bool(const std::string& family, int64_t pointSize)> setLayoutFont;
  // Puts a text on the clipboard; false when there is none.
  std::function<bool(const std::string& text)> setClipboardText;
  // The payment document window on a payment request file (DisplayZovapay).
  // True when the window was shown.
  std::function<bool(ClientContext& ctx, const std::string& path)> paymentWindow;
  // The identity dialog for the identity JSON of an opened message.
  std::function<int64_t(const std::string& identityJson)> identityDialog;
};

// Replaces every procedure (unset members fall back to the stubs).
void SetWindowProcedures(const WindowProcedures& procedures);
const WindowProcedures& CurrentWindowProcedures();

// The calls the core makes; each falls back when nothing is registered.
int64_t OpenReaderWindow(ClientContext& ctx);
void OpenComposeWindow(ClientContext& ctx);
void OpenConfigDialog(ClientContext& ctx);
bool CheckProgramPassword(ClientContext& ctx);
void DisplayAdsWindow(ClientContext& ctx, const std::string& adsText);
bool SetLayoutFont(const std::string& family, int64_t pointSize);
bool SetClipboardText(const std::string& text);
bool OpenPaymentWindow(ClientContext& ctx, const std::string& path);
int64_t ShowIdentityDialog(const std::string& identityJson);

// The context whose session the progress window ends when the user closes
// it while the SDK waits (the SDK's procedures carry no context); the
// start-up and every session preamble that installs the procedures set it.
void SetProgressContext(ClientContext* ctx);
ClientContext* ProgressContext();

// The progress window's four procedures (start, progress, status text, end),
// registered by the UI layer.
void SetProgressProcedures(const ZfProgressCallbacks& procedures);
// Stores the registered procedures in the record, in slot order; the status
// text first goes to NoteSdkStatusText for the context of ProgressContext().
void InitProgressCallbacks(ZfProgressCallbacks* record);
// The client's record, handed to the SDK by address: it lives for the run.
// Without a window it still takes the status texts.
ZfProgressCallbacks* ClientProgressCallbacks();
// Takes a status text of the SDK for the context: the end of a compose
// (ZF_STATUS_FILE_*) goes into its composedFile; other texts change nothing.
void NoteSdkStatusText(ClientContext& ctx, const std::string& text);
// A status text as the connection window shows it: the end of a compose
// without the path the SDK was given (for a file not written, with the
// system's reason); every other text as it is.
std::string ShownSdkStatusText(const std::string& text);

// A mode that this build does not hold: one log line and one message box.
void ModeNotAvailable(const std::string& mode);
// A window that cannot be shown without a display: one log line and one
// message box (a stderr line there).
void ModeNeedsDisplay(const std::string& window);

}  // namespace zc
