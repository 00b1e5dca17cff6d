#include "ui/ui_setup.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/window_procedures.h"
#include "ui/qt_dialogs.h"

namespace zc {

bool HasWindowSystem() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

void SetUpClientUi() {
  static QtDialogs dialogs;
  if (HasWindowSystem()) SetDialogs(&dialogs);

  WindowProcedures procedures = CurrentWindowProcedures();
  procedures.setClipboardText = [](const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(QString::fromStdString(text));
    return true;
  };
  SetWindowProcedures(procedures);
}

}  // namespace zc
