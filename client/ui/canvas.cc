#include "ui/canvas.h"

#include <QCursor>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "app/layout_math.h"
#include "common/strings.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

QPointer<CanvasButtonGadget> gHovered;

QColor Colour(uint32_t bgr) { return ColourFromBgr(bgr); }

QFont ButtonFont(const std::string& name, int size, int flags) {
  QFont f(QString::fromStdString(name.empty() ? "Verdana" : name), size > 0 ? size : 16);
  f.setBold(flags & kFontBold);
  f.setItalic(flags & kFontItalic);
  f.setUnderline(flags & kFontUnderline);
  f.setStrikeOut(flags & kFontStrikeOut);
  return f;
}

CanvasButton* Entry(const CanvasButtonGadget* gadget) {
  if (gadget == nullptr) return nullptr;
  for (CanvasButton& b : CanvasButtons())
    if (b.gadget == gadget) return &b;
  return nullptr;
}

int Scaled(int value) { return static_cast<int>(ScaleCoordinate(value, GetDPIScale())); }

// One background image: drawn at twice the size and scaled down smoothly so
// the curved edges are smooth.
QImage Background(int w, int h, uint32_t outer, uint32_t start, uint32_t end, uint32_t border, float radius,
                  int borderWidth) {
  QImage big(2 * w, 2 * h, QImage::Format_ARGB32_Premultiplied);
  big.fill(Colour(outer));
  double hx = w + 2 - 6, hy = h + 2 - 6, r = std::max(0.0, 2.0 * radius - 3);
  QPainter p(&big);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  auto rounded = [&](double ex, double ey, double rad) {
    QPainterPath path;
    path.addRoundedRect(QRectF(w - ex, h - ey, 2 * ex, 2 * ey), rad, rad);
    return path;
  };
  if (hx > 0 && hy > 0) {
    p.setBrush(Colour(border));
    p.drawPath(rounded(hx, hy, r));
  }
  hx -= 2 * borderWidth;
  hy -= 2 * borderWidth;
  r = std::max(0.0, r - 2 * borderWidth);
  if (hx > 0 && hy > 0) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QLinearGradient g(QPointF(w, h - hy), QPointF(w + hy / 2, h + hy));
    g.setColorAt(0, Colour(start));
    g.setColorAt(1, Colour(end));
    p.setBrush(g);
    p.drawPath(rounded(hx, hy, r));
  }
  p.end();
  return big.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

CanvasButtonGadget* CreateButton(bool iconLeft, QWidget* window, const std::string& caption, int x, int y,
                                 const QImage& icon) {
  CanvasTheme& theme = CurrentCanvasTheme();
  if (theme.normalBackground.isNull() || theme.hoverBackground.isNull()) return nullptr;
  CanvasButton b;
  b.caption = caption;
  b.fontName = theme.fontName.empty() ? "Verdana" : theme.fontName;
  b.fontSize = theme.fontSize > 0 ? theme.fontSize : 16;
  b.fontFlags = theme.fontFlags & 0xFF;
  b.textColour = theme.textColour;
  b.shadowOffset = theme.shadowOffset;
  b.normalBackground = theme.normalBackground;
  b.hoverBackground = theme.hoverBackground;
  b.x = theme.scaleFlag == 1 ? Scaled(x) : x;
  b.y = theme.scaleFlag == 1 ? Scaled(y) : y;
  b.width = theme.normalBackground.width();
  b.height = theme.normalBackground.height();
  b.window = window;
  if (!icon.isNull()) {
    b.iconWidth = theme.scaleFlag == 1 ? Scaled(icon.width()) : icon.width();
    b.iconHeight = theme.scaleFlag == 1 ? Scaled(icon.height()) : icon.height();
    b.icon = icon.convertToFormat(QImage::Format_ARGB32);
  }
  b.image = std::make_unique<QImage>(b.width, b.height, QImage::Format_ARGB32_Premultiplied);

  const QFontMetrics fm(ButtonFont(b.fontName, b.fontSize, b.fontFlags));
  const int w = b.width, h = b.height, iw = b.iconWidth, ih = b.iconHeight;
  const int tw = caption.empty() ? 0 : fm.horizontalAdvance(QString::fromStdString(caption));
  const int th = caption.empty() ? 0 : fm.height();
  const bool hasIcon = !b.icon.isNull();
  if (caption.empty()) {
    b.iconX = w / 2 - iw / 2;
    b.iconY = h / 2 - ih / 2;
  } else if (!iconLeft) {
    b.iconX = w / 2 - iw / 2;
    b.iconY = static_cast<int>(std::lround(h * 0.8 / 2 - ih / 2.0));
    b.textX = w / 2 - tw / 2;
    b.textY = hasIcon ? static_cast<int>(std::lround(h * 0.75 - th / 2.0)) : h / 2 - th / 2;
  } else {
    const int gap = static_cast<int>(std::lround(iw * 0.1));
    b.iconX = std::max(w / 2 - (iw + tw + gap) / 2, theme.borderInset + 3);
    b.iconY = h / 2 - ih / 2;
    if (hasIcon) {
      b.textX = b.iconX + iw + gap;
      b.textY = h / 2 - th / 2;
    } else {
      b.textX = w / 2 - tw / 2;
      b.textY = h / 2 - th / 2;
    }
  }

  auto* gadget = new CanvasButtonGadget(window);
  gadget->setGeometry(b.x, b.y, w, h);
  b.gadget = gadget;
  CanvasButtons().push_back(std::move(b));
  DrawCanvasButton(gadget, 0);
  gadget->show();
  return gadget;
}

}  // namespace

