#include "ui/compose/compose_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <ctime>

#include "app/compose/address_completion.h"
#include "app/compose_portal.h"
#include "app/layout_math.h"
#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "services/address_db.h"
#include "services/auto_update.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/settings.h"
#include "ui/canvas.h"
#include "ui/compose/compose_pictures.h"
#include "ui/compose/compose_send.h"
#include "ui/compose/contacts_dialog.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {
namespace {

constexpr int kDesignWidth = 750;
constexpr int kDesignHeight = 500;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kButtonBlue = 0xCD7418;  // (24, 116, 205)
constexpr uint32_t kLinkColour = 0xC80000;  // (0, 0, 200)
constexpr int kIconSize = 22;

// Gadget numbers of the completion state: never reused in a process.
std::string NextFieldKey() {
  static int64_t next = 0;
  return std::to_string(++next);
}

int Scaled(int value) { return static_cast<int>(ScaleCoordinate(value, GetScreenScale())); }

// Half of a size change, rounded like every scaled coordinate.
int Half(int value) { return static_cast<int>(ScaleCoordinate(value, 0.5f)); }

void Shift(QWidget* gadget, int dx, int dy) {
  if (gadget != nullptr) gadget->move(gadget->x() + dx, gadget->y() + dy);
}

void Grow(QWidget* gadget, int dw, int dh) {
  if (gadget != nullptr) gadget->resize(gadget->width() + dw, gadget->height() + dh);
}

// The provider's logo fitted to the toolbar's height over white; null when
// there is none or it cannot be read.
QImage LoadLogo() {
  const std::string path = zf::GetAppDataDir() + "Logo.png";
  if (zf::FileSize(path).value_or(0) < 1) {
    ZF_LOG(zf::kVerb, "can not find logo-file " + path + "! Don't use logo...");
    return QImage();
  }
  QImage logo(Q(path));
  // A damaged logo costs the window its logo, not the whole program.
  if (logo.isNull() || !FitImage(logo, 0, static_cast<int>(std::lround(48 * GetScreenScale())), 0)) {
    ZF_LOG(zf::kCrit, "can not load logo-file " + path + "! File format error? Don't use logo...");
    return QImage();
  }
  QImage onWhite(logo.size(), QImage::Format_ARGB32);
  onWhite.fill(Qt::white);
  QPainter p(&onWhite);
  p.drawImage(0, 0, logo);
  return onWhite;
}

}  // namespace

QPlainTextEdit* CreateBodyEditor(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                 const std::string& text, const std::string& signature) {
  QPlainTextEdit* editor = CreateScaledEditor(layout, parent, x, y, width, height, "");
  SetEditorWordWrap(editor, 1);
  SetComposeText(editor, text, signature);
  return editor;
}

void SetComposeText(QPlainTextEdit* editor, const std::string& body, const std::string& signature) {
  if (editor != nullptr) editor->setPlainText(Q(ComposeEditorText(body, signature)));
}

std::string GetBodyGadgetText(QPlainTextEdit* editor) {
  return editor != nullptr ? editor->toPlainText().toStdString() : std::string();
}

ComposeWindow::ComposeWindow(ClientContext& ctx, const ComposePrefill& prefill)
    : ctx_(ctx), recipientKey_(NextFieldKey()), copyKey_(NextFieldKey()) {
  Open(prefill);
}

ComposeWindow::~ComposeWindow() { DeleteWindow(); }

void ComposeWindow::DeleteWindow() {
  if (window_.isNull()) return;
  // The gadgets' events while the window is taken apart are not ours.
  destroying_ = true;
  RemoveCanvasButtons(window_);
  delete window_.data();
}

bool ComposeWindow::IsOpen() const { return !window_.isNull(); }

QDialog* ComposeWindow::window() const { return window_.data(); }

CanvasButtonGadget* ComposeWindow::button(ComposeButton which) const { return buttons_[static_cast<int>(which)]; }

CanvasButtonGadget* ComposeWindow::contactsButton(bool copyField) const { return contacts_[copyField ? 1 : 0]; }

