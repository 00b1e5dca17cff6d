// Buttons that the reader, compose, payment and provider windows draw
// themselves: an image gadget painted from two generated backgrounds
// (rounded, bordered, with a gradient), an optional icon and a caption with
// a shadow, in a normal, a hover and a disabled look; and the drawing helpers
// those windows share. Main thread only.
//
// Canvas sizes follow the screen factor like every other gadget (GetDPIScale),
// so buttons drawn with point-size fonts are not clipped on a finer screen.
#pragma once
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace zc {

// Font flags (low byte).
enum CanvasFontFlag : int { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };

struct CanvasTheme {
  QImage normalBackground;  // null until DrawCanvasBackground
  QImage hoverBackground;
  std::string fontName;  // empty: "Verdana"
  int fontSize = 0;      // 0: 16
  int fontFlags = 0;
  uint32_t textColour = 0;  // 0x00BBGGRR
  int shadowOffset = 0;
  int borderInset = 0;
  int scaleFlag = 0;
};

// The image gadget that shows one button.
class CanvasButtonGadget : public QLabel {
  Q_OBJECT
 public:
  explicit CanvasButtonGadget(QWidget* parent);
 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // The picture as drawn, also when disabled: the disabled look is our own.
  void paintEvent(QPaintEvent* event) override;

 private:
  bool pressed_ = false;
};

struct CanvasButton {
  std::string caption;
  bool disabled = false;
  bool hidden = false;
  QPointer<CanvasButtonGadget> gadget;
  std::unique_ptr<QImage> image;  // the button's own picture; null once freed
  QImage normalBackground, hoverBackground;
  int x = 0, y = 0, width = 0, height = 0;
  QImage icon;  // null: no icon
  int iconWidth = 0, iconHeight = 0, iconX = 0, iconY = 0;
  int textX = 0, textY = 0;
  std::string fontName;
  int fontSize = 0, fontFlags = 0;
  uint32_t textColour = 0;
  int shadowOffset = 0;
  QPointer<QWidget> window;
};

CanvasTheme& CurrentCanvasTheme();
// All buttons of all open windows, in creation order.
std::vector<CanvasButton>& CanvasButtons();
// The button under the mouse, none when null.
CanvasButtonGadget* HoveredCanvasButton();

void SetCanvasTextStyle(const std::string& fontName, int fontSize, int fontFlags, uint32_t textColour, int shadowOffset,
                        int scaleFlag);
void DrawCanvasBackground(int width, int height, uint32_t outerColour, uint32_t gradientStart, uint32_t gradientEnd,
                          uint32_t borderColour, uint32_t hoverBorderColour, float cornerRadius, int borderWidth,
                          int scaleFlag);
// Icon above the caption; null (nothing created) without backgrounds.
CanvasButtonGadget* CreateCanvasButton(QWidget* window, const std::string& caption, int x, int y,
                                       const QImage& icon = QImage());
// Icon left of the caption, both centred together.
CanvasButtonGadget* CreateCanvasButtonIconLeft(QWidget* window, const std::string& caption, int x, int y,
                                               const QImage& icon = QImage());
// state 0 normal, 1 hover; true when drawn, false for an unknown gadget or a freed image.
bool DrawCanvasButton(CanvasButtonGadget* gadget, int state);
void UpdateCanvasButtons(QWidget* window);
bool IsMouseInRect(QWidget* window, int x, int y, int width, int height);
void DisableCanvasButton(CanvasButtonGadget* gadget, int flag);
void SetCanvasButtonState(CanvasButtonGadget* gadget, int flag);
void RemoveCanvasButtons(QWidget* window);

// Adds delta to red, green and blue, each clamped to 0..255; the top byte stays.
uint32_t BlendColor(uint32_t colour, int delta);
// The grey filter of disabled icons: source is the icon pixel, target the
// background pixel (0xAABBGGRR); the result is opaque.
uint32_t GradientColorCallback(int x, int y, uint32_t source, uint32_t target);

// The lines DrawWrappedText draws for that width (each untrimmed, at least
// one character long), given a width function.
std::vector<QString> WrapTextLines(const QString& text, int width, const std::function<int(const QString&)>& measure);
// Draws the text word-wrapped with the painter's font; returns the y below
// the last line.
int DrawWrappedText(QPainter& painter, int x, int y, const QString& text, int width, uint32_t colour,
                    uint32_t shadowColour);
// Scales the image to fit the box keeping its aspect (a maximum below 1 is
// the image's own size); 0 when it cannot (empty image or result).
bool FitImage(QImage& image, int maxWidth, int maxHeight, int mode);
// The widest of the "|"-joined captions plus 9, in the theme's font; 0
// without a font name.
int MeasureCaptionWidth(const std::string& captions);

void CanvasHoverEnterHook(CanvasButtonGadget* gadget);
void CanvasHoverLeaveHook(CanvasButtonGadget* gadget);

}  // namespace zc