CanvasButtonGadget::CanvasButtonGadget(QWidget* parent) : QLabel(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

void CanvasButtonGadget::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void CanvasButtonGadget::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  event->accept();
  if (click && isEnabled()) emit clicked();
}

void CanvasButtonGadget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, pixmap(Qt::ReturnByValue));
}

void CanvasButtonGadget::enterEvent(QEvent*) { UpdateCanvasButtons(window()); }
void CanvasButtonGadget::leaveEvent(QEvent*) { UpdateCanvasButtons(window()); }
void CanvasButtonGadget::mouseMoveEvent(QMouseEvent*) { UpdateCanvasButtons(window()); }

CanvasTheme& CurrentCanvasTheme() {
  static CanvasTheme theme;
  return theme;
}

std::vector<CanvasButton>& CanvasButtons() {
  static std::vector<CanvasButton> buttons;
  return buttons;
}

CanvasButtonGadget* HoveredCanvasButton() { return gHovered.data(); }

void SetCanvasTextStyle(const std::string& fontName, int fontSize, int fontFlags, uint32_t textColour, int shadowOffset,
                        int scaleFlag) {
  CanvasTheme& t = CurrentCanvasTheme();
  t.fontName = fontName;
  t.fontSize = fontSize;
  t.fontFlags = fontFlags;
  t.textColour = textColour;
  t.shadowOffset = shadowOffset;
  if (scaleFlag != -65535) t.scaleFlag = scaleFlag;
  if (t.scaleFlag == 0) t.fontSize = static_cast<int>(std::lround(fontSize / GetDPIScale()));
}

void DrawCanvasBackground(int width, int height, uint32_t outerColour, uint32_t gradientStart, uint32_t gradientEnd,
                          uint32_t borderColour, uint32_t hoverBorderColour, float cornerRadius, int borderWidth,
                          int scaleFlag) {
  if (scaleFlag == 1) {
    width = Scaled(width);
    height = Scaled(height);
  }
  if (width < 1 || height < 1) return;
  CanvasTheme& t = CurrentCanvasTheme();
  t.normalBackground =
      Background(width, height, outerColour, gradientStart, gradientEnd, borderColour, cornerRadius, borderWidth);
  t.hoverBackground = Background(width, height, outerColour, BlendColor(gradientStart, 20), BlendColor(gradientEnd, 20),
                                 hoverBorderColour, cornerRadius, borderWidth);
  t.borderInset = 2 * borderWidth;
  t.scaleFlag = scaleFlag;
}

CanvasButtonGadget* CreateCanvasButton(QWidget* window, const std::string& caption, int x, int y, const QImage& icon) {
  return CreateButton(false, window, caption, x, y, icon);
}

CanvasButtonGadget* CreateCanvasButtonIconLeft(QWidget* window, const std::string& caption, int x, int y,
                                               const QImage& icon) {
  return CreateButton(true, window, caption, x, y, icon);
}

