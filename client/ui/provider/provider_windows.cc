#include "ui/provider/provider_windows.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/layout_math.h"
#include "services/get_config.h"
#include "ui/provider/provider_pictures.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

// Layout in units of 96 dots per inch.
constexpr int kWindowWidth = 460;
constexpr int kInitialHeight = 310;
constexpr int kMargin = 30;
constexpr int kBottomGap = 10;
constexpr int kFirstLabel = 90;
constexpr int kFieldWidth = kWindowWidth - 2 * kMargin;
constexpr int kFieldHeight = 25;
constexpr int kLabelHeight = 19;
constexpr int kRowGap = 8;
constexpr int kLargeWidth = 190, kLargeHeight = 45;
constexpr int kSmallWidth = (kWindowWidth - 3 * kMargin) / 2;
constexpr int kSmallHeight = kFieldHeight;

// A narrow face, so that captions keep a readable size in the small buttons.
constexpr const char* kButtonFont = "FreeSans";

// Colours 0x00BBGGRR.
constexpr uint32_t kLabelColour = 0x222222;
constexpr uint32_t kLabelShadow = 0xFFFFFF;
constexpr uint32_t kButtonBlue = 0xCD7418;      // (24, 116, 205)
constexpr uint32_t kButtonBlueDark = 0xAA5A10;  // (16, 90, 170)
constexpr uint32_t kButtonBorder = 0x8C460A;    // (10, 70, 140)
constexpr uint32_t kButtonHover = 0xF0A050;     // (80, 160, 240)

// The selection of the combo box and the address typed for "Custom
// Provider" are kept for the run, across windows.
struct Selection {
  int last = 0;
  std::string customUrl;
};
Selection& RunSelection() {
  static Selection s;
  return s;
}

float Scale() { return GetScreenScale(); }
int S(int units) { return static_cast<int>(ScaleCoordinate(units, Scale())); }

// Close requests become events the dialog decides on.
class WindowEventFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    ProviderWindowGadgets& w = ProviderWindow();
    if (object == w.window && event->type() == QEvent::Close) {
      w.events.close = true;
      event->ignore();
      return true;
    }
    return false;
  }
};

// One row of the window's layout: a label over a field, or a row of buttons.
struct ButtonRow {
  int y = 0, height = 0;
  uint32_t under = 0;  // the picture's colour beneath it (0x00BBGGRR)
};

uint32_t Bgr(QRgb rgb) {
  return static_cast<uint32_t>(qBlue(rgb)) << 16 | static_cast<uint32_t>(qGreen(rgb)) << 8 |
         static_cast<uint32_t>(qRed(rgb));
}

// The background with the labels painted on; reads the colour beneath each
// button row first.
QImage PaintBackground(const std::vector<std::pair<int, std::string>>& labels, std::vector<ButtonRow>* rows,
                       int heightUnits) {
  QImage picture = ProviderBackgroundPicture();
  FitImage(picture, S(kWindowWidth), S(600), 0);
  picture = picture.convertToFormat(QImage::Format_RGB32);
  for (ButtonRow& r : *rows) {
    const int y = std::min(S(r.y + r.height / 2), picture.height() - 1);
    r.under = Bgr(picture.pixel(std::min(S(kMargin), picture.width() - 1), y));
  }
  QPainter p(&picture);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(13 * Scale()))));
  font.setBold(true);
  p.setFont(font);
  for (const auto& [y, text] : labels)
    DrawWrappedText(p, S(kMargin), S(y), Q(text), S(kFieldWidth), kLabelColour, kLabelShadow);
  p.end();
  return picture.copy(0, 0, S(kWindowWidth), std::min(S(heightUnits), picture.height()));
}

// The largest point size up to `largest` at which the caption and its icon
// fit the button, so that longer translations are not clipped.
int FittingFontSize(const std::string& caption, int width, int iconWidth, int largest) {
  const int room = S(width) - S(iconWidth) - S(iconWidth) / 10 - S(8);
  int size = largest;
  for (; size > 6; --size) {
    QFont font(kButtonFont, size);
    font.setBold(true);
    if (QFontMetrics(font).horizontalAdvance(Q(caption)) <= room) break;
  }
  return size;
}

