#include "ui/config/password_prompt.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/config/program_password.h"
#include "common/log.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/seams.h"
#include "ui/provider/provider_pictures.h"
#include "ui/window_layout.h"

namespace zc {

PasswordPrompt::PasswordPrompt(ClientContext& ctx) : ctx_(ctx) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  WindowLayout& layout = SharedWindowLayout();
  window_ = OpenScaledWindow(layout, 0, 0, 362, 165, Lang(Text::ClientPassword),
                             kWindowCentred | kWindowFixedSize | kWindowHidden, nullptr);
  if (window_.isNull()) return;
  window_->setObjectName("passwordPrompt");
  window_->setWindowModality(Qt::ApplicationModal);
  SetWindowBackground(window_, 0xFFFFFF);
  layout.window = window_;

  CreateScaledImage(layout, window_, 5, 5, 48, 53, ResetPasswordPicture(GetScreenScale()))->setObjectName("padlock");
  CreateScaledText(layout, window_, 65, 5, 290, 23, Lang(Text::EnterProgramPassword));
  entry_ = CreateScaledString(layout, window_, 65, 30, 285, 23, "", kStringPassword);
  entry_->setObjectName("password");
  CreateScaledText(layout, window_, 65, 55, 290, 72, Lang(Text::LocalPasswordNote));
  ok_ = CreateScaledButton(layout, window_, 65, 132, 85, 25, Lang(Text::Ok));
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  reset_ = CreateScaledButton(layout, window_, 155, 132, 195, 25, Lang(Text::ResetConfigurationTitle));
  reset_->setObjectName("reset");
  QPalette caption = reset_->palette();
  caption.setColor(QPalette::ButtonText, QColor(90, 90, 100));
  reset_->setPalette(caption);

  connect(ok_, &QPushButton::clicked, this, [this] { End(); });
  connect(reset_, &QPushButton::clicked, this, [this] { AskReset(); });
  window_->installEventFilter(this);
}

PasswordPrompt::~PasswordPrompt() {
  if (!window_.isNull()) {
    window_->removeEventFilter(this);
    delete window_.data();
  }
}

void PasswordPrompt::End() {
  if (ended_) return;
  ended_ = true;
  if (loop_ != nullptr) loop_->quit();
}

void PasswordPrompt::AskReset() {
  if (CurrentDialogs().Ask(Lang(Text::ResetConfigurationTitle), Lang(Text::ResetConfigurationConfirm),
                           {Answer::Yes, Answer::No}, Answer::No, DialogIcon::Question) != Answer::Yes)
    return;
  entry_->clear();
  ZF_LOG(zf::kVerb, "User asked for configuration reset and answered with YES!");
  ResetConfiguration(ctx_, 1);
  // Back here only when the identity file could not be removed.
}

bool PasswordPrompt::eventFilter(QObject* object, QEvent* event) {
  if (object != window_) return false;
  if (event->type() == QEvent::Close) {
    End();
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      entry_->clear();
      End();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      End();
      return true;
    }
  }
  return false;
}

std::string PasswordPrompt::Run() {
  if (window_.isNull()) return std::string();
  window_->show();
  window_->raise();
  window_->activateWindow();
  entry_->setFocus();
  if (!ended_) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  const std::string typed = window_.isNull() ? std::string() : entry_->text().toStdString();
  if (!window_.isNull()) window_->hide();
  return typed;
}

int64_t AskPassword(ClientContext& ctx, const std::string& checkValue, const std::string& accountPassword) {
  ZF_LOG(zf::kVerb, "ask user about his password");
  const QPointer<QWidget> previous = QApplication::activeWindow();
  WindowPlatformHook(previous, 1);
  std::string entry;
  {
    PasswordPrompt prompt(ctx);
    if (!prompt.IsOpen()) {
      WindowPlatformHook(previous, 0);
      return 0;
    }
    entry = prompt.Run();
  }
  ZF_LOG(zf::kVerb, "close password dialogue");
  WindowPlatformHook(previous, 0);
  if (!previous.isNull()) previous->activateWindow();
  return ProgramPasswordMatches(entry, checkValue, accountPassword, ctx.deviceKey) ? 1 : 0;
}

bool CheckProgramPasswordWithPrompt(ClientContext& ctx) {
  return ProgramPasswordCheck(ctx, [&ctx](const std::string& checkValue, const std::string& accountPassword) {
    return AskPassword(ctx, checkValue, accountPassword);
  });
}

}  // namespace zc
