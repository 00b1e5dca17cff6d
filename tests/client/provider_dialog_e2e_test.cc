// The provider configuration dialog end to end: the real SDK (loaded from
// the build tree) against a test provider of this test's own, which serves
// the provider list, the lookup service and the providers. A script types
// and clicks in the dialog's windows while its loop runs; the seams record
// every message and started program.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/configuration.h"
#include "app/session_preamble.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/log.h"
#include "proxy_peer.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/endpoints.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "support/window_test_env.h"
#include "test_provider.h"
#include "ui/config/proxy_dialog.h"
#include "ui/progress_bar.h"
#include "ui/provider/get_config_dialog.h"
#include "ui/provider/provider_windows.h"

namespace provider_dialog_e2e_test {
namespace {

using zf::peers::json;
using zf::peers::TestProvider;
using Kind = zc::ProviderWindowGadgets::Kind;

std::string KeyFile(const std::string& name) {
  std::ifstream in(std::string(ZF_PEERS_KEYS) + "/" + name);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs `step` on the visible top-level dialog of that name once a modal
// loop shows it.
void OnModal(const QString& name, std::function<void(QDialog*)> step) {
  QTimer::singleShot(0, [name, step] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name && w->isVisible()) return step(qobject_cast<QDialog*>(w));
    OnModal(name, step);
  });
}

void Type(QLineEdit* field, const std::string& text) { field->setText(QString::fromStdString(text)); }
void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

bool WindowOpen(Kind kind) {
  const zc::ProviderWindowGadgets& w = zc::ProviderWindow();
  return w.kind == kind && !w.window.isNull() && w.window->isVisible();
}

class ProviderDialogE2e : public zc_test::ClientTestEnv {
 protected:
  // One step of a script: done once `ready` holds, between two passes of the
  // dialog's loop, never while a modal dialog of its own runs.
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  static void SetUpTestSuite() {
    zc_test::TestApplication();
    provider_ = TestProvider::Start().release();
    provider_->PointEndpointsHere();
    void* sdk = dlopen(ZOVAFY2_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(sdk, nullptr) << dlerror();
    ASSERT_TRUE(zc::BindSdkExports(sdk));
    const std::u16string ca = zc::SdkText(provider_->CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zc::InitLanguageGetConfig("en");
    zf::InitErrorMessages("en");
    zc::LoadClientCatalog("en");
  }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  void SetUp() override {
    provider_->Reset();
    for (const char* v : {"auto_proxy", "https_proxy", "http_proxy"}) unsetenv(v);
    context.settings = zc::ClientSettings{};
    context.customisation = zc::CustomisationPreferences{};
    zc::LoadedProviderList() = zc::ProviderList();
    zc::ResetProviderSelection();
    context.deviceKey = zc::cryptoGetMachineCodeStr();
    for (const char* f : {"zovafy_client.ini", "Logo.png", "zovafy_default_message.htm", "zovafy_default_message.txt"})
      unlink((zf::GetAppDataDir() + f).c_str());
    zc::SetProviderConfigDialog([this](zc::ProviderConfigResult* r, zc::ProxySettings* s, bool providerWindow,
                                       const std::string& preset, const std::string& signUp) {
      ++dialogRuns_;
      zc::getConfig_main(r, s, providerWindow, preset, signUp);
    });
    zf::Logger_EnsureInit();
    zf::SetLogLevel(zf::kVerb);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_ += line + "\n";
    });
    clock.onSleep = [this](int64_t) { Pass(); };
  }
  void TearDown() override {
    clock.onSleep = nullptr;
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
    zc::SetProviderConfigDialog(nullptr);
    EXPECT_EQ(next_, steps_.size()) << "the script stopped at: " << (next_ < steps_.size() ? steps_[next_].what : "");
    for (const std::string& secret : secrets_) EXPECT_THAT(Log(), testing::Not(testing::HasSubstr(secret))) << secret;
  }

