#include "ui/payment/payment_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <cmath>

#include "app/compose_portal.h"
#include "app/layout_math.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "services/auto_update.h"
#include "services/client_texts.h"
#include "services/printing.h"
#include "services/settings.h"
#include "ui/payment/payment_pictures.h"
#include "ui/qt_text.h"
#include "ui/reader/reader_window.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

// #1874CD as 0xAABBGGRR.
constexpr uint32_t kBlue = 0xFFCD7418;
constexpr uint32_t kWhite = 0xFFFFFFFF;

PaymentWindow* gCurrent = nullptr;

void LogPlain(int64_t level, const std::string& text) {
  if (zf::LogLevelEnabled(level)) zf::Log(level, text);
}

// A tool tip shows its text as it is, never as markup.
QString PlainToolTip(const std::string& text) { return "<qt>" + Q(text).toHtmlEscaped() + "</qt>"; }

int Times(int value, float scale) { return static_cast<int>(std::lround(value * scale)); }

// The interface font of the settings (the default one when none is set).
void SettingsFont(const ClientSettings& s, std::string* name, float* size) {
  *name = s.fontName;
  *size = s.fontSize;
  if (name->empty() || *size <= 0) {
    DefaultFont font;
    GetDefaultFont(&font, s.language);
    *name = font.name;
    *size = font.size;
  }
}

// The provider's logo fitted into its slot, or a null image.
QImage LoadLogo(float scale) {
  const std::string path = zf::GetAppDataDir() + "Logo.png";
  if (zf::FileSize(path).value_or(0) < 1) {
    LogPlain(zf::kVerb, "Can not find logo-file " + path + "! Don't use logo...");
    return QImage();
  }
  QImage logo(Q(path));
  if (logo.isNull() || !FitImage(logo, Times(220, scale), Times(44, scale), 0)) {
    LogPlain(zf::kCrit,
             "Can not load logo " + path + ". Maybe an unsupported format (only Logo.png allowed) or corrupted file?");
    return QImage();
  }
  return logo;
}

}  // namespace

