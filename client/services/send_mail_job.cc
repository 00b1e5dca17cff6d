#include "services/send_mail_job.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "services/settings.h"
#include "services/smtp_send.h"

namespace zc {

std::atomic<int64_t> SendProgress{0};

std::shared_ptr<SendMailJob> NewSendMailJob(const ClientSettings& s, const std::string& recipients,
                                            const std::string& copyRecipients, const std::string& subject,
                                            const std::string& body, const std::string& attachment) {
  auto job = std::make_shared<SendMailJob>();
  MailMessage& m = job->mail;
  m.senderName = s.zovafySenderName;
  m.senderAddress = s.senderAddress;
  m.replyName = s.zovafySenderName;
  m.replyAddress = s.returnAddress;
  m.recipients = recipients;
  m.copyRecipients = copyRecipients;
  m.subject = subject;
  m.body = body;
  m.fileList = attachment;
  m.smtpUser = s.smtpUsername;
  m.smtpPassword = s.smtpPassword;
  m.smtpServer = s.smtpServer + (s.smtpPort > 0 ? ":" + std::to_string(s.smtpPort) : std::string());
  m.blindRecipients = s.copyToSender == 1 ? s.senderAddress : std::string();
  m.ignoreCertificateErrors = s.ignoreSSLError;
  m.useTLS = s.useTLS;
  job->useSystemMailer = s.useSystemMailer;
  return job;
}

void SendMailProgress(int64_t percent) { SendProgress.store(percent, std::memory_order_relaxed); }

int64_t SystemMailerSend(const std::string&, const std::string&, const std::string&, const std::string&) { return -1; }

void SendMailThread(const std::shared_ptr<SendMailJob>& job) {
  std::string result;
  if (job->useSystemMailer == 0) {
    // Sending normalises the recipients in place; the job keeps them as typed.
    MailMessage m = job->mail;
    m.progressCallback = [](int64_t percent) { SendMailProgress(percent); };
    result = CURL_SendMail(m);
  } else {
    const int64_t code = SystemMailerSend(job->mail.recipients, job->mail.subject, job->mail.body, job->mail.fileList);
    if (code != 0) result = "System Mailer returned error (error number " + std::to_string(code) + ")";
  }
  job->result = std::move(result);
  job->done.store(1, std::memory_order_release);
}

bool StartSendMailThread(std::shared_ptr<SendMailJob> job, const DetachedThreadStarter& start) {
  std::function<void()> work = [job] { SendMailThread(job); };
  try {
    if (start) {
      start(std::move(work));
    } else {
      std::thread(std::move(work)).detach();
    }
    return true;
  } catch (const std::system_error& e) {
    // Without a worker the caller's wait would never end: the sending fails.
    ZF_LOG(zf::kCrit, std::string("Can not start the sending thread: ") + e.what());
    job->result =
        std::string("The e-mail could not be sent: no thread for sending could be started (") + e.what() + ").";
    job->done.store(1, std::memory_order_release);
    return false;
  }
}

}  // namespace zc
