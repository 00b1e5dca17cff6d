// The contacts dialog: the known addresses with a search field, deleting
// chosen addresses after a question, and handing chosen addresses back to
// the compose window. Modal; main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <string>
#include <vector>

class QDialog;
class QEventLoop;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zc {

// The GUI layer's value for "position unchanged".
constexpr int kUnchangedPosition = -65535;

class ContactsDialog : public QObject {
  Q_OBJECT
 public:
  // Opens the dialog at x, y (an unchanged value becomes 100) over the
  // active window and lists every stored address.
  ContactsDialog(int x, int y);
  ~ContactsDialog() override;
  ContactsDialog(const ContactsDialog&) = delete;
  ContactsDialog& operator=(const ContactsDialog&) = delete;

  bool IsOpen() const;
  // Handles events until the dialog ends; the chosen addresses joined by
  // "; ", or "" (Close, Escape, closing the window).
  std::string Run();

  QDialog* window() const;
  QLineEdit* searchField() const { return search_; }
  QTreeWidget* addressList() const { return list_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* okButton() const { return ok_; }

  // The list for the search text; the first row selected.
  void Fill(const std::string& search);
  // The selected addresses in row order.
  std::vector<std::string> Selected() const;
  void DeleteSelected();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void End(bool take);
  void DeleteWindow();

  QPointer<QDialog> window_;
  QPointer<QWidget> previous_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* ok_ = nullptr;
  QEventLoop* loop_ = nullptr;
  bool ended_ = false;
  bool destroying_ = false;
  std::string result_;
};

// The whole dialog: the chosen addresses joined by "; ", or "".
std::string ShowContacts(int x, int y);

}  // namespace zc
