#include "ui/window_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPushButton>
#include <QShortcut>
#include <QTranslator>
#include <algorithm>

#include "app/layout_math.h"
#include "common/strings.h"
#include "services/client_texts.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

QMessageBox::Icon BoxIcon(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::Info: return QMessageBox::Information;
    case DialogIcon::Warning: return QMessageBox::Warning;
    case DialogIcon::Error: return QMessageBox::Critical;
    case DialogIcon::Question: return QMessageBox::Question;
    case DialogIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton BoxButton(Answer a) {
  switch (a) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// The dialog's own record: its font stays empty.
WindowLayout& StatusLayout() {
  static WindowLayout layout;
  return layout;
}

// Qt's own texts (of its standard dialogs) in the language of the catalog
// while it lives; English without Qt's translations installed.
class QtTexts {
 public:
  QtTexts() {
    const std::string code = Lang(Text::CatalogLanguageCode);
    const QString name = code == "DE" ? "de" : code == "FR" ? "fr" : code == "CN" ? "zh_CN" : QString();
    if (!name.isEmpty() && translator_.load("qtbase_" + name, QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
      installed_ = QCoreApplication::installTranslator(&translator_);
  }
  ~QtTexts() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
  }
  QtTexts(const QtTexts&) = delete;
  QtTexts& operator=(const QtTexts&) = delete;

 private:
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace

std::string QtPrintTarget::Printer() const {
  if (printer_.outputFormat() == QPrinter::NativeFormat) return printer_.printerName().toStdString();
  return printer_.outputFileName().isEmpty() ? chosen_ : std::string();
}

std::string QtPrintTarget::OutputFile() const {
  return printer_.outputFormat() == QPrinter::PdfFormat ? printer_.outputFileName().toStdString() : std::string();
}

void QtPrintTarget::SetPrinter(const std::string& name) {
  chosen_ = name;
  printer_.setOutputFileName(QString());
  printer_.setOutputFormat(QPrinter::NativeFormat);
  printer_.setPrinterName(Q(name));
}

void QtPrintTarget::SetOutputFile(const std::string& path) {
  chosen_.clear();
  printer_.setOutputFormat(QPrinter::PdfFormat);
  printer_.setOutputFileName(Q(path));
}

QPageLayout WithLetterMargins(const QPageLayout& layout) {
  constexpr double kLeast = 10.0, kLetter = 15.0;
  const QMarginsF m = layout.margins(QPageLayout::Millimeter);
  if (m.left() >= kLeast && m.top() >= kLeast && m.right() >= kLeast && m.bottom() >= kLeast) return layout;
  QPageLayout out = layout;
  out.setUnits(QPageLayout::Millimeter);
  out.setMinimumMargins(QMarginsF(0, 0, 0, 0));
  out.setMargins(QMarginsF(kLetter, kLetter, kLetter, kLetter));
  return out;
}

std::vector<std::string> PrinterOptions(const QPrinter& printer) {
  std::vector<std::string> options;
  auto option = [&options](const std::string& name, const std::string& value) {
    options.push_back(name);
    options.push_back(value);
  };
  if (!printer.docName().isEmpty()) option("-t", printer.docName().toStdString());
  if (printer.copyCount() > 1) {
    option("-n", std::to_string(printer.copyCount()));
    option("-o", printer.collateCopies() ? "collate=true" : "collate=false");
  }
  switch (printer.duplex()) {
    case QPrinter::DuplexNone: option("-o", "sides=one-sided"); break;
    case QPrinter::DuplexLongSide: option("-o", "sides=two-sided-long-edge"); break;
    case QPrinter::DuplexShortSide: option("-o", "sides=two-sided-short-edge"); break;
    case QPrinter::DuplexAuto: break;
  }
  if (printer.colorMode() == QPrinter::GrayScale) option("-o", "print-color-mode=monochrome");
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0)
    option("-P",
           std::to_string(printer.fromPage()) + "-" + std::to_string(std::max(printer.fromPage(), printer.toPage())));
  // The options of the dialog's printer properties, as name and value pairs
  // (the key Qt's own spooler engine keeps them under).
  const auto cupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
  if (QPrintEngine* engine = printer.printEngine()) {
    const QStringList pairs = engine->property(cupsOptions).toStringList();
    for (int i = 0; i + 1 < pairs.size(); i += 2)
      if (!pairs[i].isEmpty()) option("-o", (pairs[i] + "=" + pairs[i + 1]).toStdString());
  }
  return options;
}

std::string QtNameFilters(const std::string& filter) {
  std::string out;
  for (int64_t i = 1;; i += 2) {
    const std::string label = zf::StringField(filter, i, "|");
    std::string pattern = zf::StringField(filter, i + 1, "|");
    if (label.empty() && pattern.empty()) break;
    pattern = zf::ReplaceString(pattern, ";", " ");
    // On Linux "*.*" would hide names without a dot.
    std::string patterns;
    for (int64_t k = 1;; ++k) {
      std::string p = zf::StringField(pattern, k, " ");
      if (p.empty()) break;
      if (p == "*.*") p = "*";
      patterns += (patterns.empty() ? "" : " ") + p;
    }
    if (patterns.empty()) patterns = "*";
    // A label may show its patterns already ("zovafy (*.zgf)"); Qt filters
    // by the last parentheses, so they hold the patterns, once.
    std::string shown = label;
    if (const size_t open = shown.rfind('('); !shown.empty() && shown.back() == ')' && open != std::string::npos) {
      shown.erase(open);
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    }
    out += (out.empty() ? "" : ";;") + shown + " (" + patterns + ")";
  }
  return out;
}

QImage WarningIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 64.0;
  QPainterPath triangle;
  triangle.moveTo(32 * s, 4 * s);
  triangle.lineTo(61 * s, 58 * s);
  triangle.lineTo(3 * s, 58 * s);
  triangle.closeSubpath();
  p.setPen(QPen(QColor(196, 98, 0), 2.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(255, 153, 0));
  p.drawPath(triangle);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(29 * s, 20 * s, 6 * s, 24 * s), 3 * s, 3 * s);
  p.drawEllipse(QRectF(28.5 * s, 47 * s, 7 * s, 7 * s));
  return image;
}

void RunStatusWindow(const std::string& title, const std::string& text, const std::string& details) {
  static const QFont regular("FreeSans", 10);
  static const QFont bold("FreeSans", 10, QFont::Bold);
  static const QFont small("FreeSans", 9);
  QPointer<QWidget> previous = QApplication::activeWindow();
  WindowPlatformHook(previous, 1);

  WindowLayout& layout = StatusLayout();
  QDialog* window = OpenScaledWindow(layout, 0, 0, 410, 260, title,
                                     kWindowCentred | kWindowFixedSize | kWindowStayOnTop | kWindowHidden, nullptr);
  if (window == nullptr) {
    WindowPlatformHook(previous, 0);
    return;
  }
  window->setObjectName("messageDialog");
  layout.window = window;

  QLabel* icon =
      CreateScaledImage(layout, window, 5, 5, 68, 68, WarningIcon(static_cast<int>(ScaleCoordinate(64, layout.scale))));
  icon->setObjectName("icon");
  QLabel* main = CreateScaledText(layout, window, 80, 5, 320, 105, text);
  main->setObjectName("mainText");
  main->setFont(regular);
  QPlainTextEdit* more = CreateScaledEditor(layout, window, 10, 135, 390, 85, details, kEditorReadOnly);
  more->setObjectName("details");
  more->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  more->setFont(small);
  QLabel* heading =
      CreateScaledText(layout, window, 10, 115, 390, 15, ErrorMessageText(ErrorText::AdditionalInformation));
  heading->setObjectName("detailsHeading");
  heading->setFont(bold);
  QPushButton* ok = CreateScaledButton(layout, window, 10, 225, 120, 25, ErrorMessageText(ErrorText::StatusOk));
  ok->setObjectName("ok");
  QPushButton* copy =
      CreateScaledButton(layout, window, 175, 225, 225, 25, ErrorMessageText(ErrorText::CopyToClipboard));
  copy->setObjectName("copy");

  QObject::connect(ok, &QPushButton::clicked, window, &QDialog::accept);
  // QDialog closes on Escape by itself (reject).
  QObject::connect(copy, &QPushButton::clicked, window, [text, details] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(Q(text + "\n\n" + details));
    CurrentDialogs().Message(ErrorMessageText(ErrorText::CopyToClipboard),
                             ErrorMessageText(ErrorText::CopiedToClipboard), DialogIcon::Info);
  });
  window->exec();
  delete window;
  if (!previous.isNull()) {
    WindowPlatformHook(previous, 0);
    previous->activateWindow();
  }
}

void WindowDialogs::Message(const std::string& title, const std::string& text, DialogIcon icon) {
  QMessageBox box(BoxIcon(icon), Q(title), Q(text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void WindowDialogs::Status(const std::string& title, const std::string& text, const std::string& details) {
  RunStatusWindow(title, text, details);
}

Answer WindowDialogs::Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
                          Answer defaultAnswer, DialogIcon icon) {
  QMessageBox box(BoxIcon(icon), Q(title), Q(text));
  box.setTextFormat(Qt::PlainText);
  for (Answer a : buttons) box.addButton(BoxButton(a));
  if (buttons.empty()) box.addButton(BoxButton(defaultAnswer));
  box.setDefaultButton(BoxButton(defaultAnswer));
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    default: break;
  }
  // Closed by the window's close button: the button that cancels.
  for (Answer a : buttons)
    if (a == Answer::Cancel || a == Answer::No) return a;
  return defaultAnswer;
}

std::string WindowDialogs::OpenFile(const std::string& title, const std::string& folder, const std::string& filter) {
  return QFileDialog::getOpenFileName(nullptr, Q(title), Q(folder), Q(QtNameFilters(filter))).toStdString();
}

std::vector<std::string> WindowDialogs::OpenFiles(const std::string& title, const std::string& folder,
                                                  const std::string& filter) {
  std::vector<std::string> out;
  for (const QString& f : QFileDialog::getOpenFileNames(nullptr, Q(title), Q(folder), Q(QtNameFilters(filter))))
    out.push_back(f.toStdString());
  return out;
}

std::string WindowDialogs::SaveFile(const std::string& title, const std::string& path, const std::string& filter) {
  return QFileDialog::getSaveFileName(nullptr, Q(title), Q(path), Q(QtNameFilters(filter))).toStdString();
}

std::string WindowDialogs::Folder(const std::string& title, const std::string& folder) {
  return QFileDialog::getExistingDirectory(nullptr, Q(title), Q(folder)).toStdString();
}

std::string WindowDialogs::Input(const std::string& title, const std::string& label, const std::string& value,
                                 bool secret, bool* ok) {
  QInputDialog dialog;
  dialog.setWindowTitle(Q(title));
  dialog.setLabelText(Q(label));
  dialog.setTextValue(Q(value));
  dialog.setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
  for (QLabel* l : dialog.findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  if (ok != nullptr) *ok = accepted;
  return accepted ? dialog.textValue().toStdString() : std::string();
}

bool WindowDialogs::Print(const std::string& title, PrintTarget& target) {
  auto* qt = dynamic_cast<QtPrintTarget*>(&target);
  if (qt == nullptr) return false;
  const QtTexts texts;
  QPrintDialog dialog(&qt->printer(), QApplication::activeWindow());
  dialog.setWindowTitle(Q(title));
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  return dialog.exec() == QDialog::Accepted;
}

void InstallWindowDialogs() {
  static WindowDialogs dialogs;
  SetDialogs(&dialogs);
}

}  // namespace zc
