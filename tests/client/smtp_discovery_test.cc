// SMTP discovery against peers on a private loopback: MX records from the DNS
// responder (libresolv-wrapper), host names from a hosts file (nss_wrapper,
// which libcurl's lookups go through as well), and SMTP listeners on
// 127.0.0.2 and up that behave as TLS, plain, bad certificate, refusing every
// login and closing at once. Nothing reaches the machine's resolver or any
// address but loopback.
#include "services/smtp_discovery.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include "common/transport.h"
#include "dns_peer.h"
#include "services/client_texts.h"
#include "services/smtp_send.h"
#include "services/smtp_texts.h"
#include "smtp_server.h"
#include "support/window_test_env.h"
#include "ui/config/mail_assistant.h"

namespace smtp_discovery_test {
namespace {

using zf::peers::DnsResponder;
using zf::peers::json;
using zf::test::SmtpTestServer;

constexpr const char* kPassword = "mail pass";

// Every name a candidate may take; names not listed are unknown.
constexpr const char* kHosts =
    "127.0.0.2 smtp.tls.test\n"
    "127.0.0.2 smtp-relay.hyphen.test\n"
    // What a parse that drops the part before the hyphen would find.
    "127.0.0.5 relay.hyphen.test\n"
    "127.0.0.2 near.mxorder.test\n"
    "127.0.0.5 far.mxorder.test\n"
    // Canonical name first, then the alias.
    "127.0.0.3 mail.plain.test smtp.plain.test\n"
    "127.0.0.4 mx.bad.test\n"
    "127.0.0.5 smtp.refuse.test\n"
    "127.0.0.6 smtp.close.test\n"
    "127.0.0.7 smtp.webmail.test\n";

json Mx(std::vector<std::pair<int, std::string>> records) {
  json out = json::array();
  for (const auto& [preference, host] : records) out.push_back(json::array({preference, host}));
  return out;
}

const json kZone = {
    {"hyphen.test", {{"MX", Mx({{10, "smtp-relay.hyphen.test"}})}}},
    {"mxorder.test", {{"MX", Mx({{20, "far.mxorder.test"}, {10, "near.mxorder.test"}, {30, "far.mxorder.test"}})}}},
    {"plain.test", {{"A", json::array({"127.0.0.3"})}}},
    {"slow.test", {{"cue", "timeout"}}},
};

bool NssWrapperLoaded() {
  Dl_info info{};
  void* sym = ::dlsym(RTLD_DEFAULT, "getaddrinfo");
  return sym != nullptr && ::dladdr(sym, &info) != 0 && info.dli_fname != nullptr &&
         std::string(info.dli_fname).find("nss_wrapper") != std::string::npos;
}

class SmtpDiscovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!zf::peers::EnterPrivateNetwork(&skip_)) return;
    if (!zf::peers::ResolverWrapperLoaded() || !NssWrapperLoaded()) {
      skip_ = "start the test with LD_PRELOAD=libnss_wrapper.so:libresolv_wrapper.so";
      return;
    }
    // Port 25 and 587 of the private loopback, also without root rights.
    std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << "0\n";
    files_ = new zf::peers::PeerFolder;
    const std::string hosts = *files_ / "hosts";
    std::ofstream(hosts) << kHosts;
    ::setenv("NSS_WRAPPER_HOSTS", hosts.c_str(), 1);
    dns_ = new DnsResponder(kZone);
    dns_->ResolverEnv();
    std::vector<std::string> users;
    for (const char* address : {"alice@tls.test", "bob@hyphen.test", "carol@mxorder.test", "dave@webmail.test",
                                // Logins the plain and bad-certificate servers would take,
                                // had discovery sent them.
                                "erin@plain.test", "frank@bad.test", "grace@refuse.test"})
      users.push_back(std::string(address) + ":" + kPassword);
    smtp_ = new SmtpTestServer(users,
                               {{"tls", "starttls@127.0.0.2:25"},
                                {"plain", "plain@127.0.0.3:25"},
                                {"bad", "untrusted@127.0.0.4:25"},
                                {"refuse", "refuse@127.0.0.5:25"},
                                {"close", "close@127.0.0.6:25"},
                                {"submission", "starttls@127.0.0.7:587"}},
                               {"smtp.tls.test", "smtp-relay.hyphen.test", "near.mxorder.test", "mx.bad.test",
                                "smtp.refuse.test", "smtp.webmail.test"});
    zf::CURL_SetCACertFile(smtp_->CaFile());
    ASSERT_TRUE(zf::_curl_load());
  }
  static void TearDownTestSuite() {
    zc::SmtpResetConnectionCache();
    delete smtp_;
    delete dns_;
    delete files_;
    smtp_ = nullptr;
    dns_ = nullptr;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(smtp_, nullptr);
  }
  void TearDown() override { ::unsetenv("ZF_SUBMISSION_PORT_DOMAIN"); }

  static std::string skip_;
  static zf::peers::PeerFolder* files_;
  static DnsResponder* dns_;
  static SmtpTestServer* smtp_;
};

