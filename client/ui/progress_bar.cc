#include "ui/progress_bar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "app/progress_bar_state.h"
#include "services/seams.h"

namespace zc {
namespace {

ProgressBarState gState;
QPointer<QWidget> gParent;
std::string gCaption;
bool gClosedByUser = false;

class BarCanvas : public QWidget {
 public:
  BarCanvas(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

 protected:
  // The window system's close request (the user's): the caller ends its wait.
  void closeEvent(QCloseEvent* event) override {
    if (event->spontaneous()) gClosedByUser = true;
    QWidget::closeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(0, 0, w, h, QColor(255, 255, 255));
    const int filled = static_cast<int>((w / 100) * DrawnProgressPosition(gState));
    p.fillRect(0, 0, filled, h, QColor(24, 116, 205));
    p.setPen(QColor(0, 90, 180));
    p.setBrush(Qt::NoBrush);
    if (filled > 0) p.drawRect(0, 0, filled - 1, h - 1);
    p.drawRect(0, 0, w - 1, h - 1);
    if (!gCaption.empty()) {
      p.setFont(QFont("Arial", 9));
      p.setPen(QColor(18, 20, 25));
      p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::fromStdString(gCaption));
    }
  }
};

QPointer<BarCanvas> gBar;

QPoint Placement(int width, int height) {
  if (!gParent.isNull()) {
    const QRect g = gParent->window()->frameGeometry();
    return QPoint(g.x() + (g.width() - width) / 2, g.y() + (g.height() - height) / 2 + 20);
  }
  QRect desktop(0, 0, 0, 0);
  if (const QScreen* s = QGuiApplication::primaryScreen()) desktop = s->geometry();
  return QPoint(desktop.x() + (desktop.width() - width) / 2, desktop.y() + (desktop.height() - height) / 2);
}

}  // namespace

void ShowProgressBar(int mode, int width, int height, QWidget* parent, const std::string& caption) {
  if (!gBar.isNull() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  if (parent == nullptr) parent = QApplication::activeWindow();
  gState = ProgressBarState();
  gState.mode = mode == 1   ? ProgressBarMode::Percentage
                : mode == 2 ? ProgressBarMode::Cycling
                            : ProgressBarMode::Creeping;
  gState.lastStep = ProgressBarClock(CurrentClock().NowMs());
  gParent = parent;
  gCaption = caption;
  gClosedByUser = false;
  // A tool window owned by the parent: no task bar entry, above its owner.
  auto* bar = new BarCanvas(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  bar->setObjectName("progressBar");
  bar->setAttribute(Qt::WA_ShowWithoutActivating);
  bar->setFixedSize(width, height);
  bar->move(Placement(width, height));
  bar->show();
  gBar = bar;
}

void UpdateProgressBar(int64_t value) {
  if (gBar.isNull()) return;
  if (!AdvanceProgressBar(gState, value, CurrentClock().NowMs())) return;
  gBar->repaint();
  // Follow a parent that moved.
  if (!gParent.isNull()) gBar->move(Placement(gBar->width(), gBar->height()));
}

void CloseProgressBar() {
  if (!gBar.isNull()) {
    QWidget* bar = gBar;
    gBar = nullptr;
    bar->hide();
    delete bar;
  }
  gParent = nullptr;
  gCaption.clear();
}

QWidget* CurrentProgressBar() { return gBar.data(); }
bool ProgressBarClosedByUser() { return gClosedByUser; }
int64_t ProgressBarPosition() { return gState.position; }

}  // namespace zc
