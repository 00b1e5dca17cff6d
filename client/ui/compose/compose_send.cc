#include "ui/compose/compose_send.h"

#include <QDialog>

#include "app/cmd_create.h"
#include "app/compose/compose_send_logic.h"
#include "app/config/config_questions.h"
#include "common/log.h"
#include "common/utf.h"
#include "services/admin_file.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/sdk_binding.h"
#include "services/seams.h"
#include "services/send_mail_job.h"
#include "services/settings.h"
#include "ui/compose/compose_window.h"
#include "ui/config/mail_assistant.h"
#include "ui/progress_window.h"

namespace zc {
namespace {

constexpr int64_t kPollMs = 100;

// Without an SMTP server the mail assistant may find one; false when the
// user ends up without one.
bool HaveSmtpServer(ComposeWindow& window) {
  ClientContext& ctx = window.context();
  ClientSettings& s = ctx.settings;
  if (!s.smtpServer.empty() || s.useSystemMailer != 0) return true;
  InfoMessage(Lang(Text::SmtpAssistantIntro));
  SmtpAccount account;
  account.username = s.smtpUsername;
  account.password = s.smtpPassword;
  DisplayMailAssistant(account, s.language, window.window());
  if (account.server.empty()) return false;
  s.smtpServer = account.server;
  s.smtpPassword = account.password;
  s.smtpUsername = account.username;
  s.smtpPort = 0;
  s.copyToSender = 1;
  s.useTLS = account.useTLS;
  s.ignoreSSLError = account.ignoreSSLError;
  s.senderAddress = account.username;
  SaveSettings(ctx);
  return true;
}

// One attempt: the worker sends while this thread keeps the windows drawn
// and shows the progress. The worker's result.
std::string SendOnce(const ClientSettings& settings, const ComposeFields& fields, const std::string& body,
                     const std::string& path, std::string* server) {
  std::shared_ptr<SendMailJob> job =
      NewSendMailJob(settings, fields.recipients, fields.copyRecipients, fields.subject, body, path);
  *server = job->mail.smtpServer;
  SendProgress.store(0, std::memory_order_relaxed);
  OpenProgressWindow();
  const std::u16string text = zf::Utf8ToUtf16(Lang(Text::SendingMail));
  SetProgressText(0, reinterpret_cast<const uint16_t*>(text.c_str()));
  StartSendMailThread(job);
  while (!job->IsDone()) {
    WaitForEventsWithoutInput(kPollMs);
    SetProgressValue(0, SendProgress.load(std::memory_order_relaxed));
  }
  CloseProgressWindow(0);
  return job->result;
}

void Send(ComposeWindow& window, const ComposeFields& fields, const std::string& path) {
  ClientContext& ctx = window.context();
  const std::string body = ComposeMailBody(ctx.settings);
  for (;;) {
    std::string server;
    const std::string result = SendOnce(ctx.settings, fields, body, path, &server);
    if (result.empty()) {
      CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::FileRegisteredSent), DialogIcon::Info);
      window.Reset();
      DeleteCreatedFile(path);
      return;
    }
    ZF_LOG(zf::kCrit, "ERROR: Send SMTP failed with error " + result);
    if (IsCertificateFailure(result) && AskIgnoreSSLError(ctx, server)) continue;
    if (CurrentDialogs().Ask(Lang(Text::ClientTitle), Lang(Text::SendFailedSaveFile) + "\n\n" + result,
                             {Answer::Yes, Answer::No}, Answer::No) == Answer::Yes)
      continue;
    SaveUnsentFile(path);
    return;
  }
}

}  // namespace

void ComposeSendOrCreate(ComposeWindow& window, ComposeAction action) {
  // The administrator's switch forbids creating messages here as in the
  // create mode.
  if (IsSendDenied()) {
    ShowInfoMessage(
        "You are not allowed to send zovamails.\n\nAll zovamail creation is blocked by your IT administrator.");
    return;
  }
  if (action == ComposeAction::Send && !HaveSmtpServer(window)) return;
  const ComposeFields fields = window.Fields();
  if (!ComposeInputAccepted(fields)) return;
  const std::string path =
      ComposeCreateZGF(window.context(), fields.subject, ComposeAllRecipients(fields.recipients, fields.copyRecipients),
                       fields.body, fields.days, ComposeFileList(fields.attachments));
  if (path.empty()) return;
  if (action == ComposeAction::Create) {
    if (!ComposeSaveFile(window.context(), path).empty()) {
      CurrentDialogs().Message(Lang(Text::ClientTitle), Lang(Text::FileRegisteredSaved), DialogIcon::Info);
      window.Reset();
    }
    return;
  }
  Send(window, fields, path);
}

}  // namespace zc
