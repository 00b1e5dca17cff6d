// The compose window: recipients, carbon copy, subject, reminder period,
// attachments and message text under a toolbar that sends, creates, adds
// files, invites, opens the portal and the settings. zovafyCompose runs it
// to its end on the main thread; the window object lets tests and the
// sending code reach every gadget and the window's state.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

#include "app/compose/compose_attachments.h"
#include "app/compose/compose_logic.h"
#include "app/compose/compose_prefill.h"
#include "services/client_context.h"

class QComboBox;
class QDialog;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QWidget;

namespace zc {

class CanvasButtonGadget;

// The toolbar, left to right.
enum class ComposeButton { Send, Create, Add, Invite, Online, Settings };

class ComposeWindow : public QObject {
  Q_OBJECT
 public:
  // Opens the window at the stored geometry with the prefill applied (when
  // its body is not empty); IsOpen() tells whether that worked.
  ComposeWindow(ClientContext& ctx, const ComposePrefill& prefill);
  ~ComposeWindow() override;
  ComposeWindow(const ComposeWindow&) = delete;
  ComposeWindow& operator=(const ComposeWindow&) = delete;

  bool IsOpen() const;
  // Handles events until the user closes the window, then stores its
  // geometry (unless minimised or maximised), closes the address database
  // and the window.
  void Run();

  // The user's input as it stands.
  ComposeFields Fields() const;
  AttachmentList& Attachments() { return attachments_; }
  // Shows Attachments() again after the list was changed.
  void RefreshAttachmentList();
  // Empties the fields and the list, restores the signature and the default
  // reminder, focuses the recipient field.
  void Reset();

  QDialog* window() const;
  // The run's context the window works with.
  ClientContext& context() const { return ctx_; }
  QLineEdit* recipientField() const { return recipient_; }
  QLineEdit* copyField() const { return copy_; }
  QLineEdit* subjectField() const { return subject_; }
  QComboBox* reminderBox() const { return reminder_; }
  QPlainTextEdit* editor() const { return editor_; }
  QTreeWidget* attachmentList() const { return list_; }
  QLabel* providerLink() const { return link_; }
  QLabel* logo() const { return logo_; }
  QMenu* removeMenu() const { return removeMenu_; }
  CanvasButtonGadget* button(ComposeButton which) const;
  CanvasButtonGadget* contactsButton(bool copyField) const;

  // What the events do.
  void AddFiles();
  void RemoveSelectedAttachment();
  void AddDropped(const std::string& paths);
  void TakeContacts(bool copyField);
  // Moves and sizes the gadgets by the change of the window's size since the
  // last call.
  void ApplyResizeRule();

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void Open(const ComposePrefill& prefill);
  void CreateToolbar();
  void CreateGadgets();
  void ApplyPrefill(const ComposePrefill& prefill);
  void Complete(QLineEdit* field, const std::string& key, const QString& text);
  void Clicked(ComposeButton which);
  void FocusNext(QObject* from);
  void Finish();
  void DeleteWindow();

  ClientContext& ctx_;
  QPointer<QDialog> window_;
  QLineEdit* recipient_ = nullptr;
  QLineEdit* copy_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QComboBox* reminder_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* link_ = nullptr;
  QLabel* logo_ = nullptr;
  QLabel* separator_ = nullptr;
  QLabel* reminderLabel_ = nullptr;
  QMenu* removeMenu_ = nullptr;
  CanvasButtonGadget* buttons_[6] = {};
  CanvasButtonGadget* contacts_[2] = {};
  std::string recipientKey_, copyKey_;
  AttachmentList attachments_;
  int lastWidth_ = 0, lastHeight_ = 0;
  QEventLoop* loop_ = nullptr;
  bool busy_ = false;
  bool destroying_ = false;
};

// The whole window for CurrentComposePrefill(): the address list, the
// connectivity check, the window until it closes.
void zovafyCompose(ClientContext& ctx);

struct WindowLayout;
// A word-wrapping editor holding the body and the signature.
QPlainTextEdit* CreateBodyEditor(WindowLayout& layout, QWidget* parent, int x, int y, int width, int height,
                                 const std::string& text, const std::string& signature);
// The editor's text from the body and the signature.
void SetComposeText(QPlainTextEdit* editor, const std::string& body, const std::string& signature);
// The editor's whole text.
std::string GetBodyGadgetText(QPlainTextEdit* editor);

}  // namespace zc