  void Script(std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    passes_ = 0;
  }
  // The script's steps finished and the window closes.
  Step CloseWindow() {
    return {"close the window", [] { return !zc::ProviderWindow().window.isNull(); },
            [] { zc::ProviderWindow().window->close(); }};
  }
  Step Login(Kind kind, const std::string& user, const std::string& password) {
    secrets_.push_back(password);
    return {"log in as " + user, [kind] { return WindowOpen(kind) && zc::CurrentProgressBar() == nullptr; },
            [user, password] {
              Type(zc::ProviderWindow().userField, user);
              Type(zc::ProviderWindow().passwordField, password);
              Click(zc::ProviderWindow().loginButton);
            }};
  }
  Step WaitForMessages(size_t count) {
    return {"wait for message " + std::to_string(count),
            [this, count] { return dialogs.shown.size() >= count && zc::CurrentProgressBar() == nullptr; }, [] {}};
  }

  void Pass() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A script that cannot go on must not hold the test for ever.
    if (++passes_ == 30000 && !zc::ProviderWindow().window.isNull()) {
      ADD_FAILURE() << "the dialog did not end";
      zc::ProviderWindow().events.close = true;
    }
    if (QApplication::activeModalWidget() != nullptr || next_ >= steps_.size()) return;
    if (!steps_[next_].ready()) return;
    const Step step = steps_[next_++];
    step.act();
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  // The provider's log: the operations in order.
  static std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (const json& r : provider_->Requests()) ops.push_back(r.value("op", json()).is_string() ? r["op"] : "-");
    return ops;
  }
  std::vector<std::string> Texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& s : dialogs.shown)
      if (s.kind == kind) out.push_back(s.text);
    return out;
  }
  bool Started(const std::string& address) const {
    for (const auto& argv : launcher.started)
      for (const std::string& a : argv)
        if (a == address) return true;
    return false;
  }

  static TestProvider* provider_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int passes_ = 0;
  int dialogRuns_ = 0;
  std::mutex logMutex_;
  std::string log_;
  std::vector<std::string> secrets_;
};

TestProvider* ProviderDialogE2e::provider_ = nullptr;

TEST_F(ProviderDialogE2e, NewProfileChoosesAListedProviderAndKeepsItsConfiguration) {
  const std::string url = provider_->ProviderUrl();
  Script({
      {"switch to the provider window", [] { return WindowOpen(Kind::kLogin); },
       [] {
         QApplication::setActiveWindow(zc::ProviderWindow().window);
         QTest::keyClick(zc::ProviderWindow().userField, Qt::Key_M, Qt::ControlModifier);
       }},
      {"choose the provider",
       [] { return WindowOpen(Kind::kProvider) && zc::ProviderWindow().providerCombo->count() > 1; },
       [] {
         QComboBox* combo = zc::ProviderWindow().providerCombo;
         combo->setCurrentIndex(combo->findText("zovafy test provider"));
       }},
      Login(Kind::kProvider, "alice", "alice-secret"),
  });
  zc::CheckConfiguration(context);
  EXPECT_EQ(dialogRuns_, 1);
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].text;
  EXPECT_EQ(Ops(), (std::vector<std::string>{"providerList", "getConfiguration", "connect", "login", "getuserdata",
                                             "disconnect"}));

  // What the next start reads from the settings file.
  context.settings = zc::ClientSettings{};
  zc::LoadSettings(context);
  const zc::ClientSettings& s = context.settings;
  EXPECT_EQ(s.zovafyServer, url);
  EXPECT_EQ(s.zovafyProviderData, KeyFile("provider_data_2.txt"));
  EXPECT_EQ(s.zovafyProviderName, "zovafy test provider");
  EXPECT_EQ(s.zovafyUsername, "alice");
  EXPECT_EQ(s.zovafyPassword, "alice-secret");
  EXPECT_EQ(s.zovafySenderName, "Alice Example");
  EXPECT_EQ(s.senderAddress, "alice@example.localhost");
  EXPECT_EQ(s.rulesServerID, "3");
  EXPECT_EQ(s.configChecksum, "5D41402ABC4B2A76");
  EXPECT_TRUE(zc::IsDecodablePng(zf::LoadBinaryFile(zf::GetAppDataDir() + "Logo.png")));
  EXPECT_THAT(zf::LoadFileAsString(zf::GetAppDataDir() + "zovafy_default_message.htm"), testing::HasSubstr("you have received a secure message"));

  // The next start: complete settings need neither dialog nor provider.
  provider_->Reset();
  zc::CheckConfiguration(context);
  EXPECT_EQ(dialogRuns_, 1);
  EXPECT_TRUE(Ops().empty());

  // A session with an unchanged checksum leaves the configuration alone.
  zc::PreambleResult r = zc::RunSessionPreamble(context, zc::kPreambleCreate);
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kNone) << r.error;
  EXPECT_TRUE(provider_->Requests("getConfiguration").empty());

  // A changed one fetches and applies it again.
  provider_->Fault(json::array({{{"op", "login"}, {"action", "inner"}, {"members", {{"confChkSum", "NEW"}}}},
                                {{"op", "getConfiguration"},
                                 {"action", "set"},
                                 {"members", {{"confChkSum", "NEW"}, {"supportContact", "+49 30 7654321"}}}}}));
  r = zc::RunSessionPreamble(context, zc::kPreambleCreate);
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kNone) << r.error;
  EXPECT_EQ(provider_->Requests("getConfiguration").size(), 1u);
  context.settings = zc::ClientSettings{};
  zc::LoadSettings(context);
  EXPECT_EQ(context.settings.configChecksum, "NEW");
  EXPECT_EQ(context.settings.zovafySupportContact, "+49 30 7654321");
  EXPECT_EQ(context.settings.zovafyUsername, "alice");
}

