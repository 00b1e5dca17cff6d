// The whole start-up and a session's login against the real SDK and the test
// provider with the proxy settings: a PAC script (served by the provider)
// that names the CONNECT proxy sends the client's traffic through it with the
// configured credentials; with DIRECT, or without a proxy, nothing passes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "app/session_preamble.h"
#include "app/window_procedures.h"
#include "client_test_env.h"
#include "common/transport.h"
#include "provider_control.h"
#include "proxy_peer.h"
#include "services/client_context.h"
#include "services/proxy_auto_config.h"
#include "services/sdk_binding.h"
#include "services/seam_recorders.h"
#include "support/test_context.h"

namespace proxy_e2e_test {
namespace {

using e2e::Provider;

constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "pw-Proxy-Secret-63";

class ProxyE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    // The client's own transfers (the PAC script) trust the same CA.
    zf::CURL_SetCACertFile(e2e::CaFile());
    Provider::Get().Reset();
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&launcher_);
    zc::pac_SetHelperPath(PAC_HELPER_PATH);
  }
  void TearDown() override {
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    zc::SetWindowProcedures({});
    zc::pac_FreePacLib();
  }

  // A configured client whose passwords are sealed with this machine's code.
  void WriteSettings(int selection, const std::string& server, const std::string& pac) {
    const std::string key = zc::cryptoGetMachineCodeStr();
    ASSERT_EQ(key.size(), 64u);
    auto seal = [&](const std::string& text) { return zc::cryptoEncryptStr("ecb-aes-256", text, key, ""); };
    WriteTextFile(env_.userFolder() + "zovafy_client.ini",
                  "\xEF\xBB\xBF\n[USER]\nzovafyUsername = alice\nzovafyPassword = " + seal("alice-secret") +
                      "\nzovafyServer = " + Provider::Get().URL() + "\nzovafyProviderData = " +
                      e2e::KeyFile("provider_data_2.txt") + "\n[PROXY]\nproxySelection = " + std::to_string(selection) +
                      "\nproxyServer = " + server + "\nproxyPACFile = " + pac + "\nproxyUsername = " + kProxyUser +
                      "\nproxyPassword = " + seal(kProxyPassword) + "\n");
  }

  // Runs the program without arguments; its compose mode opens a session.
  zc::PreambleResult Run(const std::string& log) {
    zc::PreambleResult result;
    result.failedStep = static_cast<zc::PreambleFailure>(-1);
    zc::WindowProcedures windows;
    windows.compose = [&result](zc::ClientContext& ctx) {
      result = zc::RunSessionPreamble(ctx, zc::kPreambleReader);
      return int64_t{0};
    };
    zc::SetWindowProcedures(windows);
    std::vector<std::string> args = {"zovafy_client", "-l", log, "-v"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(zc::ProgramEntry(static_cast<int>(argv.size()), argv.data()), 0);
    return result;
  }

  ClientTestEnv env_;
  zc::JsonLineSink sink_;
  zc::RecordingDialogs dialogs_{&sink_};
  zc::RecordingLauncher launcher_{&sink_};
};

TEST_F(ProxyE2e, LoginGoesThroughTheChosenProxyOnly) {
  const std::string pacBase = Provider::Get().URL("/pac/");
  // "{P}" stands for the address of the row's own proxy (a new one per row:
  // the SDK keeps a tunnel open for the next transfer through the same proxy).
  struct Case {
    const char* name;
    int selection;
    std::string server;
    std::string pac;
    bool proxied;
  };
  const std::vector<Case> cases = {
      {"PAC names the proxy", 2, "", pacBase + "proxy.pac?to={P}", true},
      {"proxy server", 1, "{P}", "", true},
      {"PAC says DIRECT", 2, "{P}", pacBase + "direct.pac", false},
      {"PAC answers 404", 2, "{P}", pacBase + "none.pac", false},
      {"no proxy", 0, "{P}", pacBase + "proxy.pac?to={P}", false},
  };
  const std::string target = "127.0.0.1:" + std::to_string(Provider::Get().Port());
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zf::peers::ConnectProxy proxy(kProxyUser, kProxyPassword);
    auto fill = [&](std::string text) {
      const size_t at = text.find("{P}");
      return at == std::string::npos ? text : text.replace(at, 3, proxy.Address());
    };
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    zc::sdk::zovafySetCACertFile(zc::SdkText(e2e::CaFile()).c_str());
    Provider::Get().Reset();
    WriteSettings(c.selection, fill(c.server), fill(c.pac));
    const std::string log = env_ / ("client" + std::to_string(++run) + ".log");
    const zc::PreambleResult result = Run(log);
    EXPECT_EQ(result.failedStep, zc::PreambleFailure::kNone) << "code " << result.error;
    EXPECT_EQ(Provider::Get().Requests("login").size(), 1u);

    const std::vector<zf::peers::json> entries = proxy.Entries();
    if (!c.proxied) {
      EXPECT_TRUE(entries.empty()) << entries.size();
    } else {
      bool admitted = false;
      for (const auto& e : entries) {
        EXPECT_EQ(e["method"], "CONNECT");
        EXPECT_EQ(e["target"], target);
        if (e["status"] == 200 && e["credentials"] == std::string(kProxyUser) + ":" + kProxyPassword) admitted = true;
      }
      EXPECT_TRUE(admitted) << zf::peers::json(entries).dump();
    }
    const std::string text = ReadTextFile(log);
    EXPECT_THAT(text, testing::HasSubstr("*** Ending "));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(kProxyPassword)));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("alice-secret")));
  }
}

}  // namespace
}  // namespace proxy_e2e_test
