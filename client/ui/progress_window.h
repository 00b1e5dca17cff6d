// The connection progress window: the client's four progress procedures,
// which the SDK calls back on the calling thread during a login and the
// other exports that report progress, and which the compose window calls
// directly while it sends. One window exists at a time; the context is
// always 0. Without a QApplication they do nothing.
#pragma once
#include <cstdint>

#include "zovafy2.h"

class QWidget;

namespace zc {

int64_t OpenProgressWindow();
void SetProgressValue(int64_t context, int64_t percent);
// `text` is UTF-16 (null counts as empty); shown after one blank.
void SetProgressText(int64_t context, const uint16_t* text);
void CloseProgressWindow(int64_t context);

// The record with the four procedures in slot order, for
// zovafySetProgressCallbacks (kept by address: store it where it outlives
// the session). The SDK calls the progress procedure again while a request
// waits; when the user has closed the window by then, the session of the
// running mode (the session of ProgressContext()) is freed, which ends the
// wait, and its connectionCancelled is set.
ZfProgressCallbacks ProgressWindowCallbacks();

// The open progress window, or null.
QWidget* CurrentProgressWindow();

// Lets pending window events through once: paint and other events are
// dispatched, user input (mouse, keys, wheel, touch) and close requests are
// dropped, so nothing re-enters the SDK while it waits.
void PumpEventsWithoutInput();
// Handles window events the same way for `ms` milliseconds (a plain wait
// without a QApplication).
void WaitForEventsWithoutInput(int64_t ms);

}  // namespace zc