TEST_F(ProviderDialogE2e, LookupByAddressNamesTheProvider) {
  Script({Login(Kind::kLogin, "  Lena@Example.Localhost ", "lena-secret")});
  zc::CheckConfiguration(context);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(Ops(), (std::vector<std::string>{"lookupProvider", "getConfiguration", "connect", "login", "getuserdata",
                                             "disconnect"}));
  const zc::ClientSettings& s = context.settings;
  EXPECT_EQ(s.zovafyServer, provider_->ProviderUrl());
  EXPECT_EQ(s.zovafyUsername, "lena@example.localhost");
  EXPECT_EQ(s.zovafyPassword, "lena-secret");
  EXPECT_EQ(s.zovafyAccountType, "Private User");
  // The fetch ran on the worker thread.
  const std::string log = Log();
  EXPECT_THAT(log, testing::HasSubstr(":[tPLS]: VERB: getConfig_Thread(get_config.cc:"));
}

TEST_F(ProviderDialogE2e, EachLookupAnswerGivesItsDialog) {
  struct Case {
    const char* email;
    const char* password;
    json fault;  // on lookupProvider, or null
    int64_t code;
    bool toProviderWindow;  // the lookup cannot name the provider
  };
  const Case cases[] = {
      {"nosupport@example.localhost", "nosupport-secret", nullptr, 5, true},
      {"broken@example.localhost", "broken-secret", nullptr, 55, true},
      {"lena@example.localhost", "wrong-secret", nullptr, 10, false},
      {"nostatus@example.localhost", "nostatus-secret", nullptr, 59, false},
      {"odd@example.localhost", "odd-secret", nullptr, 59, false},
      {"plainhttp@example.localhost", "plainhttp-secret", nullptr, 59, false},
      // A lookup whose answer never completes ends as a transfer failure.
      {"lena@example.localhost", "lena-secret", {{"op", "lookupProvider"}, {"action", "truncate"}}, 59, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + std::string(" ") + std::to_string(c.code));
    provider_->Reset();
    if (!c.fault.is_null()) provider_->Fault(c.fault);
    dialogs.shown.clear();
    Kind after = Kind::kNone;
    std::string userField, passwordField;
    Script({Login(Kind::kLogin, c.email, c.password),
            WaitForMessages(1),
            {"look at the window", [] { return true; },
             [&] {
               after = zc::ProviderWindow().kind;
               userField = zc::ProviderWindow().userField->text().toStdString();
               passwordField = zc::ProviderWindow().passwordField->text().toStdString();
             }},
            CloseWindow()});
    zc::ProviderConfigResult result;
    zc::ProxySettings proxy;
    zc::getConfig_main(&result, &proxy, false, "", zc::SignUpUrl());
    EXPECT_EQ(result.configuration, "");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "status");
    EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(c.code, "", "", ""));
    EXPECT_EQ(after, c.toProviderWindow ? Kind::kProvider : Kind::kLogin);
    if (c.toProviderWindow) {
      EXPECT_EQ(userField, c.email) << "the address becomes the user name";
      EXPECT_EQ(passwordField, c.password);
    }
    EXPECT_TRUE(provider_->Requests("getConfiguration").empty());
  }
}

