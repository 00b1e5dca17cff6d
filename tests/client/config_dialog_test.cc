// The windows offscreen with the fake SDK: the program password prompt
// (keys, reset question), the configuration dialog (tabs, reduced form,
// fields, edits that reset the certificate choice, the assistant on the
// E-mail tab, Save refusals that keep it open), the identity dialog (values
// shown literally, pictures, key groups) and the unlock-code dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/cmd_create.h"
#include "app/command_line.h"
#include "app/config/program_password.h"
#include "common/files.h"
#include "services/client_context.h"
#include "services/admin_file.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_gui_texts.h"
#include "services/settings.h"
#include "support/fake_sdk.h"
#include "support/text_fit.h"
#include "support/window_test_env.h"
#include "ui/config/config_dialog.h"
#include "ui/config/identity_dialogs.h"
#include "ui/config/password_prompt.h"
#include "ui/window_layout.h"

namespace config_dialog_test {
namespace {

// Runs `step` on the visible top-level window of that name once a modal
// loop shows it.
void WhenShown(const QString& name, std::function<void(QWidget*)> step) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, name, step] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->objectName() == name) {
        timer->stop();
        timer->deleteLater();
        step(w);
        return;
      }
    }
  });
  timer->start();
}

template <class T>
T* Find(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class Windows : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    zc::LoadClientCatalog("en");
    zc::InitLanguageSdkGui("en");
    context.settings = zc::ClientSettings();
    context.customisation = zc::CustomisationPreferences();
    context.parameters.Clear();
    context.deviceKey = std::string(64, 'D');
  }
  void TearDown() override { context.parameters.Clear(); }
};

// ---- the program password prompt

int gEnds = 0;
void CountEnd() { ++gEnds; }

TEST_F(Windows, PasswordPromptKeysDecideWhatIsCompared) {
  const std::string key = context.deviceKey;
  const std::string check = "HASH(" + key + "local-lock" + "alice-secret)";
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    int64_t result;
  } cases[] = {
      {"typed and Return",
       [](QWidget* w) {
         QTest::keyClicks(Find<QLineEdit>(w, "password"), "local-lock");
         QTest::keyClick(w, Qt::Key_Return);
       },
       1},
      {"typed and OK",
       [](QWidget* w) {
         Find<QLineEdit>(w, "password")->setText("local-lock");
         Find<QPushButton>(w, "ok")->click();
       },
       1},
      {"typed and Escape",
       [](QWidget* w) {
         Find<QLineEdit>(w, "password")->setText("local-lock");
         QTest::keyClick(w, Qt::Key_Escape);
       },
       0},
      {"typed and closed",
       [](QWidget* w) {
         Find<QLineEdit>(w, "password")->setText("local-lock");
         w->close();
       },
       1},
      {"wrong password",
       [](QWidget* w) {
         Find<QLineEdit>(w, "password")->setText("local-lack");
         Find<QPushButton>(w, "ok")->click();
       },
       0},
      {"nothing typed", [](QWidget* w) { Find<QPushButton>(w, "ok")->click(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhenShown("passwordPrompt", c.act);
    EXPECT_EQ(zc::AskPassword(context, check, "alice-secret"), c.result);
  }
}

TEST_F(Windows, PasswordPromptResetAsksAndNoKeepsTheEntry) {
  zc::SetResetEndProcedure(CountEnd);
  gEnds = 0;
  std::string afterNo;
  dialogs.answers = {zc::Answer::No, zc::Answer::Yes};
  WhenShown("passwordPrompt", [&](QWidget* w) {
    auto* entry = Find<QLineEdit>(w, "password");
    entry->setText("half typed");
    Find<QPushButton>(w, "reset")->click();  // No
    afterNo = entry->text().toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(launcher.started.empty());
    Find<QPushButton>(w, "reset")->click();  // Yes: resets and restarts
    // A test's end returns here; the prompt ends as a closed window would.
    w->close();
  });
  EXPECT_EQ(zc::AskPassword(context, "check", "alice-secret"), 0);
  EXPECT_EQ(afterNo, "half typed");
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].title, zc::Lang(540));
  EXPECT_EQ(dialogs.shown[0].text, zc::Lang(541));
  EXPECT_EQ(gEnds, 1);
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], std::vector<std::string>{zc::ProgramPath()});
  zc::SetResetEndProcedure(nullptr);
}

