// Ends a test program's QApplication before the process exits, in the order
// the web engine needs: the windows (with their views and pages), what was
// handed to deleteLater, the pages and profiles the application owns, then
// the application. Left to the exit handlers, the engine's threads still run
// while the program's statics go, and a program whose tests all passed can
// crash at exit.
#pragma once
#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "services/desktop.h"

namespace zc_test {

// The application's windows, but not the web engine's stand-ins for the
// views of pages shown in none: each belongs to its page and goes with it.
inline QList<QPointer<QWidget>> ApplicationWindows() {
  QList<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!w->inherits("QtWebEngineCore::RenderWidgetHostViewQtDelegateWidget")) windows.append(w);
  return windows;
}

inline void EndApplication(QApplication* app) {
  if (app == nullptr) return;
  // Nothing is handed to the application's loop once it goes.
  zc::SetMainThreadPoster(nullptr);
  // A window's destructor may take other windows with it, or open one.
  for (QList<QPointer<QWidget>> windows = ApplicationWindows(); !windows.isEmpty(); windows = ApplicationWindows())
    for (const QPointer<QWidget>& w : windows) delete w.data();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A page needs its profile for as long as it lives.
  for (const char* kind : {"QWebEnginePage", "QWebEngineProfile"}) {
    QList<QPointer<QObject>> owned;
    for (QObject* child : app->children())
      if (child->inherits(kind)) owned.append(child);
    for (const QPointer<QObject>& child : owned) delete child.data();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete app;
}

}  // namespace zc_test
