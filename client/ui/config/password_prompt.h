// The program password prompt: asks for the local program password and
// offers to reset the whole configuration instead. Main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

#include "services/client_context.h"

class QDialog;
class QEventLoop;
class QLineEdit;
class QPushButton;

namespace zc {

class PasswordPrompt : public QObject {
 public:
  // Builds the prompt (hidden until Run), centred on the screen.
  explicit PasswordPrompt(ClientContext& ctx);
  ~PasswordPrompt() override;
  PasswordPrompt(const PasswordPrompt&) = delete;
  PasswordPrompt& operator=(const PasswordPrompt&) = delete;

  bool IsOpen() const { return !window_.isNull(); }
  QDialog* window() const { return window_.data(); }
  QLineEdit* entry() const { return entry_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* resetButton() const { return reset_; }

  // Shows the prompt and waits until OK, Return, Escape (which empties the
  // entry) or closing ends it; the entry as it was left.
  std::string Run();

  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void End();
  void AskReset();

  ClientContext& ctx_;
  QPointer<QDialog> window_;
  QLineEdit* entry_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* reset_ = nullptr;
  QEventLoop* loop_ = nullptr;
  bool ended_ = false;
};

// The prompt for the check value and account password: 1 when the entered
// password matches (ProgramPasswordMatches with the device key), else 0.
int64_t AskPassword(ClientContext& ctx, const std::string& checkValue, const std::string& accountPassword);

// The check every protected mode runs first, with this prompt. True: go on.
bool CheckProgramPasswordWithPrompt(ClientContext& ctx);

}  // namespace zc
