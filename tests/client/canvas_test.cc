// Canvas buttons and the drawing helpers: the looks by their pixels, the
// hover pass, and the colour, fitting, wrapping and measuring helpers.
#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "support/window_test_env.h"
#include "ui/canvas.h"

namespace canvas_test {
namespace {

QColor Pixel(zc::CanvasButtonGadget* g, int x, int y) {
  return g->pixmap(Qt::ReturnByValue).toImage().pixelColor(x, y);
}

class Canvas : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    window_ = new QWidget;
    window_->resize(400, 200);
    window_->move(0, 0);
    window_->show();
    zc::SetCanvasTextStyle("DejaVu Sans", 10, zc::kFontBold, 0xFFFFFF, 20, 1);
    // White outside, #1874CD inside, dark borders.
    zc::DrawCanvasBackground(100, 40, 0xFFFFFF, 0xCD7418, 0xCD7418, 0x5A3000, 0x804000, 6.0f, 1, 1);
  }
  void TearDown() override {
    zc::RemoveCanvasButtons(window_);
    delete window_;
  }
  void MouseAt(int x, int y) {
    QCursor::setPos(window_->mapToGlobal(QPoint(x, y)));
    zc::UpdateCanvasButtons(window_);
  }
  QWidget* window_ = nullptr;
};

TEST_F(Canvas, NormalAndHoverColours) {
  zc::CanvasButtonGadget* b = zc::CreateCanvasButton(window_, "", 10, 10);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->geometry(), QRect(10, 10, 100, 40));
  EXPECT_EQ(Pixel(b, 0, 0), QColor(255, 255, 255));
  EXPECT_EQ(Pixel(b, 99, 39), QColor(255, 255, 255));
  EXPECT_EQ(Pixel(b, 50, 20), QColor(24, 116, 205));
  ASSERT_TRUE(zc::DrawCanvasButton(b, 1));
  EXPECT_EQ(Pixel(b, 50, 20), QColor(44, 136, 225));  // lightened by 20
  EXPECT_EQ(Pixel(b, 0, 0), QColor(255, 255, 255));
}

TEST_F(Canvas, NoBackgroundsNoButton) {
  zc::CurrentCanvasTheme().normalBackground = QImage();
  const size_t before = zc::CanvasButtons().size();
  EXPECT_EQ(zc::CreateCanvasButton(window_, "x", 0, 0), nullptr);
  EXPECT_EQ(zc::CanvasButtons().size(), before);
  EXPECT_FALSE(zc::DrawCanvasButton(nullptr, 0));
}

TEST_F(Canvas, IconWithoutCaptionIsCentred) {
  QImage icon(20, 20, QImage::Format_ARGB32);
  icon.fill(QColor(255, 0, 0));
  zc::CanvasButtonGadget* b = zc::CreateCanvasButton(window_, "", 0, 0, icon);
  const zc::CanvasButton& e = zc::CanvasButtons().back();
  EXPECT_EQ(e.iconX, 40);
  EXPECT_EQ(e.iconY, 10);
  EXPECT_EQ(Pixel(b, 50, 20), QColor(255, 0, 0));
  EXPECT_EQ(Pixel(b, 38, 20), QColor(24, 116, 205));
}

TEST_F(Canvas, DisabledKeepsItsLookUnderTheMouse) {
  QImage icon(20, 20, QImage::Format_ARGB32);
  icon.fill(QColor(255, 0, 0));
  zc::CanvasButtonGadget* b = zc::CreateCanvasButtonIconLeft(window_, "Send", 10, 10, icon);
  const QImage normal = b->pixmap(Qt::ReturnByValue).toImage();
  zc::DisableCanvasButton(b, 1);
  EXPECT_FALSE(b->isEnabled());
  const QImage disabled = b->pixmap(Qt::ReturnByValue).toImage();
  EXPECT_NE(disabled, normal);
  // The icon is greyed: green 0 × 0.7 over an opaque icon gives black.
  const zc::CanvasButton& e = zc::CanvasButtons().back();
  EXPECT_EQ(Pixel(b, e.iconX + 10, e.iconY + 10), QColor(0, 0, 0));
  MouseAt(60, 30);
  EXPECT_EQ(b->pixmap(Qt::ReturnByValue).toImage(), disabled);
  zc::DisableCanvasButton(b, 0);
  EXPECT_TRUE(b->isEnabled());
  EXPECT_EQ(b->pixmap(Qt::ReturnByValue).toImage(), normal);
}

