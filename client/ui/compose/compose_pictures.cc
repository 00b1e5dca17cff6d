#include "ui/compose/compose_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace zc {
namespace {

// Draws in a 24 × 24 design square scaled to the image.
class IconPainter {
 public:
  explicit IconPainter(QImage& image) : p_(&image) {
    p_.setRenderHint(QPainter::Antialiasing);
    p_.scale(image.width() / 24.0, image.height() / 24.0);
    p_.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p_.setBrush(Qt::NoBrush);
  }
  QPainter& operator*() { return p_; }
  QPainter* operator->() { return &p_; }

 private:
  QPainter p_;
};

void Person(QPainter& p, double cx, double top, double width) {
  const double head = width * 0.36;
  p.drawEllipse(QRectF(cx - head / 2, top, head, head));
  QPainterPath body;
  const double y = top + head + 1.5;
  body.moveTo(cx - width / 2, y + width * 0.5);
  body.cubicTo(cx - width / 2, y, cx + width / 2, y, cx + width / 2, y + width * 0.5);
  p.drawPath(body);
}

}  // namespace

QImage ComposeIconImage(ComposeIcon icon, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  IconPainter p(image);
  switch (icon) {
    case ComposeIcon::Send: {
      QPainterPath plane;
      plane.moveTo(2, 11);
      plane.lineTo(22, 3);
      plane.lineTo(17, 21);
      plane.lineTo(11, 14);
      plane.closeSubpath();
      p->drawPath(plane);
      p->drawLine(QPointF(11, 14), QPointF(22, 3));
      p->drawLine(QPointF(11, 14), QPointF(10, 20));
      break;
    }
    case ComposeIcon::Create: {
      QPainterPath page;
      page.moveTo(5, 2);
      page.lineTo(14, 2);
      page.lineTo(19, 7);
      page.lineTo(19, 22);
      page.lineTo(5, 22);
      page.closeSubpath();
      p->drawPath(page);
      p->drawPolyline(QPolygonF({QPointF(14, 2), QPointF(14, 7), QPointF(19, 7)}));
      p->drawLine(QPointF(12, 10), QPointF(12, 18));
      p->drawPolyline(QPolygonF({QPointF(8.5, 14.5), QPointF(12, 18), QPointF(15.5, 14.5)}));
      break;
    }
    case ComposeIcon::Add: {
      QPainterPath clip;
      clip.moveTo(15, 6);
      clip.lineTo(15, 17);
      clip.arcTo(QRectF(9, 14, 6, 6), 0, -180);
      clip.lineTo(9, 4);
      clip.arcTo(QRectF(9, 1, 8, 6), 180, -180);
      clip.lineTo(17, 16);
      clip.arcTo(QRectF(7, 12, 10, 10), 0, -180);
      clip.lineTo(7, 8);
      p->drawPath(clip);
      break;
    }
    case ComposeIcon::Invite:
      Person(*p, 10, 3, 14);
      p->drawLine(QPointF(19.5, 6), QPointF(19.5, 12));
      p->drawLine(QPointF(16.5, 9), QPointF(22.5, 9));
      break;
    case ComposeIcon::Online:
      p->drawEllipse(QRectF(3, 3, 18, 18));
      p->drawEllipse(QRectF(8, 3, 8, 18));
      p->drawLine(QPointF(3, 12), QPointF(21, 12));
      p->drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
      p->drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
      break;
    case ComposeIcon::Settings: {
      QPainterPath gear;
      for (int i = 0; i < 8; ++i) {
        const double a0 = (i * 45 - 12) * M_PI / 180, a1 = (i * 45 + 12) * M_PI / 180;
        const double a2 = (i * 45 + 22.5 - 10) * M_PI / 180, a3 = (i * 45 + 22.5 + 10) * M_PI / 180;
        const QPointF o0(12 + 10 * std::cos(a0), 12 + 10 * std::sin(a0));
        if (i == 0)
          gear.moveTo(o0);
        else
          gear.lineTo(o0);
        gear.lineTo(12 + 10 * std::cos(a1), 12 + 10 * std::sin(a1));
        gear.lineTo(12 + 7 * std::cos(a2), 12 + 7 * std::sin(a2));
        gear.lineTo(12 + 7 * std::cos(a3), 12 + 7 * std::sin(a3));
      }
      gear.closeSubpath();
      p->drawPath(gear);
      p->drawEllipse(QRectF(9, 9, 6, 6));
      break;
    }
    case ComposeIcon::Contacts:
      p->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      Person(*p, 12, 3, 16);
      break;
  }
  return image;
}

QImage ContactsPicture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(width / 48.0, height / 53.0);
  // A card with a blue band, a person and three lines.
  p.setPen(QPen(QColor(24, 116, 205), 2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(3, 8, 42, 38), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 116, 205));
  p.drawRoundedRect(QRectF(3, 8, 42, 9), 4, 4);
  p.drawRect(QRectF(3, 12, 42, 5));
  p.setBrush(QColor(120, 165, 215));
  p.drawEllipse(QRectF(9, 21, 10, 10));
  QPainterPath body;
  body.moveTo(6, 42);
  body.cubicTo(6, 31, 22, 31, 22, 42);
  body.closeSubpath();
  p.drawPath(body);
  p.setPen(QPen(QColor(150, 150, 150), 2, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(26, 25 + i * 6), QPointF(40 - i * 4, 25 + i * 6));
  // Rings of the card holder.
  p.setPen(QPen(QColor(80, 80, 80), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(14, 4), QPointF(14, 11));
  p.drawLine(QPointF(34, 4), QPointF(34, 11));
  return image;
}

QImage SeparatorPicture(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  QLinearGradient g(0, 0, width, 0);
  g.setColorAt(0, QColor(24, 116, 205, 0));
  g.setColorAt(0.2, QColor(24, 116, 205, 255));
  g.setColorAt(0.8, QColor(24, 116, 205, 255));
  g.setColorAt(1, QColor(24, 116, 205, 0));
  const int thickness = std::max(1, height / 10);
  p.fillRect(QRect(0, (height - thickness) / 2, width, thickness), g);
  return image;
}

}  // namespace zc