QImage PaymentWindowPicture(const ClientSettings& settings, const std::string& text, float s) {
  const int width = Times(500, s), height = Times(400, s);
  QImage picture(width, height, QImage::Format_ARGB32);
  picture.fill(Qt::white);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.drawImage(0, 0,
              PaymentPictureImage(PaymentPicture::kBackground)
                  .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  std::string fontName;
  float fontSize = 0;
  SettingsFont(settings, &fontName, &fontSize);
  p.setFont(QFont(Q(fontName), static_cast<int>(std::lround(fontSize))));
  DrawWrappedText(p, Times(10, s), Times(333, s), Q(text), Times(480, s), kWhite, kBlue);
  const QImage logo = LoadLogo(s);
  // The logo's margins follow the screen factor like the rest of the picture.
  if (!logo.isNull()) p.drawImage(width - logo.width() - Times(13, s), (Times(70, s) - logo.height()) / 2, logo);
  return picture;
}

std::string SelectPrinterDialog(const std::string& title, const std::string& label, const std::string& okText,
                                const std::string& cancelText, QWidget* parent) {
  // Its own layout record: the gadgets keep the default font.
  WindowLayout layout;
  QPointer<QDialog> dialog = OpenScaledWindow(layout, 0, 0, 373, 100, title,
                                              kWindowTool | kWindowCentred | kWindowFixedSize | kWindowHidden, parent);
  if (dialog.isNull()) return GetDefaultPrinter();
  dialog->setObjectName("printerDialog");
  CreateScaledText(layout, dialog, 64, 5, 305, 20, label)->setObjectName("printerLabel");
  QComboBox* list = CreateScaledComboBox(layout, dialog, 64, 25, 296, 26);
  list->setObjectName("printerList");
  QPushButton* ok = CreateScaledButton(layout, dialog, 64, 65, 105, 25, okText);
  ok->setObjectName("okButton");
  // Return also chooses when the dialog's shortcuts do not see the key.
  ok->setDefault(true);
  QPushButton* cancel = CreateScaledButton(layout, dialog, 255, 65, 105, 25, cancelText);
  cancel->setObjectName("cancelButton");
  QImage icon = PaymentPictureImage(PaymentPicture::kPrinter);
  if (layout.scale != 1.0f)
    icon = icon.scaled(Times(icon.width(), layout.scale), Times(icon.height(), layout.scale), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
  CreateScaledImage(layout, dialog, 8, 17, 48, 48, icon)->setObjectName("printerIcon");

  const PrinterChoices choices = SystemPrinterChoices();
  for (const std::string& entry : choices.entries) list->addItem(Q(entry));
  list->setCurrentIndex(choices.selected);

  enum class End { kNone, kChosen, kCancelled };
  End end = End::kNone;
  QObject::connect(ok, &QPushButton::clicked, dialog, [&end] { end = End::kChosen; });
  QObject::connect(cancel, &QPushButton::clicked, dialog, [&end] { end = End::kCancelled; });
  for (int key : {Qt::Key_Return, Qt::Key_Enter})
    QObject::connect(new QShortcut(QKeySequence(key), dialog), &QShortcut::activated, dialog,
                     [&end] { end = End::kChosen; });
  QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), dialog), &QShortcut::activated, dialog,
                   [&end] { end = End::kCancelled; });
  // The close button, and a dialog closed any other way, choose nothing.
  QObject::connect(dialog, &QDialog::finished, dialog, [&end] {
    if (end == End::kNone) end = End::kCancelled;
  });
  struct CloseWatch : QObject {
    End* end;
    explicit CloseWatch(End* e) : end(e) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Close && *end == End::kNone) *end = End::kCancelled;
      return false;
    }
  } watch(&end);
  dialog->installEventFilter(&watch);

  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  list->setFocus();
  while (end == End::kNone && !dialog.isNull() && dialog->isVisible())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  if (end == End::kNone) end = End::kCancelled;

  const std::string text = dialog.isNull() ? std::string() : list->currentText().toStdString();
  if (!dialog.isNull()) {
    dialog->removeEventFilter(&watch);
    dialog->hide();
    delete dialog.data();
  }
  return end == End::kChosen ? text : std::string();
}

PaymentWindow* PaymentWindow::Current() { return gCurrent; }

PaymentWindow::PaymentWindow(ClientContext& ctx, PaymentDocument& document) : ctx_(ctx), document_(document) {
  Build();
  if (!window_.isNull()) gCurrent = this;
}

PaymentWindow::~PaymentWindow() {
  if (gCurrent == this) gCurrent = nullptr;
  if (window_.isNull()) return;
  QDialog* window = window_.data();
  window->removeEventFilter(this);
  RemoveCanvasButtons(window);
  window_ = nullptr;
  delete window;
}

