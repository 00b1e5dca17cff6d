#include "ui/reader/print_progress.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/layout_math.h"
#include "services/client_texts.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

QRect At(float scale, int x, int y, int w, int h) {
  const ScaledRect r = ScaleGadgetRect(GadgetKind::Plain, x, y, w, h, scale);
  return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height));
}

}  // namespace

PrintProgress::PrintProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("printProgress");
  setModal(false);
  setWindowTitle(Q(Lang(Text::ReaderPrint)));
  const float scale = GetScreenScale();
  setFixedSize(At(scale, 0, 0, 330, 100).size());
  SetWindowBackground(this, 0xFFFFFF);

  auto* text = new QLabel(this);
  text->setObjectName("printText");
  text->setTextFormat(Qt::PlainText);
  text->setText(Q(Lang(Text::PrintingMessage)));
  text->setGeometry(At(scale, 10, 10, 310, 20));

  // No end is known: the bar moves to and fro.
  auto* bar = new QProgressBar(this);
  bar->setObjectName("printBar");
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setGeometry(At(scale, 10, 34, 310, 20));

  auto* cancel = new QPushButton(Q(Lang(Text::Cancel)), this);
  cancel->setObjectName("cancelButton");
  cancel->setGeometry(At(scale, 220, 64, 100, 26));
  cancel->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &PrintProgress::reject);

  if (parent != nullptr) {
    const QRect g = parent->window()->frameGeometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
  QCoreApplication::instance()->installNativeEventFilter(this);
}

PrintProgress::~PrintProgress() { QCoreApplication::instance()->removeNativeEventFilter(this); }

bool PrintProgress::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
  // Without a window manager a window is closed by ending it on the display
  // (xdotool's windowclose, for one): the window the user saw is gone, yet
  // Qt gets no close event and would go on showing nothing.
  if (eventType != "xcb_generic_event_t" || message == nullptr || !isVisible()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  if (static_cast<const xcb_destroy_notify_event_t*>(message)->window != static_cast<xcb_window_t>(winId()))
    return false;
  reject();
  return false;
}

void PrintProgress::reject() {
  hide();
  emit cancelled();
}

}  // namespace zc
