#include "ui/provider/provider_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace zc {
namespace {

const QColor kBlue(24, 116, 205);
const QColor kDarkBlue(12, 74, 150);

QImage Transparent(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A closed padlock in a box of (x, y, w, h).
void DrawPadlock(QPainter& p, const QRectF& box, const QColor& body, const QColor& shackle) {
  const double w = box.width(), h = box.height();
  const QRectF bodyRect(box.x(), box.y() + h * 0.42, w, h * 0.58);
  QPen pen(shackle, w * 0.13, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF arc(box.x() + w * 0.2, box.y() + w * 0.07, w * 0.6, h * 0.62);
  QPainterPath path;
  path.moveTo(arc.left(), box.y() + h * 0.45);
  path.lineTo(arc.left(), arc.center().y());
  path.arcTo(arc, 180, -180);
  path.lineTo(arc.right(), box.y() + h * 0.45);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(bodyRect, w * 0.12, w * 0.12);
}

}  // namespace

QImage ProviderBackgroundPicture() {
  constexpr int W = 920, H = 1200, header = 2 * kProviderHeaderUnits;
  QImage image(W, H, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient body(0, header, 0, H);
  body.setColorAt(0, QColor(250, 252, 254));
  body.setColorAt(1, QColor(226, 235, 246));
  p.fillRect(0, header, W, H - header, body);
  // A faint wave across the body, so the buttons sit on a calm surface.
  QPainterPath wave;
  wave.moveTo(0, H * 0.78);
  wave.cubicTo(W * 0.35, H * 0.70, W * 0.65, H * 0.90, W, H * 0.80);
  wave.lineTo(W, H);
  wave.lineTo(0, H);
  wave.closeSubpath();
  p.fillPath(wave, QColor(24, 116, 205, 18));

  QLinearGradient band(0, 0, W, header);
  band.setColorAt(0, kDarkBlue);
  band.setColorAt(1, kBlue);
  p.fillRect(0, 0, W, header, band);
  QRadialGradient glow(W * 0.85, header * 0.1, W * 0.45);
  glow.setColorAt(0, QColor(255, 255, 255, 60));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(0, 0, W, header, glow);
  p.fillRect(0, header, W, 4, QColor(120, 180, 240));

  // The product mark: a padlock over an envelope, and the word "zovafy".
  const QRectF envelope(60, header * 0.27, 96, header * 0.46);
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(envelope, 8, 8);
  p.drawLine(envelope.topLeft() + QPointF(6, 6), envelope.center() + QPointF(0, 4));
  p.drawLine(envelope.topRight() + QPointF(-6, 6), envelope.center() + QPointF(0, 4));
  DrawPadlock(p, QRectF(envelope.right() - 22, envelope.bottom() - 30, 40, 48), QColor(255, 196, 60),
              QColor(255, 255, 255));
  QFont mark("DejaVu Sans");
  mark.setPixelSize(static_cast<int>(header * 0.42));
  mark.setBold(true);
  p.setFont(mark);
  p.setPen(Qt::white);
  p.drawText(QRectF(190, 0, W - 220, header), Qt::AlignLeft | Qt::AlignVCenter, "zovafy");
  p.end();
  return image;
}

QImage LoginIcon() {
  QImage icon = Transparent(32, 32);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // A door frame and an arrow going in.
  p.drawPolyline(QPolygonF({QPointF(17, 5), QPointF(27, 5), QPointF(27, 27), QPointF(17, 27)}));
  p.drawLine(QPointF(4, 16), QPointF(19, 16));
  p.drawPolyline(QPolygonF({QPointF(13, 10), QPointF(19, 16), QPointF(13, 22)}));
  return icon;
}

QImage ProxySettingsIcon() {
  QImage icon = Transparent(16, 16);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.4));
  p.setBrush(Qt::NoBrush);
  // A globe: outline, equator and one meridian.
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.drawEllipse(QRectF(5, 1.5, 6, 13));
  p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
  return icon;
}

QImage ProxyDialogPicture(float scale) {
  const int w = static_cast<int>(std::lround(48 * scale)), h = w;
  QImage image = Transparent(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(w / 48.0, h / 48.0);
  // Two computers joined through a node: the way out goes through a proxy.
  p.setPen(QPen(kBlue, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(13, 16), QPointF(24, 30));
  p.drawLine(QPointF(35, 16), QPointF(24, 30));
  p.drawLine(QPointF(24, 30), QPointF(24, 40));
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(2, 4, 22, 14), 2, 2);
  p.drawRoundedRect(QRectF(26, 4, 20, 14), 2, 2);
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(QRectF(4, 6, 18, 10));
  p.drawRect(QRectF(28, 6, 16, 10));
  p.setBrush(QColor(255, 160, 30));
  p.drawEllipse(QPointF(24, 30), 6, 6);
  p.setBrush(kDarkBlue);
  p.drawRoundedRect(QRectF(14, 40, 20, 6), 2, 2);
  return image;
}

QImage ResetPasswordPicture(float scale) {
  const int w = static_cast<int>(std::lround(48 * scale)), h = static_cast<int>(std::lround(53 * scale));
  QImage image = Transparent(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(w / 48.0, h / 53.0);
  DrawPadlock(p, QRectF(6, 2, 36, 48), kBlue, kDarkBlue);
  // A keyhole.
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(24, 33), 4, 4);
  p.drawRect(QRectF(22.5, 33, 3, 9));
  return image;
}

}  // namespace zc
