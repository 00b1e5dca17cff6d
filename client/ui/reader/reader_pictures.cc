#include "ui/reader/reader_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>

namespace zc {
namespace {

const QColor kBlue(24, 116, 205);
const QColor kGreen(40, 160, 60);

QImage Canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPen WhitePen(double width) { return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A person: head and shoulders.
void DrawPerson(QPainter& p, const QRectF& box) {
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  const double w = box.width(), h = box.height();
  p.drawEllipse(QRectF(box.left() + w * 0.30, box.top() + h * 0.04, w * 0.40, h * 0.40));
  QPainterPath body;
  body.moveTo(box.left() + w * 0.06, box.bottom());
  body.cubicTo(box.left() + w * 0.06, box.top() + h * 0.50, box.left() + w * 0.94, box.top() + h * 0.50,
               box.left() + w * 0.94, box.bottom());
  body.closeSubpath();
  p.drawPath(body);
}

// A house with a roof and a door.
void DrawHouse(QPainter& p, const QRectF& box) {
  const double w = box.width(), h = box.height();
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  QPainterPath roof;
  roof.moveTo(box.left() + w * 0.02, box.top() + h * 0.46);
  roof.lineTo(box.left() + w * 0.50, box.top() + h * 0.04);
  roof.lineTo(box.left() + w * 0.98, box.top() + h * 0.46);
  roof.closeSubpath();
  p.drawPath(roof);
  p.drawRect(QRectF(box.left() + w * 0.14, box.top() + h * 0.44, w * 0.72, h * 0.56));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(box.left() + w * 0.42, box.top() + h * 0.66, w * 0.16, h * 0.34));
  p.drawRect(QRectF(box.left() + w * 0.22, box.top() + h * 0.54, w * 0.14, h * 0.12));
  p.drawRect(QRectF(box.left() + w * 0.64, box.top() + h * 0.54, w * 0.14, h * 0.12));
}

// A round badge at the lower right with a check mark or a question mark.
void DrawBadge(QPainter& p, int width, int height, bool check) {
  const QRectF badge(width - 21, height - 21, 20, 20);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(check ? kGreen : QColor(230, 140, 20));
  p.drawEllipse(badge);
  if (check) {
    p.setPen(WhitePen(2.6));
    QPainterPath mark;
    mark.moveTo(badge.left() + 5, badge.top() + 10.5);
    mark.lineTo(badge.left() + 8.5, badge.top() + 14);
    mark.lineTo(badge.left() + 15, badge.top() + 6);
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
  } else {
    QFont f("DejaVu Sans");
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, "?");
  }
}

QImage Authentication(ReaderPicture picture) {
  const int height = picture == ReaderPicture::kPerson ? 49 : 48;
  QImage image = Canvas(48, height);
  QPainter p(&image);
  Smooth(p);
  const QRectF box(2, 2, 38, height - 4);
  if (picture == ReaderPicture::kOrganisation)
    DrawHouse(p, box);
  else
    DrawPerson(p, box);
  DrawBadge(p, 48, height, picture != ReaderPicture::kNotAuthenticated);
  return image;
}

QImage Icon(ReaderPicture picture) {
  int size = 22;
  if (picture == ReaderPicture::kSave) size = 20;
  if (picture == ReaderPicture::kReplySystem || picture == ReaderPicture::kReplyClient) size = 24;
  QImage image = Canvas(size, size);
  QPainter p(&image);
  Smooth(p);
  const double s = size;
  p.setPen(WhitePen(s / 12.0));
  p.setBrush(Qt::NoBrush);
  switch (picture) {
    case ReaderPicture::kOpen: {
      // A document with an arrow leaving it.
      p.drawRect(QRectF(s * 0.12, s * 0.30, s * 0.50, s * 0.60));
      p.drawLine(QPointF(s * 0.40, s * 0.60), QPointF(s * 0.88, s * 0.12));
      p.drawLine(QPointF(s * 0.58, s * 0.12), QPointF(s * 0.88, s * 0.12));
      p.drawLine(QPointF(s * 0.88, s * 0.12), QPointF(s * 0.88, s * 0.42));
      break;
    }
    case ReaderPicture::kSave: {
      // An arrow down into a tray.
      p.drawLine(QPointF(s * 0.5, s * 0.08), QPointF(s * 0.5, s * 0.62));
      p.drawLine(QPointF(s * 0.26, s * 0.40), QPointF(s * 0.5, s * 0.64));
      p.drawLine(QPointF(s * 0.74, s * 0.40), QPointF(s * 0.5, s * 0.64));
      QPainterPath tray;
      tray.moveTo(s * 0.10, s * 0.62);
      tray.lineTo(s * 0.10, s * 0.90);
      tray.lineTo(s * 0.90, s * 0.90);
      tray.lineTo(s * 0.90, s * 0.62);
      p.drawPath(tray);
      break;
    }
    case ReaderPicture::kReplySystem:
    case ReaderPicture::kReplyClient: {
      // An envelope with a curved arrow back; the client's own has a key hole.
      const QRectF env(s * 0.10, s * 0.34, s * 0.80, s * 0.54);
      p.drawRect(env);
      p.drawLine(env.topLeft(), QPointF(env.center().x(), env.top() + env.height() * 0.55));
      p.drawLine(env.topRight(), QPointF(env.center().x(), env.top() + env.height() * 0.55));
      QPainterPath arrow;
      arrow.moveTo(s * 0.78, s * 0.24);
      arrow.cubicTo(s * 0.66, s * 0.04, s * 0.36, s * 0.04, s * 0.26, s * 0.18);
      p.drawPath(arrow);
      p.drawLine(QPointF(s * 0.26, s * 0.18), QPointF(s * 0.40, s * 0.20));
      p.drawLine(QPointF(s * 0.26, s * 0.18), QPointF(s * 0.28, s * 0.04));
      if (picture == ReaderPicture::kReplyClient) {
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(s * 0.5, s * 0.74), s * 0.07, s * 0.07);
      }
      break;
    }
    case ReaderPicture::kPrint: {
      p.drawRect(QRectF(s * 0.28, s * 0.08, s * 0.44, s * 0.28));
      p.drawRoundedRect(QRectF(s * 0.08, s * 0.36, s * 0.84, s * 0.36), s * 0.06, s * 0.06);
      p.drawRect(QRectF(s * 0.28, s * 0.58, s * 0.44, s * 0.34));
      break;
    }
    case ReaderPicture::kOnline: {
      const QRectF globe(s * 0.10, s * 0.10, s * 0.80, s * 0.80);
      p.drawEllipse(globe);
      p.drawEllipse(QRectF(s * 0.32, s * 0.10, s * 0.36, s * 0.80));
      p.drawLine(QPointF(s * 0.10, s * 0.5), QPointF(s * 0.90, s * 0.5));
      p.drawLine(QPointF(s * 0.5, s * 0.10), QPointF(s * 0.5, s * 0.90));
      break;
    }
    case ReaderPicture::kSettings: {
      // A gear: eight teeth around a ring.
      const QPointF c(s / 2, s / 2);
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(c.x() + std::cos(a) * s * 0.26, c.y() + std::sin(a) * s * 0.26),
                   QPointF(c.x() + std::cos(a) * s * 0.42, c.y() + std::sin(a) * s * 0.42));
      }
      p.drawEllipse(c, s * 0.26, s * 0.26);
      p.drawEllipse(c, s * 0.10, s * 0.10);
      break;
    }
    default: break;
  }
  return image;
}

}  // namespace

QImage ReaderPictureImage(ReaderPicture picture) {
  switch (picture) {
    case ReaderPicture::kNotAuthenticated:
    case ReaderPicture::kPerson:
    case ReaderPicture::kOrganisation: return Authentication(picture);
    default: return Icon(picture);
  }
}

}  // namespace zc
