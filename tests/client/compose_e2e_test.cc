// The compose window's connectivity check through the real SDK against the
// test provider: which requests reach the provider for each server setting,
// and what the user sees when the check page comes back empty or the server
// cannot be reached. The window opens in every case.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/compose/compose_prefill.h"
#include "app/window_procedures.h"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "support/window_test_env.h"
#include "ui/compose/compose_window.h"

namespace compose_e2e_test {
namespace {

using e2e::Provider;

class ComposeCheck : public zc_test::ClientTestEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    zc::LoadClientCatalog("en");
    context.settings = zc::ClientSettings();
    zc::CurrentComposePrefill() = zc::ComposePrefill();
    Provider::Get().Reset();
    zc::WindowProcedures procedures;
    procedures.configDialog = [this](zc::ClientContext&) {
      ++configDialogs_;
      return int64_t{0};
    };
    zc::SetWindowProcedures(procedures);
  }
  void TearDown() override { zc::SetWindowProcedures({}); }

  // zovafyCompose to its end; true when its window was shown.
  bool RunCompose() {
    bool shown = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "composeWindow" && w->isVisible()) {
          shown = true;
          w->close();
        }
      }
    });
    poll.start();
    zc::zovafyCompose(context);
    return shown;
  }
  // The paths of the logged requests that asked for the check page.
  std::vector<std::string> CheckPaths() {
    std::vector<std::string> paths;
    for (const auto& r : Provider::Get().Requests())
      if (r.dump().find("connCheck") != std::string::npos) paths.push_back(r.value("path", std::string("?")));
    return paths;
  }
  size_t Shown533() {
    size_t n = 0;
    for (const auto& s : dialogs.shown)
      if (s.text.find(zc::Lang(533)) != std::string::npos) ++n;
    return n;
  }
  int configDialogs_ = 0;
};

TEST_F(ComposeCheck, EmptyServerAsksNothing) {
  EXPECT_TRUE(RunCompose());
  EXPECT_TRUE(CheckPaths().empty());
  EXPECT_TRUE(Provider::Get().Requests().empty());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(configDialogs_, 0);
}

TEST_F(ComposeCheck, ServerWithOrWithoutSlashFetchesTheCheckPageOnce) {
  for (const std::string& server : {Provider::Get().URL(), Provider::Get().URL() + "/"}) {
    SCOPED_TRACE(server);
    Provider::Get().Reset();
    context.settings.zovafyServer = server;
    EXPECT_TRUE(RunCompose());
    const auto requests = Provider::Get().Requests();
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    EXPECT_EQ(requests[0].value("op", e2e::json()), "connCheck") << requests[0].dump();
    EXPECT_EQ(requests[0].value("path", std::string()), "/connCheck.html") << requests[0].dump();
    EXPECT_EQ(Shown533(), 0u);
    EXPECT_EQ(configDialogs_, 0);
  }
}

TEST_F(ComposeCheck, EmptyAnswerOrUnreachableServerWarnsThenTheWindowOpens) {
  struct Case {
    const char* name;
    std::string server;
    bool emptyAnswer;
  };
  const Case cases[] = {
      {"empty answer", Provider::Get().URL("/v411"), true},
      {"connection refused", Provider::Get().URL("", "refused"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provider::Get().Reset();
    if (c.emptyAnswer) Provider::Get().Fault({{"op", "connCheck"}, {"action", "empty"}});
    dialogs.shown.clear();
    configDialogs_ = 0;
    context.settings.zovafyServer = c.server;
    EXPECT_TRUE(RunCompose());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "status");
    EXPECT_EQ(dialogs.shown[0].text.substr(0, 108),
              "There is no working internet connection available.\n\nPlease check your connectivity before writing "
              "a message.");
    EXPECT_EQ(dialogs.shown[0].text, zc::MessageDialogText(-1, zc::Lang(533), "", ""));
    EXPECT_EQ(configDialogs_, 1);
    if (c.emptyAnswer) {
      const auto requests = Provider::Get().Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].value("path", std::string()), "/v411/connCheck.html");
    }
  }
}

}  // namespace
}  // namespace compose_e2e_test
