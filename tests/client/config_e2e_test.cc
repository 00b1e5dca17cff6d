// The configuration dialog's network work with the real SDK and real
// libcurl: the test e-mail through the loopback SMTP server (success, the
// trust question for an untrusted certificate, the question for a server
// without STARTTLS, refused logins, port 465 never tried), and the account
// and identity buttons at the test provider: the identity file downloaded
// with the unlock code is the one the next login uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "app/config/config_logic.h"
#include "common/files.h"
#include "common/transport.h"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/sdk_gui_texts.h"
#include "services/settings.h"
#include "services/smtp_send.h"
#include "smtp_server.h"
#include "support/window_test_env.h"
#include "ui/config/identity_dialogs.h"

namespace config_e2e_test {
namespace {

using e2e::json;
using e2e::Provider;
using zf::test::SmtpTestServer;

constexpr const char* kSmtpUser = "alice-mail";
constexpr const char* kSmtpPassword = "mail pass";
constexpr const char* kErikaCode = "K7QP 2M9X-TT4R.81ZD";

class ConfigE2e : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() {
    zc_test::TestApplication();
    smtp_ = new SmtpTestServer(std::string(kSmtpUser) + ":" + kSmtpPassword);
    zf::CURL_SetCACertFile(smtp_->CaFile());
  }
  static void TearDownTestSuite() {
    zc::SmtpResetConnectionCache();
    delete smtp_;
    smtp_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zc::LoadClientCatalog("en");
    zc::InitLanguageSdkGui("en");
    Provider::Get().Reset();
    zc::SmtpResetConnectionCache();
    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.zovafyServer = Provider::Get().URL();
    s.zovafyProviderData = e2e::KeyFile("provider_data_2.txt");
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafySenderName = "Alice Example";
    context.customisation = zc::CustomisationPreferences();
    context.deviceKey = zc::GetClientDeviceKey(context.settings);
    mkdir(zf::GetAppDataDir().c_str(), 0700);
    unlink(zc::IdentityFilePath().c_str());
  }
  void TearDown() override { unlink(zc::IdentityFilePath().c_str()); }

  zc::ConfigForm MailForm(const std::string& listener, bool tls) const {
    zc::ConfigForm f;
    f.smtpServer = "127.0.0.1";
    f.smtpPort = std::to_string(smtp_->Port(listener));
    f.smtpUsername = kSmtpUser;
    f.smtpPassword = kSmtpPassword;
    f.senderAddress = "alice@example.localhost";
    f.useTLS = tls;
    return f;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& d : dialogs.shown) out.push_back(d.kind + ": " + d.text);
    return out;
  }

  static SmtpTestServer* smtp_;
};
SmtpTestServer* ConfigE2e::smtp_ = nullptr;

TEST_F(ConfigE2e, TestMailSendsAsksAndReports) {
  const auto server = [](const std::string& listener) { return "127.0.0.1:" + std::to_string(smtp_->Port(listener)); };
  const std::string sent = "message: " + zc::LangVars(100, "EMAIL", "alice@example.localhost");
  const std::string failed = "message: " + zc::Lang(515) + "\n\n";
  struct Case {
    const char* name;
    std::string listener;
    bool tls;
    std::string password;
    std::vector<zc::Answer> answers;
    std::vector<std::string> shown;  // each a prefix
    bool delivered;
    int64_t ignoreSSLError;
    bool tlsAfter;
  };
  const std::vector<Case> cases = {
      {"plain server", "plain", false, kSmtpPassword, {}, {sent}, true, 0, false},
      {"STARTTLS server", "tls", true, kSmtpPassword, {}, {sent}, true, 0, true},
      {"untrusted certificate, trusted",
       "untrusted",
       true,
       kSmtpPassword,
       {zc::Answer::Yes},
       {"ask: " + zc::LangVars(525, "SERVER", server("untrusted")), sent},
       true,
       1,
       true},
      {"untrusted certificate, not trusted",
       "untrusted",
       true,
       kSmtpPassword,
       {zc::Answer::No},
       {"ask: " + zc::LangVars(525, "SERVER", server("untrusted")),
        failed + "SSL peer certificate or SSH remote key was not OK"},
       false,
       0,
       true},
      {"no STARTTLS, go without",
       "plain",
       true,
       kSmtpPassword,
       {zc::Answer::Yes},
       {"ask: " + zc::Lang(526), sent},
       true,
       0,
       false},
      {"no STARTTLS, refused",
       "plain",
       true,
       kSmtpPassword,
       {zc::Answer::No},
       {"ask: " + zc::Lang(526), failed},
       false,
       0,
       true},
      {"login refused", "plain", false, "wrong", {}, {failed + "Login denied"}, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::SmtpResetConnectionCache();
    context.settings.ignoreSSLError = 0;
    dialogs.shown.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    const size_t before = smtp_->Messages().size();
    zc::ConfigForm form = MailForm(c.listener, c.tls);
    form.smtpPassword = c.password;
    EXPECT_EQ(zc::SendConfigTestMail(context, form), c.delivered);
    const std::vector<std::string> shown = Shown();
    ASSERT_EQ(shown.size(), c.shown.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].substr(0, c.shown[i].size()), c.shown[i]) << i;
    EXPECT_EQ(form.useTLS, c.tlsAfter);
    EXPECT_EQ(context.settings.ignoreSSLError, c.ignoreSSLError);
    const auto mails = smtp_->Messages();
    ASSERT_EQ(mails.size(), before + (c.delivered ? 1 : 0));
    if (!c.delivered) continue;
    const auto& m = mails.back();
    EXPECT_EQ(m.mailFrom, "alice@example.localhost");
    EXPECT_EQ(m.rcptTos, std::vector<std::string>{"alice@example.localhost"});
    EXPECT_EQ(m.login, kSmtpUser);
    // From as a real send has it: the user's name.
    EXPECT_THAT(m.content, testing::StartsWith("From: Alice Example <alice@example.localhost>\r\n"));
    EXPECT_THAT(m.content, testing::HasSubstr("zovafy client test message"));
    EXPECT_THAT(m.content, testing::HasSubstr("This is a test message from your zovafy client"));
  }
  // The trust answer was saved with the settings.
  context.settings.ignoreSSLError = 0;
  dialogs.answers = {zc::Answer::Yes};
  zc::ConfigForm form = MailForm("untrusted", true);
  ASSERT_TRUE(zc::SendConfigTestMail(context, form));
  context.settings = zc::ClientSettings();
  zc::LoadSettings(context);
  EXPECT_EQ(context.settings.ignoreSSLError, 1);
}