void PaymentWindow::Build() {
  WindowLayout& layout = SharedWindowLayout();
  window_ = OpenScaledWindow(layout, 0, 0, 500, 400, ReaderTitle(ctx_),
                             kWindowCentred | kWindowFixedSize | kWindowHidden, nullptr);
  if (window_.isNull()) return;
  window_->setObjectName("paymentWindow");
  SetWindowBackground(window_, kWhite);

  const float s = GetDPIScale();
  picture_ = new QLabel(window_);
  picture_->setObjectName("paymentPicture");
  const QImage image = PaymentWindowPicture(ctx_.settings, document_.pictureText, s);
  picture_->setPixmap(QPixmap::fromImage(image));
  picture_->setGeometry(0, 0, image.width(), image.height());
  picture_->show();

  // Plain #1874CD buttons on white, created after the picture so they lie on it.
  std::string fontName;
  float fontSize = 0;
  SettingsFont(ctx_.settings, &fontName, &fontSize);
  DrawCanvasBackground(120, 120, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
  SetCanvasTextStyle(fontName, static_cast<int>(std::lround(fontSize * 1.2f)), 0, kWhite, -150, -65535);
  display_ =
      CreateCanvasButton(window_, Lang(Text::PaymentDisplay), 130, 73, PaymentPictureImage(PaymentPicture::kDisplay));
  print_ = CreateCanvasButton(window_, Lang(Text::PaymentPrint), 250, 73, PaymentPictureImage(PaymentPicture::kPrint));
  save_ = CreateCanvasButton(window_, Lang(Text::PaymentSave), 130, 193, PaymentPictureImage(PaymentPicture::kSave));
  exit_ = CreateCanvasButton(window_, Lang(Text::PaymentExit), 250, 193, PaymentPictureImage(PaymentPicture::kExit));
  DrawCanvasBackground(60, 48, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
  settings_ = CreateCanvasButton(window_, "", 30, 208, PaymentPictureImage(PaymentPicture::kSettings));
  portal_ = CreateCanvasButton(window_, "", 30, 258, PaymentPictureImage(PaymentPicture::kPortal));

  const struct {
    QPointer<CanvasButtonGadget>& button;
    const char* name;
  } names[] = {{display_, "displayButton"}, {print_, "printButton"},       {save_, "saveButton"},
               {exit_, "exitButton"},       {settings_, "settingsButton"}, {portal_, "portalButton"}};
  for (const auto& n : names)
    if (!n.button.isNull()) n.button->setObjectName(n.name);
  if (!settings_.isNull()) settings_->setToolTip(PlainToolTip(Lang(Text::EditSettings)));
  if (!portal_.isNull()) portal_->setToolTip(PlainToolTip(Lang(Text::OpenWebPortal)));

  auto onClick = [this](CanvasButtonGadget* b, std::function<void()> f) {
    if (b != nullptr) connect(b, &CanvasButtonGadget::clicked, this, std::move(f));
  };
  // Display and Print follow the document, also after it was saved elsewhere.
  onClick(display_, [this] { DisplayPDFFile(document_.documentPath); });
  onClick(print_, [this] { Print(); });
  onClick(save_, [this] { SavePaymentDocument(ctx_, &document_); });
  onClick(exit_, [this] { ended_ = true; });
  onClick(settings_, [this] {
    WindowPlatformHook(window_, 1);
    OpenConfigDialog(ctx_);
    WindowPlatformHook(window_, 0);
  });
  onClick(portal_, [this] { OpenPortal(ctx_, "phpMenu.php"); });

  window_->show();
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_);
  connect(escape, &QShortcut::activated, this, [this] { ended_ = true; });
  window_->installEventFilter(this);
  window_->raise();
  window_->activateWindow();
}

void PaymentWindow::Print() {
  const std::string printer = SelectPrinterDialog(Lang(Text::SelectPrinter), Lang(Text::WhichPrinter),
                                                  Lang(Text::PrinterPrint), Lang(Text::Cancel), window_);
  if (!printer.empty()) PrintFileLp(document_.documentPath, printer);
}

bool PaymentWindow::eventFilter(QObject* object, QEvent* event) {
  if (object == window_ && event->type() == QEvent::Close) ended_ = true;
  return false;
}

void PaymentWindow::Close() {
  if (!window_.isNull()) window_->close();
}

void PaymentWindow::Run() {
  if (window_.isNull()) return;
  QTimer pass;
  pass.setInterval(200);
  connect(&pass, &QTimer::timeout, this, [this] {
    if (!window_.isNull()) UpdateCanvasButtons(window_);
  });
  pass.start();
  while (!ended_ && !window_.isNull() && window_->isVisible())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  pass.stop();
  if (!window_.isNull()) window_->hide();
}

bool DisplayZovapay(ClientContext& ctx, const std::string& path) {
  PaymentDocument document;
  if (!PreparePaymentDocument(ctx, path, &document)) {
    DeletePaymentFiles(&document);
    return false;
  }
  {
    PaymentWindow window(ctx, document);
    if (window.window() == nullptr) {
      LogPlain(zf::kCrit, "Can not open zovapay window!");
      // Decrypted content never outlives the mode.
      DeletePaymentFiles(&document);
      return false;
    }
    window.Run();
  }
  DeletePaymentFiles(&document);
  CheckForUpdate(ctx, 0);
  return true;
}

}  // namespace zc
