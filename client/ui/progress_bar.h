// The small borderless progress bar shown over the active window while the
// client waits for a worker thread. The caller advances it from its own
// event loop; the bar runs no timer. Time comes from the clock seam.
#pragma once
#include <cstdint>
#include <string>

class QWidget;

namespace zc {

// mode: 0 creeping, 1 percentage, 2 cycling (see progress_bar_state.h).
// Opens the bar unless one is open already; without a parent it is centred
// on the active window, else on the desktop.
void ShowProgressBar(int mode, int width, int height, QWidget* parent, const std::string& caption);
void UpdateProgressBar(int64_t value);
void CloseProgressBar();

// The open bar window, or null.
QWidget* CurrentProgressBar();
// True when the user closed the bar shown last (a close request of the
// window system); the caller then ends what it waits for.
bool ProgressBarClosedByUser();
// The stored position (may lie outside 0..100 in the percentage mode).
int64_t ProgressBarPosition();

}  // namespace zc
