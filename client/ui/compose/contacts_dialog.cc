#include "ui/compose/contacts_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/compose/contacts_logic.h"
#include "app/layout_math.h"
#include "common/log.h"
#include "services/address_db.h"
#include "services/client_texts.h"
#include "ui/compose/compose_pictures.h"
#include "ui/qt_text.h"
#include "ui/window_layout.h"

namespace zc {

ContactsDialog::ContactsDialog(int x, int y) {
  ZF_LOG(zf::kVerb, "Open contacts dialog");
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  if (x == kUnchangedPosition) x = 100;
  if (y == kUnchangedPosition) y = 100;
  previous_ = QApplication::activeWindow();

  WindowLayout& layout = SharedWindowLayout();
  window_ = OpenScaledWindow(layout, x, y, 280, 400, Lang(Text::Contacts),
                             kWindowTool | kWindowFixedSize | kWindowHidden, previous_);
  if (window_.isNull()) return;
  window_->setObjectName("contactsDialog");
  window_->setWindowModality(Qt::ApplicationModal);
  SetWindowBackground(window_, 0xFFFFFF);
  layout.window = window_;

  const float scale = GetScreenScale();
  const QImage picture =
      ContactsPicture(static_cast<int>(ScaleCoordinate(48, scale)), static_cast<int>(ScaleCoordinate(53, scale)));
  CreateScaledImage(layout, window_, 5, 5, 48, 53, picture)->setObjectName("picture");
  // The label keeps to one line and takes the free room to its left.
  QLabel* searchLabel = CreateScaledText(layout, window_, 65, 18, 68, 23, Lang(Text::Search), kTextRight);
  WidenLeftwards(searchLabel, OneLineWidth(searchLabel));
  search_ = CreateScaledString(layout, window_, 135, 18, 140, 23, "");
  search_->setObjectName("search");
  list_ = CreateScaledListIcon(layout, window_, 5, 60, 270, 300, Lang(Text::MailAddress), 240);
  list_->setObjectName("addresses");
  // The column follows the screen factor like the list around it.
  list_->setColumnWidth(0, static_cast<int>(ScaleCoordinate(240, scale)));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  delete_ = CreateScaledButton(layout, window_, 5, 367, 90, 25, Lang(Text::Delete));
  delete_->setObjectName("delete");
  close_ = CreateScaledButton(layout, window_, 95, 367, 90, 25, Lang(Text::ContactsClose));
  close_->setObjectName("close");
  ok_ = CreateScaledButton(layout, window_, 185, 367, 90, 25, Lang(Text::Ok));
  ok_->setObjectName("ok");

  connect(close_, &QPushButton::clicked, this, [this] { End(false); });
  connect(ok_, &QPushButton::clicked, this, [this] { End(true); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { Fill(text.toStdString()); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { End(true); });
  connect(window_.data(), &QDialog::finished, this, [this] { End(false); });
  window_->installEventFilter(this);

  window_->show();
  window_->raise();
  window_->activateWindow();
  search_->setFocus();

  ZF_LOG(zf::kVerb, "Init database and fill contacts list");
  InitClientDatabase();
  Fill("");
}

ContactsDialog::~ContactsDialog() { DeleteWindow(); }

void ContactsDialog::DeleteWindow() {
  if (window_.isNull()) return;
  // The gadgets' events while the window is taken apart are not ours.
  destroying_ = true;
  delete window_.data();
}

bool ContactsDialog::IsOpen() const { return !window_.isNull(); }

QDialog* ContactsDialog::window() const { return window_.data(); }

void ContactsDialog::Fill(const std::string& search) {
  FillContactsList(search);
  list_->clear();
  for (const std::string& address : MailAddressList())
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{Q(address)}));
  if (list_->topLevelItemCount() > 0) {
    list_->setCurrentItem(list_->topLevelItem(0));
    list_->topLevelItem(0)->setSelected(true);
  }
}

std::vector<std::string> ContactsDialog::Selected() const {
  std::vector<std::string> selected;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->isSelected()) selected.push_back(item->text(0).toStdString());
  }
  return selected;
}

void ContactsDialog::DeleteSelected() {
  if (DeleteContacts(Selected()) == 1) Fill(search_->text().toStdString());
}

void ContactsDialog::End(bool take) {
  if (ended_) return;
  ended_ = true;
  result_ = take ? JoinAddresses(Selected(), "; ") : std::string();
  if (loop_ != nullptr) loop_->quit();
}

bool ContactsDialog::eventFilter(QObject* object, QEvent* event) {
  if (destroying_ || object != window_) return false;
  if (event->type() == QEvent::Close) {
    End(false);
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      End(false);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      End(true);
      return true;
    }
  }
  return false;
}

std::string ContactsDialog::Run() {
  if (window_.isNull()) return "";
  if (!ended_) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  DeleteWindow();
  ZF_LOG(zf::kVerb, "close contacts dialogue");
  if (!previous_.isNull()) previous_->activateWindow();
  return result_;
}

std::string ShowContacts(int x, int y) {
  ContactsDialog dialog(x, y);
  return dialog.Run();
}

}  // namespace zc
