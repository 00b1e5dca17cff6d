// The gallery pictures of the payment document window (with the provider's
// logo, and with a long file name from an organisation's employee) and of
// its printer dialog with two printers, the default preselected.
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <string>

#include "app/payment/payment_document.h"
#include "common/files.h"
#include "gallery/gallery.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "services/settings.h"
#include "ui/payment/payment_window.h"
#include "support/test_context.h"

namespace {

void WriteLogo(const std::string& path) {
  QImage image(180, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(200, 60, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(2, 4, 40, 40);
  p.setPen(QColor(60, 60, 60));
  QFont f("DejaVu Sans");
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(50, 0, 130, 48), Qt::AlignVCenter | Qt::AlignLeft, "Provider");
  p.end();
  image.save(QString::fromStdString(path), "PNG");
}

void ShowPayment(zc_gallery::GalleryContext& ctx, const std::string& name, const std::string& file,
                 const std::string& sender) {
  zc::PaymentDocument document;
  document.attachmentName = file;
  document.sender = sender;
  document.pictureText = zc::PaymentPictureText(file, sender);
  zc::PaymentWindow window(zctest::TestContext(), document);
  if (window.window() != nullptr) ctx.Save(name, window.window());
}

// lpstat as a machine with two printers answers it.
class TwoPrinters : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>&, const std::vector<std::string>&) override { return true; }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>&, size_t) override {
    if (output == nullptr) return 0;
    if (argv == std::vector<std::string>{"lpstat", "-p"})
      *output =
          "printer Office_Laser is idle.  enabled since Mon Jan  1 10:00:00 2024\n"
          "printer Reception_Colour is idle.  enabled since Mon Jan  1 10:00:00 2024\n";
    else if (argv == std::vector<std::string>{"lpstat", "-d"})
      *output = "system default destination: Reception_Colour\n";
    else
      output->clear();
    return 0;
  }
};

}  // namespace

ZC_GALLERY(payment_window) {
  const std::string logo = zf::GetAppDataDir() + "Logo.png";
  WriteLogo(logo);
  ShowPayment(ctx, "payment_window", "Invoice 2024-0517.pdf", "Erika Muster");
  std::remove(logo.c_str());
}

ZC_GALLERY(payment_window_long_name) {
  ShowPayment(ctx, "payment_window_long_name",
              "Rechnung_2024-05_Kundennummer_0042317_Muster_Trading_Ltd_Zahlungsaufforderung.pdf",
              "Muster Trading Ltd (Billing Office)");
}

ZC_GALLERY(printer_dialog) {
  TwoPrinters printers;
  zc::SetLauncher(&printers);
  QWidget parent;
  parent.resize(500, 400);
  parent.show();
  zc_gallery::WhenShown("printerDialog", [&ctx](QWidget* dialog) {
    ctx.Save("printer_dialog", dialog);
    dialog->close();
  });
  zc::SelectPrinterDialog(zc::Lang(256), zc::Lang(257), zc::Lang(258), zc::Lang(4), &parent);
  zc::SetLauncher(&ctx.launcher);
}