// ---- the configuration dialog

class ConfigWindow : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    zc::ClientSettings& s = context.settings;
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafyProviderName = "zovafy test provider";
    s.zovafyCommAddress = "notify@example.localhost";
    s.language = "en";
    s.smtpServer = "mail.example.localhost";
    s.smtpPort = 587;
    s.smtpUsername = "alice-mail";
    s.smtpPassword = "mail pass";
    s.senderAddress = "alice@example.localhost";
    s.signature = "<p>Alice</p>";
    s.usePass = 1;
    s.secKey = "kept";
    assistantCalls = 0;
    zc::SetConfigMailAssistant([](zc::SmtpAccount&, const std::string&, QWidget*) {
      ++assistantCalls;
      return true;
    });
    adminFile_ = zc::AdministratorFilePath();
    zc::AdministratorFilePath() = zc_test::PrivateFolders::Get().home() + "/no-admin.conf";
  }
  void TearDown() override {
    zc::SetConfigMailAssistant(nullptr);
    zc::AdministratorFilePath() = adminFile_;
    Windows::TearDown();
  }
  static int assistantCalls;
  std::string adminFile_;
};
int ConfigWindow::assistantCalls = 0;

TEST_F(ConfigWindow, OpensOnTheSettingsWithFiveTabs) {
  zc::ConfigDialog d(context, nullptr);
  ASSERT_TRUE(d.IsOpen());
  const auto& g = d.gadgets();
  EXPECT_FALSE(d.reduced());
  ASSERT_EQ(g.tabs->count(), 5);
  const int ids[] = {56, 57, 58, 90, 105};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.tabs->tabText(i).toStdString(), zc::Lang(ids[i]));
  EXPECT_EQ(d.window()->windowTitle().toStdString(), zc::Lang(50));
  EXPECT_EQ(g.username->text(), "alice");
  EXPECT_EQ(g.password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(g.providerName->text(), "zovafy test provider");
  EXPECT_EQ(g.port->text(), "587");
  EXPECT_EQ(g.copyText->text().toStdString(), zc::LangVars(91, "USERNAME", "alice@example.localhost"));
  EXPECT_EQ(g.signature->toPlainText(), "<p>Alice</p>");
  // usePass 1: the password option with the "unchanged" placeholder.
  EXPECT_TRUE(g.passwordProtection->isChecked());
  EXPECT_EQ(g.programPassword1->text().toStdString(), zc::kProgramPasswordPlaceholder);
  EXPECT_TRUE(g.programPassword1->isEnabled());
  EXPECT_FALSE(g.keyFileProtection->isVisibleTo(d.window()));
  EXPECT_FALSE(g.systemMailer->isVisibleTo(d.window()));
  g.noProtection->setChecked(true);
  EXPECT_FALSE(g.programPassword1->isEnabled());
  EXPECT_FALSE(g.programPassword2->isEnabled());
  EXPECT_EQ(zc::LookupListValue(g.language, zc::ClientCatalogTable()), "en");
}

// The longest values a real setup shows fit their gadgets in each language:
// the SDK's version string beside the update button, a five-digit port, and
// long addresses that show their start; and every text of every tab shows
// whole, the tabs without scroll arrows.
TEST_F(ConfigWindow, LongestRealValuesFitTheirGadgets) {
  // The interface font of the start-up.
  zc::DefaultFont font;
  zc::GetDefaultFont(&font, "en");
  ASSERT_TRUE(zc::LoadLayoutFont(font.name, std::lround(font.size)));
  fakesdk::state().version = "3.12.1-3462.x86_64";
  zc::ClientSettings& s = context.settings;
  s.smtpPort = 65535;
  s.smtpServer = "smtp-relay.mail.example-provider.org";
  s.senderAddress = "alexandra.wolkenstein-mueller@example.org";
  for (const char* language : {"en", "de", "fr", "cn"}) {
    SCOPED_TRACE(language);
    zc::LoadClientCatalog(language);
    zc::ConfigDialog d(context, nullptr);
    ASSERT_TRUE(d.IsOpen());
    const auto& g = d.gadgets();
    d.window()->show();
    for (int tab = 0; tab < g.tabs->count(); ++tab) {
      g.tabs->setCurrentIndex(tab);
      EXPECT_EQ(zc_test::ClippedTexts(d.window()), std::vector<std::string>()) << "tab " << tab;
    }
    QLabel* versions = g.versions;
    EXPECT_THAT(versions->text().toStdString(), testing::HasSubstr("3.12.1-3462.x86_64"));
    const QRect room = versions->contentsRect();
    const QRect needed =
        versions->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, versions->text());
    EXPECT_LE(needed.height(), room.height()) << versions->text().toStdString();
    EXPECT_FALSE(versions->geometry().intersects(g.update->geometry()));

    QLineEdit* port = g.port;
    EXPECT_EQ(port->text(), "65535");
    const int frame = port->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, port);
    const QMargins margins = port->textMargins();
    // QLineEdit keeps 2 pixels of its own on each side.
    const int width = port->width() - 2 * frame - 4 - margins.left() - margins.right();
    EXPECT_LE(port->fontMetrics().horizontalAdvance(port->text()), width) << port->width();
    for (QLineEdit* e : {g.server, g.senderAddress}) EXPECT_EQ(e->cursorPosition(), 0) << e->objectName().toStdString();
  }
  zc::LoadClientCatalog("en");
}