void ComposeWindow::Open(const ComposePrefill& prefill) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  ClientSettings& s = ctx_.settings;
  WindowLayout& layout = SharedWindowLayout();
  window_ = OpenScaledWindow(layout, static_cast<int>(s.composeLeft), static_cast<int>(s.composeTop), kDesignWidth,
                             kDesignHeight, "", kWindowHidden, nullptr);
  if (window_.isNull()) return;
  window_->setObjectName("composeWindow");
  window_->setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  SetWindowBackground(window_, kWhite);
  layout.window = window_;
  // The resize rule starts from the design size.
  lastWidth_ = window_->width();
  lastHeight_ = window_->height();

  const QImage logo = LoadLogo();
  if (!logo.isNull()) {
    // Placed by the screen factor like the toolbar it sits beside.
    logo_ = new QLabel(window_);
    logo_->setObjectName("logo");
    logo_->setPixmap(QPixmap::fromImage(logo));
    logo_->setGeometry(Scaled(740) - logo.width(), Scaled(6), logo.width(), logo.height());
  }
  CreateToolbar();
  CreateGadgets();

  window_->installEventFilter(this);
  // A dialog can also end without a close event (reject).
  connect(window_.data(), &QDialog::finished, this, [this] {
    if (loop_ != nullptr) loop_->quit();
  });
  window_->show();
  window_->setMinimumSize(Scaled(kDesignWidth), Scaled(kDesignHeight));
  PlaceWindowInsideScreen(window_, QPoint(static_cast<int>(s.composeLeft), static_cast<int>(s.composeTop)),
                          QSize(static_cast<int>(s.composeWidth), static_cast<int>(s.composeHeight)));

  if (ctx_.customisation.DisableSMTP != 0) DisableCanvasButton(buttons_[0], 1);
  if (!prefill.body.empty()) ApplyPrefill(prefill);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  window_->setWindowTitle(
      Q(ComposeTitle(ctx_.customisation.ClientHeader, ClientVersion(), local.tm_year + 1900, s.zovafyProviderName)));
  window_->raise();
  window_->activateWindow();
  ApplyResizeRule();
  recipient_->setFocus();
}

void ComposeWindow::CreateToolbar() {
  const ClientSettings& s = ctx_.settings;
  const std::string font = s.fontName.empty() ? "FreeSans" : s.fontName;
  const int size = static_cast<int>(std::lround(s.fontSize > 0 ? s.fontSize : 10));
  SetCanvasTextStyle(font, size, 0, kWhite, -150, 1);
  // "Close" is measured as well; so is "Online", whose button exists.
  const int width =
      std::max(82, MeasureCaptionWidth(Lang(Text::Send) + "|" + Lang(Text::CreateZgf) + "|" + Lang(Text::Add) + "|" +
                                       Lang(Text::Invite) + "|" + Lang(Text::Settings) + "|" + Lang(Text::ReaderClose) +
                                       "|" + Lang(Text::Online)) +
                       4);
  DrawCanvasBackground(width, 55, kWhite, kButtonBlue, kButtonBlue, kButtonBlue, kButtonBlue, 4.0f, 0, 1);
  struct Item {
    Text caption, tooltip;
    ComposeIcon icon;
    const char* name;
  };
  static const Item kItems[6] = {{Text::Send, Text::SendNowAsMail, ComposeIcon::Send, "send"},
                                 {Text::CreateZgf, Text::CreateAndSaveFile, ComposeIcon::Create, "create"},
                                 {Text::Add, Text::AddFiles, ComposeIcon::Add, "add"},
                                 {Text::Invite, Text::InviteUser, ComposeIcon::Invite, "invite"},
                                 {Text::Online, Text::OpenWebPortal, ComposeIcon::Online, "online"},
                                 {Text::Settings, Text::EditSettings, ComposeIcon::Settings, "settings"}};
  for (int i = 0; i < 6; ++i) {
    const QImage icon = ComposeIconImage(kItems[i].icon, kIconSize);
    CanvasButtonGadget* b = CreateCanvasButton(window_, Lang(kItems[i].caption), 7 + i * width, 5, icon);
    if (b == nullptr) continue;
    b->setObjectName(kItems[i].name);
    b->setToolTip(Q(Lang(kItems[i].tooltip)));
    const auto which = static_cast<ComposeButton>(i);
    connect(b, &CanvasButtonGadget::clicked, this, [this, which] { Clicked(which); });
    buttons_[i] = b;
  }
}