TEST_F(ProviderDialogE2e, InputRefusedBeforeAnyTraffic) {
  Script({
      Login(Kind::kLogin, "lena@example.localhost", "12345"),
      WaitForMessages(1),
      Login(Kind::kLogin, "not an address", "lena-secret"),
      WaitForMessages(2),
      {"switch", [] { return true; },
       [] {
         QApplication::setActiveWindow(zc::ProviderWindow().window);
         QTest::keyClick(zc::ProviderWindow().userField, Qt::Key_O, Qt::ControlModifier);
       }},
      {"type a plain http address", [] { return WindowOpen(Kind::kProvider); },
       [this] {
         Type(zc::ProviderWindow().providerUrlField, "http://localhost:" + std::to_string(provider_->Port()));
       }},
      Login(Kind::kProvider, "alice", "alice-secret"),
      WaitForMessages(3),
      {"type an address without scheme", [] { return true; },
       [] { Type(zc::ProviderWindow().providerUrlField, "localhost"); }},
      Login(Kind::kProvider, "alice", "alice-secret"),
      WaitForMessages(4),
      CloseWindow(),
  });
  zc::ProviderConfigResult result;
  zc::ProxySettings proxy;
  zc::getConfig_main(&result, &proxy, false, "", "");
  EXPECT_EQ(Texts("message"), (std::vector<std::string>{zc::getConfigText(20), zc::getConfigText(20),
                                                        zc::getConfigText(21), zc::getConfigText(21)}));
  EXPECT_EQ(dialogs.shown[0].title, "Error");
  // Only the provider list was fetched, for the provider window.
  EXPECT_EQ(Ops(), std::vector<std::string>{"providerList"});
}