bool DrawCanvasButton(CanvasButtonGadget* gadget, int state) {
  CanvasButton* b = Entry(gadget);
  if (b == nullptr || b->image == nullptr) return false;
  QImage& image = *b->image;
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!b->caption.empty()) p.setFont(ButtonFont(b->fontName, b->fontSize, b->fontFlags));
  uint32_t caption = 0, shadow = 0;
  int offset = 0;
  if (b->disabled) {
    p.drawImage(0, 0, b->normalBackground);
    if (!b->icon.isNull()) {
      // Grey the icon against what lies beneath it.
      p.end();
      const QImage icon = b->icon.scaled(b->iconWidth, b->iconHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
      QImage under = image.convertToFormat(QImage::Format_ARGB32);
      for (int iy = 0; iy < icon.height(); ++iy)
        for (int ix = 0; ix < icon.width(); ++ix) {
          const int tx = b->iconX + ix, ty = b->iconY + iy;
          if (tx < 0 || ty < 0 || tx >= under.width() || ty >= under.height()) continue;
          const QRgb s = icon.pixel(ix, iy), t = under.pixel(tx, ty);
          const uint32_t src = static_cast<uint32_t>(qAlpha(s)) << 24 | static_cast<uint32_t>(qBlue(s)) << 16 |
                               static_cast<uint32_t>(qGreen(s)) << 8 | static_cast<uint32_t>(qRed(s));
          const uint32_t dst = static_cast<uint32_t>(qAlpha(t)) << 24 | static_cast<uint32_t>(qBlue(t)) << 16 |
                               static_cast<uint32_t>(qGreen(t)) << 8 | static_cast<uint32_t>(qRed(t));
          if (qAlpha(s) == 0) continue;
          const uint32_t out = GradientColorCallback(tx, ty, src, dst);
          under.setPixel(tx, ty, qRgba(out & 0xFF, (out >> 8) & 0xFF, (out >> 16) & 0xFF, qAlpha(t)));
        }
      image = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      p.begin(&image);
      p.setRenderHint(QPainter::Antialiasing);
      if (!b->caption.empty()) p.setFont(ButtonFont(b->fontName, b->fontSize, b->fontFlags));
    }
    caption = BlendColor(b->textColour, 120);
    shadow = BlendColor(b->textColour, 180);
  } else {
    if (state == 1) {
      p.drawImage(0, 0, b->hoverBackground);
      caption = b->textColour;
      shadow = BlendColor(b->textColour, b->shadowOffset);
      offset = -1;
    } else {
      p.drawImage(0, 0, b->normalBackground);
      caption = BlendColor(b->textColour, -10);
      shadow = BlendColor(b->textColour, b->shadowOffset - 10);
    }
    if (!b->icon.isNull()) p.drawImage(QRect(b->iconX, b->iconY + offset, b->iconWidth, b->iconHeight), b->icon);
  }
  if (!b->caption.empty()) {
    const QString text = QString::fromStdString(b->caption);
    const int ascent = p.fontMetrics().ascent();
    if ((shadow & 0xFFFFFF) != (caption & 0xFFFFFF)) {
      p.setPen(Colour(shadow));
      p.drawText(QPoint(b->textX + 1, b->textY + offset + 1 + ascent), text);
    }
    p.setPen(Colour(caption));
    p.drawText(QPoint(b->textX, b->textY + offset + ascent), text);
  }
  p.end();
  gadget->setPixmap(QPixmap::fromImage(image));
  return true;
}

bool IsMouseInRect(QWidget* window, int x, int y, int width, int height) {
  if (window == nullptr) return false;
  const QPoint m = window->mapFromGlobal(QCursor::pos());
  return x < m.x() && m.x() < x + width && y < m.y() && m.y() < y + height;
}

void UpdateCanvasButtons(QWidget* window) {
  auto& list = CanvasButtons();
  list.erase(std::remove_if(list.begin(), list.end(), [](const CanvasButton& b) { return b.gadget.isNull(); }),
             list.end());
  for (CanvasButton& b : list) {
    if (b.window != window) continue;
    b.x = b.gadget->x();
    b.y = b.gadget->y();
    // The gadget may sit in a container inside the window.
    const QPoint at = b.gadget->parentWidget() != nullptr && window != nullptr
                          ? b.gadget->parentWidget()->mapTo(window, b.gadget->pos())
                          : b.gadget->pos();
    if (!IsMouseInRect(window, at.x(), at.y(), b.width, b.height)) continue;
    CanvasButtonGadget* gadget = b.gadget;
    if (!b.disabled && !b.hidden) CanvasHoverEnterHook(gadget);
    if (gHovered != gadget) {
      DrawCanvasButton(gadget, 1);
      if (!gHovered.isNull()) DrawCanvasButton(gHovered, 0);
      gHovered = gadget;
    }
    return;
  }
  if (!gHovered.isNull()) DrawCanvasButton(gHovered, 0);
  CanvasButtonGadget* left = gHovered;
  gHovered = nullptr;
  CanvasHoverLeaveHook(left);
}

void DisableCanvasButton(CanvasButtonGadget* gadget, int flag) {
  CanvasButton* b = Entry(gadget);
  if (b == nullptr) return;
  b->disabled = flag != 0;
  gadget->setEnabled(flag == 0);
  DrawCanvasButton(gadget, 0);
}

void SetCanvasButtonState(CanvasButtonGadget* gadget, int flag) {
  CanvasButton* b = Entry(gadget);
  if (b == nullptr) return;
  b->hidden = flag != 0;
  gadget->setVisible(flag == 0);
}

