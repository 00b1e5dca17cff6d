// The login and provider windows without a network: where every gadget sits
// at the screen factors 1 and 2, the provider combo box filled from a list
// text, and what a change of its selection does to the address field.
#include "ui/provider/provider_windows.h"

#include <QApplication>
#include <QTest>

#include "services/get_config.h"
#include "support/window_test_env.h"
#include "ui/window_layout.h"

namespace provider_windows_test {
namespace {

const char kList[] = R"({
  "zovafy test provider": {"url": "https://localhost:4431"},
  "Second test provider": {"url": "https://second.localhost:4431"},
  "old test provider": {"url": "https://localhost:4431/v411"},
  "Plain http provider": {"url": "http://localhost:4431"},
  "no url provider": {"url": ""}
})";

class ProviderWindows : public zc_test::ClientTestEnv {
 protected:
  ProviderWindows() {
    zc::InitLanguageGetConfig("en");
    zc::LoadedProviderList() = zc::ProviderList();
    zc::ResetProviderSelection();
  }
  ~ProviderWindows() override {
    zc::getConfig_CloseWindow();
    zc::OverrideScreenScale(1.0f);
  }
  // The list as if downloaded: later windows find it loaded.
  static void UseList(const std::string& text) { zc::LoadProviderListOnce(nullptr, text); }
  static std::vector<std::string> ComboItems() {
    std::vector<std::string> out;
    for (int i = 0; i < zc::ProviderWindow().providerCombo->count(); ++i)
      out.push_back(zc::ProviderWindow().providerCombo->itemText(i).toStdString());
    return out;
  }
};

TEST_F(ProviderWindows, GeometryFollowsTheScreenFactor) {
  UseList(kList);
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    zc::OverrideScreenScale(scale);
    const int s = static_cast<int>(scale);
    ASSERT_TRUE(zc::getConfig_OpenLoginWindow());
    zc::ProviderWindowGadgets& w = zc::ProviderWindow();
    EXPECT_EQ(w.kind, zc::ProviderWindowGadgets::Kind::kLogin);
    EXPECT_EQ(w.window->width(), 460 * s);
    EXPECT_EQ(w.window->height(), 347 * s);
    EXPECT_EQ(w.window->windowTitle(), "zovafy Configuration");
    EXPECT_EQ(w.userField->geometry(), QRect(30 * s, 109 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.passwordField->geometry(), QRect(30 * s, 161 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.passwordField->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.proxyButton->geometry(), QRect(30 * s, 194 * s, 185 * s, 25 * s));
    EXPECT_EQ(w.loginButton->geometry(), QRect(135 * s, 243 * s, 190 * s, 45 * s));
    EXPECT_EQ(w.forgotButton->geometry(), QRect(30 * s, 312 * s, 185 * s, 25 * s));
    EXPECT_EQ(w.signUpButton->geometry(), QRect(245 * s, 312 * s, 185 * s, 25 * s));
    EXPECT_EQ(w.background->geometry(), QRect(0, 0, 460 * s, 347 * s)) << "the picture fills the window";

    ASSERT_TRUE(zc::getConfig_OpenProviderWindow(nullptr, ""));
    EXPECT_EQ(w.kind, zc::ProviderWindowGadgets::Kind::kProvider);
    EXPECT_EQ(w.window->width(), 460 * s);
    EXPECT_EQ(w.window->height(), 451 * s);
    EXPECT_EQ(w.providerCombo->geometry(), QRect(30 * s, 109 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.providerUrlField->geometry(), QRect(30 * s, 161 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.userField->geometry(), QRect(30 * s, 213 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.passwordField->geometry(), QRect(30 * s, 265 * s, 400 * s, 25 * s));
    EXPECT_EQ(w.loginButton->geometry(), QRect(135 * s, 347 * s, 190 * s, 45 * s));
    EXPECT_EQ(w.signUpButton->geometry(), QRect(245 * s, 416 * s, 185 * s, 25 * s));
    zc::getConfig_CloseWindow();
  }
}

TEST_F(ProviderWindows, ComboHoldsListedHttpsProvidersAndKeepsTheTypedAddress) {
  UseList(kList);
  ASSERT_TRUE(zc::getConfig_OpenProviderWindow(nullptr, ""));
  zc::ProviderWindowGadgets& w = zc::ProviderWindow();
  EXPECT_EQ(ComboItems(), (std::vector<std::string>{"Custom Provider", "old test provider", "Second test provider",
                                                    "zovafy test provider"}));
  EXPECT_EQ(w.providerCombo->currentIndex(), 0);
  EXPECT_TRUE(w.providerUrlField->isEnabled());
  w.providerUrlField->setText("https://mine.localhost/");

  w.providerCombo->setCurrentIndex(2);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().providerChanged);
  zc::getConfig_OnProviderChange();
  EXPECT_EQ(w.providerUrlField->text(), "https://second.localhost:4431");
  EXPECT_FALSE(w.providerUrlField->isEnabled()) << "a listed address is read-only";

  w.providerCombo->setCurrentIndex(3);
  zc::getConfig_OnProviderChange();
  EXPECT_EQ(w.providerUrlField->text(), "https://localhost:4431");

  w.providerCombo->setCurrentIndex(0);
  zc::getConfig_OnProviderChange();
  EXPECT_EQ(w.providerUrlField->text(), "https://mine.localhost/") << "the typed address comes back";
  EXPECT_TRUE(w.providerUrlField->isEnabled());

  // A window built later in the run starts with the run's last selection.
  w.providerCombo->setCurrentIndex(1);
  zc::getConfig_OnProviderChange();
  ASSERT_TRUE(zc::getConfig_OpenProviderWindow(nullptr, ""));
  EXPECT_EQ(zc::ProviderWindow().providerCombo->currentIndex(), 1);
  EXPECT_EQ(zc::ProviderWindow().providerUrlField->text(), "https://localhost:4431/v411");
}

TEST_F(ProviderWindows, KeysAndCloseBecomeEvents) {
  ASSERT_TRUE(zc::getConfig_OpenLoginWindow());
  zc::ProviderWindowGadgets& w = zc::ProviderWindow();
  QApplication::setActiveWindow(w.window);
  zc::TakeProviderWindowEvents();
  QTest::keyClick(w.userField, Qt::Key_Return);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().login);
  QTest::keyClick(w.userField, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().switchWindow);
  QTest::keyClick(w.passwordField, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().switchWindow);
  QTest::keyClick(w.userField, Qt::Key_Escape);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().close);
  // The close button asks; the dialog decides.
  w.window->close();
  EXPECT_TRUE(zc::TakeProviderWindowEvents().close);
  EXPECT_TRUE(w.window->isVisible());
  QTest::mouseClick(w.forgotButton, Qt::LeftButton);
  EXPECT_TRUE(zc::TakeProviderWindowEvents().forgotPassword);

  // The provider window has no switch keys.
  UseList("{}");
  ASSERT_TRUE(zc::getConfig_OpenProviderWindow(nullptr, "https://preset.localhost/"));
  QApplication::setActiveWindow(zc::ProviderWindow().window);
  EXPECT_EQ(zc::ProviderWindow().providerUrlField->text(), "https://preset.localhost/");
  zc::TakeProviderWindowEvents();
  QTest::keyClick(zc::ProviderWindow().userField, Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(zc::TakeProviderWindowEvents().switchWindow);
}

}  // namespace
}  // namespace provider_windows_test