TEST_F(ConfigWindow, ReducedFormKeepsTheMailFieldsOutOfSight) {
  context.parameters.Set("C", "mailclient");
  zc::ConfigDialog d(context, nullptr);
  ASSERT_TRUE(d.IsOpen());
  EXPECT_TRUE(d.reduced());
  EXPECT_EQ(d.gadgets().tabs->count(), 3);
  EXPECT_FALSE(d.gadgets().server->isVisibleTo(d.window()));
  EXPECT_FALSE(d.gadgets().signature->isVisibleTo(d.window()));
  // Save still takes them.
  EXPECT_EQ(d.Form().smtpServer, "mail.example.localhost");
  EXPECT_EQ(d.Form().signature, "<p>Alice</p>");
}

TEST_F(ConfigWindow, EditingServerOrPortForgetsTheTrustedCertificate) {
  for (const char* field : {"server", "port"}) {
    SCOPED_TRACE(field);
    context.settings.ignoreSSLError = 1;
    zc::ConfigDialog d(context, nullptr);
    auto* entry = Find<QLineEdit>(d.window(), field);
    d.gadgets().senderAddress->setText("other@example.localhost");
    EXPECT_EQ(context.settings.ignoreSSLError, 1);
    QTest::keyClicks(entry, "9");
    EXPECT_EQ(context.settings.ignoreSSLError, 0);
  }
}

TEST_F(ConfigWindow, SenderAddressIsLowerCaseAndNamesTheCopy) {
  zc::ConfigDialog d(context, nullptr);
  const auto& g = d.gadgets();
  g.senderAddress->clear();
  QTest::keyClicks(g.senderAddress, "Bob@Example.LOCALHOST");
  EXPECT_EQ(g.senderAddress->text(), "bob@example.localhost");
  EXPECT_EQ(g.copyText->text().toStdString(), zc::LangVars(91, "USERNAME", "bob@example.localhost"));
}

TEST_F(ConfigWindow, AssistantRunsOncePerSwitchToTheMailTabWhileNoServerIsSet) {
  zc::ConfigDialog d(context, nullptr);
  const auto& g = d.gadgets();
  g.tabs->setCurrentIndex(3);
  EXPECT_EQ(assistantCalls, 0);  // a server is set
  g.tabs->setCurrentIndex(0);
  g.server->clear();
  g.tabs->setCurrentIndex(3);
  EXPECT_EQ(assistantCalls, 1);
  g.tabs->setCurrentIndex(4);
  g.tabs->setCurrentIndex(3);
  EXPECT_EQ(assistantCalls, 2);
  g.assistant->click();
  EXPECT_EQ(assistantCalls, 3);
}

