// The compose window's sending worker against the loopback SMTP server: the
// job filled from the settings, the e-mail as the server received it, the
// progress and the result handed over from the worker thread (also run in a
// ThreadSanitizer build), the failure texts, and a worker that cannot start.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "common/transport.h"
#include "services/seams.h"
#include "services/send_mail_job.h"
#include "services/settings.h"
#include "services/smtp_send.h"
#include "smtp_server.h"
#include "temp_dir.h"

namespace send_mail_job_test {
namespace {

using nlohmann::json;
using zf::test::SmtpTestServer;

constexpr const char* kUser = "mailer";
constexpr const char* kPassword = "s3cret pass";

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

json Inspect(const std::string& path) {
  std::string out;
  EXPECT_EQ(zc::CurrentLauncher().Run({ZF_PYTHON, ZF_MIME_INSPECT, path}, &out), 0) << out;
  return json::parse(out);
}

// A port on 127.0.0.1 where nobody listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class SendMailJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SmtpTestServer(std::string(kUser) + ":" + kPassword);
    zf::CURL_SetCACertFile(server_->CaFile());
    ASSERT_TRUE(zf::_curl_load());
  }
  static void TearDownTestSuite() {
    zc::SmtpResetConnectionCache();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { zc::SmtpResetConnectionCache(); }

  // The SMTP group as the user configured it: host and port apart.
  zc::ClientSettings Settings(const std::string& listener) const {
    zc::ClientSettings s;
    s.zovafySenderName = "Anna Example";
    s.senderAddress = "anna@example.org";
    s.returnAddress = "desk@example.org";
    s.smtpServer = "127.0.0.1";
    s.smtpPort = server_->Port(listener);
    s.smtpUsername = kUser;
    s.smtpPassword = kPassword;
    s.useTLS = 0;
    s.copyToSender = 1;
    return s;
  }

  // Runs the job on its worker as the compose window does: polls the done
  // flag and reads the progress meanwhile; the result afterwards.
  std::string Run(const std::shared_ptr<zc::SendMailJob>& job, std::vector<int64_t>* seen = nullptr) {
    zc::SendProgress.store(0);
    EXPECT_TRUE(zc::StartSendMailThread(job));
    int64_t last = 0;
    while (!job->IsDone()) {
      const int64_t now = zc::SendProgress.load(std::memory_order_relaxed);
      EXPECT_GE(now, last);
      if (seen != nullptr && now != last) seen->push_back(now);
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (seen != nullptr) seen->push_back(zc::SendProgress.load(std::memory_order_relaxed));
    return job->result;
  }

  static SmtpTestServer* server_;
  TempDir dir_{"zc_sendjob_"};
};

SmtpTestServer* SendMailJobTest::server_ = nullptr;

TEST_F(SendMailJobTest, JobTakesTheSettingsServerPortAndCopyToSender) {
  struct Case {
    int64_t port;
    int64_t copyToSender;
    const char* server;
    const char* blind;
  };
  const Case cases[] = {
      {2525, 1, "smtp.example.org:2525", "anna@example.org"},
      {0, 1, "smtp.example.org", "anna@example.org"},
      {25, 0, "smtp.example.org:25", ""},
  };
  for (const Case& c : cases) {
    zc::ClientSettings s = Settings("plain");
    s.smtpServer = "smtp.example.org";
    s.smtpPort = c.port;
    s.copyToSender = c.copyToSender;
    s.ignoreSSLError = 1;
    s.useTLS = 1;
    const auto job = zc::NewSendMailJob(s, "to@x.org", "cc@x.org", "Subject", "Body", "/f.zgf");
    EXPECT_EQ(job->mail.smtpServer, c.server);
    EXPECT_EQ(job->mail.blindRecipients, c.blind);
    EXPECT_EQ(job->mail.replyAddress, "desk@example.org");
    EXPECT_EQ(job->mail.ignoreCertificateErrors, 1);
    EXPECT_EQ(job->mail.useTLS, 1);
    EXPECT_FALSE(job->IsDone());
    EXPECT_EQ(job->result, "");
  }
}

TEST_F(SendMailJobTest, WorkerSendsTheFileAndHandsOverProgressThenResult) {
  std::string file(3 << 20, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7919) >> 3);
  const std::string path = dir_ / "zovafy_41_42.zgf";
  WriteFile(path, file);
  const auto job = zc::NewSendMailJob(Settings("tls"), "bob@example.org, Carol <carol@example.org>", "dave@example.org",
                                      "Offer 7", "<html><body>Hello</body></html>", path);
  const size_t before = server_->Messages().size();
  std::vector<int64_t> seen;
  EXPECT_EQ(Run(job, &seen), "");
  EXPECT_EQ(seen.back(), 100);

  const auto mails = server_->Messages();
  ASSERT_EQ(mails.size(), before + 1);
  const auto& mail = mails.back();
  EXPECT_TRUE(mail.tls);
  EXPECT_EQ(mail.login, kUser);
  EXPECT_EQ(mail.mailFrom, "anna@example.org");
  EXPECT_EQ(mail.rcptTos,
            (std::vector<std::string>{"bob@example.org", "carol@example.org", "dave@example.org", "anna@example.org"}));
  WriteFile(dir_ / "received.eml", mail.content);
  const json r = Inspect(dir_ / "received.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  EXPECT_EQ(r["headers"]["To"], json::array({"bob@example.org, Carol <carol@example.org>"}));
  EXPECT_EQ(r["headers"]["Cc"], json::array({"dave@example.org"}));
  EXPECT_EQ(r["headers"]["Reply-To"], json::array({"Anna Example <desk@example.org>"}));
  EXPECT_EQ(r["headers"]["Subject"], json::array({"Offer 7"}));
  EXPECT_EQ(r["headers"].count("Bcc"), 0u);
  const json& parts = r["parts"];
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back()["filename"], "zovafy_41_42.zgf");
  EXPECT_EQ(zf::Base64Decode(parts.back()["data"].get<std::string>()), file);
}

TEST_F(SendMailJobTest, FailuresEndTheJobWithTheirText) {
  struct Case {
    const char* name;
    std::string listener;
    std::string server;  // replaces the listener's address when set
    int64_t useTLS;
    int64_t systemMailer;
    std::string password;
    bool attachmentMissing;
    std::string expectedStart;
  };
  const std::string refused = "127.0.0.1:" + std::to_string(ClosedPort());
  const std::vector<Case> cases = {
      {"login refused (535)", "plain", "", 0, 0, "wrong", false, "Login denied Details("},
      {"TLS required, no STARTTLS", "plain", "", 1, 0, kPassword, false,
       zf::CURL_ErrorText(CURLE_USE_SSL_FAILED) + " Details("},
      {"untrusted certificate", "untrusted", "", 1, 0, kPassword, false,
       "SSL peer certificate or SSH remote key was not OK Details("},
      {"connection refused", "plain", refused, 0, 0, kPassword, false,
       zf::CURL_ErrorText(CURLE_COULDNT_CONNECT) + " Details("},
      {"message file gone before sending", "plain", "", 0, 0, kPassword, true,
       "Can not initialize email message. Maybe attachment missing? Check logging, verify AntiVirus!"},
      {"system mailer", "plain", "", 0, 1, kPassword, false, "System Mailer returned error (error number -1)"},
  };
  const std::string path = dir_ / "zovafy_9.zgf";
  const size_t before = server_->Messages().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, "message");
    if (c.attachmentMissing) unlink(path.c_str());
    zc::ClientSettings s = Settings(c.listener);
    if (!c.server.empty()) {
      s.smtpServer = c.server;
      s.smtpPort = 0;
    }
    s.useTLS = c.useTLS;
    s.useSystemMailer = c.systemMailer;
    s.smtpPassword = c.password;
    const auto job = zc::NewSendMailJob(s, "bob@example.org", "", "Subject", "Body", path);
    const std::string result = Run(job);
    EXPECT_EQ(result.substr(0, c.expectedStart.size()), c.expectedStart) << result;
  }
  EXPECT_EQ(server_->Messages().size(), before);
}

// A worker that cannot be started must not leave the caller waiting.
TEST_F(SendMailJobTest, NoThreadEndsTheJobAsAFailedSending) {
  const auto job = zc::NewSendMailJob(Settings("plain"), "bob@example.org", "", "Subject", "Body", dir_ / "x.zgf");
  const size_t before = server_->Messages().size();
  EXPECT_FALSE(zc::StartSendMailThread(job, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }));
  ASSERT_TRUE(job->IsDone());
  EXPECT_THAT(job->result, testing::HasSubstr("no thread for sending could be started")) << job->result;
  EXPECT_EQ(server_->Messages().size(), before);
}

}  // namespace
}  // namespace send_mail_job_test
