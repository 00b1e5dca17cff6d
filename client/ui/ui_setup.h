// Connects the windows to the core at start: the dialog seam and the window
// procedures the start-up and the modes call.
#pragma once

namespace zc {

// Call after the QApplication exists. Without a window system (offscreen or
// minimal platform) dialogs stay on the console: one stderr line each, the
// default answer.
void SetUpClientUi();

// True when windows can be shown to a user.
bool HasWindowSystem();

// Hands the core's procedures for the windows' thread (SetMainThreadPoster)
// to the application's event loop; SetUpClientUi does it at start.
void InstallMainThreadPoster();

}  // namespace zc
