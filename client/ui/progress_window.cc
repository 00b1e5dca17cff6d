#include "ui/progress_window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <thread>
#include <utility>

#include "app/layout_math.h"
#include "app/window_procedures.h"
#include "common/log.h"
#include "services/client_globals.h"
#include "services/sdk_binding.h"
#include "services/sdk_gui_texts.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

QPointer<QWidget> gWindow;
QPointer<QLabel> gStatus;
QPointer<QProgressBar> gBar;
// The user asked to close the progress window while events were let through.
bool gCloseRequested = false;

bool IsProgressWindow(const QObject* object) {
  if (gWindow.isNull() || object == nullptr) return false;
  return object == gWindow.data() || object == gWindow->windowHandle();
}

class InputDropper : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::Drop: return true;
      case QEvent::Close:
        // A window's close request from the user; closes by the program
        // itself are not spontaneous. The progress window's is noted: the
        // SDK's next call of the progress procedures ends the wait.
        if (event->spontaneous() && IsProgressWindow(object)) gCloseRequested = true;
        return event->spontaneous();
      default: return false;
    }
  }
};

QRect At(float scale, int x, int y, int w, int h) {
  const ScaledRect r = ScaleGadgetRect(GadgetKind::Plain, x, y, w, h, scale);
  return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height));
}

// Text and background through the palette, so the sunken frame still shows.
void Colours(QLabel* label, const QColor& text, const QColor& background) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Window, background);
  label->setPalette(p);
  label->setAutoFillBackground(true);
}

bool HaveWindows() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

bool Exposed(const QWidget* window) { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }

// After the user closed the window while the SDK waited for the provider: the
// session of the running mode is freed, which ends the SDK call that waits
// (it fails, and its caller sees connectionCancelled).
void EndWaitIfClosed() {
  if (!gCloseRequested) return;
  gCloseRequested = false;
  ZF_LOG(zf::kInfo, "The connection window was closed: the provider is not waited for any longer.");
  CloseProgressWindow(0);
  ClientContext* ctx = ProgressContext();
  if (ctx == nullptr) return;
  ctx->connectionCancelled = true;
  // Freed on the way out of here.
  const SdkSession session(std::exchange(ctx->session, nullptr));
}

void SdkProgressValue(int64_t context, int64_t percent) {
  SetProgressValue(context, percent);
  EndWaitIfClosed();
}

void SdkProgressText(int64_t context, const uint16_t* text) {
  SetProgressText(context, text);
  EndWaitIfClosed();
}

}  // namespace

void PumpEventsWithoutInput() {
  if (!HaveWindows()) return;
  InputDropper dropper;
  qApp->installEventFilter(&dropper);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(&dropper);
}

void WaitForEventsWithoutInput(int64_t ms) {
  if (!HaveWindows()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  InputDropper dropper;
  qApp->installEventFilter(&dropper);
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
  loop.exec();
  qApp->removeEventFilter(&dropper);
}

int64_t OpenProgressWindow() {
  if (!HaveWindows()) return 0;
  if (gWindow.isNull()) {
    const float scale = GetScreenScale();
    auto* window = new QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setObjectName("progressWindow");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QString::fromStdString(sdkGuiText(SdkGuiText::ConnectionStatusTitle)));
    const QRect frame = At(scale, 0, 0, 330, 97);
    window->setFixedSize(frame.size());
    if (const QScreen* s = QGuiApplication::primaryScreen())
      PlaceWindowInsideScreen(window, s->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2),
                              frame.size());
    SetWindowBackground(window, 0xFFFFFF);

    auto* heading = new QLabel(window);
    heading->setObjectName("heading");
    heading->setTextFormat(Qt::PlainText);
    heading->setText(QString::fromStdString(sdkGuiText(SdkGuiText::ConnectionStatus)));
    heading->setGeometry(At(scale, 10, 10, 310, 20));
    Colours(heading, QColor(34, 34, 34), Qt::white);

    auto* bar = new QProgressBar(window);
    bar->setObjectName("bar");
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setGeometry(At(scale, 10, 30, 310, 20));

    auto* status = new QLabel(window);
    status->setObjectName("status");
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignCenter);
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setGeometry(At(scale, 10, 60, 310, 20));
    Colours(status, Qt::white, QColor(24, 116, 205));

    gWindow = window;
    gStatus = status;
    gBar = bar;
  } else {
    gBar->setValue(0);
    gStatus->clear();
  }
  gCloseRequested = false;
  gWindow->show();
  gWindow->raise();
  // Let the window be drawn before the SDK goes on: up to 20 waits of 10 ms
  // until the window system has shown it (its first paint comes with that).
  // Later, while the SDK waits, the progress procedures keep it drawn.
  for (int i = 0; i < 20 && !Exposed(gWindow); ++i) WaitForEventsWithoutInput(10);
  if (Exposed(gWindow)) gWindow->repaint();
  PumpEventsWithoutInput();
  return 0;
}

void SetProgressValue(int64_t, int64_t percent) {
  if (gBar.isNull()) return;
  gBar->setValue(static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
  PumpEventsWithoutInput();
}

void SetProgressText(int64_t, const uint16_t* text) {
  if (gStatus.isNull()) return;
  const QString copy = text != nullptr ? QString::fromUtf16(text) : QString();
  gStatus->setText(' ' + copy);
  PumpEventsWithoutInput();
}

void CloseProgressWindow(int64_t) {
  if (gWindow.isNull()) return;
  QWidget* window = gWindow;
  gWindow = nullptr;
  window->hide();
  delete window;
}

ZfProgressCallbacks ProgressWindowCallbacks() {
  return ZfProgressCallbacks{&OpenProgressWindow, &SdkProgressValue, &SdkProgressText, &CloseProgressWindow};
}

QWidget* CurrentProgressWindow() { return gWindow.data(); }

}  // namespace zc