void RemoveCanvasButtons(QWidget* window) {
  auto& list = CanvasButtons();
  list.erase(std::remove_if(list.begin(), list.end(), [window](const CanvasButton& b) { return b.window == window; }),
             list.end());
}

uint32_t BlendColor(uint32_t colour, int delta) {
  auto channel = [&](int shift) {
    const int v = static_cast<int>((colour >> shift) & 0xFF) + delta;
    return static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift;
  };
  return (colour & 0xFF000000u) | channel(0) | channel(8) | channel(16);
}

uint32_t GradientColorCallback(int, int, uint32_t source, uint32_t target) {
  const double a = (source >> 24) & 0xFF;
  const double g = ((source >> 8) & 0xFF) * 0.7;
  auto channel = [&](int shift) {
    const double v = std::round((a * g + (255 - a) * ((target >> shift) & 0xFF)) / 255.0);
    return static_cast<uint32_t>(std::min(v, 255.0)) << shift;
  };
  return 0xFF000000u | channel(0) | channel(8) | channel(16);
}

std::vector<QString> WrapTextLines(const QString& input, int width, const std::function<int(const QString&)>& measure) {
  QString text = input + ' ';
  text.replace("\r\n", "\r");
  text.replace('\n', '\r');
  std::vector<QString> lines;
  int pos = 0;
  while (pos < text.size()) {
    QString candidate = text.mid(pos);
    while (candidate.size() > 1 && measure(candidate) > width) candidate.chop(1);
    bool forced = false;
    const int cr = candidate.indexOf('\r');
    if (cr >= 0) {
      candidate = candidate.left(cr);
      forced = true;
    }
    const int next = pos + candidate.size();
    if (!candidate.isEmpty() && next < text.size() && text[next] != '\r' && measure(candidate + text[next]) > width) {
      for (int k = candidate.size(); k >= 1; --k) {
        const QChar c = text[pos + k];
        if (c == ' ' || c == '-') {
          candidate = text.mid(pos, k + 1);
          forced = false;
          break;
        }
      }
    }
    lines.push_back(candidate);
    pos += candidate.size() + (forced ? 1 : 0);
  }
  return lines;
}

int DrawWrappedText(QPainter& painter, int x, int y, const QString& text, int width, uint32_t colour,
                    uint32_t shadowColour) {
  const QFontMetrics fm = painter.fontMetrics();
  const int lineHeight = fm.boundingRect("gH#|").height();
  const auto lines = WrapTextLines(text, width, [&fm](const QString& s) { return fm.horizontalAdvance(s); });
  for (const QString& line : lines) {
    const QString shown = line.trimmed();
    if ((shadowColour & 0xFFFFFF) != (colour & 0xFFFFFF)) {
      painter.setPen(Colour(shadowColour));
      painter.drawText(QPoint(x + 1, y + 1 + fm.ascent()), shown);
    }
    painter.setPen(Colour(colour));
    painter.drawText(QPoint(x, y + fm.ascent()), shown);
    y += lineHeight;
  }
  return y;
}

bool FitImage(QImage& image, int maxWidth, int maxHeight, int mode) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) return false;
  if (maxWidth < 1) maxWidth = image.width();
  if (maxHeight < 1) maxHeight = image.height();
  float factor = static_cast<float>(image.width()) / static_cast<float>(maxWidth);
  if (static_cast<float>(image.height()) / factor > static_cast<float>(maxHeight))
    factor = static_cast<float>(image.height()) / static_cast<float>(maxHeight);
  const long w = std::lround(image.width() / factor), h = std::lround(image.height() / factor);
  if (w < 1 || h < 1 || w > 32767 || h > 32767) return false;
  QImage scaled = image.scaled(static_cast<int>(w), static_cast<int>(h), Qt::IgnoreAspectRatio,
                               mode == 0 ? Qt::SmoothTransformation : Qt::FastTransformation);
  if (scaled.isNull()) return false;
  image = scaled;
  return true;
}

int MeasureCaptionWidth(const std::string& captions) {
  const CanvasTheme& t = CurrentCanvasTheme();
  if (t.fontName.empty()) return 0;
  const int size = static_cast<int>(std::lround((t.fontSize > 0 ? t.fontSize : 16) / GetDPIScale()));
  const QFontMetrics fm(ButtonFont(t.fontName, size, t.fontFlags));
  int widest = 0;
  for (int64_t i = 1;; ++i) {
    const std::string caption = zf::StringField(captions, i, "|");
    if (caption.empty()) break;
    widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(caption)));
  }
  return widest + 9;
}

void CanvasHoverEnterHook(CanvasButtonGadget*) {}
void CanvasHoverLeaveHook(CanvasButtonGadget*) {}

}  // namespace zc
