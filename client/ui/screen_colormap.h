// On X11 every window of the client takes the screen's own colormap.
//
// Qt gives its windows a colormap of their own even on the screen's own
// visual. Programs that read the screen window by window (xwd, screen
// sharing and recording tools) read a window that lies inside a lower
// window of the same visual and colormap through that lower window, and the
// X server keeps nothing of a covered part (Xvfb, VNC servers): dialogs,
// message boxes and tool tips over the compose and reader windows came out
// black. With the screen's colormap they are read from the screen itself.
#pragma once

namespace zc {

// Call once after the QApplication exists; nothing happens off X11 or for
// windows on another visual (which ConfigureWindowSystem avoids).
void ShareScreenColormap();

}  // namespace zc
