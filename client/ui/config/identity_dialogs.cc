#include "ui/config/identity_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <cmath>

#include "common/errors.h"
#include "common/log.h"
#include "services/desktop.h"
#include "services/dialog_texts.h"
#include "services/endpoints.h"
#include "services/sdk_gui_texts.h"
#include "ui/dialog_definitions.h"
#include "ui/provider/provider_pictures.h"
#include "ui/qt_text.h"
#include "ui/reader/reader_pictures.h"
#include "ui/window_layout.h"
#include "ui/xml_dialog.h"

namespace zc {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kHeaderBlue = 0xCD7418;
constexpr uint32_t kDarkGrey = 0x222222;

// Runs one dialog until it ends: a button, Escape (or Return where it
// counts), closing the dialog, or closing any other window of the client.
class DialogRun : public QObject {
 public:
  enum class Ending { kNone, kKeep, kEscape };

  DialogRun(QDialog* dialog, bool returnEnds) : dialog_(dialog), returnEnds_(returnEnds) {
    qApp->installEventFilter(this);
  }
  ~DialogRun() override { qApp->removeEventFilter(this); }

  Ending Run(QWidget* focus = nullptr) {
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    if (focus != nullptr) focus->setFocus();
    if (ending_ == Ending::kNone) loop_.exec();
    return ending_;
  }
  void End(Ending ending) {
    if (ending_ != Ending::kNone) return;
    ending_ = ending;
    loop_.quit();
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Close && object->isWidgetType()) {
      auto* w = static_cast<QWidget*>(object);
      // Menus and tips close as windows too; they are part of a window.
      if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) End(Ending::kKeep);
      return false;
    }
    if (object == dialog_ && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Escape) {
        End(Ending::kEscape);
        return true;
      }
      if (returnEnds_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        End(Ending::kKeep);
        return true;
      }
    }
    return false;
  }

 private:
  // A QWidget pointer: the filter still sees events while the dialog is destroyed.
  QPointer<QWidget> dialog_;
  bool returnEnds_;
  QEventLoop loop_;
  Ending ending_ = Ending::kNone;
};

// The definition with its texts and the run-time values put in.
std::string ExpandedDefinition(const std::vector<std::string>& values) {
  return ExpandValueTags(ExpandCatalogTags(SdkGuiTable(), SdkGuiDialogDefinition(), "~"), values, "^");
}

// The window the dialog opens over: the active one, no longer kept on top.
QWidget* TakeParent() {
  QWidget* parent = QApplication::activeWindow();
  if (parent == nullptr) return nullptr;
  WindowPlatformHook(parent, 1);
  if (parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    parent->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    parent->show();
  }
  return parent;
}

void GiveBackParent(const QPointer<QWidget>& parent) {
  if (parent.isNull()) return;
  WindowPlatformHook(parent, 0);
  parent->activateWindow();
}

QImage ShownPicture(const QImage& picture) {
  const float scale = GetScreenScale();
  const QImage flat = CatchScaledImage(picture, kWhite);
  const int w = static_cast<int>(std::lround(flat.width() * scale));
  const int h = static_cast<int>(std::lround(flat.height() * scale));
  return w == flat.width() && h == flat.height() ? flat
                                                 : flat.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void Prepare(QDialog* window) {
  SetWindowBackground(window, kWhite);
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

}  // namespace

QImage CatchScaledImage(const QImage& picture, uint32_t background) {
  QImage out(picture.size(), QImage::Format_RGB32);
  out.fill(ColourFromBgr(background));
  QPainter p(&out);
  p.drawImage(0, 0, picture);
  return out;
}

void SetGadgetColors(XmlDialog& dialog, const std::string& name, uint32_t text, uint32_t background) {
  QWidget* w = dialog.Gadget(name);
  if (w == nullptr) return;
  QPalette p = w->palette();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) p.setColor(role, ColourFromBgr(text));
  for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) p.setColor(role, ColourFromBgr(background));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

int64_t DisplayIdentityJson(const std::string& identityJson, QWidget* parent) {
  // The identity's contents stay out of the log: only how long the text was.
  ZF_LOG(zf::kVerb, "extract identiy from [" + std::to_string(identityJson.size()) + " characters]");
  IdentityInfo identity;
  if (!IdentityFromJson(identityJson, &identity)) return zf::kErrMissingParameter;
  DisplayIdentityDialog(identity, parent);
  identity = IdentityInfo();
  return 0;
}

