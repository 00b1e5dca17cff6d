// The entry of the window module (libzovafy_client_windows.so): the program
// loads it when it first needs a window and finds the core's functions in
// itself, so the module holds only the windows.
#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/window_loader.h"
#include "services/desktop.h"
#include "ui/screen_colormap.h"
#include "ui/ui_setup.h"
#include "ui/window_layout.h"

namespace {

QtMessageHandler gQtHandler = nullptr;
QApplication* gApplication = nullptr;
// QApplication keeps a reference to the count for its whole life.
int gArgc = 0;

// The offscreen platform cannot raise a window and says so each time one is
// shown; nobody sees those windows, so the line is only noise on stderr.
void QuietOffscreenMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support raise()")) return;
  if (gQtHandler != nullptr) gQtHandler(type, context, message);
}

}  // namespace

// Creates the application object and connects the windows to the core; 1.
// argv must live as long as the process.
extern "C" __attribute__((visibility("default"))) int zovafy_client_windows_start(int argc, char** argv) {
  if (gApplication != nullptr) return 1;
  // Without a display the windows go to the offscreen platform and message
  // boxes to stderr. A display that is named but did not answer stays out of
  // Qt's reach: the offscreen platform, for one, opens DISPLAY for OpenGL and
  // would wait on it.
  if (!zc::HasDisplay()) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gQtHandler = qInstallMessageHandler(QuietOffscreenMessages);
  } else {
    // Qt opens the platform named (by default X) or ends the process: one
    // whose display did not answer gives way to the display that did.
    const char* named = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = zc::QtPlatformFor(named != nullptr ? named : "", zc::CheckDisplays());
    if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (!zc::CheckDisplays().x) unsetenv("DISPLAY");
  }
  zc::ConfigureWindowSystem();
  gArgc = argc;
  gApplication = new QApplication(gArgc, argv);
  zc::ShareScreenColormap();
  zc::SetUpClientUi();
  return 1;
}

// Ends the application object at the program's end.
extern "C" __attribute__((visibility("default"))) void zovafy_client_windows_end() {
  // Nothing is handed to the application's loop once it goes.
  zc::SetMainThreadPoster(nullptr);
  delete gApplication;
  gApplication = nullptr;
}