TEST_F(Canvas, HoverMovesFromButtonToButton) {
  zc::CanvasButtonGadget* a = zc::CreateCanvasButton(window_, "", 10, 10);
  zc::CanvasButtonGadget* b = zc::CreateCanvasButton(window_, "", 150, 10);
  const QColor normal(24, 116, 205), hover(44, 136, 225);
  MouseAt(60, 30);
  EXPECT_EQ(zc::HoveredCanvasButton(), a);
  EXPECT_EQ(Pixel(a, 50, 20), hover);
  EXPECT_EQ(Pixel(b, 50, 20), normal);
  MouseAt(200, 30);
  EXPECT_EQ(zc::HoveredCanvasButton(), b);
  EXPECT_EQ(Pixel(a, 50, 20), normal);
  EXPECT_EQ(Pixel(b, 50, 20), hover);
  MouseAt(350, 150);
  EXPECT_EQ(zc::HoveredCanvasButton(), nullptr);
  EXPECT_EQ(Pixel(b, 50, 20), normal);
  // A button that is gone is dropped by the next pass.
  delete a;
  MouseAt(60, 30);
  EXPECT_EQ(zc::HoveredCanvasButton(), nullptr);
  for (const zc::CanvasButton& e : zc::CanvasButtons()) EXPECT_FALSE(e.gadget.isNull());
}

TEST_F(Canvas, ShadowOnlyWhereItDiffers) {
  // Red captions on blue: a shadow lightened by 200 is the only pink there.
  zc::SetCanvasTextStyle("DejaVu Sans", 12, zc::kFontBold, 0x0000FF, 0, 1);
  zc::CanvasButtonGadget* flat = zc::CreateCanvasButton(window_, "WW", 0, 0);
  zc::SetCanvasTextStyle("DejaVu Sans", 12, zc::kFontBold, 0x0000FF, 200, 1);
  zc::CanvasButtonGadget* shaded = zc::CreateCanvasButton(window_, "WW", 0, 60);
  auto pinkPixels = [](zc::CanvasButtonGadget* g) {
    const QImage img = g->pixmap(Qt::ReturnByValue).toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qRed(img.pixel(x, y)) > 150 && qGreen(img.pixel(x, y)) > 150 && qBlue(img.pixel(x, y)) < 240) ++n;
    return n;
  };
  EXPECT_EQ(pinkPixels(flat), 0);
  EXPECT_GT(pinkPixels(shaded), 0);
  // The hover look: the caption in the text colour, its shadow by the offset.
  zc::DrawCanvasButton(flat, 1);
  EXPECT_EQ(pinkPixels(flat), 0);
  zc::DrawCanvasButton(shaded, 1);
  EXPECT_GT(pinkPixels(shaded), 0);
}

