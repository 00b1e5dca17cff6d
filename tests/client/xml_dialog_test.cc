// The XML dialog builder: every built-in definition builds with each gadget
// its dialog names, a broken definition is logged with its line and gives no
// window, and values put into a definition cannot change its structure.
#include "ui/xml_dialog.h"

#include <gmock/gmock.h>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <set>

#include "common/log.h"
#include "services/dialog_texts.h"
#include "support/window_test_env.h"
#include "ui/dialog_definitions.h"

namespace xml_dialog_test {
namespace {

using zc::XmlDialog;

// What kind of widget a gadget must be.
enum class Kind { Text, String, Password, Editor, Button, Option, CheckBox, Image, Empty };

bool Is(QWidget* w, Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::Image: return qobject_cast<QLabel*>(w) != nullptr;
    case Kind::String:
      return qobject_cast<QLineEdit*>(w) != nullptr && qobject_cast<QLineEdit*>(w)->echoMode() == QLineEdit::Normal;
    case Kind::Password:
      return qobject_cast<QLineEdit*>(w) != nullptr && qobject_cast<QLineEdit*>(w)->echoMode() == QLineEdit::Password;
    case Kind::Editor: return qobject_cast<QPlainTextEdit*>(w) != nullptr;
    case Kind::Button: return qobject_cast<QPushButton*>(w) != nullptr;
    case Kind::Option: return qobject_cast<QRadioButton*>(w) != nullptr;
    case Kind::CheckBox: return qobject_cast<QCheckBox*>(w) != nullptr;
    case Kind::Empty: return w != nullptr;
  }
  return false;
}

// The gadgets each built-in dialog must hold, as its window is described.
const std::map<std::string, std::map<std::string, Kind>> kExpected = {
    {"getProxy",
     {{"imgProxy", Kind::Image},
      {"cboProxy1", Kind::Option},
      {"cboProxy2", Kind::Option},
      {"cboProxy3", Kind::Option},
      {"strProxyURL", Kind::String},
      {"strProxyPACURL", Kind::String},
      {"txtUser", Kind::Text},
      {"txtProxyUsername", Kind::Text},
      {"strProxyUsername", Kind::String},
      {"txtProxyPassword", Kind::Text},
      {"strProxyPassword", Kind::Password},
      {"btnCancel", Kind::Button},
      {"btnOK", Kind::Button}}},
    {"getconfig_ResetPassword",
     {{"imgPwd", Kind::Image},
      {"txtMail", Kind::Text},
      {"strMail", Kind::String},
      {"btnCancel", Kind::Button},
      {"btnOK", Kind::Button}}},
    // The mail assistant.
    {"test",
     {{"imgSMTP", Kind::Image},
      {"txtInfo", Kind::Text},
      {"txtMail", Kind::Text},
      {"strMail", Kind::String},
      {"txtPassword", Kind::Text},
      {"strPassword", Kind::Password},
      {"btnCheck", Kind::Button},
      {"txtServer", Kind::Text},
      {"strServer", Kind::String},
      {"txtUsername", Kind::Text},
      {"strUsername", Kind::String},
      {"chkUseTLS", Kind::CheckBox},
      {"chkIgnoreSSL", Kind::CheckBox},
      {"btnCancel", Kind::Button},
      {"btnOK", Kind::Button}}},
    {"identity", {{"imgType", Kind::Image},     {"txtHeader1", Kind::Text},    {"txtOwnerName", Kind::Text},
                  {"strOwnerName", Kind::Text}, {"txtOwnerOrg", Kind::Text},   {"strOwnerOrg", Kind::Text},
                  {"txtOwnerType", Kind::Text}, {"strOwnerType", Kind::Text},  {"txtLevel", Kind::Text},
                  {"strLevel", Kind::Text},     {"txtVAT", Kind::Text},        {"strVAT", Kind::Text},
                  {"txtHeader2", Kind::Text},   {"txtIssuerName", Kind::Text}, {"strIssuerName", Kind::Text},
                  {"txtKeyType", Kind::Text},   {"strKeyType", Kind::Text},    {"txtKeyDate", Kind::Text},
                  {"strKeyDate", Kind::Text},   {"txtHeader3", Kind::Text},    {"strKey", Kind::Editor},
                  {"btnInfo", Kind::Button},    {"btnClose", Kind::Button}}},
    {"password",
     {{"imgPass", Kind::Image}, {"txtEnter", Kind::Text}, {"strEnter", Kind::Password}, {"btnOk", Kind::Button}}},
};

class XmlDialogTest : public zc_test::ClientTestEnv {
 protected:
  XmlDialogTest() {
    zf::Logger_EnsureInit();
    zf::SetLogLevel(zf::kVerb);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { log += line + "\n"; });
  }
  ~XmlDialogTest() override {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
  }
  static int TopLevelDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) != nullptr) ++n;
    return n;
  }
  std::string log;
};