TEST_F(ConfigE2e, TestMailRefusesPortsItCannotUseWithoutConnecting) {
  const int connections = smtp_->Connections("plain") + smtp_->Connections("tls") + smtp_->Connections("untrusted");
  const size_t before = smtp_->Messages().size();
  struct Case {
    const char* port;
    int64_t text;
  } cases[] = {{"465", 527}, {"abc", 560}, {"-1", 560}, {"99999", 560}};
  for (const Case& c : cases) {
    dialogs.shown.clear();
    zc::ConfigForm form = MailForm("plain", false);
    form.smtpPort = c.port;
    EXPECT_FALSE(zc::SendConfigTestMail(context, form)) << c.port;
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.port;
    EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(-1, zc::Lang(c.text), "", "")) << c.port;
  }
  EXPECT_EQ(smtp_->Connections("plain") + smtp_->Connections("tls") + smtp_->Connections("untrusted"), connections);
  EXPECT_EQ(smtp_->Messages().size(), before);
}

TEST_F(ConfigE2e, DownloadedIdentityIsTheOneTheNextLoginUses) {
  const std::string path = zc::IdentityFilePath();
  // A wrong code writes nothing and says why.
  EXPECT_FALSE(zc::RequestConfigIdentity(context, "erika", "erika-secret", context.settings.proxy,
                                         [] { return std::string("WRONGCODE"); }));
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // A user without an identity to download.
  dialogs.shown.clear();
  EXPECT_FALSE(zc::RequestConfigIdentity(context, "alice", "alice-secret", context.settings.proxy,
                                         [] { return std::string("K7QP2M9XTT4R81ZD"); }));
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // An empty code asks nothing of the provider.
  dialogs.shown.clear();
  Provider::Get().ClearLog();
  EXPECT_FALSE(zc::RequestConfigIdentity(context, "erika", "erika-secret", context.settings.proxy,
                                         [] { return std::string(); }));
  EXPECT_TRUE(Provider::Get().Requests("requestIdentity").empty());
  EXPECT_TRUE(dialogs.shown.empty());

  // The code as typed into the unlock-code dialog.
  std::string title;
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &title] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w->objectName() != "password") continue;
      timer->stop();
      timer->deleteLater();
      title = w->windowTitle().toStdString();
      w->findChild<QLineEdit*>("strEnter")->setText(kErikaCode);
      w->findChild<QPushButton*>("btnOk")->click();
      return;
    }
  });
  timer->start();
  ASSERT_TRUE(zc::RequestConfigIdentity(context, "erika", "erika-secret", context.settings.proxy,
                                        [] { return zc::DisplayPasswordDialog(zc::Lang(77), zc::Lang(75), nullptr); }));
  EXPECT_EQ(title, zc::Lang(77));
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.back().text, zc::Lang(76));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The account check now logs in with the downloaded identity.
  context.settings.zovafyUsername = "erika";
  Provider::Get().ClearLog();
  dialogs.shown.clear();
  ASSERT_TRUE(zc::CheckConfigAccount(context, "erika", "erika-secret", context.settings.proxy, nullptr));
  const json login = Provider::Get().Requests("login").at(0);
  EXPECT_EQ(login["inner"]["keyId"], 7);
  EXPECT_EQ(login["checks"]["identityHash"], "valid");
  EXPECT_EQ(dialogs.shown.back().text, zc::Lang(80));
  EXPECT_EQ(json::parse(zc::ConfigIdentityJson())["UserID"], "7");
}

TEST_F(ConfigE2e, CheckTakesTheProviderLoginNameAndReportsRefusals) {
  std::string name;
  context.settings.zovafyUsername = "renamed";
  ASSERT_TRUE(zc::CheckConfigAccount(context, "renamed", "renamed-secret", context.settings.proxy, &name));
  EXPECT_EQ(name, "renamed@example.localhost");
  EXPECT_EQ(context.settings.zovafyUsername, "renamed@example.localhost");

  dialogs.shown.clear();
  EXPECT_FALSE(zc::CheckConfigAccount(context, "alice", "wrong", context.settings.proxy, nullptr));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_NE(dialogs.shown[0].text, zc::Lang(80));
}

TEST_F(ConfigE2e, ShowIdentityOfTheBuiltInDefault) {
  const std::string json = zc::ConfigIdentityJson();
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json::parse(json)["UserID"], "1");
  EXPECT_TRUE(dialogs.shown.empty());
}

}  // namespace
}  // namespace config_e2e_test