std::string SmtpDiscovery::skip_;
zf::peers::PeerFolder* SmtpDiscovery::files_ = nullptr;
DnsResponder* SmtpDiscovery::dns_ = nullptr;
SmtpTestServer* SmtpDiscovery::smtp_ = nullptr;

TEST_F(SmtpDiscovery, ResultsOfThePasses) {
  struct Case {
    const char* why;
    std::string address, password;
    const char* submissionDomain;  // the domain that gets ":587" in the TLS pass
    std::string result;
    int64_t found;
    const char* reached;  // a listener that must have seen a connection, or ""
  };
  const Case cases[] = {
      {"verified TLS takes the login", "alice@tls.test", kPassword, "", "smtp.tls.test[TLS]", 1, "tls"},
      {"a wrong password over TLS", "alice@tls.test", "wrong", "", "Login denied", 0, "tls"},
      {"hyphenated exchanger kept whole", "bob@hyphen.test", kPassword, "", "smtp-relay.hyphen.test[TLS]", 1, "tls"},
      {"lowest preference first", "carol@mxorder.test", kPassword, "", "near.mxorder.test[TLS]", 1, "tls"},
      {"submission port in the TLS pass", "dave@webmail.test", kPassword, "webmail.test", "smtp.webmail.test:587[TLS]",
       1, "submission"},
      // Its canonical name, without the port, from the pass that may stay plain.
      {"plain server", "erin@plain.test", kPassword, "plain.test", "mail.plain.test", 1, "plain"},
      {"certificate that does not verify", "frank@bad.test", kPassword, "", "mx.bad.test[ERR]", 1, "bad"},
      {"every login refused", "grace@refuse.test", kPassword, "", "Login denied", 0, "refuse"},
      {"server closes at once", "henry@close.test", kPassword, "", "", 0, "close"},
      {"no names, no exchanger", "ida@nomx.test", kPassword, "", "", 0, ""},
      {"resolver times out", "jim@slow.test", kPassword, "", "", 0, ""},
      {"not an address", "no address", kPassword, "", "Missing mailaddress", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (*c.submissionDomain != '\0')
      ::setenv("ZF_SUBMISSION_PORT_DOMAIN", c.submissionDomain, 1);
    else
      ::unsetenv("ZF_SUBMISSION_PORT_DOMAIN");
    const int before = *c.reached != '\0' ? smtp_->Connections(c.reached) : 0;
    int64_t found = -1;
    EXPECT_EQ(zc::CURL_getSmtpSettings(c.address, c.address, c.password, found, nullptr), c.result);
    EXPECT_EQ(found, c.found);
    if (*c.reached != '\0') {
      EXPECT_GT(smtp_->Connections(c.reached), before);
    }
  }
}

TEST_F(SmtpDiscovery, PasswordOnlyOverVerifiedTls) {
  int64_t found = 0;
  for (const char* address : {"erin@plain.test", "frank@bad.test", "alice@tls.test", "grace@refuse.test"})
    zc::CURL_getSmtpSettings(address, address, kPassword, found, nullptr);
  // The plain and bad-certificate servers were reached but never saw AUTH.
  for (const char* listener : {"plain", "bad"}) {
    SCOPED_TRACE(listener);
    EXPECT_GT(smtp_->Connections(listener), 0);
    EXPECT_EQ(smtp_->AuthAttempts(listener).total, 0);
  }
  // Where it was sent, it went under TLS.
  for (const char* listener : {"tls", "refuse"}) {
    SCOPED_TRACE(listener);
    EXPECT_GT(smtp_->AuthAttempts(listener).total, 0);
    EXPECT_EQ(smtp_->AuthAttempts(listener).withoutTls, 0);
  }
}

TEST_F(SmtpDiscovery, StatusNamesEachHostTried) {
  ::setenv("ZF_SUBMISSION_PORT_DOMAIN", "plain.test", 1);
  std::vector<std::string> shown;
  int64_t found = 0;
  ASSERT_EQ(zc::CURL_getSmtpSettings("erin@plain.test", "erin@plain.test", kPassword, found,
                                     [&shown](const std::string& text) { shown.push_back(text); }),
            "mail.plain.test");
  // The TLS pass tries the names that resolve; the other pass their
  // canonical names, without "smtp." + domain.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"smtp.plain.test (TLS)", "mail.plain.test (TLS)", "mail.plain.test (no TLS)"}));
}

TEST_F(SmtpDiscovery, AnswersAreAskedOnce) {
  int64_t found = 0;
  zc::CURL_getSmtpSettings("kim@once.test", "kim@once.test", kPassword, found, nullptr);
  const size_t asked = dns_->Queries().size();
  EXPECT_GT(asked, 0u);
  zc::CURL_getSmtpSettings("kim@once.test", "kim@once.test", kPassword, found, nullptr);
  zc::CURL_getSmtpSettings("lea@once.test", "lea@once.test", kPassword, found, nullptr);
  EXPECT_EQ(dns_->Queries().size(), asked);
}

// Clicks the assistant's buttons in turn once its modal loop shows it.
void ClickInAssistant(std::vector<const char*> buttons) {
  QTimer::singleShot(0, [buttons]() mutable {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "test" || !w->isVisible()) continue;
      const char* button = buttons.front();
      buttons.erase(buttons.begin());
      w->findChild<QPushButton*>(button)->click();
      if (!buttons.empty()) ClickInAssistant(buttons);
      return;
    }
    ClickInAssistant(buttons);
  });
}

