// The mail assistant driven as a user would, with a scripted discovery: what
// starts the check, what each discovery result puts into the fields, what
// "Take it", Cancel and Escape leave in the caller's record, and the
// question before a plain or unverified server is taken.
#include "ui/config/mail_assistant.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "services/client_texts.h"
#include "services/smtp_texts.h"
#include "support/window_test_env.h"

namespace mail_assistant_test {
namespace {

// Runs the steps one after the other on the assistant while its modal loop
// shows it; each step starts once the previous one has returned.
void OnAssistant(std::vector<std::function<void(QDialog*)>> steps) {
  QTimer::singleShot(0, [steps]() mutable {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "test" || !w->isVisible()) continue;
      auto* d = qobject_cast<QDialog*>(w);
      auto step = steps.front();
      steps.erase(steps.begin());
      step(d);
      if (!steps.empty()) OnAssistant(steps);
      return;
    }
    OnAssistant(steps);
  });
}

template <class T>
T* Find(QDialog* d, const char* name) {
  T* w = d->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

struct Call {
  std::string address, login, password;
};

class MailAssistant : public zc_test::ClientTestEnv {
 protected:
  MailAssistant() {
    zc::LoadClientCatalog("en");
    zc::InitLanguageGetSMTP("en");
    zc::SetSmtpDiscovery([this](const std::string& address, const std::string& login, const std::string& password,
                                int64_t& found, const zc::SmtpDiscoveryStatus& status) {
      calls.push_back({address, login, password});
      if (status) status("smtp.example.test (TLS)");
      found = result.empty() || result == "Login denied" || result == "Missing mailaddress" ? 0 : 1;
      return result;
    });
  }
  ~MailAssistant() override { zc::SetSmtpDiscovery(nullptr); }

  static zc::SmtpAccount Filled() {
    zc::SmtpAccount a;
    a.server = "old.example.test";
    a.username = "user@example.test";
    a.password = "pw";
    a.useTLS = 1;
    a.ignoreSSLError = 0;
    return a;
  }
  static void Click(QDialog* d, const char* button) { QTest::mouseClick(Find<QPushButton>(d, button), Qt::LeftButton); }

  std::string result = "smtp.example.test:587[TLS]";
  std::vector<Call> calls;
};

bool Same(const zc::SmtpAccount& a, const zc::SmtpAccount& b) {
  return a.server == b.server && a.username == b.username && a.password == b.password && a.useTLS == b.useTLS &&
         a.ignoreSSLError == b.ignoreSSLError;
}

TEST_F(MailAssistant, OpensWithTheRecordAndItsTexts) {
  zc::SmtpAccount account = Filled();
  OnAssistant({[](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "E-Mail Assistant");
    EXPECT_EQ(Find<QLineEdit>(d, "strMail")->text(), "user@example.test");
    EXPECT_EQ(Find<QLineEdit>(d, "strPassword")->text(), "pw");
    EXPECT_EQ(Find<QLineEdit>(d, "strPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Find<QPushButton>(d, "btnCheck")->text(), "Check");
    EXPECT_FALSE(Find<QLineEdit>(d, "strServer")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(d, "chkUseTLS")->isEnabled());
    EXPECT_EQ(d->focusWidget(), Find<QLineEdit>(d, "strMail"));
    d->reject();
  }});
  EXPECT_TRUE(zc::DisplayMailAssistant(account, "", nullptr));
  EXPECT_TRUE(Same(account, Filled()));
}

TEST_F(MailAssistant, ReturnInEitherFieldChecksAsTheButtonDoes) {
  for (const char* where : {"strMail", "strPassword", "btnCheck"}) {
    SCOPED_TRACE(where);
    calls.clear();
    dialogs.shown.clear();
    zc::SmtpAccount account = Filled();
    OnAssistant({[where](QDialog* d) {
                   if (std::string(where) == "btnCheck") {
                     Click(d, "btnCheck");
                   } else {
                     // Shortcuts reach the active window only.
                     QApplication::setActiveWindow(d);
                     QLineEdit* field = Find<QLineEdit>(d, where);
                     field->setFocus();
                     QTest::keyClick(field, Qt::Key_Return);
                   }
                 },
                 [](QDialog* d) {
                   EXPECT_EQ(Find<QLineEdit>(d, "strServer")->text(), "smtp.example.test:587");
                   EXPECT_EQ(Find<QLineEdit>(d, "strUsername")->text(), "user@example.test");
                   EXPECT_TRUE(Find<QCheckBox>(d, "chkUseTLS")->isChecked());
                   EXPECT_FALSE(Find<QCheckBox>(d, "chkIgnoreSSL")->isChecked());
                   EXPECT_EQ(Find<QPushButton>(d, "btnCheck")->text(), "Check");
                   d->reject();
                 }});
    zc::DisplayMailAssistant(account, "", nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, "user@example.test");
    EXPECT_EQ(calls[0].login, "user@example.test");
    EXPECT_EQ(calls[0].password, "pw");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, zc::getSMTPText(25));
  }
}

TEST_F(MailAssistant, CheckNeedsAddressAndPassword) {
  struct Case {
    const char* address;
    const char* password;
  };
  for (const Case& c : {Case{"", "pw"}, Case{"user@example.test", ""}, Case{"no-at-sign", "pw"}}) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.password);
    calls.clear();
    zc::SmtpAccount account;
    account.username = c.address;
    account.password = c.password;
    OnAssistant({[](QDialog* d) { Click(d, "btnCheck"); }, [](QDialog* d) { d->reject(); }});
    zc::DisplayMailAssistant(account, "", nullptr);
    EXPECT_TRUE(calls.empty());
  }
  EXPECT_TRUE(dialogs.shown.empty());
}