void ComposeWindow::CreateGadgets() {
  WindowLayout& layout = SharedWindowLayout();
  const ClientSettings& s = ctx_.settings;
  QWidget* w = window_;
  CreateScaledText(layout, w, 7, 80, 120, 25, Lang(Text::Recipient), kTextRight);
  CreateScaledText(layout, w, 7, 110, 120, 25, Lang(Text::Cc), kTextRight);
  CreateScaledText(layout, w, 7, 140, 120, 25, Lang(Text::ComposeSubject), kTextRight);
  reminderLabel_ = CreateScaledText(layout, w, 497, 80, 110, 25, Lang(Text::Reminder), kTextRight);
  separator_ = CreateScaledImage(layout, w, 120, 170, 500, 20, SeparatorPicture(Scaled(500), Scaled(20)));
  separator_->setObjectName("separator");

  recipient_ = CreateScaledString(layout, w, 137, 80, 330, 25, "");
  recipient_->setObjectName("recipient");
  reminder_ = CreateScaledComboBox(layout, w, 617, 80, 120, 27);
  reminder_->setObjectName("reminder");
  for (int64_t i = 0; i < kReminderEntries; ++i) reminder_->addItem(Q(Lang(ReminderText(i))));
  reminder_->setCurrentIndex(kDefaultReminderIndex);
  reminder_->setToolTip(Q(Lang(Text::ReminderNote)));
  copy_ = CreateScaledString(layout, w, 137, 110, 330, 25, "");
  copy_->setObjectName("copy");
  subject_ = CreateScaledString(layout, w, 137, 140, 600, 25, "");
  subject_->setObjectName("subject");

  DrawCanvasBackground(30, 30, kWhite, kButtonBlue, kButtonBlue, kButtonBlue, kButtonBlue, 4.0f, 0, 1);
  const QImage person = ComposeIconImage(ComposeIcon::Contacts, 20);
  for (int i = 0; i < 2; ++i) {
    CanvasButtonGadget* b = CreateCanvasButton(w, "", 467, 77 + 30 * i, person);
    if (b == nullptr) continue;
    b->setObjectName(i == 0 ? "recipientContacts" : "copyContacts");
    b->setToolTip(Q(Lang(Text::ManageContacts)));
    connect(b, &CanvasButtonGadget::clicked, this, [this, i] { TakeContacts(i == 1); });
    contacts_[i] = b;
  }

  CreateScaledText(layout, w, 7, 190, 120, 25, Lang(Text::ComposeAttachments), kTextRight);
  CreateScaledText(layout, w, 7, 295, 120, 25, Lang(Text::ComposeMessage), kTextRight);
  list_ = CreateScaledListIcon(layout, w, 137, 190, 600, 95, Lang(Text::FileName), 420);
  list_->setObjectName("attachments");
  list_->setHeaderLabels({Q(Lang(Text::FileName)), Q(Lang(Text::FileSize)), "ID"});
  list_->setColumnHidden(2, true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setFocusPolicy(Qt::ClickFocus);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setDragDropMode(QAbstractItemView::NoDragDrop);
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  list_->viewport()->installEventFilter(this);
  removeMenu_ = new QMenu(list_);
  removeMenu_->setObjectName("attachmentMenu");
  connect(removeMenu_->addAction(Q(Lang(Text::RemoveFile))), &QAction::triggered, this,
          [this] { RemoveSelectedAttachment(); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (busy_ || list_->selectedItems().isEmpty()) return;
    removeMenu_->exec(list_->viewport()->mapToGlobal(at));
  });

  editor_ = CreateBodyEditor(layout, w, 137, 295, 600, 170, "", s.signature);
  editor_->setObjectName("editor");
  link_ = CreateScaledHyperLink(layout, w, 337, 475, 480, 28,
                                LangVars(Text::GoToProvider, "PROVIDER", s.zovafyProviderName), kLinkColour);
  link_->setObjectName("providerLink");
  link_->installEventFilter(this);

  connect(recipient_, &QLineEdit::textEdited, this,
          [this](const QString& text) { Complete(recipient_, recipientKey_, text); });
  connect(copy_, &QLineEdit::textEdited, this, [this](const QString& text) { Complete(copy_, copyKey_, text); });

  QWidget* chain[] = {recipient_, reminder_, copy_, subject_, editor_};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
  for (QWidget* gadget : chain) gadget->installEventFilter(this);
  list_->installEventFilter(this);
}

void ComposeWindow::ApplyPrefill(const ComposePrefill& prefill) {
  SetComposeText(editor_, prefill.body, ctx_.settings.signature);
  recipient_->setText(Q(prefill.recipients));
  subject_->setText(Q(prefill.subject));
  const int64_t index = ReminderIndexForDays(prefill.days);
  if (index >= 0) reminder_->setCurrentIndex(static_cast<int>(index));
  AddPrefillAttachments(attachments_, prefill.attachments);
  RefreshAttachmentList();
}

ComposeFields ComposeWindow::Fields() const {
  ComposeFields f;
  if (window_.isNull()) return f;
  f.recipients = recipient_->text().toStdString();
  f.copyRecipients = copy_->text().toStdString();
  f.subject = subject_->text().toStdString();
  f.body = GetBodyGadgetText(editor_);
  f.reminderIndex = reminder_->currentIndex();
  f.days = ReminderDays(f.reminderIndex);
  f.attachments = AttachmentPaths(attachments_);
  return f;
}

void ComposeWindow::RefreshAttachmentList() {
  if (list_ == nullptr) return;
  list_->clear();
  for (const AttachmentRow& row : attachments_)
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(row.name), Q(row.size), Q(row.path)}));
}

