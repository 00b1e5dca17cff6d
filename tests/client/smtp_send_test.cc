// Sending through libcurl to the loopback SMTP server of tests/support:
// envelope, headers and attachment as received, the failure texts callers
// look for, STARTTLS and the kept connection.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/mail.h"
#include "common/mime.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/seams.h"
#include "services/smtp_send.h"
#include "smtp_server.h"
#include "temp_dir.h"

namespace smtp_send_test {
namespace {

using nlohmann::json;
using zf::test::SmtpTestServer;

constexpr const char* kUser = "mailer";
constexpr const char* kPassword = "s3cret pass";

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

json Inspect(const std::string& path) {
  std::string out;
  EXPECT_EQ(zc::CurrentLauncher().Run({ZF_PYTHON, ZF_MIME_INSPECT, path}, &out), 0) << out;
  return json::parse(out);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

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

class ManualClock : public zc::Clock {
 public:
  int64_t NowMs() override { return now; }
  void SleepMs(int64_t ms) override { now += ms; }
  int64_t now = 1000000;
};

class SmtpSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ =
        new SmtpTestServer(std::string(kUser) + ":" + kPassword,
                           {{"plain", "plain"}, {"tls", "starttls"}, {"untrusted", "untrusted"}, {"reject", "reject"}});
    zf::CURL_SetCACertFile(server_->CaFile());
    ASSERT_TRUE(zf::_curl_load());  // the expected texts are libcurl's
  }
  static void TearDownTestSuite() {
    zc::SmtpResetConnectionCache();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { zc::SmtpResetConnectionCache(); }
  void TearDown() override {
    zc::SmtpResetConnectionCache();
    zc::SetClock(nullptr);
  }

  zc::MailMessage Message(const std::string& listener) const {
    zc::MailMessage m;
    m.senderName = "Sender";
    m.senderAddress = "Sender <sender@example.org>";
    m.recipients = "to@example.org";
    m.subject = "Test";
    m.body = "Hello";
    m.smtpServer = server_->Server(listener);
    m.smtpUser = kUser;
    m.smtpPassword = kPassword;
    return m;
  }

  static SmtpTestServer* server_;
  TempDir dir_{"zc_smtp_"};
};

SmtpTestServer* SmtpSend::server_ = nullptr;

TEST_F(SmtpSend, EnvelopeHeadersAndAttachmentAsReceived) {
  std::string attachment(200000, '\0');
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 7919) >> 5);
  const std::string path = dir_ / "zovafy_12_34.zgf";
  WriteFile(path, attachment);

  zc::MailMessage m = Message("plain");
  m.recipients = "a@example.org; B Name <b@example.org>,,";
  m.copyRecipients = "c@example.org";
  m.blindRecipients = "d@example.org";
  m.replyName = "Desk";
  m.replyAddress = "reply@example.org";
  m.fileList = path;
  std::vector<int64_t> percents;
  int64_t lastSent = 0, lastTotal = -1;
  m.progressCallback = [&](int64_t p) { percents.push_back(p); };
  m.bytesProgress = [&](int64_t sent, int64_t total) {
    EXPECT_GE(sent, lastSent);
    lastSent = sent;
    lastTotal = total;
  };
  const size_t before = server_->Messages().size();
  ASSERT_EQ(zc::CURL_SendMail(m), "");