TEST_F(ConfigWindow, AssistantResultFillsTheFieldsAndAsksBeforeTrusting) {
  zc::SetConfigMailAssistant([](zc::SmtpAccount& a, const std::string& language, QWidget*) {
    EXPECT_EQ(a.username, "typed@example.localhost");
    EXPECT_EQ(language, "en");
    a.server = "smtp.example.localhost:587";
    a.username = "typed@example.localhost";
    a.password = "found pass";
    a.useTLS = 1;
    a.ignoreSSLError = 1;
    return true;
  });
  dialogs.answers = {zc::Answer::No};
  zc::ConfigDialog d(context, nullptr);
  const auto& g = d.gadgets();
  g.smtpUsername->setText("typed@example.localhost");
  g.assistant->click();
  EXPECT_EQ(g.server->text(), "smtp.example.localhost:587");
  EXPECT_EQ(g.port->text(), "");
  EXPECT_EQ(g.senderAddress->text(), "typed@example.localhost");
  EXPECT_EQ(g.smtpPassword->text(), "found pass");
  EXPECT_TRUE(g.tls->isChecked());
  // The certificate choice is the user's: asked, refused, not stored.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, zc::Lang(524));
  EXPECT_EQ(context.settings.ignoreSSLError, 0);
}

TEST_F(ConfigWindow, SaveRefusalKeepsTheDialogOpenAndSuccessEndsIt) {
  const std::string ini = zc::SettingsFilePath();
  unlink(ini.c_str());
  zc::ConfigDialog d(context, nullptr);
  const auto& g = d.gadgets();
  g.port->setText("abc");
  g.save->click();
  EXPECT_FALSE(d.ended());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(-1, zc::Lang(560), "", ""));
  EXPECT_EQ(access(ini.c_str(), F_OK), -1);

  g.port->setText("");
  g.save->click();
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(access(ini.c_str(), F_OK), 0);
  EXPECT_EQ(context.settings.smtpPort, 0);
  EXPECT_EQ(context.settings.usePass, 1);
  EXPECT_EQ(context.settings.secKey, "kept");
}

TEST_F(ConfigWindow, IdentityButtonsThroughTheSdk) {
  const std::string identity = zc::IdentityFilePath();
  unlink(identity.c_str());
  zc::ConfigDialog d(context, nullptr);
  const auto& g = d.gadgets();
  g.deleteIdentity->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(-1, zc::Lang(74), "", ""));

  mkdir(zf::GetAppDataDir().c_str(), 0700);
  std::ofstream(identity) << "identity";
  dialogs.shown.clear();
  dialogs.answers = {zc::Answer::No, zc::Answer::Yes};
  g.deleteIdentity->click();
  EXPECT_EQ(access(identity.c_str(), F_OK), 0);
  g.deleteIdentity->click();
  EXPECT_EQ(access(identity.c_str(), F_OK), -1);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].text, zc::Lang(73));
  EXPECT_EQ(fakesdk::CallNames().back(), "zovafyRemoveIdentityFile");

  // Without a file the built-in identity is shown.
  WhenShown("identity", [](QWidget* w) { w->close(); });
  g.showIdentity->click();
  const std::vector<std::string> names = fakesdk::CallNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "zovafyGetIdentity"), names.end());
}

TEST_F(ConfigWindow, CheckStoresTheLoginNameAndLogsOut) {
  fakesdk::state().username = "alice@example.localhost";
  zc::ConfigDialog d(context, nullptr);
  d.gadgets().check->click();
  EXPECT_EQ(d.gadgets().username->text(), "alice@example.localhost");
  EXPECT_EQ(context.settings.zovafyUsername, "alice@example.localhost");
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown.back().text, zc::Lang(80));
  const std::vector<std::string> names = fakesdk::CallNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "zovafyLogout");

  fakesdk::Reset();
  fakesdk::state().loginResult = 0;
  dialogs.shown.clear();
  d.gadgets().check->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);  // the login error, no success text
  EXPECT_NE(dialogs.shown[0].text, zc::Lang(80));
  EXPECT_EQ(fakesdk::CallNames().back(), "zovafyLogout");
}

// ---- identity and unlock-code dialogs