void ButtonStyle(const ButtonRow& row, int width, int height, int fontSize) {
  SetCanvasTextStyle(kButtonFont, fontSize, kFontBold, 0xFFFFFF, -170, 1);
  DrawCanvasBackground(width, height, row.under, kButtonBlue, kButtonBlueDark, kButtonBorder, kButtonHover,
                       height > kSmallHeight ? 8.0f : 5.0f, 1, 1);
}

QDialog* NewWindow(int heightUnits) {
  WindowLayout& layout = SharedWindowLayout();
  QDialog* window =
      OpenScaledWindow(layout, 0, 0, kWindowWidth, kInitialHeight, getConfigText(ConfigText::ConfigurationTitle),
                       kWindowCentred | kWindowHidden, nullptr);
  window->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  window->setFixedSize(S(kWindowWidth), S(heightUnits));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    PlaceWindowInsideScreen(window, area.center() - QPoint(window->width() / 2, window->height() / 2), window->size());
  }
  return window;
}

QLineEdit* Field(QDialog* window, int y, bool password) {
  QLineEdit* field = CreateScaledString(SharedWindowLayout(), window, kMargin, y, kFieldWidth, kFieldHeight, "",
                                        password ? kStringPassword : 0);
  return field;
}

// The buttons shared by both windows, in the rows given.
void AddButtons(QDialog* window, const std::vector<ButtonRow>& rows, ProviderWindowGadgets& w) {
  const QImage proxyIcon = ProxySettingsIcon(), loginIcon = LoginIcon();
  ButtonStyle(rows[0], kSmallWidth, kSmallHeight,
              FittingFontSize(getConfigText(ConfigText::ProxySettings), kSmallWidth, proxyIcon.width(), 9));
  w.proxyButton =
      CreateCanvasButtonIconLeft(window, getConfigText(ConfigText::ProxySettings), kMargin, rows[0].y, proxyIcon);
  ButtonStyle(rows[1], kLargeWidth, kLargeHeight,
              FittingFontSize(getConfigText(ConfigText::Login), kLargeWidth, loginIcon.width(), 12));
  w.loginButton = CreateCanvasButtonIconLeft(window, getConfigText(ConfigText::Login), (kWindowWidth - kLargeWidth) / 2,
                                             rows[1].y, loginIcon);
  ButtonStyle(rows[2], kSmallWidth, kSmallHeight,
              std::min(FittingFontSize(getConfigText(ConfigText::ForgotPassword), kSmallWidth, 0, 9),
                       FittingFontSize(getConfigText(ConfigText::SignUp), kSmallWidth, 0, 9)));
  w.forgotButton = CreateCanvasButtonIconLeft(window, getConfigText(ConfigText::ForgotPassword), kMargin, rows[2].y);
  w.signUpButton =
      CreateCanvasButtonIconLeft(window, getConfigText(ConfigText::SignUp), 2 * kMargin + kSmallWidth, rows[2].y);
  auto note = [](bool ProviderWindowEvents::*flag) { return [flag] { (ProviderWindow().events.*flag) = true; }; };
  for (auto [gadget, flag] : {std::pair{w.proxyButton.data(), &ProviderWindowEvents::proxySettings},
                              std::pair{w.loginButton.data(), &ProviderWindowEvents::login},
                              std::pair{w.forgotButton.data(), &ProviderWindowEvents::forgotPassword},
                              std::pair{w.signUpButton.data(), &ProviderWindowEvents::signUp}}) {
    if (gadget != nullptr) QObject::connect(gadget, &CanvasButtonGadget::clicked, window, note(flag));
  }
}