TEST_F(ProviderDialogE2e, ProviderListThatCannotBeUsed) {
  struct Case {
    const char* name;
    json fault;
    std::string listUrl;  // empty: the provider's own
    bool message;         // text 1
    std::vector<std::string> items;
  };
  const std::string port = std::to_string(provider_->Port());
  const std::vector<std::string> all = {"Custom Provider", "old test provider", "Second test provider",
                                        "zovafy test provider"};
  const Case cases[] = {
      {"the list", nullptr, "", false, all},
      {"not JSON", {{"op", "providerList"}, {"action", "notjson"}}, "", true, {"Custom Provider"}},
      {"empty", {{"op", "providerList"}, {"action", "empty"}}, "", true, {"Custom Provider"}},
      {"cut short", {{"op", "providerList"}, {"action", "truncate"}}, "", true, {"Custom Provider"}},
      {"broken JSON",
       {{"op", "providerList"}, {"action", "raw"}, {"body", "{\"a\": "}},
       "",
       false,
       {"Custom Provider"}},
      {"an empty list", {{"op", "providerList"}, {"action", "raw"}, {"body", "{}"}}, "", false, {"Custom Provider"}},
      // A plain-http address is never used: the build's https address stays,
      // and nothing answers there in this test.
      {"over plain http",
       nullptr,
       "http://providers.localhost:" + port + "/providerlist.json",
       true,
       {"Custom Provider"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->Reset();
    if (!c.fault.is_null()) provider_->Fault(c.fault);
    if (!c.listUrl.empty()) setenv("ZF_PROVIDER_LIST_URL", c.listUrl.c_str(), 1);
    zc::LoadedProviderList() = zc::ProviderList();
    dialogs.shown.clear();
    std::vector<std::string> items;
    Script({{"read the list", [] { return WindowOpen(Kind::kProvider); },
             [&] {
               for (int i = 0; i < zc::ProviderWindow().providerCombo->count(); ++i)
                 items.push_back(zc::ProviderWindow().providerCombo->itemText(i).toStdString());
             }},
            CloseWindow()});
    zc::ProviderConfigResult result;
    zc::ProxySettings proxy;
    zc::getConfig_main(&result, &proxy, true, "", "");
    provider_->PointEndpointsHere();
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(Texts("message"),
              c.message ? std::vector<std::string>{zc::getConfigText(1)} : std::vector<std::string>{});
    EXPECT_EQ(provider_->Requests("providerList").size(), c.listUrl.empty() ? 1u : 0u);
  }
  // Once per run: a later provider window downloads nothing.
  provider_->Reset();
  Script({CloseWindow()});
  zc::ProviderConfigResult result;
  zc::ProxySettings proxy;
  zc::getConfig_main(&result, &proxy, true, "", "");
  EXPECT_TRUE(provider_->Requests("providerList").empty());
}

TEST_F(ProviderDialogE2e, PasswordReset) {
  struct Case {
    const char* email;
    int64_t code;
    std::string kind, text;  // the message shown
    bool contactPage;
  };
  const Case cases[] = {
      {"lena@example.localhost", 0, "message", zc::getConfigText(23), false},
      {"nosupport@example.localhost", 5, "message", zc::getConfigText(24), true},
      {"broken@example.localhost", 55, "status", zc::MessageDialogText(55, "", "", ""), true},
      {"odd@example.localhost", 59, "status", zc::MessageDialogText(59, "", "", ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    dialogs.shown.clear();
    launcher.started.clear();
    std::string preset;
    Script({{"forgot the password", [] { return WindowOpen(Kind::kLogin); },
             [&] {
               Type(zc::ProviderWindow().userField, c.email);
               OnModal("getconfig_ResetPassword", [&](QDialog* d) {
                 preset = d->findChild<QLineEdit*>("strMail")->text().toStdString();
                 EXPECT_EQ(d->windowTitle().toStdString(), "Forgot Password");
                 d->findChild<QPushButton*>("btnOK")->click();
               });
               Click(zc::ProviderWindow().forgotButton);
             }},
            WaitForMessages(1),
            CloseWindow()});
    zc::ProviderConfigResult result;
    zc::ProxySettings proxy;
    zc::getConfig_main(&result, &proxy, false, "", "");
    EXPECT_EQ(preset, c.email);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, c.kind);
    EXPECT_EQ(dialogs.shown[0].text, c.text);
    EXPECT_EQ(Started(zc::ContactPageUrl()), c.contactPage);
  }
  // Three resets an hour, then the service refuses: its message, no page.
  ASSERT_EQ(provider_->Requests("passwordReset").size(), 4u);
  dialogs.shown.clear();
  launcher.started.clear();
  for (int i = 0; i < 3; ++i) {
    zc::ProxySettings proxy;
    OnModal("getconfig_ResetPassword", [](QDialog* d) { d->findChild<QPushButton*>("btnOK")->click(); });
    EXPECT_TRUE(zc::getconfig_ResetPassword(proxy, nullptr, "lena@example.localhost"));
  }
  EXPECT_EQ(dialogs.shown.back().text, zc::MessageDialogText(54, "", "", ""));
  EXPECT_FALSE(Started(zc::ContactPageUrl()));
}

TEST_F(ProviderDialogE2e, ResetDialogRefusesAnInvalidAddress) {
  zc::ProxySettings proxy;
  OnModal("getconfig_ResetPassword", [this](QDialog* d) {
    EXPECT_EQ(d->findChild<QLineEdit*>("strMail")->text(), "") << "an invalid preset starts empty";
    d->findChild<QLineEdit*>("strMail")->setText("no address");
    d->findChild<QPushButton*>("btnOK")->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(Texts("message"), std::vector<std::string>{zc::getConfigText(22)});
    d->findChild<QPushButton*>("btnCancel")->click();
  });
  EXPECT_TRUE(zc::getconfig_ResetPassword(proxy, nullptr, "nobody"));
  EXPECT_TRUE(provider_->Requests("passwordReset").empty());
}

TEST_F(ProviderDialogE2e, ClosingDuringAJobWaitsForItsResult) {
  provider_->Fault({{"op", "getConfiguration"}, {"action", "stall"}, {"ms", 1500}});
  int passesWhileRunning = 0;
  Script({Login(Kind::kLogin, "lena@example.localhost", "lena-secret"),
          {"close while the job runs", [] { return zc::CurrentProgressBar() != nullptr; },
           [] { zc::ProviderWindow().window->close(); }},
          // The loop goes on after the close while the job runs.
          {"a pass after the close", [&] { return zc::CurrentProgressBar() != nullptr && ++passesWhileRunning > 0; },
           [] {}}});
  zc::ProviderConfigResult result;
  zc::ProxySettings proxy;
  zc::getConfig_main(&result, &proxy, false, "", "");
  EXPECT_GT(passesWhileRunning, 0) << "the window kept handling events";
  // The configuration arrived before the close took effect.
  EXPECT_THAT(result.configuration, testing::HasSubstr("providerData"));
  EXPECT_EQ(result.password, "lena-secret");
  EXPECT_TRUE(zc::ProviderWindow().window.isNull());
}

TEST_F(ProviderDialogE2e, ProxyChosenInTheDialogCarriesTheLookup) {
  zf::peers::ConnectProxy proxyPeer;
  Script({{"open the proxy settings", [] { return WindowOpen(Kind::kLogin); },
           [&] {
             zc::SetPacAvailabilityProbe([] { return false; });
             OnModal("getProxy", [&](QDialog* d) {
               d->findChild<QRadioButton*>("cboProxy2")->click();
               d->findChild<QLineEdit*>("strProxyURL")->setText(QString::fromStdString(proxyPeer.Address()));
               d->findChild<QPushButton*>("btnOK")->click();
             });
             Click(zc::ProviderWindow().proxyButton);
           }},
          Login(Kind::kLogin, "lena@example.localhost", "lena-secret")});
  zc::ProviderConfigResult result;
  zc::ProxySettings settings;
  zc::getConfig_main(&result, &settings, false, "", "");
  zc::SetPacAvailabilityProbe(nullptr);
  EXPECT_FALSE(result.configuration.empty());
  EXPECT_EQ(settings.proxySelection, 1);
  EXPECT_EQ(result.proxy.proxyServer, proxyPeer.Address());
  bool lookupThroughProxy = false;
  for (const json& e : proxyPeer.Entries())
    if (e.value("target", "").rfind("lookup", 0) == 0) lookupThroughProxy = true;
  EXPECT_TRUE(lookupThroughProxy);
}

TEST_F(ProviderDialogE2e, EnvironmentProxyIsTakenIntoTheSettings) {
  setenv("auto_proxy", "https://wpad.localhost/proxy.pac", 1);
  Script({CloseWindow()});
  zc::ProviderConfigResult result;
  zc::ProxySettings settings;
  zc::getConfig_main(&result, &settings, false, "", "");
  unsetenv("auto_proxy");
  EXPECT_EQ(settings.proxySelection, 2);
  EXPECT_EQ(settings.proxyPACFile, "https://wpad.localhost/proxy.pac");
  EXPECT_EQ(result.proxy.proxySelection, 2);
  EXPECT_EQ(result.proxy.proxyPACFile, "https://wpad.localhost/proxy.pac");
}

TEST_F(ProviderDialogE2e, SignUpOpensItsPageAndHidesWithoutOne) {
  bool hidden = false;
  Script({{"sign up", [] { return WindowOpen(Kind::kLogin); },
           [&] {
             hidden = zc::ProviderWindow().signUpButton->isHidden();
             Click(zc::ProviderWindow().signUpButton);
           }},
          CloseWindow()});
  zc::ProviderConfigResult result;
  zc::ProxySettings settings;
  zc::getConfig_main(&result, &settings, false, "", "https://www.localhost/index.php?PageID=signup");
  EXPECT_FALSE(hidden);
  EXPECT_TRUE(Started("https://www.localhost/index.php?PageID=signup"));

  Script({{"look", [] { return WindowOpen(Kind::kLogin); },
           [&] { hidden = zc::ProviderWindow().signUpButton->isHidden(); }},
          CloseWindow()});
  zc::getConfig_main(&result, &settings, false, "", "");
  EXPECT_TRUE(hidden);
}

}  // namespace
}  // namespace provider_dialog_e2e_test
