// The gallery pictures of the shared look: message dialog, progress window,
// ads window in both phases, canvas buttons and the small progress bar.
#include <QApplication>
#include <QDialog>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "common/catalog.h"
#include "gallery/gallery.h"
#include "services/client_texts.h"
#include "ui/ads_window.h"
#include "ui/canvas.h"
#include "ui/progress_bar.h"
#include "ui/progress_window.h"
#include "ui/window_dialogs.h"
#include "ui/window_layout.h"

namespace {

// A white envelope line drawing for the sample buttons.
QImage EnvelopeIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, size / 12.0));
  const QRectF box(size * 0.1, size * 0.25, size * 0.8, size * 0.5);
  p.drawRect(box);
  p.drawLine(box.topLeft(), box.center());
  p.drawLine(box.topRight(), box.center());
  return icon;
}

// A 500 × 300 advertisement with one link area drawn as a button.
std::string AdsPicture(const std::string& folder) {
  QImage image(500, 300, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 500, 300);
  g.setColorAt(0, QColor(24, 116, 205));
  g.setColorAt(1, QColor(10, 50, 110));
  p.fillRect(image.rect(), g);
  p.setPen(Qt::white);
  QFont big("DejaVu Sans");
  big.setPixelSize(32);
  big.setBold(true);
  p.setFont(big);
  p.drawText(QRect(0, 60, 500, 60), Qt::AlignCenter, "Secure mail, made simple");
  QFont small("DejaVu Sans");
  small.setPixelSize(16);
  p.setFont(small);
  p.drawText(QRect(0, 120, 500, 40), Qt::AlignCenter, "A sample advertisement of the test provider");
  p.setBrush(QColor(255, 153, 0));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRect(175, 200, 150, 44), 8, 8);
  p.setPen(Qt::white);
  p.drawText(QRect(175, 200, 150, 44), Qt::AlignCenter, "Learn more");
  p.end();
  const std::string path = folder + "/gallery_ad.png";
  image.save(QString::fromStdString(path));
  return path;
}

}  // namespace

ZC_GALLERY(message_dialog) {
  zc_gallery::WhenShown("messageDialog", [&ctx](QWidget* w) {
    ctx.Save("message_dialog", w);
    static_cast<QDialog*>(w)->accept();
  });
  zc::RunStatusWindow(zf::GetErrorMessage(2000),
                      zc::MessageDialogText(85, "", "/home/user/Documents/Invoices/2024/<b>quarter</b>.pdf", ""),
                      zc::MessageDialogDetails(10, "", "", ""));
}

ZC_GALLERY(progress_window) {
  zc::OpenProgressWindow();
  zc::SetProgressValue(0, 16);
  const std::u16string text = u"connected & logging in...";
  zc::SetProgressText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  ctx.Save("progress_window", zc::CurrentProgressWindow());
  zc::CloseProgressWindow(0);
}

ZC_GALLERY(ads_window) {
  const std::string picture = AdsPicture(ctx.FixtureFolder());
  const int64_t start = ctx.clock.now;
  ctx.clock.onSleep = [&ctx, start](int64_t now) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "adsWindow" || !w->isVisible()) continue;
      if (now - start == 1000) ctx.Save("ads_window_waiting", w);
      if (now - start == 6000) {
        ctx.Save("ads_window_closing", w);
        w->close();
      }
    }
  };
  zc::RunAdsWindow(picture + "|https://ads.localhost/learn-more;175;200;150;44", "zovafy test provider");
  ctx.clock.onSleep = nullptr;
}

ZC_GALLERY(canvas_buttons) {
  zc::WindowLayout layout;
  QDialog* window = zc::OpenScaledWindow(layout, 0, 0, 470, 80, "canvas buttons", zc::kWindowHidden, nullptr);
  zc::SetWindowBackground(window, 0xF2EDE8);
  zc::SetCanvasTextStyle("DejaVu Sans", 9, zc::kFontBold, 0xFFFFFF, -60, 1);
  zc::DrawCanvasBackground(100, 56, 0xF2EDE8, 0xE08A2C, 0xB0601A, 0x803A0A, 0xC06020, 6.0f, 1, 1);
  const QImage icon = EnvelopeIcon(24);
  zc::CreateCanvasButton(window, zc::Lang(300), 10, 12, icon);
  zc::CanvasButtonGadget* hover = zc::CreateCanvasButton(window, zc::Lang(43), 125, 12, icon);
  zc::CanvasButtonGadget* disabled = zc::CreateCanvasButton(window, zc::Lang(302), 240, 12, icon);
  zc::DrawCanvasBackground(100, 30, 0xF2EDE8, 0xE08A2C, 0xB0601A, 0x803A0A, 0xC06020, 4.0f, 1, 1);
  zc::CreateCanvasButtonIconLeft(window, zc::Lang(304), 355, 12,
                                 icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  zc::CreateCanvasButtonIconLeft(window, zc::Lang(39), 355, 44);
  zc::DrawCanvasButton(hover, 1);
  zc::DisableCanvasButton(disabled, 1);
  window->show();
  ctx.Save("canvas_buttons", window);
  zc::RemoveCanvasButtons(window);
  delete window;
}

ZC_GALLERY(progress_bar) {
  QWidget parent;
  parent.setGeometry(100, 100, 400, 200);
  parent.show();
  zc::ShowProgressBar(1, 200, 30, &parent, "Loading configuration...");
  zc::UpdateProgressBar(60);
  ctx.Save("progress_bar", zc::CurrentProgressBar());
  zc::CloseProgressBar();
}