void ComposeWindow::Reset() {
  if (window_.isNull()) return;
  recipient_->clear();
  copy_->clear();
  subject_->clear();
  SetComposeText(editor_, "", ctx_.settings.signature);
  reminder_->setCurrentIndex(kDefaultReminderIndex);
  attachments_.clear();
  RefreshAttachmentList();
  recipient_->setFocus();
}

void ComposeWindow::AddFiles() {
  AddFilesRequester(attachments_);
  RefreshAttachmentList();
}

void ComposeWindow::RemoveSelectedAttachment() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->indexOfTopLevelItem(selected.first());
  if (row < 0 || row >= static_cast<int>(attachments_.size())) return;
  attachments_.erase(attachments_.begin() + row);
  RefreshAttachmentList();
}

void ComposeWindow::AddDropped(const std::string& paths) {
  AddDroppedFiles(attachments_, paths);
  RefreshAttachmentList();
}

void ComposeWindow::TakeContacts(bool copyField) {
  if (busy_) return;
  QLineEdit* field = copyField ? copy_ : recipient_;
  const QPoint at = contacts_[copyField ? 1 : 0]->mapToGlobal(QPoint(0, 0));
  busy_ = true;
  const std::string chosen = ShowContacts(at.x(), at.y());
  busy_ = false;
  if (window_.isNull()) return;
  field->setText(Q(AppendAddresses(field->text().toStdString(), chosen)));
  // The dialog left its search result in the list: completion needs all.
  LoadMailaddressesFromDatabase(MailAddressList());
}

void ComposeWindow::Complete(QLineEdit* field, const std::string& key, const QString& text) {
  const CompletionResult r = AutoCompleteRecipients(key, text.toStdString(), MailAddressList(), 1);
  if (!r.changed) return;
  field->setText(Q(r.text));
  const int start = static_cast<int>(r.selectStart - 1);
  const int length = std::min(static_cast<int>(r.selectLength), field->text().size() - start);
  if (length > 0)
    field->setSelection(start, length);
  else
    field->setCursorPosition(start);
}

void ComposeWindow::Clicked(ComposeButton which) {
  if (busy_ || window_.isNull()) return;
  busy_ = true;
  switch (which) {
    case ComposeButton::Send: ComposeSendOrCreate(*this, ComposeAction::Send); break;
    case ComposeButton::Create: ComposeSendOrCreate(*this, ComposeAction::Create); break;
    case ComposeButton::Add: AddFiles(); break;
    case ComposeButton::Invite:
      if (CheckProgramPassword(ctx_)) OpenPortal(ctx_, "phpInvite.php");
      break;
    case ComposeButton::Online:
      if (CheckProgramPassword(ctx_)) OpenPortal(ctx_, "phpMenu.php");
      break;
    case ComposeButton::Settings: OpenConfigDialog(ctx_); break;
  }
  busy_ = false;
}