TEST_F(Canvas, MouseInRectIsStrict) {
  struct Case {
    int mx, my, x, y, w, h, inside;
  };
  const Case cases[] = {
      {10, 10, 10, 5, 20, 20, 0},                              // on the left edge
      {10, 10, 9, 5, 20, 20, 1},  {10, 10, 5, 10, 20, 20, 0},  // on the top edge
      {10, 10, 0, 0, 10, 20, 0},                               // on the right edge
      {10, 10, 0, 0, 11, 11, 1},  {10, 10, 0, 0, 20, 10, 0},   // on the bottom edge
  };
  for (const Case& c : cases) {
    QCursor::setPos(window_->mapToGlobal(QPoint(c.mx, c.my)));
    EXPECT_EQ(zc::IsMouseInRect(window_, c.x, c.y, c.w, c.h), c.inside)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  EXPECT_FALSE(zc::IsMouseInRect(nullptr, 0, 0, 100, 100));
}

TEST(CanvasColours, BlendAndGreyFilter) {
  struct Blend {
    uint32_t colour;
    int delta;
    uint32_t expected;
  };
  const Blend blends[] = {
      {0xFFFFFF, 20, 0xFFFFFF}, {0x000000, -10, 0x000000},      {0x123456, 10, 0x1C3E60},
      {0x00F005, 20, 0x14FF19}, {0x80FFFFFF, -300, 0x80000000}, {0xCD7418, 0, 0xCD7418},
  };
  for (const Blend& b : blends) EXPECT_EQ(zc::BlendColor(b.colour, b.delta), b.expected) << std::hex << b.colour;

  struct Grey {
    uint32_t source, target, expected;
  };
  const Grey greys[] = {
      {0xFF006400, 0xFFFFFFFF, 0xFF464646},  // opaque: green × 0.7 everywhere
      {0x00FFFFFF, 0x00102030, 0xFF102030},  // transparent: the background, made opaque
      {0x8000C800, 0xFF000000, 0xFF464646},  // half: (128 × 140) / 255 rounds to 70
      {0xFF00FF00, 0xFF000000, 0xFFB3B3B3},
  };
  for (const Grey& g : greys)
    EXPECT_EQ(zc::GradientColorCallback(0, 0, g.source, g.target), g.expected) << std::hex << g.source;
}

TEST(FitImage, KeepsAspectAndRefusesEmptyImages) {
  zc_test::TestApplication();
  struct Case {
    int w, h, maxW, maxH, result, ew, eh;
  };
  const Case cases[] = {
      {200, 100, 100, 100, 1, 100, 50}, {200, 100, 300, 50, 1, 100, 50},
      {200, 100, 0, 0, 1, 200, 100},                                     // below 1: the image's own size
      {20, 10, 100, 100, 1, 100, 50},                                    // small images are enlarged
      {100, 200, 0, 100, 1, 50, 100},   {1, 1000, 100, 10, 0, 1, 1000},  // nothing would be left
      {0, 0, 100, 100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " + std::to_string(c.maxW) + "x" +
                 std::to_string(c.maxH));
    QImage image;
    if (c.w > 0) {
      image = QImage(c.w, c.h, QImage::Format_ARGB32);
      image.fill(Qt::red);
    }
    EXPECT_EQ(zc::FitImage(image, c.maxW, c.maxH, 0), c.result);
    EXPECT_EQ(image.width(), c.ew);
    EXPECT_EQ(image.height(), c.eh);
  }
}

std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> out;
  // Every character is 10 wide.
  for (const QString& l : zc::WrapTextLines(QString::fromStdString(text), width,
                                            [](const QString& s) { return 10 * static_cast<int>(s.size()); }))
    out.push_back(l.toStdString());
  return out;
}

TEST(WrappedText, BreaksAtBlanksHyphensAndLineFeeds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Wrap("one two three", 75), (V{"one two ", "three "}));
  EXPECT_EQ(Wrap("one two three", 1000), (V{"one two three "}));
  EXPECT_EQ(Wrap("ab\ncd", 1000), (V{"ab", "cd "}));
  EXPECT_EQ(Wrap("ab\r\ncd", 1000), (V{"ab", "cd "}));
  EXPECT_EQ(Wrap("well-known words", 60), (V{"well-", "known ", "words "}));
  // No blank to break at: cut where it stands.
  EXPECT_EQ(Wrap("abcdefgh", 30), (V{"abc", "def", "gh "}));
  // Narrower than one character: still one character a line, and it ends.
  EXPECT_EQ(Wrap("abc", 5), (V{"a", "b", "c "}));
  EXPECT_EQ(Wrap("", 50), (V{" "}));
}

TEST(WrappedText, ReturnsTheYBelowTheLastLine) {
  zc_test::TestApplication();
  QImage image(300, 200, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setFont(QFont("DejaVu Sans", 10));
  const QFontMetrics fm = p.fontMetrics();
  const int line = fm.boundingRect("gH#|").height();
  const int width = fm.horizontalAdvance("one two") + 2;
  EXPECT_EQ(zc::DrawWrappedText(p, 4, 5, "one two three", width, 0x000000, 0x000000), 5 + 2 * line);
  EXPECT_EQ(zc::DrawWrappedText(p, 4, 5, "one\ntwo", 1000, 0x000000, 0x808080), 5 + 2 * line);
  p.end();
  int dark = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      if (qGray(image.pixel(x, y)) < 100) ++dark;
  EXPECT_GT(dark, 20);
}

TEST(CaptionWidth, WidestPlusNine) {
  zc_test::TestApplication();
  zc::SetCanvasTextStyle("", 10, 0, 0, 0, 1);
  EXPECT_EQ(zc::MeasureCaptionWidth("Save|Cancel"), 0);  // no font name
  zc::SetCanvasTextStyle("DejaVu Sans", 10, 0, 0, 0, 1);
  const QFontMetrics fm(QFont("DejaVu Sans", 10));
  EXPECT_EQ(zc::MeasureCaptionWidth("Save|Cancel"), fm.horizontalAdvance("Cancel") + 9);
  EXPECT_EQ(zc::MeasureCaptionWidth("Save||Cancel and more"), fm.horizontalAdvance("Save") + 9);
}

}  // namespace
}  // namespace canvas_test