// What "Take it" after one check writes back, and which results need a yes.
TEST_F(MailAssistant, TakeItAfterACheck) {
  struct Case {
    std::string result;
    std::vector<zc::Answer> answers;  // to the question before taking
    std::string question;             // "": none
    bool taken;
    std::string server;
    int64_t useTLS, ignoreSSLError;
  };
  const Case cases[] = {
      {"smtp.example.test:587[TLS]", {}, "", true, "smtp.example.test:587", 1, 0},
      {"mx.example.test[ERR]",
       {zc::Answer::Yes},
       zc::LangVars(525, "SERVER", "mx.example.test"),
       true,
       "mx.example.test",
       1,
       1},
      {"mx.example.test[ERR]", {zc::Answer::No}, zc::LangVars(525, "SERVER", "mx.example.test"), false, "", 0, 0},
      {"mail.example.test", {zc::Answer::Yes}, zc::Lang(526), true, "mail.example.test", 0, 0},
      {"mail.example.test", {zc::Answer::No}, zc::Lang(526), false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result + (c.answers.empty() || c.answers[0] == zc::Answer::Yes ? " yes" : " no"));
    result = c.result;
    dialogs.shown.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    zc::SmtpAccount account = Filled();
    account.password = "typed";
    std::vector<std::function<void(QDialog*)>> steps = {[](QDialog* d) { Click(d, "btnCheck"); },
                                                        [](QDialog* d) { Click(d, "btnOK"); }};
    // A "no" keeps the dialog open.
    if (!c.taken) steps.push_back([](QDialog* d) { d->reject(); });
    OnAssistant(steps);
    EXPECT_TRUE(zc::DisplayMailAssistant(account, "", nullptr));
    const std::string asked = dialogs.shown.size() == 2 && dialogs.shown[1].kind == "ask" ? dialogs.shown[1].text : "";
    EXPECT_EQ(asked, c.question);
    if (!c.taken) {
      zc::SmtpAccount unchanged = Filled();
      unchanged.password = "typed";
      EXPECT_TRUE(Same(account, unchanged));
      continue;
    }
    EXPECT_EQ(account.server, c.server);
    EXPECT_EQ(account.username, "user@example.test");
    EXPECT_EQ(account.password, "typed");
    EXPECT_EQ(account.useTLS, c.useTLS);
    EXPECT_EQ(account.ignoreSSLError, c.ignoreSSLError);
  }
}

