// The connection progress window driven through the callback record: texts,
// percentages, one window at a time, and no user input dispatched while the
// procedures let events through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>

#include "services/sdk_gui_texts.h"
#include "support/window_test_env.h"
#include "ui/progress_window.h"

namespace progress_window_test {
namespace {

class ProgressWindow : public zc_test::ClientTestEnv {
 protected:
  void TearDown() override { zc::CloseProgressWindow(0); }
  static QLabel* Status() { return zc::CurrentProgressWindow()->findChild<QLabel*>("status"); }
  static QProgressBar* Bar() { return zc::CurrentProgressWindow()->findChild<QProgressBar*>("bar"); }
};

TEST_F(ProgressWindow, RecordDrivesTheWindow) {
  zc::InitLanguageSdkGui("en");
  const ZfProgressCallbacks cb = zc::ProgressWindowCallbacks();
  ASSERT_NE(cb.start, nullptr);
  EXPECT_EQ(cb.start(), 0);
  QWidget* w = zc::CurrentProgressWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "zovafy connection status...");
  EXPECT_EQ(w->size(), QSize(330, 97));
  EXPECT_EQ(w->findChild<QLabel*>("heading")->text(), "connection status");
  EXPECT_EQ(Status()->text(), "");

  const std::u16string text = u"connecting...";
  cb.progress(0, 8);
  cb.statusText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  EXPECT_EQ(Bar()->value(), 8);
  EXPECT_EQ(Status()->text(), " connecting...");
  EXPECT_EQ(Status()->textFormat(), Qt::PlainText);
  // The context is ignored; out-of-range percentages stay inside the bar.
  cb.progress(77, 150);
  EXPECT_EQ(Bar()->value(), 100);
  cb.statusText(77, nullptr);
  EXPECT_EQ(Status()->text(), " ");
  const std::u16string html = u"<b>Ä</b> ✓";
  cb.statusText(0, reinterpret_cast<const uint16_t*>(html.c_str()));
  EXPECT_EQ(Status()->text(), QString::fromUtf16(reinterpret_cast<const ushort*>(u" <b>Ä</b> ✓")));

  // A second start keeps one window, reset.
  cb.start();
  EXPECT_EQ(zc::CurrentProgressWindow(), w);
  EXPECT_EQ(Bar()->value(), 0);
  cb.end(0);
  EXPECT_EQ(zc::CurrentProgressWindow(), nullptr);
  // After the end the other procedures act on nothing.
  cb.progress(0, 50);
  cb.statusText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  cb.end(0);
}

// A button of another window, clicked by posted press and release events.
struct ClickTarget {
  QPushButton button{"send"};
  int clicks = 0;
  ClickTarget() {
    button.resize(100, 30);
    button.show();
    QObject::connect(&button, &QPushButton::clicked, [this] { ++clicks; });
  }
  void PostClick() {
    const QPointF at(10, 10);
    QCoreApplication::postEvent(
        &button, new QMouseEvent(QEvent::MouseButtonPress, at, button.mapToGlobal(QPoint(10, 10)), Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        &button, new QMouseEvent(QEvent::MouseButtonRelease, at, button.mapToGlobal(QPoint(10, 10)), Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier));
  }
};

TEST_F(ProgressWindow, UserInputIsNotDispatchedWhileWaiting) {
  ClickTarget target;
  // Without the progress procedures the click reaches the button.
  target.PostClick();
  QCoreApplication::processEvents();
  ASSERT_EQ(target.clicks, 1);

  zc::OpenProgressWindow();
  target.PostClick();
  zc::SetProgressValue(0, 30);
  target.PostClick();
  const std::u16string text = u"calculating parameters...";
  zc::SetProgressText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  EXPECT_EQ(target.clicks, 1);
  // Dropped, not deferred: they do not arrive later either.
  QCoreApplication::processEvents();
  EXPECT_EQ(target.clicks, 1);

  // Paint events still are.
  struct Painted : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
  } other;
  other.resize(50, 50);
  other.show();
  QCoreApplication::processEvents();
  const int before = other.paints;
  other.update();
  zc::SetProgressValue(0, 40);
  EXPECT_GT(other.paints, before);
}

}  // namespace
}  // namespace progress_window_test
