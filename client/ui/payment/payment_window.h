// The payment document window: the mode the reader hands a payment request
// to. DisplayZovapay runs it to its end on the main thread: the work of
// payment_document.h, a small fixed window with a picture that names the
// received PDF and its sender and six buttons (display, print, save, exit,
// settings, portal), the event loop, and the clean-up when it closes. The
// printer dialog picks the printer for the Print button.
#pragma once
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

#include "app/payment/payment_document.h"
#include "ui/canvas.h"

namespace zc {

// True after the window was shown and closed; false after every failure before it
// (each already shown or logged). Registered as the paymentWindow procedure.
bool DisplayZovapay(ClientContext& ctx, const std::string& path);

// The modal printer choice over the parent: the chosen printer's name, or
// the empty text when the user cancelled (Cancel, Escape or closing it).
std::string SelectPrinterDialog(const std::string& title, const std::string& label, const std::string& okText,
                                const std::string& cancelText, QWidget* parent);

// The window picture for the screen factor: the background, the text in
// white on its blue band (in the settings' font) and the provider's logo
// ("Logo.png" in the user folder) at the top right when it loads.
QImage PaymentWindowPicture(const ClientSettings& settings, const std::string& text, float scale);

// The window of one payment request.
class PaymentWindow : public QObject {
  Q_OBJECT
 public:
  // Builds and shows the window; window() is null when it could not be
  // opened.
  PaymentWindow(ClientContext& ctx, PaymentDocument& document);
  ~PaymentWindow() override;

  // Waits for events until Exit, Escape or the close button, then hides it.
  void Run();
  // Ends the window as its close button does.
  void Close();

  QDialog* window() const { return window_; }
  QLabel* picture() const { return picture_; }
  CanvasButtonGadget* displayButton() const { return display_; }
  CanvasButtonGadget* printButton() const { return print_; }
  CanvasButtonGadget* saveButton() const { return save_; }
  CanvasButtonGadget* exitButton() const { return exit_; }
  CanvasButtonGadget* settingsButton() const { return settings_; }
  CanvasButtonGadget* portalButton() const { return portal_; }
  const PaymentDocument& document() const { return document_; }

  // The window now open, or null.
  static PaymentWindow* Current();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void Build();
  void Print();

  ClientContext& ctx_;
  PaymentDocument& document_;
  QPointer<QDialog> window_;
  QPointer<QLabel> picture_;
  QPointer<CanvasButtonGadget> display_, print_, save_, exit_, settings_, portal_;
  bool ended_ = false;
};

}  // namespace zc