  auto mails = server_->Messages();
  ASSERT_EQ(mails.size(), before + 1);
  const zf::test::StoredMail& mail = mails.back();
  EXPECT_EQ(mail.mailFrom, "sender@example.org");
  EXPECT_EQ(mail.rcptTos,
            (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org", "d@example.org"}));
  EXPECT_EQ(mail.login, kUser);
  EXPECT_FALSE(mail.tls);
  EXPECT_EQ(lastSent, lastTotal);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  WriteFile(dir_ / "received.eml", mail.content);
  json r = Inspect(dir_ / "received.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  EXPECT_THAT(mail.content, testing::Not(testing::HasSubstr("d@example.org")));
  EXPECT_EQ(r["headers"]["To"], json::array({"a@example.org, B Name <b@example.org>"}));
  EXPECT_EQ(r["headers"]["Cc"], json::array({"c@example.org"}));
  EXPECT_EQ(r["headers"]["Reply-To"], json::array({"Desk <reply@example.org>"}));
  ASSERT_EQ(r["parts"].size(), 2u);
  EXPECT_EQ(r["parts"][1]["filename"], "zovafy_12_34.zgf");
  EXPECT_EQ(r["parts"][1]["content_type"], "application/vnd.zovafy");
  EXPECT_EQ(zf::Base64Decode(r["parts"][1]["data"].get<std::string>()), attachment);
}

// An address named in To, CC and the sender's copy at once (in any letter
// case) is one recipient of the envelope, so it gets the mail once; the
// headers stay as written.
TEST_F(SmtpSend, AnAddressNamedTwiceGetsOneMail) {
  struct Case {
    const char* name;
    std::string to, cc, blind;
    std::vector<std::string> envelope;
  };
  const Case cases[] = {
      {"the sender's copy to the sender", "Alice@Example.org", "", "alice@example.org", {"Alice@Example.org"}},
      {"named in To, CC and the copy",
       "a@example.org; B Name <b@example.org>",
       "b@example.org, A@EXAMPLE.ORG",
       "c@example.org",
       {"a@example.org", "b@example.org", "c@example.org"}},
      {"different addresses stay", "a@example.org", "a@example.net", "", {"a@example.org", "a@example.net"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MailMessage m = Message("plain");
    m.recipients = c.to;
    m.copyRecipients = c.cc;
    m.blindRecipients = c.blind;
    const size_t before = server_->Messages().size();
    ASSERT_EQ(zc::CURL_SendMail(m), "");
    const auto mails = server_->Messages();
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(mails.back().rcptTos, c.envelope);
    EXPECT_THAT(mails.back().content, testing::HasSubstr("To: " + zf::mimeNormalizeAddressList(c.to) + "\r\n"));
  }
}

// STARTTLS is used whenever the server offers it; TLS required on a server
// without it fails. No login is tried without a user name.
TEST_F(SmtpSend, TlsWhereverTheServerOffersIt) {
  struct Case {
    const char* listener;
    int64_t useTLS;
    bool withUser;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"plain", 0, false, false},
      {"tls", 0, true, true},
      {"tls", 1, true, true},
      {"tls", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + " useTLS " + std::to_string(c.useTLS));
    zc::MailMessage m = Message(c.listener);
    m.useTLS = c.useTLS;
    if (!c.withUser) m.smtpUser.clear();
    const size_t before = server_->Messages().size();
    ASSERT_EQ(zc::CURL_SendMail(m), "");
    auto mails = server_->Messages();
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(mails.back().tls, c.tls);
    EXPECT_EQ(mails.back().login, c.withUser ? kUser : "");
  }
}

TEST_F(SmtpSend, FailuresGiveTheLibraryTextAndItsDetails) {
  struct Case {
    const char* name;
    std::string server;
    int64_t useTLS;
    int64_t ignoreCertificateErrors;
    std::string password;
    std::string expectedStart;
  };
  const std::string refused = "127.0.0.1:" + std::to_string(ClosedPort());
  const std::vector<Case> cases = {
      {"login refused (535)", server_->Server("plain"), 0, 0, "wrong", "Login denied"},
      {"TLS required, no STARTTLS", server_->Server("plain"), 1, 0, kPassword,
       zf::CURL_ErrorText(CURLE_USE_SSL_FAILED)},
      {"untrusted certificate", server_->Server("untrusted"), 1, 0, kPassword,
       "SSL peer certificate or SSH remote key was not OK"},
      {"untrusted certificate offered", server_->Server("untrusted"), 0, 0, kPassword,
       "SSL peer certificate or SSH remote key was not OK"},
      {"connection refused", refused, 0, 0, kPassword, zf::CURL_ErrorText(CURLE_COULDNT_CONNECT)},
  };
  const size_t before = server_->Messages().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MailMessage m = Message("plain");
    m.smtpServer = c.server;
    m.useTLS = c.useTLS;
    m.ignoreCertificateErrors = c.ignoreCertificateErrors;
    m.smtpPassword = c.password;
    const std::string result = zc::CURL_SendMail(m);
    EXPECT_TRUE(StartsWith(result, c.expectedStart + " Details(")) << result;
    EXPECT_EQ(result.back(), ')') << result;
  }
  EXPECT_EQ(server_->Messages().size(), before);

  // The user may choose to accept that server's certificate.
  zc::MailMessage m = Message("untrusted");
  m.useTLS = 1;
  m.ignoreCertificateErrors = 1;
  EXPECT_EQ(zc::CURL_SendMail(m), "");
  EXPECT_EQ(server_->Messages().size(), before + 1);
}

// A refusal names the server's own reply in Details, also where libcurl's
// error text has only its code or nothing at all.
TEST_F(SmtpSend, RefusalsNameTheServersReply) {
  struct Case {
    const char* name;
    std::string listener, to, password;
    std::string expectedStart;  // up to " Details("
    std::string reply;          // within Details
  };
  const std::vector<Case> cases = {
      {"message refused after its data", "reject", "to@example.org", kPassword,
       zf::CURL_ErrorText(CURLE_WEIRD_SERVER_REPLY), "554 5.6.0 Message refused by the test server"},
      {"recipient refused", "reject", "refused@example.org", kPassword, "",
       "550 5.1.1 Recipient address rejected by the test server"},
      {"login refused", "plain", "to@example.org", "wrong", "Login denied", "535 "},
  };
  const size_t before = server_->Messages().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MailMessage m = Message(c.listener);
    m.recipients = c.to;
    m.smtpPassword = c.password;
    const std::string result = zc::CURL_SendMail(m);
    const size_t details = result.find(" Details(");
    ASSERT_NE(details, std::string::npos) << result;
    EXPECT_TRUE(StartsWith(result, c.expectedStart)) << result;
    EXPECT_THAT(result.substr(details), testing::HasSubstr(c.reply)) << result;
    EXPECT_EQ(result.back(), ')') << result;
  }
  EXPECT_EQ(server_->Messages().size(), before);
}

// Every line of a header field fits what servers take (998 octets), and
// none is over 78 where it has a place to fold it: a long subject, address
// list or name arrives folded, and reads as it was sent. A run of a subject
// or name too long for any line goes as encoded words.
TEST_F(SmtpSend, LongHeadersAreFoldedAndArriveAsSent) {
  // Words of 1 to 12 letters, `length` characters in all.
  auto words = [](size_t length) {
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) {
      if (!text.empty()) text += ' ';
      text += std::string(1 + (i * 7) % 12, static_cast<char>('a' + i % 26));
    }
    text.resize(length);
    if (text.back() == ' ') text.back() = 'z';
    return text;
  };
  // A run without a blank, specials and encoded-word look-alikes among it.
  auto run = [](size_t length) {
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) text += i % 10 == 0 ? "=?_.\"" : "abcdefghij";
    text.resize(length);
    return text;
  };
  auto addresses = [](int count, const char* separator, bool named) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
      const std::string address = "person" + std::to_string(i) + "@example.org";
      list.push_back(named && i % 3 == 0 ? "Person Number " + std::to_string(i) + " <" + address + ">" : address);
    }
    std::string joined;
    for (const std::string& a : list) joined += (joined.empty() ? "" : separator) + a;
    return std::make_pair(joined, list);
  };
  const std::string url = "https://example.org/" + run(300);
  struct Case {
    const char* name;
    std::string subject = "Folded";
    std::string to = "to@example.org";
    std::string cc = "";
    std::string senderName = "Sender";
    std::string replyName = "";
    std::string unbreakable = "";  // the one header line allowed over 78: a blank and this
    std::string attachment = "";   // the name of one attached in memory
  };
  const auto to = addresses(60, ";", false);
  const auto cc = addresses(45, ", ", true);
  const std::vector<Case> cases = {
      {"990-character subject", words(990)},
      {"2000-character subject", words(2000)},
      {"990-character subject with an umlaut", words(500) + " \xc3\xbc " + words(488)},
      {"subject with a 1200-character run", "Start " + run(1200) + " end"},
      {"subject with a long address in it", "See " + url + " for the details", "to@example.org", "", "Sender", "", url},
      {"long To list", "Folded", to.first},
      {"long Cc list", "Folded", "to@example.org", cc.first},
      {"long sender name", "Folded", "to@example.org", "", words(400)},
      {"long sender name in quotes", "Folded", "to@example.org", "", "Doe, John: " + words(300)},
      {"long sender name with umlauts", "Folded", "to@example.org", "", "J\xc3\xb6rg " + words(300) + " \xc3\xa4"},
      {"sender name with a 1100-character run", "Folded", "to@example.org", "", "Name " + run(1100)},
      {"long reply name", "Folded", "to@example.org", "", "Sender", words(300)},
      {"attachment name with a 1100-character run", "Folded", "to@example.org", "", "Sender", "", "",
       "Report " + run(1100) + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MailMessage m = Message("plain");
    m.subject = c.subject;
    m.recipients = c.to;
    m.copyRecipients = c.cc;
    m.senderName = c.senderName;
    m.senderAddress = "sender@example.org";
    m.replyName = c.replyName;
    m.replyAddress = c.replyName.empty() ? "" : "desk@example.org";
    if (!c.attachment.empty()) {
      zc::MimeAttachment a;
      a.data = "attached";
      a.size = 8;
      a.name = c.attachment;
      a.contentType = "application/pdf";
      m.attachments.push_back(a);
    }
    const size_t before = server_->Messages().size();
    const std::string result = zc::CURL_SendMail(m);
    EXPECT_EQ(result, "");
    const auto mails = server_->Messages();
    if (!result.empty() || mails.size() != before + 1) continue;
    const zf::test::StoredMail& mail = mails.back();

    std::vector<std::string> expectedEnvelope;
    for (const auto* list : {&to, &cc})
      if (c.to == list->first || c.cc == list->first)
        for (const std::string& a : list->second) expectedEnvelope.push_back(zf::GetAddressFromMailbox(a));
    if (c.to == "to@example.org") expectedEnvelope.insert(expectedEnvelope.begin(), "to@example.org");
    EXPECT_EQ(mail.rcptTos, expectedEnvelope);

    const size_t headerEnd = mail.content.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    size_t start = 0;
    while (start < mail.content.size()) {
      size_t end = mail.content.find("\r\n", start);
      if (end == std::string::npos) end = mail.content.size();
      const std::string line = mail.content.substr(start, end - start);
      EXPECT_LE(line.size(), 998u) << line.substr(0, 40);
      if (start < headerEnd && line.size() > 78) {
        EXPECT_FALSE(c.unbreakable.empty()) << line;
        EXPECT_EQ(line, " " + c.unbreakable);
      }
      start = end + 2;
    }

    WriteFile(dir_ / "folded.eml", mail.content);
    const json r = Inspect(dir_ / "folded.eml");
    ASSERT_TRUE(r["error"].is_null()) << r["error"];
    EXPECT_EQ(r["headers"]["Subject"], json::array({c.subject}));
    auto rendered = [](const std::pair<std::string, std::vector<std::string>>& list) {
      std::string joined;
      for (const std::string& a : list.second) joined += (joined.empty() ? "" : ", ") + a;
      return joined;
    };
    EXPECT_EQ(r["headers"]["To"], json::array({c.to == to.first ? rendered(to) : c.to}));
    if (!c.cc.empty()) {
      EXPECT_EQ(r["headers"]["Cc"], json::array({rendered(cc)}));
    }
    // A name with specials goes in quotes, unless it is encoded.
    const bool quoted = c.senderName.find(',') != std::string::npos;
    const std::string name = quoted ? "\"" + c.senderName + "\"" : c.senderName;
    EXPECT_EQ(r["words_decoded"]["From"], json::array({name + " <sender@example.org>"}));
    EXPECT_EQ(r["words_decoded"]["Reply-To"],
              json::array({c.replyName.empty() ? "sender@example.org" : c.replyName + " <desk@example.org>"}));
    if (!c.attachment.empty()) {
      ASSERT_EQ(r["parts"].size(), 2u);
      EXPECT_EQ(r["parts"][1]["filename"], c.attachment);
      EXPECT_EQ(r["parts"][1]["name"], c.attachment);
      EXPECT_EQ(zf::Base64Decode(r["parts"][1]["data"].get<std::string>()), "attached");
    }
  }
}