void AddShortcuts(QDialog* window, bool switchKeys) {
  auto note = [](bool ProviderWindowEvents::*flag) { return [flag] { (ProviderWindow().events.*flag) = true; }; };
  for (int key : {Qt::Key_Return, Qt::Key_Enter})
    QObject::connect(new QShortcut(QKeySequence(key), window), &QShortcut::activated, window,
                     note(&ProviderWindowEvents::login));
  QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), window), &QShortcut::activated, window,
                   note(&ProviderWindowEvents::close));
  if (!switchKeys) return;
  for (int key : {Qt::CTRL | Qt::Key_M, Qt::CTRL | Qt::Key_O})
    QObject::connect(new QShortcut(QKeySequence(key), window), &QShortcut::activated, window,
                     note(&ProviderWindowEvents::switchWindow));
}

// Button rows from y: the proxy button, the login button 3 gaps lower, the
// small buttons 3 gaps lower again.
std::vector<ButtonRow> ButtonRows(int y) {
  std::vector<ButtonRow> rows(3);
  rows[0] = {y, kSmallHeight};
  rows[1] = {rows[0].y + kSmallHeight + 3 * kRowGap, kLargeHeight};
  rows[2] = {rows[1].y + kLargeHeight + 3 * kRowGap, kSmallHeight};
  return rows;
}

void Finish(QDialog* window, QWidget* focus) {
  window->installEventFilter(new WindowEventFilter(window));
  window->show();
  window->raise();
  window->activateWindow();
  if (focus != nullptr) focus->setFocus();
}

}  // namespace

ProviderWindowGadgets& ProviderWindow() {
  static ProviderWindowGadgets w;
  return w;
}

ProviderWindowEvents TakeProviderWindowEvents() {
  ProviderWindowEvents e = ProviderWindow().events;
  ProviderWindow().events = ProviderWindowEvents();
  return e;
}

void getConfig_CloseWindow() {
  ProviderWindowGadgets& w = ProviderWindow();
  if (!w.window.isNull()) {
    QDialog* window = w.window;
    RemoveCanvasButtons(window);
    window->hide();
    delete window;
  }
  w = ProviderWindowGadgets();
}

bool getConfig_OpenLoginWindow() {
  getConfig_CloseWindow();
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  int y = kFirstLabel;
  std::vector<std::pair<int, std::string>> labels;
  labels.push_back({y, getConfigText(ConfigText::RegisteredAddress)});
  const int emailY = y + kLabelHeight;
  y = emailY + kFieldHeight + kRowGap;
  labels.push_back({y, getConfigText(ConfigText::Password)});
  const int passwordY = y + kLabelHeight;
  y = passwordY + kFieldHeight + kRowGap;
  std::vector<ButtonRow> rows = ButtonRows(y);
  const int height = rows[2].y + kSmallHeight + kBottomGap;

  QDialog* window = NewWindow(height);
  ProviderWindowGadgets& w = ProviderWindow();
  w.kind = ProviderWindowGadgets::Kind::kLogin;
  w.window = window;
  window->setObjectName("providerLoginWindow");
  const QImage picture = PaintBackground(labels, &rows, height);
  w.background = CreateScaledImage(SharedWindowLayout(), window, 0, 0, kWindowWidth, height, picture);
  w.background->setGeometry(0, 0, picture.width(), picture.height());
  w.userField = Field(window, emailY, false);
  w.userField->setObjectName("email");
  w.passwordField = Field(window, passwordY, true);
  w.passwordField->setObjectName("password");
  AddButtons(window, rows, w);
  AddShortcuts(window, true);
  Finish(window, w.userField);
  return true;
}

