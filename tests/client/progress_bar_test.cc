// The small progress bar: its three modes on a manual clock, the 31-bit
// clock wrap, its drawing, and where it is placed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/progress_bar_state.h"
#include "support/window_test_env.h"
#include "ui/progress_bar.h"

namespace progress_bar_test {
namespace {

using zc::ProgressBarMode;
using zc::ProgressBarState;

TEST(ProgressBarState, CreepingSlowsDownAndStopsAtTheEnd) {
  ProgressBarState s;
  s.lastStep = 5000;
  // Steps are timed from lastStep: 50 ms after it is not yet a step and 51 ms is, so creeping
  // needs more than 50 ms per step.
  EXPECT_FALSE(zc::AdvanceProgressBar(s, 0, 5050));
  EXPECT_TRUE(zc::AdvanceProgressBar(s, 99, 5051));  // the value is ignored
  EXPECT_EQ(s.position, 1);
  // Polled every 10 ms: past 70 only after more than 3.5 s.
  int64_t now = 5051;
  while (s.position <= 70) zc::AdvanceProgressBar(s, 0, now += 10);
  // Reaching 71 takes 70 steps of more than 50 ms each, so more than 3.5 s.
  EXPECT_GT(now - 5000, 3500);
  const int64_t at71 = now;
  while (s.position < 91) zc::AdvanceProgressBar(s, 0, now += 10);
  // From 71 to 91 is 20 steps, and each of them takes more than 200 ms.
  EXPECT_GT(now - at71, 20 * 200);
  while (s.position < 100) zc::AdvanceProgressBar(s, 0, now += 10);
  // After 5 s more of polling, the bar still rests at 100.
  for (int i = 0; i < 500; ++i) zc::AdvanceProgressBar(s, 0, now += 10);
  EXPECT_EQ(s.position, 100);
}

// In percentage mode, position holds the raw value, a redraw is reported only when it changes, and
// only the drawn value is clamped.
TEST(ProgressBarState, PercentageKeepsTheValueAndDrawsItClamped) {
  ProgressBarState s;
  s.mode = ProgressBarMode::Percentage;
  struct Case {
    int64_t value;
    bool redraw;
    int64_t drawn;
  };
  // Sending 0 to a fresh state or repeating 40 gives no redraw; 150 is kept as 150 but drawn as
  // 100, and -5 is drawn as 0.
  const Case cases[] = {{0, false, 0}, {40, true, 40}, {40, false, 40}, {150, true, 100}, {-5, true, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zc::AdvanceProgressBar(s, c.value, 0), c.redraw) << c.value;
    EXPECT_EQ(s.position, c.value);
    EXPECT_EQ(zc::DrawnProgressPosition(s), c.drawn);
  }
}

TEST(ProgressBarState, CyclingShowsFullOnceThenEmpty) {
  ProgressBarState s;
  s.mode = ProgressBarMode::Cycling;
  s.position = 99;
  int64_t now = 0;
  std::vector<int64_t> seen;
  for (int i = 0; i < 40; ++i)
    if (zc::AdvanceProgressBar(s, 0, now += 20)) seen.push_back(s.position);
  // Starting at 99, the next step shows 100 once, and then the position starts again from 0.
  EXPECT_EQ(std::vector<int64_t>(seen.begin(), seen.begin() + 4), (std::vector<int64_t>{100, 0, 1, 2}));
}

TEST(ProgressBarState, ClockWrapsAt31Bits) {
  ProgressBarState s;
  s.mode = ProgressBarMode::Cycling;
  s.lastStep = zc::ProgressBarClock(0x7FFFFFF0);
  // The clock keeps 31 bits, so 0x80000010 reads as 0x10; counted across the wrap, that is 0x10 +
  // 0x80000000 - 0x7FFFFFF0 = 32 ms, too soon for a step.
  EXPECT_FALSE(zc::AdvanceProgressBar(s, 0, 0x80000010));  // 32 ms later
  EXPECT_TRUE(zc::AdvanceProgressBar(s, 0, 0x80000030));   // 64 ms later
}

class ProgressBar : public zc_test::ClientTestEnv {
 protected:
  // Closes any bar a test left open, so the next test starts without one.
  void TearDown() override { zc::CloseProgressBar(); }
  static QImage Shot() { return zc::CurrentProgressBar()->grab().toImage(); }
};

TEST_F(ProgressBar, DrawsThePositionAndIgnoresASecondShow) {
  zc::ShowProgressBar(1, 200, 30, nullptr, "");
  QWidget* bar = zc::CurrentProgressBar();
  ASSERT_NE(bar, nullptr);
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  // With no parent, the bar is centred on the primary screen; on a 1920×1080 screen, a 200×30 bar
  // sits at (860, 525).
  EXPECT_EQ(bar->geometry(), QRect((desktop.width() - 200) / 2, (desktop.height() - 30) / 2, 200, 30));
  // A second show while a bar is open keeps the first widget and its size.
  zc::ShowProgressBar(0, 100, 10, nullptr, "other");
  EXPECT_EQ(zc::CurrentProgressBar(), bar);
  zc::UpdateProgressBar(50);
  QImage img = Shot();
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 90, 180));        // outline
  EXPECT_EQ(img.pixelColor(20, 15), QColor(24, 116, 205));    // filled part
  EXPECT_EQ(img.pixelColor(150, 15), QColor(255, 255, 255));  // rest
  EXPECT_EQ(img.pixelColor(99, 15), QColor(0, 90, 180));      // end of the filled part: (200 / 100) × 50
  // The position keeps 150 but is drawn as 100, so x = 150, white at 50, is now filled.
  zc::UpdateProgressBar(150);
  EXPECT_EQ(zc::ProgressBarPosition(), 150);
  EXPECT_EQ(Shot().pixelColor(150, 15), QColor(24, 116, 205));
  zc::CloseProgressBar();
  EXPECT_EQ(zc::CurrentProgressBar(), nullptr);
  zc::UpdateProgressBar(10);  // nothing to do
}

TEST_F(ProgressBar, CreepsOnTheClockAndFollowsItsParent) {
  QWidget parent;
  parent.setGeometry(100, 100, 400, 300);
  parent.show();
  // Mode 0 creeps on the fixture's manual clock, and the value passed to updates is ignored.
  zc::ShowProgressBar(0, 200, 30, &parent, "Loading");
  QWidget* bar = zc::CurrentProgressBar();
  // Centred across, 20 below the middle of the parent's window.
  auto expected = [&parent] {
    const QRect g = parent.frameGeometry();
    return QPoint(g.x() + (g.width() - 200) / 2, g.y() + (g.height() - 30) / 2 + 20);
  };
  EXPECT_EQ(bar->pos(), expected());
  const QPoint before = bar->pos();
  zc::UpdateProgressBar(0);
  EXPECT_EQ(zc::ProgressBarPosition(), 0);  // no time has passed
  // Just over the 50 ms a creeping step needs; the parent moves before the update that repositions
  // the bar.
  clock.now += 51;
  parent.move(300, 200);
  zc::UpdateProgressBar(0);
  EXPECT_EQ(zc::ProgressBarPosition(), 1);
  EXPECT_EQ(bar->pos(), expected());
  EXPECT_NE(bar->pos(), before);
  // The caption is drawn in near-black on the bar.
  const QImage img = Shot();
  // Counts near-black pixels in the middle band, where the caption lies.
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 60; x < 140; ++x)
      if (qGray(img.pixel(x, y)) < 60) ++dark;
  EXPECT_GT(dark, 10);
}

}  // namespace
}  // namespace progress_bar_test