TEST_F(SmtpSend, MissingAttachmentSendsNothing) {
  zc::MailMessage m = Message("plain");
  m.fileList = dir_ / "deleted-before-sending.zgf";
  const int connections = server_->Connections("plain");
  EXPECT_EQ(zc::CURL_SendMail(m),
            "Can not initialize email message. Maybe attachment missing? Check logging, verify AntiVirus!");
  EXPECT_EQ(server_->Connections("plain"), connections);
}

TEST_F(SmtpSend, ConnectOnlyLogsInAndSendsNothing) {
  const size_t before = server_->Messages().size();
  zc::MailMessage m = Message("tls");
  m.connectOnly = 1;
  EXPECT_EQ(zc::CURL_SendMail(m), "");
  m.smtpPassword = "wrong";
  EXPECT_TRUE(StartsWith(zc::CURL_SendMail(m), "Login denied"));
  EXPECT_EQ(server_->Messages().size(), before);
}

// The connection is kept for sends within 2 seconds with the same server,
// login, TLS and certificate settings; a failure or another setting starts
// a new one.
TEST_F(SmtpSend, ConnectionKeptForCloseSendsWithTheSameSettings) {
  ManualClock clock;
  zc::SetClock(&clock);
  struct Step {
    const char* name;
    int64_t advanceMs;
    int64_t ignoreCertificateErrors;
    std::string password;
    bool newConnection;
  };
  const std::vector<Step> steps = {
      {"first", 0, 0, kPassword, true},
      {"1 s later", 1000, 0, kPassword, false},
      {"3 s later", 3000, 0, kPassword, true},
      {"certificate checks off", 500, 1, kPassword, true},
      {"checks on again", 500, 0, kPassword, true},
      {"failed login", 500, 0, "wrong", true},
      {"after the failure", 500, 0, kPassword, true},
      {"1.9 s later", 1900, 0, kPassword, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    clock.now += s.advanceMs;
    const int connections = server_->Connections("tls");
    zc::MailMessage m = Message("tls");
    m.ignoreCertificateErrors = s.ignoreCertificateErrors;
    m.smtpPassword = s.password;
    const std::string result = zc::CURL_SendMail(m);
    EXPECT_EQ(result.empty(), s.password == kPassword) << result;
    EXPECT_EQ(server_->Connections("tls"), connections + (s.newConnection ? 1 : 0));
  }
}

// The way the compose window uses it: the send runs on a worker thread that
// publishes its progress and, last, its result.
TEST_F(SmtpSend, RunsOnAWorkerThreadWithProgress) {
  const std::string path = dir_ / "big.zgf";
  WriteFile(path, std::string(3 << 20, 'z'));
  zc::MailMessage m = Message("tls");
  m.fileList = path;
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> total{0};
  std::atomic<bool> done{false};
  std::string result = "not run";
  m.bytesProgress = [&](int64_t s, int64_t t) {
    total.store(t, std::memory_order_relaxed);
    sent.store(s, std::memory_order_relaxed);
  };
  std::thread worker([&] {
    result = zc::CURL_SendMail(m);
    done.store(true, std::memory_order_release);
  });
  int64_t seen = 0;
  while (!done.load(std::memory_order_acquire)) {
    int64_t now = sent.load(std::memory_order_relaxed);
    EXPECT_GE(now, seen);
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  EXPECT_EQ(result, "");
  EXPECT_GT(total.load(), 3 << 20);
  EXPECT_EQ(sent.load(), total.load());
}

}  // namespace
}  // namespace smtp_send_test