TEST_F(XmlDialogTest, EveryBuiltInDefinitionBuildsWithItsGadgets) {
  std::set<std::string> seen;
  for (const zc::BuiltInDialog& d : zc::BuiltInDialogs()) {
    SCOPED_TRACE(d.windowName);
    seen.insert(d.windowName);
    ASSERT_EQ(kExpected.count(d.windowName), 1u) << "a definition this test does not know";
    std::unique_ptr<XmlDialog> dialog = zc::BuildXmlDialog(*d.definition, d.windowName, d.logName, "test", nullptr);
    ASSERT_NE(dialog, nullptr) << log;
    EXPECT_EQ(dialog->window()->objectName().toStdString(), d.windowName);
    EXPECT_FALSE(dialog->window()->isVisible()) << "built-in dialogs open invisible";
    for (const auto& [name, kind] : kExpected.at(d.windowName)) {
      QWidget* w = dialog->Gadget(name);
      EXPECT_TRUE(Is(w, kind)) << name;
      if (w != nullptr) {
        EXPECT_EQ(w->window(), dialog->window()) << name;
      }
    }
    EXPECT_EQ(dialog->gadgets().size(), kExpected.at(d.windowName).size()) << "a gadget no dialog names";
  }
  EXPECT_EQ(seen.size(), kExpected.size());
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("XML"))) << log;
}

TEST_F(XmlDialogTest, ProxyOptionsFormOneGroup) {
  std::unique_ptr<XmlDialog> d =
      zc::BuildXmlDialog(zc::ProxyDialogDefinition(), "getProxy", "getProxy", "test", nullptr);
  ASSERT_NE(d, nullptr);
  auto* one = d->GadgetAs<QRadioButton>("cboProxy1");
  auto* two = d->GadgetAs<QRadioButton>("cboProxy2");
  auto* three = d->GadgetAs<QRadioButton>("cboProxy3");
  one->setChecked(true);
  three->setChecked(true);
  EXPECT_FALSE(one->isChecked());
  EXPECT_FALSE(two->isChecked());
  // The strings sit in the third column, which takes the spare width.
  auto* grid = qobject_cast<QGridLayout*>(d->window()->layout());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->columnCount(), 3);
  EXPECT_EQ(grid->columnStretch(2), 1);
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(grid->indexOf(d->Gadget("strProxyPassword")), &row, &column, &rowSpan, &columnSpan);
  EXPECT_EQ(std::make_pair(row, column), std::make_pair(9, 2));
  grid->getItemPosition(grid->indexOf(d->Gadget("cboProxy3")), &row, &column, &rowSpan, &columnSpan);
  EXPECT_EQ(std::make_tuple(row, column, columnSpan), std::make_tuple(3, 1, 2));
}

