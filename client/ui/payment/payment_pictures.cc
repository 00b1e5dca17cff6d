#include "ui/payment/payment_pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "ui/reader/reader_pictures.h"

namespace zc {
namespace {

const QColor kBlue(24, 116, 205);

QImage Canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::TextAntialiasing);
}

QPen WhitePen(double width) { return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

QImage Background() {
  QImage image(1000, 800, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  Smooth(p);
  // The mark: a blue rounded square with a white check mark, then the word.
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(36, 28, 84, 84), 16, 16);
  p.setPen(QPen(Qt::white, 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath check;
  check.moveTo(56, 72);
  check.lineTo(72, 90);
  check.lineTo(101, 50);
  p.setBrush(Qt::NoBrush);
  p.drawPath(check);
  QFont f("DejaVu Sans");
  f.setPixelSize(64);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kBlue);
  p.drawText(QRectF(138, 20, 420, 100), Qt::AlignLeft | Qt::AlignVCenter, "zovapay");
  p.fillRect(QRect(0, 664, 1000, 136), kBlue);
  return image;
}

QImage Icon(PaymentPicture picture) {
  const int size = 64;
  QImage image = Canvas(size, size);
  QPainter p(&image);
  Smooth(p);
  const double s = size;
  p.setPen(WhitePen(4.0));
  p.setBrush(Qt::NoBrush);
  switch (picture) {
    case PaymentPicture::kDisplay: {
      // A page with a folded corner and lines, a magnifying glass over it.
      QPainterPath page;
      page.moveTo(s * 0.14, s * 0.06);
      page.lineTo(s * 0.50, s * 0.06);
      page.lineTo(s * 0.66, s * 0.22);
      page.lineTo(s * 0.66, s * 0.44);
      page.moveTo(s * 0.44, s * 0.92);
      page.lineTo(s * 0.14, s * 0.92);
      page.lineTo(s * 0.14, s * 0.06);
      p.drawPath(page);
      p.drawLine(QPointF(s * 0.26, s * 0.32), QPointF(s * 0.50, s * 0.32));
      p.drawLine(QPointF(s * 0.26, s * 0.46), QPointF(s * 0.44, s * 0.46));
      p.drawLine(QPointF(s * 0.26, s * 0.60), QPointF(s * 0.38, s * 0.60));
      p.drawEllipse(QPointF(s * 0.64, s * 0.64), s * 0.15, s * 0.15);
      p.setPen(WhitePen(6.0));
      p.drawLine(QPointF(s * 0.75, s * 0.75), QPointF(s * 0.90, s * 0.90));
      break;
    }
    case PaymentPicture::kPrint: {
      p.drawRect(QRectF(s * 0.26, s * 0.08, s * 0.48, s * 0.26));
      p.drawRoundedRect(QRectF(s * 0.06, s * 0.34, s * 0.88, s * 0.38), 5, 5);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(s * 0.80, s * 0.46), 1.5, 1.5);
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(s * 0.26, s * 0.58, s * 0.48, s * 0.34));
      p.drawLine(QPointF(s * 0.36, s * 0.70), QPointF(s * 0.64, s * 0.70));
      p.drawLine(QPointF(s * 0.36, s * 0.80), QPointF(s * 0.64, s * 0.80));
      break;
    }
    case PaymentPicture::kSave: {
      p.drawLine(QPointF(s * 0.5, s * 0.06), QPointF(s * 0.5, s * 0.62));
      p.drawLine(QPointF(s * 0.28, s * 0.42), QPointF(s * 0.5, s * 0.64));
      p.drawLine(QPointF(s * 0.72, s * 0.42), QPointF(s * 0.5, s * 0.64));
      QPainterPath tray;
      tray.moveTo(s * 0.08, s * 0.60);
      tray.lineTo(s * 0.08, s * 0.92);
      tray.lineTo(s * 0.92, s * 0.92);
      tray.lineTo(s * 0.92, s * 0.60);
      p.drawPath(tray);
      break;
    }
    case PaymentPicture::kExit: {
      p.setPen(WhitePen(6.0));
      p.drawLine(QPointF(s * 0.18, s * 0.18), QPointF(s * 0.82, s * 0.82));
      p.drawLine(QPointF(s * 0.82, s * 0.18), QPointF(s * 0.18, s * 0.82));
      break;
    }
    default: break;
  }
  return image;
}

QImage House() {
  QImage image = Canvas(22, 22);
  QPainter p(&image);
  Smooth(p);
  p.setPen(WhitePen(1.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath house;
  house.moveTo(2, 11);
  house.lineTo(11, 3);
  house.lineTo(20, 11);
  house.moveTo(5, 9);
  house.lineTo(5, 19);
  house.lineTo(17, 19);
  house.lineTo(17, 9);
  p.drawPath(house);
  p.drawRect(QRectF(9, 13, 4, 6));
  return image;
}

QImage ColouredPrinter() {
  QImage image = Canvas(48, 48);
  QPainter p(&image);
  Smooth(p);
  // Paper in the tray, the grey body, the printed sheet in front.
  p.setPen(QPen(QColor(120, 120, 120), 1.2));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(13, 4, 22, 16));
  QLinearGradient body(0, 18, 0, 36);
  body.setColorAt(0, QColor(176, 180, 186));
  body.setColorAt(1, QColor(104, 110, 118));
  p.setPen(QPen(QColor(70, 74, 80), 1.2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(3, 17, 42, 19), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 190, 80));
  p.drawEllipse(QPointF(38, 23), 2, 2);
  p.setPen(QPen(QColor(120, 120, 120), 1.2));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(12, 29, 24, 16));
  p.setPen(QPen(kBlue, 1.6));
  p.drawLine(QPointF(16, 34), QPointF(32, 34));
  p.drawLine(QPointF(16, 39), QPointF(28, 39));
  return image;
}

}  // namespace

QImage PaymentPictureImage(PaymentPicture picture) {
  switch (picture) {
    case PaymentPicture::kBackground: return Background();
    case PaymentPicture::kSettings: return ReaderPictureImage(ReaderPicture::kSettings);
    case PaymentPicture::kPortal: return House();
    case PaymentPicture::kPrinter: return ColouredPrinter();
    default: return Icon(picture);
  }
}

}  // namespace zc
