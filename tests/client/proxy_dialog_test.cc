// The proxy settings dialog, driven as a user would: the options and the
// fields they enable, required fields marked red, what Save and Cancel leave
// in the settings, and the PAC choice without the PAC library.
#include "ui/config/proxy_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "support/window_test_env.h"

namespace proxy_dialog_test {
namespace {

// Runs `step` on the proxy dialog as soon as its modal loop shows it.
void OnDialog(std::function<void(QDialog*)> step) {
  QTimer::singleShot(0, [step] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "getProxy" && w->isVisible()) return step(qobject_cast<QDialog*>(w));
    OnDialog(step);
  });
}

template <class T>
T* Find(QDialog* d, const char* name) {
  T* w = d->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

std::vector<bool> FieldStates(QDialog* d) {
  std::vector<bool> out;
  for (const char* name : {"strProxyURL", "strProxyPACURL", "strProxyUsername", "strProxyPassword"})
    out.push_back(Find<QLineEdit>(d, name)->isEnabled());
  return out;
}

bool MarkedRed(QLineEdit* field) { return field->styleSheet().contains("rgb(255, 50, 50)"); }

class ProxyDialog : public zc_test::ClientTestEnv {
 protected:
  ProxyDialog() {
    zc::InitLanguageGetProxy("en");
    zc::SetPacAvailabilityProbe([this] { return pacAvailable; });
  }
  ~ProxyDialog() override { zc::SetPacAvailabilityProbe(nullptr); }
  static zc::ProxySettings Filled(int64_t selection) {
    zc::ProxySettings s;
    s.proxySelection = selection;
    s.proxyServer = "proxy.localhost:3128";
    s.proxyPACFile = "https://wpad.localhost/proxy.pac";
    s.proxyUsername = "pu";
    s.proxyPassword = "pp";
    return s;
  }
  bool pacAvailable = true;
};

TEST_F(ProxyDialog, EachSelectionOpensWithItsFields) {
  struct Case {
    int64_t selection;
    bool pacAvailable;
    const char* checked;
    std::vector<bool> enabled;  // server, PAC, user, password
    int64_t afterCancel;
  };
  const Case cases[] = {
      {0, true, "cboProxy1", {false, false, false, false}, 0},
      {1, true, "cboProxy2", {true, false, true, true}, 1},
      {2, true, "cboProxy3", {false, true, true, true}, 2},
      // Without the PAC library the PAC choice is gone at once, even on Cancel.
      {2, false, "cboProxy1", {false, false, false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selection) + (c.pacAvailable ? "" : " without PAC"));
    pacAvailable = c.pacAvailable;
    zc::ProxySettings s = Filled(c.selection);
    bool ran = false;
    OnDialog([&](QDialog* d) {
      ran = true;
      EXPECT_TRUE(Find<QRadioButton>(d, c.checked)->isChecked());
      EXPECT_EQ(FieldStates(d), c.enabled);
      EXPECT_EQ(Find<QRadioButton>(d, "cboProxy3")->isEnabled(), c.pacAvailable);
      EXPECT_EQ(Find<QLineEdit>(d, "strProxyURL")->text(), "proxy.localhost:3128");
      EXPECT_EQ(Find<QLineEdit>(d, "strProxyPassword")->echoMode(), QLineEdit::Password);
      Find<QPushButton>(d, "btnCancel")->click();
    });
    EXPECT_TRUE(zc::getProxyDialog(s, nullptr, ""));
    EXPECT_TRUE(ran);
    EXPECT_EQ(s.proxySelection, c.afterCancel);
    EXPECT_EQ(s.proxyPACFile, "https://wpad.localhost/proxy.pac") << "the PAC location stays";
  }
}

TEST_F(ProxyDialog, ChoosingAnOptionSetsTheFields) {
  zc::ProxySettings s = Filled(0);
  OnDialog([&](QDialog* d) {
    Find<QRadioButton>(d, "cboProxy2")->click();
    EXPECT_EQ(FieldStates(d), (std::vector<bool>{true, false, true, true}));
    Find<QRadioButton>(d, "cboProxy3")->click();
    EXPECT_EQ(FieldStates(d), (std::vector<bool>{false, true, true, true}));
    Find<QRadioButton>(d, "cboProxy1")->click();
    EXPECT_EQ(FieldStates(d), (std::vector<bool>{false, false, false, false}));
    Find<QRadioButton>(d, "cboProxy3")->click();
    Find<QPushButton>(d, "btnOK")->click();
  });
  zc::getProxyDialog(s, nullptr, "");
  EXPECT_EQ(s.proxySelection, 2);
}

TEST_F(ProxyDialog, SaveWantsAUsableServerOrPacLocation) {
  struct Case {
    const char* name;
    const char* option;
    const char* field;
    std::vector<std::string> refused;  // typed and refused in turn
    std::string accepted;              // then typed and saved
    int64_t selection;
  };
  const Case cases[] = {
      {"server",
       "cboProxy2",
       "strProxyURL",
       {"", "   ", "proxy.localhost:abc", "proxy.localhost:70000", ":3128"},
       " proxy.localhost:3128 ",
       1},
      {"PAC location", "cboProxy3", "strProxyPACURL", {"", "  "}, " /etc/proxy.pac", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::ProxySettings s;
    OnDialog([&](QDialog* d) {
      Find<QRadioButton>(d, c.option)->click();
      QLineEdit* field = Find<QLineEdit>(d, c.field);
      for (const std::string& text : c.refused) {
        field->setText(QString::fromStdString(text));
        Find<QPushButton>(d, "btnOK")->click();
        EXPECT_TRUE(d->isVisible()) << "'" << text << "' was taken";
        EXPECT_TRUE(MarkedRed(field));
      }
      field->setText(QString::fromStdString(c.accepted));
      Find<QPushButton>(d, "btnOK")->click();
    });
    EXPECT_TRUE(zc::getProxyDialog(s, nullptr, ""));
    EXPECT_EQ(s.proxySelection, c.selection);
    // Stored exactly as typed, blanks included.
    EXPECT_EQ(c.selection == 1 ? s.proxyServer : s.proxyPACFile, c.accepted);
  }
}

TEST_F(ProxyDialog, SaveStoresEveryFieldAndCancelNothing) {
  zc::ProxySettings s = Filled(1);
  OnDialog([&](QDialog* d) {
    Find<QRadioButton>(d, "cboProxy1")->click();
    Find<QLineEdit>(d, "strProxyUsername")->setText("new user");
    Find<QPushButton>(d, "btnOK")->click();
  });
  zc::getProxyDialog(s, nullptr, "");
  EXPECT_EQ(s.proxySelection, 0);
  // The texts of the disabled fields are saved all the same.
  EXPECT_EQ(s.proxyServer, "proxy.localhost:3128");
  EXPECT_EQ(s.proxyUsername, "new user");
  EXPECT_EQ(s.proxyPassword, "pp");

  for (const char* how : {"cancel", "escape", "close"}) {
    SCOPED_TRACE(how);
    const zc::ProxySettings before = Filled(1);
    s = before;
    OnDialog([how](QDialog* d) {
      Find<QRadioButton>(d, "cboProxy3")->click();
      Find<QLineEdit>(d, "strProxyPACURL")->setText("/elsewhere.pac");
      if (std::string(how) == "cancel") {
        Find<QPushButton>(d, "btnCancel")->click();
      } else if (std::string(how) == "escape") {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &escape);
      } else {
        d->close();
      }
    });
    EXPECT_TRUE(zc::getProxyDialog(s, nullptr, ""));
    EXPECT_EQ(s.proxySelection, 1);
    EXPECT_EQ(s.proxyPACFile, before.proxyPACFile);
  }
}

TEST_F(ProxyDialog, TextsComeFromTheTableInTheLanguageAsked) {
  zc::ProxySettings s;
  for (const auto& [language, title, save] : {std::make_tuple("de", "Proxy-Einstellungen (optional)", "Speichern"),
                                              std::make_tuple("en", "Proxy Settings (optional)", "Save")}) {
    OnDialog([&, title = title, save = save](QDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), title);
      EXPECT_EQ(Find<QPushButton>(d, "btnOK")->text().toStdString(), save);
      EXPECT_FALSE(Find<QLabel>(d, "imgProxy")->pixmap(Qt::ReturnByValue).isNull());
      d->reject();
    });
    zc::getProxyDialog(s, nullptr, language);
  }
  EXPECT_EQ(zc::getProxyText(15), "Authentication (optional):");
  EXPECT_EQ(zc::getProxyText(4), "") << "an id without a row";
  EXPECT_EQ(zc::getProxyText(100000), "?") << "an id beyond the table";
}

TEST(ProxyServerText, UsableForms) {
  struct Case {
    const char* text;
    bool usable;
  };
  const Case cases[] = {
      {"proxy.localhost:3128", true},
      {"proxy.localhost", true},
      {" 127.0.0.1:8080 ", true},
      {"http://proxy.localhost:8080/", true},
      {"socks5://127.0.0.1:1080", true},
      {"http://user:pw@proxy.localhost:8080", true},
      {"[::1]:3128", true},
      {"proxy.localhost:abc", false},
      {"proxy.localhost:0", false},
      {"proxy.localhost:65536", false},
      {"proxy.localhost:", false},
      {":3128", false},
      {"ftp://proxy.localhost:21", false},
      {"proxy host:3128", false},
      {"::1:3128", false},
      {"[::1]x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::IsUsableProxyServer(c.text), c.usable) << c.text;
}

}  // namespace
}  // namespace proxy_dialog_test