TEST_F(XmlDialogTest, BrokenDefinitionsLogTheirLineAndGiveNoWindow) {
  struct Case {
    const char* name;
    std::string xml;
    std::string logged;
  };
  const Case cases[] = {
      {"unclosed element", "<dialogs>\n<window name=\"w\">\n<vbox>\n</window>\n</dialogs>\n",
       "proxyTest XML error: mismatched tag (Line: 4)"},
      {"not XML", "just text", "proxyTest XML error: syntax error (Line: 1)"},
      {"empty", "", "proxyTest XML error: no element found (Line: 1)"},
      {"attribute without quotes", "<dialogs>\n\n<window name=w/></dialogs>",
       "proxyTest XML error: not well-formed (invalid token) (Line: 3)"},
      {"unknown element", "<dialogs><window name=\"w\"><vbox>\n<slider name=\"s\"/></vbox></window></dialogs>",
       "Can not open XML proxyTest dialog: unknown element (<slider> in line 2)"},
      {"name used twice",
       "<dialogs><window name=\"w\"><vbox><button name=\"b\"/><text name=\"b\"/></vbox></window></dialogs>",
       "Can not open XML proxyTest dialog: gadget name \"b\" used twice (<text> in line 1)"},
      {"span beyond the grid",
       "<dialogs><window name=\"w\"><gridbox columns=\"2\"><empty/><text colspan=\"2\"/></gridbox></window></dialogs>",
       "Can not open XML proxyTest dialog: colspan reaches beyond the grid's columns (<text> in line 1)"},
      {"size that is no number", "<dialogs><window name=\"w\"><string width=\"wide\"/></window></dialogs>",
       "Can not open XML proxyTest dialog: attribute width is not a number (<string> in line 1)"},
      {"no such window", "<dialogs><window name=\"other\"><text/></window></dialogs>",
       "Can not open XML proxyTest dialog: no window named \"w\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const int before = TopLevelDialogs();
    EXPECT_EQ(zc::BuildXmlDialog(c.xml, "w", "proxyTest", "getProxyDialog", nullptr), nullptr);
    EXPECT_THAT(log, testing::HasSubstr(": CRIT: getProxyDialog(xml_dialog.cc:")) << log;
    EXPECT_THAT(log, testing::HasSubstr("): " + c.logged + "\n")) << log;
    EXPECT_EQ(TopLevelDialogs(), before) << "no window is left behind";
  }
}

TEST_F(XmlDialogTest, SubstitutedValuesStayValues) {
  const std::string definition =
      "<dialogs><window name=\"w\" text=\"^0^\"><vbox><text name=\"t\" text=\"^1^ and ^2^ and ^9^\"/>"
      "</vbox></window></dialogs>";
  const std::string hostile = "\"/><button name=\"injected\" text=\"x";
  const std::string expanded = zc::ExpandValueTags(definition, {"Title & <more>", hostile, "line\nbreak"}, "^");
  std::unique_ptr<XmlDialog> d = zc::BuildXmlDialog(expanded, "w", "test", "test", nullptr);
  ASSERT_NE(d, nullptr) << log;
  EXPECT_EQ(d->Gadget("injected"), nullptr);
  EXPECT_EQ(d->gadgets().size(), 1u);
  EXPECT_EQ(d->window()->windowTitle().toStdString(), "Title & <more>");
  EXPECT_EQ(d->GadgetAs<QLabel>("t")->text().toStdString(), hostile + " and line\nbreak and ");
  EXPECT_EQ(d->GadgetAs<QLabel>("t")->textFormat(), Qt::PlainText);
}

TEST_F(XmlDialogTest, SizesFollowTheScreenFactor) {
  const std::string definition =
      "<dialogs><window name=\"w\" flags=\"resize\"><hbox expand=\"2\"><empty width=\"54\" height=\"10\"/>"
      "<string name=\"s\" width=\"250\" disabled=\"yes\"/><checkbox name=\"c\" checked=\"yes\"/></hbox>"
      "</window></dialogs>";
  std::unique_ptr<XmlDialog> d = zc::BuildXmlDialog(definition, "w", "test", "test", nullptr);
  ASSERT_NE(d, nullptr) << log;
  // The offscreen screen of the tests has the factor 1.
  EXPECT_EQ(d->Gadget("s")->minimumWidth(), 250);
  EXPECT_FALSE(d->Gadget("s")->isEnabled());
  EXPECT_TRUE(d->GadgetAs<QCheckBox>("c")->isChecked());
  EXPECT_GE(d->window()->width(), 54 + 250);
  d->ShowUnlessInvisible();
  EXPECT_TRUE(d->window()->isVisible());
}

}  // namespace
}  // namespace xml_dialog_test
