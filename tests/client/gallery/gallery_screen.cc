// The screen as the X tools read it: xwd -root reads each window of its own
// visual and colormap through the lowest window of that kind, so a window
// that shares them with the window below shows whatever the X server keeps
// of the covered part there (nothing: black on Xvfb) unless the windows use
// the screen's own colormap.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gallery/gallery.h"

namespace zc_gallery {
namespace {

// A screen picture differs when more than this share of the window's pixels
// shows otherwise (a blinking cursor or a hover differs in a few).
constexpr double kScreenTolerance = 0.05;

// The fields of an XWD file's header (25 big-endian 32-bit numbers).
enum XwdField {
  kHeaderSize = 0,
  kVersion = 1,
  kFormat = 2,
  kWidth = 4,
  kHeight = 5,
  kByteOrder = 7,
  kBitsPerPixel = 11,
  kBytesPerLine = 12,
  kRedMask = 14,
  kGreenMask = 15,
  kBlueMask = 16,
  kColours = 19,
  kFieldCount = 25,
};

int Shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The part `area` of a true-colour picture of 24 or 32 bits per pixel, as
// xwd writes the screen (the whole picture for a null area).
QImage ParseXwd(const QByteArray& data, QRect area) {
  if (data.size() < kFieldCount * 4) return QImage();
  uint32_t h[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) h[i] = qFromBigEndian<quint32>(data.constData() + i * 4);
  if (h[kVersion] != 7 || h[kFormat] != 2 || (h[kBitsPerPixel] != 32 && h[kBitsPerPixel] != 24)) return QImage();
  const int64_t width = h[kWidth], height = h[kHeight], line = h[kBytesPerLine];
  const int64_t start = static_cast<int64_t>(h[kHeaderSize]) + static_cast<int64_t>(h[kColours]) * 12;
  const int bytes = static_cast<int>(h[kBitsPerPixel] / 8);
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || line < width * bytes ||
      start + line * height > data.size())
    return QImage();
  const QRect screen(0, 0, static_cast<int>(width), static_cast<int>(height));
  area = area.isNull() ? screen : area & screen;
  if (area.isEmpty()) return QImage();
  const uint32_t masks[3] = {h[kRedMask], h[kGreenMask], h[kBlueMask]};
  const int shifts[3] = {Shift(masks[0]), Shift(masks[1]), Shift(masks[2])};
  QImage image(area.size(), QImage::Format_RGB32);
  const auto* pixels = reinterpret_cast<const uchar*>(data.constData() + start);
  for (int y = 0; y < area.height(); ++y) {
    const uchar* row = pixels + (area.y() + y) * line + area.x() * bytes;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < area.width(); ++x) {
      uint32_t v = 0;
      for (int b = 0; b < bytes; ++b) {
        const uint32_t byte = row[x * bytes + b];
        v |= h[kByteOrder] == 0 ? byte << (8 * b) : byte << (8 * (bytes - 1 - b));
      }
      int c[3];
      for (int i = 0; i < 3; ++i) c[i] = static_cast<int>((v & masks[i]) >> shifts[i]) & 0xFF;
      out[x] = qRgb(c[0], c[1], c[2]);
    }
  }
  return image;
}

}  // namespace

QImage ReadScreen(const QRect& area, std::string* why, int waitMs) {
  const auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return QImage();
  };
  if (QGuiApplication::platformName() != "xcb") return fail("not on a window system");
  const QString xwd = QStandardPaths::findExecutable("xwd");
  if (xwd.isEmpty()) return fail("xwd not found (x11-apps)");
  QProcess process;
  process.start(xwd, {"-root", "-silent"});
  if (!process.waitForFinished(waitMs)) {
    const bool started = process.state() != QProcess::NotRunning;
    process.kill();
    process.waitForFinished(5000);
    return fail(started ? "xwd took longer than " + std::to_string(waitMs / 1000) + " s" : "xwd did not start");
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return fail("xwd ended with status " + std::to_string(process.exitCode()));
  const QImage image = ParseXwd(process.readAllStandardOutput(), area);
  return image.isNull() ? fail("xwd wrote no picture of the screen's kind") : image;
}

ScreenComparison CompareWithScreen(QWidget* window, QImage drawn, const std::function<QImage()>& redraw, int waitMs) {
  const QPointer<QWidget> open(window);
  ScreenComparison out;
  const QDeadlineTimer deadline(waitMs);
  QRect area;
  QRect placed;
  double share = 1.0;
  int failedReads = 0;
  std::string why;
  for (;;) {
    // A reply from the X server on the program's own connection: everything
    // the program drew has reached the server before xwd reads it.
    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1, 1);
    placed = window->geometry();
    area = placed & QGuiApplication::primaryScreen()->geometry();
    if (!area.isEmpty()) {
      const QImage shown = ReadScreen(area, &why);
      if (shown.isNull()) {
        // Read again, even past the deadline: a slow read is no answer.
        if (++failedReads >= kScreenReads) {
          out.problem = "the screen could not be read (" + std::to_string(failedReads) + " tries; last: " + why + ")";
          return out;
        }
      } else {
        out.shown = shown;
        const QPoint offset = area.topLeft() - placed.topLeft();
        share = DifferentShare(drawn.copy(QRect(offset, area.size())), shown);
        if (share <= kScreenTolerance) return out;
        if (deadline.hasExpired()) break;
      }
    } else if (deadline.hasExpired()) {
      break;
    }
    QTest::qWait(100);
    if (open.isNull()) break;
    drawn = redraw();
  }
  if (area.isEmpty()) {
    out.problem = "not on the screen";
  } else if (out.shown.isNull()) {
    out.problem = "the screen could not be read";
  } else if (share > kScreenTolerance) {
    out.problem = "the screen shows " + std::to_string(static_cast<int>(share * 100)) +
                  "% of the window otherwise than it drew it";
  }
  return out;
}

double DifferentShare(const QImage& drawn, const QImage& shown) {
  const QImage a = drawn.convertToFormat(QImage::Format_RGB32);
  const QImage b = shown.convertToFormat(QImage::Format_RGB32);
  const int width = std::min(a.width(), b.width()), height = std::min(a.height(), b.height());
  if (width < 1 || height < 1) return 1.0;
  int64_t different = 0;
  for (int y = 0; y < height; ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const int d = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                              std::abs(qBlue(p[x]) - qBlue(q[x]))});
      if (d > 48) ++different;
    }
  }
  return static_cast<double>(different) / (static_cast<double>(width) * height);
}

}  // namespace zc_gallery
