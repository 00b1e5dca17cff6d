#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "services/seam_recorders.h"
#include "ui/ui_setup.h"
#include "ui/window_layout.h"

namespace {

QtMessageHandler gQtHandler = nullptr;

// The offscreen platform cannot raise a window and says so each time one is
// shown; nobody sees those windows, so the line is only noise on stderr.
void QuietOffscreenMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support raise()")) return;
  if (gQtHandler != nullptr) gQtHandler(type, context, message);
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication removes the arguments it knows (-style, -platform ...):
  // the client's own parser gets the untouched list.
  std::vector<std::string> kept(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& a : kept) args.push_back(a.data());
  args.push_back(nullptr);

  // Without a display the command-line modes run on the offscreen platform
  // and message boxes go to stderr.
  if (!HasDisplay()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gQtHandler = qInstallMessageHandler(QuietOffscreenMessages);
  }
  zc::ConfigureHighDpi();
  int qtArgc = argc;
  QApplication app(qtArgc, argv);
  zc::SetUpClientUi();
  zc::InstallTestRecorderFromEnvironment();
  return zc::ProgramEntry(argc, args.data());
}
