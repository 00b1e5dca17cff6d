// One sending attempt of the compose window: the job record the main thread
// fills, and the worker thread that sends the created message file as the
// attachment of an e-mail, publishing its progress in SendProgress and, as
// its last step, its result.
//
// No lock guards the job: the worker writes `result` and then sets `done`
// (release); the main thread reads `result` only after it has seen `done`
// (acquire). Both threads hold the job through a shared_ptr, so it lives as
// long as either still needs it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/mime_message.h"

namespace zc {

struct ClientSettings;

struct SendMailJob {
  // The e-mail: from the settings and the compose window's fields, the
  // created message file its one attachment (fileList).
  MailMessage mail;
  int64_t useSystemMailer = 0;
  std::atomic<uint8_t> done{0};
  std::string result;  // empty on success, else the failure text

  // True once the worker has finished; `result` may be read from then on.
  bool IsDone() const { return done.load(std::memory_order_acquire) != 0; }
};

// The share of the e-mail handed to the transfer, 0 to 100; written by the
// worker, read by the main thread (a stale value only delays the bar).
extern std::atomic<int64_t> SendProgress;

// A fresh job from the settings and the compose window's fields; done 0,
// result empty.
std::shared_ptr<SendMailJob> NewSendMailJob(const ClientSettings& settings, const std::string& recipients,
                                            const std::string& copyRecipients, const std::string& subject,
                                            const std::string& body, const std::string& attachment);

// Stores percent in SendProgress.
void SendMailProgress(int64_t percent);
// Hands the mail to a desktop mail program: none exists on this platform; -1.
int64_t SystemMailerSend(const std::string& recipients, const std::string& subject, const std::string& body,
                         const std::string& attachment);
// The worker: sends the job (SMTP, or the system mailer when the job says
// so), stores the result, then sets done.
void SendMailThread(const std::shared_ptr<SendMailJob>& job);

// Runs a procedure on a new detached thread; throws std::system_error when
// no thread can be started.
using DetachedThreadStarter = std::function<void(std::function<void()>)>;

// Starts SendMailThread on a new detached thread (with `start` in place of
// std::thread when given). When no thread can be started the job ends at
// once as a failed sending, with the reason as its result, and the result is
// false; so a caller waiting for done never waits in vain.
bool StartSendMailThread(std::shared_ptr<SendMailJob> job, const DetachedThreadStarter& start = {});

}  // namespace zc
