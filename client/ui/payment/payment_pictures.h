// The payment window's own pictures, drawn once at their design sizes: the
// background (1000 × 800, opaque: white with the zovapay mark at the top
// left and a #1874CD band over its bottom 136 rows), the white button icons
// and the printer picture of the printer dialog.
#pragma once
#include <QImage>

namespace zc {

enum class PaymentPicture {
  kBackground,  // 1000 × 800, no alpha
  kDisplay,     // 64 × 64: a document with a magnifying glass
  kPrint,       // 64 × 64: a printer
  kSave,        // 64 × 64: an arrow down into an open tray
  kExit,        // 64 × 64: a cross
  kSettings,    // 22 × 22: a gear wheel
  kPortal,      // 22 × 22: a house
  kPrinter,     // 48 × 48: a printer in colour
};

QImage PaymentPictureImage(PaymentPicture picture);

}  // namespace zc