TEST_F(Windows, IdentityDialogShowsValuesLiterally) {
  const std::string json =
      R"({"UserID":"7","OwnerName":"<b>Erika</b> & \"Co\" ^1^ ~2~","OwnerOrganisation":"Org & <i>Sons</i>",)"
      R"("OwnerType":"person","KeyType":"RSA","KeyLength":"2048","KeyDate":"2026-01-02",)"
      R"("ProviderName":"test & provider","PublicKey":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"})";
  std::map<std::string, std::string> shown;
  QSize picture;
  WhenShown("identity", [&](QWidget* w) {
    for (const char* n :
         {"strOwnerName", "strOwnerOrg", "strOwnerType", "strKeyType", "strIssuerName", "strKeyDate", "txtHeader1"}) {
      auto* l = Find<QLabel>(w, n);
      if (l == nullptr) continue;
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << n;
      shown[n] = l->text().toStdString();
    }
    shown["strKey"] = Find<QPlainTextEdit>(w, "strKey")->toPlainText().toStdString();
    shown["title"] = w->windowTitle().toStdString();
    picture = Find<QLabel>(w, "imgType")->pixmap(Qt::ReturnByValue).size();
    Find<QPushButton>(w, "btnClose")->click();
  });
  EXPECT_EQ(zc::DisplayIdentityJson(json, nullptr), 0);
  EXPECT_EQ(shown["strOwnerName"], "<b>Erika</b> & \"Co\" ^1^ ~2~");
  EXPECT_EQ(shown["strOwnerOrg"], "Org & <i>Sons</i>");
  EXPECT_EQ(shown["strIssuerName"], "test & provider");
  EXPECT_EQ(shown["strKeyType"], "RSA / 2048 " + zc::sdkGuiText(9));
  EXPECT_EQ(shown["txtHeader1"], " " + zc::sdkGuiText(13));
  EXPECT_EQ(shown["title"], zc::sdkGuiText(1));
  EXPECT_EQ(shown["strKey"], zc::WrapText("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 12));
  EXPECT_EQ(picture, QSize(48, 49));  // the person picture
}

TEST_F(Windows, IdentityDialogEndsWhenAnotherWindowOfTheClientCloses) {
  QWidget other;
  other.setObjectName("otherWindow");
  other.show();
  QPointer<QWidget> dialog;
  WhenShown("identity", [&](QWidget* w) {
    dialog = w;
    other.close();  // nothing else ends the dialog here
  });
  EXPECT_EQ(zc::DisplayIdentityJson(R"({"UserID":"1"})", nullptr), 0);
  EXPECT_TRUE(dialog.isNull());
}

TEST_F(Windows, IdentityDialogRefusesMalformedJsonWithoutAWindow) {
  bool opened = false;
  WhenShown("identity", [&](QWidget* w) {
    opened = true;
    w->close();
  });
  for (const char* bad : {"", "{\"UserID\":", "<xml/>"}) EXPECT_EQ(zc::DisplayIdentityJson(bad, nullptr), 64) << bad;
  QTest::qWait(30);
  EXPECT_FALSE(opened);
  // Let the pending watcher find a real dialog and end it.
  EXPECT_EQ(zc::DisplayIdentityJson("{}", nullptr), 0);
  EXPECT_TRUE(opened);
}

TEST_F(Windows, UnlockCodeDialogKeysAndCleaning) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    std::string result;
  } cases[] = {
      {"Return keeps",
       [](QWidget* w) {
         QTest::keyClicks(Find<QLineEdit>(w, "strEnter"), "K7QP-2M9X-TT4R-81ZD");
         QTest::keyClick(w, Qt::Key_Return);
       },
       "K7QP2M9XTT4R81ZD"},
      {"OK keeps",
       [](QWidget* w) {
         Find<QLineEdit>(w, "strEnter")->setText("Q3VN 77HA:PL2W.0XC5");
         Find<QPushButton>(w, "btnOk")->click();
       },
       "Q3VN77HAPL2W0XC5"},
      {"Escape empties",
       [](QWidget* w) {
         Find<QLineEdit>(w, "strEnter")->setText("typed");
         QTest::keyClick(w, Qt::Key_Escape);
       },
       ""},
      {"closing keeps",
       [](QWidget* w) {
         Find<QLineEdit>(w, "strEnter")->setText("typed");
         w->close();
       },
       "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string title, prompt;
    WhenShown("password", [&](QWidget* w) {
      title = w->windowTitle().toStdString();
      prompt = Find<QLabel>(w, "txtEnter")->text().toStdString();
      EXPECT_EQ(Find<QLineEdit>(w, "strEnter")->echoMode(), QLineEdit::Password);
      c.act(w);
    });
    EXPECT_EQ(zc::DisplayPasswordDialog(zc::Lang(77), zc::Lang(75) + " <&>", nullptr), c.result);
    EXPECT_EQ(title, zc::Lang(77));
    EXPECT_EQ(prompt, zc::Lang(75) + " <&>");
  }
}

}  // namespace
}  // namespace config_dialog_test