// The assistant with the real discovery: Check, then "Take it".
TEST_F(SmtpDiscovery, AssistantTakesTheServerItFound) {
  // After entering the private network: the application starts threads.
  zc_test::TestApplication();
  zc_test::RecordingDialogs dialogs;
  zc::SetDialogs(&dialogs);
  zc::LoadClientCatalog("en");
  struct Case {
    const char* address;
    std::vector<zc::Answer> answers;
    std::string server;
    int64_t useTLS, ignoreSSLError;
  };
  const Case cases[] = {
      {"alice@tls.test", {}, "smtp.tls.test", 1, 0},
      {"frank@bad.test", {zc::Answer::Yes}, "mx.bad.test", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    dialogs.shown.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    zc::SmtpAccount account;
    account.username = c.address;
    account.password = kPassword;
    ClickInAssistant({"btnCheck", "btnOK"});
    EXPECT_TRUE(zc::DisplayMailAssistant(account, "en", nullptr));
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text, zc::getSMTPText(25));
    EXPECT_EQ(dialogs.shown.size(), 1 + c.answers.size());
    EXPECT_EQ(account.server, c.server);
    EXPECT_EQ(account.username, c.address);
    EXPECT_EQ(account.password, kPassword);
    EXPECT_EQ(account.useTLS, c.useTLS);
    EXPECT_EQ(account.ignoreSSLError, c.ignoreSSLError);
  }
  zc::SetDialogs(nullptr);
}

TEST(MxRecords, OnlyHostNamesReachTheResolver) {
  struct Case {
    std::string name;
    bool host;
  };
  const Case cases[] = {
      {"smtp-relay.example.test", true},
      {"a.b", true},
      {"example.test.", true},
      {"-lead.example.test", false},
      {"trail-.test", false},
      {"a..b", false},
      {"", false},
      {"x y.test", false},
      {"a;rm -rf.test", false},
      {std::string(64, 'a') + ".test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::IsHostName(c.name), c.host);
    if (!c.host) {
      EXPECT_EQ(zc::_curl_getMXRecords(c.name, "MX"), "");
    }
  }
}

}  // namespace
}  // namespace smtp_discovery_test
