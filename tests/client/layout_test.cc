// Scaled windows and gadgets: half-even scaling at the usual factors, the
// offsets of texts and links, the screen factor's fallbacks, plain-text
// labels and the small window utilities.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "app/layout_math.h"
#include "support/window_test_env.h"
#include "ui/window_layout.h"

namespace zc {
// Found by argument lookup from the tests' expectations.
bool operator==(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
void PrintTo(const PixelRect& r, std::ostream* out) { *out << r.x << "," << r.y << " " << r.width << "x" << r.height; }
}  // namespace zc

namespace layout_test {
namespace {

using zc::GadgetKind;

TEST(ScaledRect, HalfEvenAtTheUsualFactors) {
  struct Case {
    float scale;
    GadgetKind kind;
    int x, y, w, h;
    int64_t ex, ey, ew, eh;
  };
  const Case cases[] = {
      {1.0f, GadgetKind::Plain, 10, 10, 100, 20, 10, 10, 100, 20},
      {1.0f, GadgetKind::Text, 10, 10, 100, 20, 10, 14, 100, 20},
      // 12.5 rounds to 12, 37.5 to 38: halves go to the even neighbour.
      {1.25f, GadgetKind::Text, 10, 10, 100, 20, 12, 16, 125, 25},
      {1.25f, GadgetKind::Plain, 30, 2, 6, 3, 38, 2, 8, 4},
      {1.5f, GadgetKind::Plain, 5, 3, 7, 1, 8, 4, 10, 2},
      {1.5f, GadgetKind::Text, 80, 5, 320, 105, 120, 12, 480, 158},
      {2.0f, GadgetKind::Plain, 10, 225, 120, 25, 20, 450, 240, 50},
      {2.0f, GadgetKind::Text, 1, 1, 1, 1, 2, 6, 2, 2},
      // Links: half the scaled x, 3 higher, 5 lower.
      {1.0f, GadgetKind::HyperLink, 255, 470, 480, 28, 127, 467, 480, 23},
      {1.5f, GadgetKind::HyperLink, 255, 470, 480, 28, 191, 702, 720, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    const zc::ScaledRect r = zc::ScaleGadgetRect(c.kind, c.x, c.y, c.w, c.h, c.scale);
    EXPECT_EQ(r.x, c.ex);
    EXPECT_EQ(r.y, c.ey);
    EXPECT_EQ(r.width, c.ew);
    EXPECT_EQ(r.height, c.eh);
  }
}

TEST(ScreenFactor, FromDotsPerInchWithFallbacks) {
  struct Case {
    double dpi;
    float factor;
  };
  const Case cases[] = {
      {96, 1.0f},
      {120, 1.25f},
      {144, 1.5f},
      {192, 2.0f},
      {143.86, 1.5f},  // what a virtual screen reports for 144
      {0, 1.0f},
      {-96, 1.0f},
      {std::numeric_limits<double>::quiet_NaN(), 1.0f},
      {std::numeric_limits<double>::infinity(), 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(zc::ScreenFactorFromDpi(c.dpi), c.factor) << c.dpi;
}

// Frames in the window system's pixels; the reader at the screen factor 1.5
// is 1050 x 750 inside, 1050 x 780 with a title bar of 30.
TEST(WindowPlacement, FramesFitInsideTheAvailableArea) {
  struct Case {
    const char* name;
    zc::PixelRect frame;
    int64_t minWidth, minHeight;
    bool resizable;
    zc::PixelRect area, expected;
  };
  const Case cases[] = {
      {"fits already", {100, 100, 1050, 780}, 1050, 780, true, {0, 0, 1920, 1050}, {100, 100, 1050, 780}},
      // 1280 x 800 with a panel of 32 below: the area wins over the minimum.
      {"a fresh profile at 1.5", {100, 100, 1050, 780}, 1050, 780, true, {0, 0, 1280, 768}, {100, 0, 1050, 768}},
      {"stored at 1.5 on a larger screen", {20, 30, 1600, 1230}, 1050, 780, true, {0, 0, 1280, 768}, {0, 0, 1280, 768}},
      {"below the minimum", {100, 100, 300, 230}, 1050, 780, true, {0, 0, 1920, 1050}, {100, 100, 1050, 780}},
      {"only too tall", {100, 100, 1600, 1230}, 1050, 780, true, {0, 0, 1920, 1050}, {100, 0, 1600, 1050}},
      {"a minimum too wide", {100, 100, 1050, 780}, 1050, 780, true, {0, 0, 1024, 1000}, {0, 100, 1024, 780}},
      {"off the left and the bottom", {-300, 600, 700, 530}, 700, 530, true, {0, 0, 1280, 1024}, {0, 494, 700, 530}},
      {"panels at the top and the left", {0, 0, 700, 530}, 700, 530, true, {48, 32, 1232, 768}, {48, 32, 700, 530}},
      // A second screen right of the primary, and one left of it and higher.
      {"right screen", {3000, 900, 700, 530}, 700, 530, true, {1280, 0, 1920, 1050}, {2500, 520, 700, 530}},
      {"left screen", {-100, -300, 800, 600}, 700, 530, true, {-1920, -200, 1920, 1080}, {-800, -200, 800, 600}},
      // A fixed size is kept; where it cannot fit, its top left corner does.
      {"fixed, too large", {100, 100, 750, 630}, 750, 630, false, {0, 0, 800, 560}, {50, 0, 750, 630}},
      {"fixed, moved inside", {700, -50, 750, 630}, 750, 630, false, {0, 0, 1280, 768}, {530, 0, 750, 630}},
      {"no area: only the minimum", {-300, 600, 300, 530}, 700, 530, true, {0, 0, 0, 0}, {-300, 600, 700, 530}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::FitFrameInArea(c.frame, c.minWidth, c.minHeight, c.resizable, c.area), c.expected);
  }
}

TEST(WindowPlacement, TheScreenAWindowOverlapsMost) {
  // The primary screen, one to its right, one to its left and higher.
  const std::vector<zc::PixelRect> screens = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}, {-1920, -200, 1920, 1080}};
  struct Case {
    const char* name;
    zc::PixelRect frame;
    size_t screen;
  };
  const Case cases[] = {
      {"on the primary", {100, 100, 700, 500}, 0},    {"mostly on the right one", {1000, 100, 700, 500}, 1},
      {"on the left one", {-1000, 0, 700, 500}, 2},   {"on none", {5000, 5000, 700, 500}, 0},
      {"halves: the first", {930, 100, 700, 500}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::ScreenOfWindow(screens, c.frame), c.screen) << c.name;
  EXPECT_EQ(zc::ScreenOfWindow({}, {0, 0, 10, 10}), 0u);
}

class Layout : public zc_test::ClientTestEnv {};

TEST_F(Layout, ScreenScaleIsReadOnceAndGadgetsFollowIt) {
  // The test screen reports 96 dots per inch.
  EXPECT_FLOAT_EQ(zc::GetScreenScale(), 1.0f);
  zc::OverrideScreenScale(1.25f);
  zc::WindowLayout layout;
  QDialog* w = zc::OpenScaledWindow(layout, 10, 10, 400, 200, "t", zc::kWindowFixedSize | zc::kWindowHidden, nullptr);
  EXPECT_FLOAT_EQ(layout.scale, 1.25f);
  EXPECT_EQ(w->size(), QSize(500, 250));
  EXPECT_EQ(w->pos(), QPoint(10, 10));  // x and y are not scaled
  QLabel* text = zc::CreateScaledText(layout, w, 10, 10, 100, 20, "x");
  EXPECT_EQ(text->geometry(), QRect(12, 16, 125, 25));
  QLabel* link = zc::CreateScaledHyperLink(layout, w, 255, 470, 480, 28, "x", 0xFF0000);
  EXPECT_EQ(link->geometry(), QRect(159, 585, 600, 30));
  QTreeWidget* list = zc::CreateScaledListIcon(layout, w, 0, 0, 200, 100, "Name", 80);
  EXPECT_EQ(list->columnWidth(0), 80);  // passed unscaled
  zc::ScaledWindowBounds(layout, w, 100, 100, 400, 300);
  EXPECT_EQ(w->minimumSize(), QSize(125, 125));
  EXPECT_EQ(w->maximumSize(), QSize(500, 375));
  delete w;
  zc::OverrideScreenScale(1.0f);
}

TEST_F(Layout, LabelsShowHtmlAsWritten) {
  zc::WindowLayout layout;
  QDialog* w = zc::OpenScaledWindow(layout, 0, 0, 300, 100, "t", zc::kWindowHidden, nullptr);
  const std::string value = "<b>bold</b> <img src='/etc/hostname'>";
  QLabel* text = zc::CreateScaledText(layout, w, 0, 0, 300, 40, value);
  QLabel* link = zc::CreateScaledHyperLink(layout, w, 0, 50, 300, 30, value, 0);
  for (QLabel* l : {text, link}) {
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(l->text().toStdString(), value);
  }
  delete w;
}

TEST_F(Layout, FontAndBackgroundFollowTheRecord) {
  zc::WindowLayout layout;
  QDialog* w = zc::OpenScaledWindow(layout, 0, 0, 300, 100, "t", zc::kWindowHidden, nullptr);
  zc::SetWindowBackground(w, 0xFF3366CC);  // the top byte is dropped
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0xCC, 0x66, 0x33));
  // Without a window in the record labels keep their own background.
  QLabel* plain = zc::CreateScaledText(layout, w, 0, 0, 100, 20, "a");
  EXPECT_FALSE(plain->autoFillBackground());
  layout.window = w;
  QFont font("DejaVu Sans", 13);
  zc::SetLayoutFont(layout, font);
  QLabel* coloured = zc::CreateScaledText(layout, w, 0, 30, 100, 20, "b");
  EXPECT_TRUE(coloured->autoFillBackground());
  EXPECT_EQ(coloured->palette().color(QPalette::Window), QColor(0xCC, 0x66, 0x33));
  EXPECT_EQ(coloured->font().pointSize(), 13);
  QPushButton* button = zc::CreateScaledButton(layout, w, 0, 60, 100, 20, "c");
  EXPECT_EQ(button->font().pointSize(), 13);
  QLabel* image = zc::CreateScaledImage(layout, w, 0, 0, 10, 10, QImage());
  EXPECT_NE(image->font().pointSize(), 13);  // images take no font
  QLineEdit* entry = zc::CreateScaledString(layout, w, 0, 0, 100, 20, "v", zc::kStringPassword);
  EXPECT_EQ(entry->styleSheet(), "border: 1px solid #aaaaaa;");
  EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
  delete w;
}

TEST_F(Layout, InterfaceFontOnlyWhenInstalled) {
  EXPECT_FALSE(zc::LoadLayoutFont("No Such Font Family", 10));
  EXPECT_FALSE(zc::SharedWindowLayout().font.has_value());
  ASSERT_TRUE(zc::LoadLayoutFont("FreeSans", 10));
  EXPECT_EQ(zc::SharedWindowLayout().font->family(), "FreeSans");
  EXPECT_EQ(QApplication::font().pointSize(), 10);
}

TEST_F(Layout, EditorTextSurvivesWrapChanges) {
  zc::WindowLayout layout;
  QDialog* w = zc::OpenScaledWindow(layout, 0, 0, 300, 100, "t", zc::kWindowHidden, nullptr);
  QPlainTextEdit* empty = zc::CreateScaledEditor(layout, w, 0, 0, 100, 50, "");
  EXPECT_TRUE(empty->toPlainText().isEmpty());
  const QString text = "first line that is long enough to wrap somewhere\nsecond\n\n  spaced  ";
  QPlainTextEdit* editor = zc::CreateScaledEditor(layout, w, 0, 0, 100, 50, text.toStdString());
  for (int mode : {0, 1, 7}) {
    zc::SetEditorWordWrap(editor, mode);
    EXPECT_EQ(editor->toPlainText(), text) << mode;
  }
  EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  zc::SetEditorWordWrap(editor, 0);
  EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
  delete w;
}

}  // namespace
}  // namespace layout_test