TEST_F(MailAssistant, FailedCheckTellsWhyAndTakesNoServer) {
  struct Case {
    std::string result;
    int64_t text;
  };
  for (const Case& c : {Case{"Login denied", 24}, Case{"", 26}}) {
    SCOPED_TRACE(c.result);
    result = c.result;
    dialogs.shown.clear();
    zc::SmtpAccount account = Filled();
    OnAssistant({[](QDialog* d) { Click(d, "btnCheck"); },
                 [](QDialog* d) {
                   // The field keeps the last host it showed ...
                   EXPECT_EQ(Find<QLineEdit>(d, "strServer")->text(), "smtp.example.test (TLS)");
                   Click(d, "btnOK");
                 }});
    EXPECT_TRUE(zc::DisplayMailAssistant(account, "", nullptr));
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].title, "Info");
    EXPECT_EQ(dialogs.shown[0].text, zc::getSMTPText(c.text));
    // ... which is never taken as the server.
    EXPECT_EQ(account.server, "");
    EXPECT_EQ(account.useTLS, 0);
  }
}

TEST_F(MailAssistant, EscapeAndCancelAfterACheckChangeNothing) {
  for (const char* how : {"escape", "cancel", "close"}) {
    SCOPED_TRACE(how);
    zc::SmtpAccount account = Filled();
    OnAssistant({[](QDialog* d) { Click(d, "btnCheck"); },
                 [how](QDialog* d) {
                   const std::string h = how;
                   if (h == "escape") {
                     QApplication::setActiveWindow(d);
                     QTest::keyClick(Find<QLineEdit>(d, "strMail"), Qt::Key_Escape);
                   } else if (h == "cancel") {
                     Click(d, "btnCancel");
                   } else {
                     d->close();
                   }
                 }});
    EXPECT_TRUE(zc::DisplayMailAssistant(account, "", nullptr));
    EXPECT_TRUE(Same(account, Filled()));
  }
}

TEST_F(MailAssistant, TakeItWithoutACheckWritesTheFieldsAsTheyAre) {
  zc::SmtpAccount account = Filled();
  OnAssistant({[](QDialog* d) { Click(d, "btnOK"); }});
  EXPECT_TRUE(zc::DisplayMailAssistant(account, "", nullptr));
  EXPECT_EQ(account.server, "");
  EXPECT_EQ(account.username, "");
  EXPECT_EQ(account.password, "pw");
  EXPECT_EQ(account.useTLS, 0);
  EXPECT_EQ(account.ignoreSSLError, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(MailAssistant, OverAParentInTheCallersLanguage) {
  QWidget parent;
  parent.resize(300, 200);
  parent.show();
  zc::SmtpAccount account = Filled();
  OnAssistant({[&parent](QDialog* d) {
    EXPECT_EQ(d->parentWidget(), &parent);
    EXPECT_EQ(d->windowTitle(), QString::fromStdString(zc::getSMTPText(1)));
    EXPECT_NE(d->windowTitle(), "E-Mail Assistant");
    d->reject();
  }});
  EXPECT_TRUE(zc::DisplayMailAssistant(account, "de", &parent));
  zc::InitLanguageGetSMTP("en");
}

TEST(GetSmtpTexts, EveryIdInEveryLanguage) {
  for (const char* language : {"en", "de", "fr", "cn"}) {
    SCOPED_TRACE(language);
    zc::InitLanguageGetSMTP(language);
    for (int64_t id : {1, 2, 3, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26}) {
      EXPECT_FALSE(zc::getSMTPText(id).empty()) << id;
      EXPECT_NE(zc::getSMTPText(id), "?") << id;
    }
    EXPECT_EQ(zc::getSMTPText(15), "");
  }
  zc::InitLanguageGetSMTP("en");
  EXPECT_EQ(zc::getSMTPText(10),
            "This is to help you configuring your e-mail account settings.\nPlease enter your e-mail address and "
            "e-mail password.\nNow click on \"Check\" to detect your mailserver settings.");
  EXPECT_EQ(zc::getSMTPText(999), "?");
}

}  // namespace
}  // namespace mail_assistant_test