void ComposeWindow::FocusNext(QObject* from) {
  QWidget* chain[] = {recipient_, reminder_, copy_, subject_, editor_};
  for (size_t i = 0; i < std::size(chain); ++i) {
    if (chain[i] == from) {
      chain[(i + 1) % std::size(chain)]->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void ComposeWindow::ApplyResizeRule() {
  if (window_.isNull() || list_ == nullptr) return;
  const int dw = window_->width() - lastWidth_, dh = window_->height() - lastHeight_;
  for (QWidget* g : {static_cast<QWidget*>(recipient_), static_cast<QWidget*>(copy_), static_cast<QWidget*>(subject_),
                     static_cast<QWidget*>(list_)})
    Grow(g, dw, 0);
  Grow(editor_, dw, dh);
  for (QWidget* g :
       {static_cast<QWidget*>(contacts_[0]), static_cast<QWidget*>(contacts_[1]), static_cast<QWidget*>(reminderLabel_),
        static_cast<QWidget*>(reminder_), static_cast<QWidget*>(logo_)})
    Shift(g, dw, 0);
  Shift(link_, Half(dw), dh);
  Shift(separator_, Half(dw), 0);
  list_->setColumnWidth(0, static_cast<int>(std::lround(list_->width() * 0.70)));
  list_->setColumnWidth(1, static_cast<int>(std::lround(list_->width() * 0.22)));
  lastWidth_ = window_->width();
  lastHeight_ = window_->height();
}

bool ComposeWindow::eventFilter(QObject* object, QEvent* event) {
  if (destroying_) return false;
  const QEvent::Type type = event->type();
  if (object == window_) {
    if (type == QEvent::Close) {
      // Nothing closes the window while a message is on its way.
      if (busy_) {
        event->ignore();
        return true;
      }
      if (loop_ != nullptr) loop_->quit();
      return false;
    }
    if (type == QEvent::Resize) {
      ApplyResizeRule();
      return false;
    }
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    return false;
  }
  if (type == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      FocusNext(object);
      return true;
    }
    return false;
  }
  if (object == link_ && type == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (busy_) return true;
    const ClientSettings& s = ctx_.settings;
    OpenURLInBrowser(s.zovafyProviderHP.empty() ? s.zovafyServer : s.zovafyProviderHP);
    return true;
  }
  if (list_ != nullptr && object == list_->viewport()) {
    if (type == QEvent::MouseButtonDblClick) {
      if (!busy_) AddFiles();
      return true;
    }
    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasUrls() && !busy_)
        drag->acceptProposedAction();
      else
        drag->ignore();
      return true;
    }
    if (type == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      std::string paths;
      for (const QUrl& url : drop->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        if (!paths.empty()) paths += "\n";
        paths += url.toLocalFile().toStdString();
      }
      drop->acceptProposedAction();
      if (!busy_ && !paths.empty()) AddDropped(paths);
      return true;
    }
  }
  return false;
}

void ComposeWindow::Run() {
  if (window_.isNull()) return;
  QEventLoop loop;
  loop_ = &loop;
  if (window_->isVisible()) loop.exec();
  loop_ = nullptr;
  Finish();
}

void ComposeWindow::Finish() {
  if (window_.isNull()) return;
  if (!window_->isMinimized() && !window_->isMaximized()) {
    ClientSettings& s = ctx_.settings;
    s.composeLeft = window_->x();
    s.composeTop = window_->y();
    s.composeWidth = window_->width();
    s.composeHeight = window_->height();
    SaveSettings(ctx_);
  }
  CloseClientDatabase();
  DeleteWindow();
}

void zovafyCompose(ClientContext& ctx) {
  LoadMailaddressesFromDatabase(MailAddressList());
  if (!ComposeConnectivityCheck(ctx)) {
    // A window text, not an ErrorMessages row: code -1.
    MessageDialog(-1, Lang(Text::NoInternetConnection), "", "");
    OpenConfigDialog(ctx);
  }
  ComposeWindow window(ctx, CurrentComposePrefill());
  if (!window.IsOpen()) {
    ZF_LOG(zf::kCrit, "Can not open the compose window.");
    return;
  }
  window.Run();
  CheckForUpdate(ctx, 0);
}

}  // namespace zc
