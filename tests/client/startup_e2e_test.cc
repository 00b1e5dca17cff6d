// The start-up sequence and the session preamble against the real SDK and
// the test provider: a user logs in, the log holds the start and end lines,
// and no password reaches it even at the verbose level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "app/session_preamble.h"
#include "app/window_procedures.h"
#include "client_test_env.h"
#include "program_sandbox.h"
#include "provider_control.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/seam_recorders.h"
#include "services/settings.h"

namespace startup_e2e_test {
namespace {

using e2e::Provider;

class StartupE2e : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    // The real SDK from the loader path (again after a run unloaded it); the
    // test trusts only the test CA.
    ASSERT_EQ(zc::LoadLibZovafy(), 0);
    const std::u16string ca = zc::SdkText(e2e::CaFile());
    zc::sdk::zovafySetCACertFile(ca.c_str());
    Provider::Get().Reset();
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&launcher_);
  }
  void TearDown() override {
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    zc::SetWindowProcedures({});
  }

  // The settings file of a configured client, its password encrypted with
  // this machine's code through the SDK.
  void WriteSettings(const std::string& user, const std::string& password) {
    const std::string key = zc::cryptoGetMachineCodeStr();
    ASSERT_EQ(key.size(), 64u);
    const std::string sealed = zc::cryptoEncryptStr("ecb-aes-256", password, key, "");
    ASSERT_FALSE(sealed.empty());
    WriteTextFile(env_.userFolder() + "zovafy_client.ini",
                  "\xEF\xBB\xBF\n[USER]\nzovafyUsername = " + user + "\nzovafyPassword = " + sealed +
                      "\nzovafyServer = " + Provider::Get().URL() +
                      "\nzovafyProviderData = " + e2e::KeyFile("provider_data_2.txt") + "\n");
  }

  ClientTestEnv env_;
  zc::JsonLineSink sink_;
  zc::RecordingDialogs dialogs_{&sink_};
  zc::RecordingLauncher launcher_{&sink_};
};

TEST_F(StartupE2e, PreambleLogsInAndTheLogHoldsNoPassword) {
  WriteSettings("alice", "alice-secret");
  const std::string log = env_ / "client.log";
  zc::PreambleResult result;
  result.failedStep = static_cast<zc::PreambleFailure>(-1);
  // The compose window stands in for a mode that opens a session.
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

  EXPECT_EQ(result.failedStep, zc::PreambleFailure::kNone) << "code " << result.error;
  EXPECT_NE(result.session, nullptr);
  const auto logins = Provider::Get().Requests("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["answer"]["status"], "OK") << logins[0].dump();

  const std::string text = ReadTextFile(log);
  const std::string name = zc::ProgramName();
  EXPECT_THAT(text, testing::HasSubstr("*** Starting " + name + " 4.4.2-4247.x86_64 ***")) << text;
  EXPECT_THAT(text, testing::HasSubstr("zovafy SDK Version: "));
  EXPECT_THAT(text, testing::HasSubstr("*** Ending " + name + " 4.4.2-4247.x86_64 ***"));
  // Both loggers wrote at the verbose level, the SDK's login included.
  EXPECT_THAT(text, testing::HasSubstr(": VERB: "));
  EXPECT_THAT(text, testing::HasSubstr("VERB: zfLogin(")) << text;
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("alice-secret")));
  // The template was missing: the configuration came from the provider.
  EXPECT_THAT(text, testing::HasSubstr("Detected missing template or new client version."));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("Could not get new configuration"))) << text;
}

TEST_F(StartupE2e, RefusedLoginStopsTheModeWithTheProvidersCode) {
  WriteSettings("alice", "wrong-password");
  zc::ReadCustomisationPreferences(&context.customisation);
  zc::LoadSettings(context);
  // Read with the device key, as the start-up's second reading does.
  context.deviceKey = zc::cryptoGetMachineCodeStr();
  zc::LoadSettings(context);
  ASSERT_EQ(context.settings.zovafyPassword, "wrong-password");
  const zc::PreambleResult r = zc::RunSessionPreamble(context, zc::kPreambleCreate);
  EXPECT_EQ(r.failedStep, zc::PreambleFailure::kLogin);
  EXPECT_EQ(r.error, 10);
}

// The installed layout: the program beside the real SDK and its CA bundle.
TEST_F(StartupE2e, ProgramBesideTheRealSdkStartsAndEnds) {
  ProgramSandbox box(REAL_SDK, {REAL_SEALKIT});
  WriteTextFile(box.bin() + "/cacert.pem", ReadTextFile(e2e::CaFile()));
  WriteTextFile(box.userFolder() + "zovafy_default_message.htm", "<html></html>");
  const std::string key = zc::cryptoGetMachineCodeStr();
  WriteTextFile(box.userFolder() + "zovafy_client.ini",
                "\n[USER]\nzovafyUsername = alice\nzovafyPassword = " +
                    zc::cryptoEncryptStr("ecb-aes-256", "alice-secret", key, "") + "\nzovafyServer = " +
                    Provider::Get().URL() + "\nzovafyProviderData = " + e2e::KeyFile("provider_data_2.txt") + "\n");
  const std::string log = box.env() / "program.log";
  const ProgramRun run = box.Run({"-l", log, "-v"});
  EXPECT_EQ(run.status, 0);
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::HasSubstr("*** Starting zovafy_client 4.4.2-4247.x86_64 ***")) << run.err;
  EXPECT_THAT(text, testing::HasSubstr("*** Ending zovafy_client 4.4.2-4247.x86_64 ***"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("alice-secret")));
}

}  // namespace
}  // namespace startup_e2e_test