void DisplayIdentityDialog(const IdentityInfo& identity, QWidget*) {
  const QPointer<QWidget> parent = TakeParent();
  std::unique_ptr<XmlDialog> d =
      BuildXmlDialog(ExpandedDefinition(IdentityDialogValues(identity, sdkGuiText(SdkGuiText::Bits))), "identity",
                     "sdkGUI", __func__, parent);
  auto* picture = d ? d->GadgetAs<QLabel>("imgType") : nullptr;
  auto* key = d ? d->GadgetAs<QPlainTextEdit>("strKey") : nullptr;
  auto* info = d ? d->GadgetAs<QPushButton>("btnInfo") : nullptr;
  auto* close = d ? d->GadgetAs<QPushButton>("btnClose") : nullptr;
  if (picture == nullptr || key == nullptr || info == nullptr || close == nullptr) {
    if (d != nullptr) ZF_LOG(zf::kCrit, "Can not open XML sdkGUI dialog: a gadget of the definition is missing");
    GiveBackParent(parent);
    return;
  }
  QDialog* window = d->window();
  key->setFont(QFont("Monospace", 9));
  key->setPlainText(Q(WrapText(identity.PublicKey, 12)));

  Prepare(window);
  for (const char* header : {"txtHeader1", "txtHeader2", "txtHeader3"})
    SetGadgetColors(*d, header, kWhite, kHeaderBlue);
  for (const auto& [name, gadget] : d->gadgets()) {
    if (gadget.isNull() || name == "imgType" || name.rfind("txtHeader", 0) == 0) continue;
    if (qobject_cast<QLabel*>(gadget.data()) != nullptr || gadget == key) SetGadgetColors(*d, name, kDarkGrey, kWhite);
  }

  ReaderPicture kind = ReaderPicture::kNotAuthenticated;
  switch (IdentityPictureFor(identity)) {
    case IdentityPicture::kPerson: kind = ReaderPicture::kPerson; break;
    case IdentityPicture::kOrganisation: kind = ReaderPicture::kOrganisation; break;
    case IdentityPicture::kNotAuthenticated: break;
  }
  picture->setPixmap(QPixmap::fromImage(ShownPicture(ReaderPictureImage(kind))));
  window->setWindowTitle(Q(sdkGuiText(SdkGuiText::IdentityTitle)));
  window->adjustSize();

  DialogRun run(window, false);
  QObject::connect(info, &QPushButton::clicked, window, [] { OpenURLInBrowser(AuthenticationPageUrl()); });
  QObject::connect(close, &QPushButton::clicked, window, [&run] { run.End(DialogRun::Ending::kKeep); });
  run.Run();
  d.reset();
  GiveBackParent(parent);
}

std::string DisplayPasswordDialog(const std::string& title, const std::string& prompt, QWidget*) {
  const QPointer<QWidget> parent = TakeParent();
  std::unique_ptr<XmlDialog> d = BuildXmlDialog(ExpandedDefinition({prompt}), "password", "sdkGUI", __func__, parent);
  auto* picture = d ? d->GadgetAs<QLabel>("imgPass") : nullptr;
  auto* entry = d ? d->GadgetAs<QLineEdit>("strEnter") : nullptr;
  auto* ok = d ? d->GadgetAs<QPushButton>("btnOk") : nullptr;
  if (picture == nullptr || entry == nullptr || ok == nullptr) {
    if (d != nullptr) ZF_LOG(zf::kCrit, "Can not open XML sdkGUI dialog: a gadget of the definition is missing");
    GiveBackParent(parent);
    return std::string();
  }
  QDialog* window = d->window();
  Prepare(window);
  SetGadgetColors(*d, "txtEnter", kDarkGrey, kWhite);
  picture->setPixmap(QPixmap::fromImage(ShownPicture(ResetPasswordPicture(1.0f))));
  window->setWindowTitle(Q(title));
  window->adjustSize();
  window->setMaximumHeight(window->sizeHint().height());

  DialogRun run(window, true);
  QObject::connect(ok, &QPushButton::clicked, window, [&run] { run.End(DialogRun::Ending::kKeep); });
  if (run.Run(entry) == DialogRun::Ending::kEscape) entry->clear();
  const std::string typed = entry->text().toStdString();
  d.reset();
  GiveBackParent(parent);
  return CleanPasswordEntry(typed);
}

}  // namespace zc
