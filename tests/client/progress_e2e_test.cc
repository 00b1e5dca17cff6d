// The progress window driven by the real SDK during logins to the test
// provider: what the window shows at each of the four procedures.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "services/sdk_binding.h"
#include "services/sdk_gui_texts.h"
#include "support/progress_watch.h"
#include "support/window_test_env.h"
#include "ui/progress_window.h"

namespace progress_e2e_test {
namespace {

using zc_test::gSeen;
using zc_test::kWatched;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ProviderUrl() {
  const auto ready = nlohmann::json::parse(ReadFile(PROVIDER_DIR "/ready.json"));
  return "https://127.0.0.1:" + std::to_string(ready.at("ports").at("main").get<int>());
}

std::string ProviderData() {
  std::string s = ReadFile(KEYS_DIR "/provider_data_2.txt");
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class ProgressE2E : public zc_test::ClientTestEnv {
 protected:
  static void SetUpTestSuite() { zc_test::BindBuiltSdk(ZOVAFY2_LIBRARY_PATH, PROVIDER_DIR "/certs/ca.pem"); }
  ZfSession NewSession(const std::string& user, const std::string& password) {
    const std::u16string url = zc::SdkText(ProviderUrl()), data = zc::SdkText(ProviderData()), u = zc::SdkText(user),
                         p = zc::SdkText(password), id = zc::SdkText("");
    ZfSession s = zc::sdk::zovafyNewSession(url.c_str(), data.c_str(), u.c_str(), p.c_str(), id.c_str());
    EXPECT_NE(s, nullptr) << zc::sdk::zovafyLastError();
    if (s != nullptr) zc::sdk::zovafySetProgressCallbacks(s, &kWatched);
    gSeen.clear();
    return s;
  }
};

// What the window showed, without the progress calls that changed nothing
// (while a request waits, the SDK hands the progress procedure its last
// value again).
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& seen) {
  auto shown = [](const std::string& s) { return s.substr(s.find(": ") + 2); };
  std::vector<std::string> out;
  for (const std::string& s : seen)
    if (out.empty() || s.rfind("progress: ", 0) != 0 || shown(s) != shown(out.back())) out.push_back(s);
  return out;
}

TEST_F(ProgressE2E, LoginShowsStatusTextsAndPercentages) {
  ZfSession s = NewSession("alice", "alice-secret");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(zc::sdk::zovafyLogin(s), 1) << zc::sdk::zovafyLastError();
  EXPECT_EQ(WithoutRepeats(gSeen), (std::vector<std::string>{
                                       "start: 0 ''",
                                       "progress: 8 ''",
                                       "status: 8 ' connecting...'",
                                       "progress: 12 ' connecting...'",
                                       "status: 12 ' calculating parameters...'",
                                       "progress: 16 ' calculating parameters...'",
                                       "status: 16 ' connected & logging in...'",
                                       "progress: 20 ' connected & logging in...'",
                                       "status: 20 ' successfully connected zovafy test provider'",
                                   }));
  // The window stays until the logout's end.
  ASSERT_NE(zc::CurrentProgressWindow(), nullptr);
  EXPECT_EQ(zc::CurrentProgressWindow()->windowTitle(), "zovafy connection status...");
  gSeen.clear();
  zc::sdk::zovafyLogout(s);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"end: no window"}));
  zc::sdk::zovafyFreeSession(s);
}

TEST_F(ProgressE2E, FailedLoginClosesTheWindow) {
  ZfSession s = NewSession("alice", "wrong-password");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zc::sdk::zovafyLogin(s), 0);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.front(), "start: 0 ''");
  EXPECT_EQ(gSeen.back(), "end: no window");
  EXPECT_EQ(zc::CurrentProgressWindow(), nullptr);
  zc::sdk::zovafyFreeSession(s);
}

}  // namespace
}  // namespace progress_e2e_test