bool getConfig_OpenProviderWindow(ZfSession session, const std::string& presetProviderUrl) {
  getConfig_CloseWindow();
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  int y = kFirstLabel;
  std::vector<std::pair<int, std::string>> labels;
  std::vector<int> fieldY;
  for (ConfigText text :
       {ConfigText::ChooseProvider, ConfigText::ProviderUrl, ConfigText::Username, ConfigText::Password}) {
    labels.push_back({y, getConfigText(text)});
    fieldY.push_back(y + kLabelHeight);
    y += kLabelHeight + kFieldHeight + kRowGap;
  }
  std::vector<ButtonRow> rows = ButtonRows(y);
  const int height = rows[2].y + kSmallHeight + kBottomGap;

  QDialog* window = NewWindow(height);
  ProviderWindowGadgets& w = ProviderWindow();
  w.kind = ProviderWindowGadgets::Kind::kProvider;
  w.window = window;
  window->setObjectName("providerWindow");
  const QImage picture = PaintBackground(labels, &rows, height);
  w.background = CreateScaledImage(SharedWindowLayout(), window, 0, 0, kWindowWidth, height, picture);
  w.background->setGeometry(0, 0, picture.width(), picture.height());
  w.providerCombo = CreateScaledComboBox(SharedWindowLayout(), window, kMargin, fieldY[0], kFieldWidth, kFieldHeight);
  w.providerCombo->setObjectName("providers");
  w.providerUrlField = Field(window, fieldY[1], false);
  w.providerUrlField->setObjectName("providerUrl");
  w.providerUrlField->setText(Q(presetProviderUrl));
  w.userField = Field(window, fieldY[2], false);
  w.userField->setObjectName("user");
  w.passwordField = Field(window, fieldY[3], true);
  w.passwordField->setObjectName("password");
  // A preset address is what "Custom Provider" shows.
  if (!presetProviderUrl.empty() && RunSelection().last == 0) RunSelection().customUrl = presetProviderUrl;
  getConfig_loadProviders(session, "");
  QObject::connect(w.providerCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), window,
                   [] { ProviderWindow().events.providerChanged = true; });
  AddButtons(window, rows, w);
  AddShortcuts(window, false);
  Finish(window, presetProviderUrl.empty() ? static_cast<QWidget*>(w.providerCombo) : w.userField);
  return true;
}

void getConfig_loadProviders(ZfSession session, const std::string& text) {
  LoadProviderListOnce(session, text);
  ProviderWindowGadgets& w = ProviderWindow();
  if (w.providerCombo.isNull()) return;
  const ProviderList& list = LoadedProviderList();
  const QSignalBlocker quiet(w.providerCombo);
  w.providerCombo->clear();
  w.providerCombo->addItem(Q(getConfigText(ConfigText::CustomProvider)));
  for (const std::string& name : list.names) w.providerCombo->addItem(Q(name));
  Selection& s = RunSelection();
  if (s.last < 0 || s.last >= w.providerCombo->count()) s.last = 0;
  w.providerCombo->setCurrentIndex(s.last);
  if (s.last == 0) {
    if (!w.providerUrlField.isNull() && !s.customUrl.empty()) w.providerUrlField->setText(Q(s.customUrl));
    return;
  }
  const auto url = list.urls.find(w.providerCombo->itemText(s.last).toStdString());
  if (!w.providerUrlField.isNull() && url != list.urls.end()) {
    w.providerUrlField->setText(Q(url->second));
    w.providerUrlField->setEnabled(false);
  }
}

void getConfig_OnProviderChange() {
  ProviderWindowGadgets& w = ProviderWindow();
  if (w.providerCombo.isNull() || w.providerUrlField.isNull()) return;
  Selection& s = RunSelection();
  const int index = w.providerCombo->currentIndex();
  if (index == s.last) return;
  if (s.last == 0) s.customUrl = w.providerUrlField->text().toStdString();
  if (index > 0) {
    const ProviderList& list = LoadedProviderList();
    const auto url = list.urls.find(w.providerCombo->itemText(index).toStdString());
    w.providerUrlField->setText(url != list.urls.end() ? Q(url->second) : QString());
    w.providerUrlField->setEnabled(false);
  } else {
    w.providerUrlField->setText(Q(s.customUrl));
    w.providerUrlField->setEnabled(true);
  }
  s.last = index;
}

void ResetProviderSelection() { RunSelection() = Selection(); }

}  // namespace zc
