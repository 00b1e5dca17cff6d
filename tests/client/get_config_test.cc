// Provider selection without windows: what the dialog refuses before any
// traffic, the operator's provider list, the proxy taken from the
// environment, the getConfig table and the worker's job record (run on a
// real thread against the fake SDK).
#include "services/get_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "client_test_env.h"
#include "common/log.h"
#include "fake_sdk.h"

namespace get_config_test {
namespace {

TEST(ProviderInput, RefusedBeforeAnyTraffic) {
  struct Case {
    const char* name;
    bool loginWindow;
    std::string first;  // e-mail address, or provider URL
    std::string user;
    std::string password;
    std::optional<zc::ConfigText> refused;
  };
  constexpr std::nullopt_t kGoes = std::nullopt;
  constexpr zc::ConfigText kLoginRefused = zc::ConfigText::LoginInputRefused;
  constexpr zc::ConfigText kProviderRefused = zc::ConfigText::ProviderInputRefused;
  const Case cases[] = {
      {"login accepted", true, "lena@example.localhost", "", "lena-secret", kGoes},
      {"password of five characters", true, "lena@example.localhost", "", "12345", kLoginRefused},
      {"six characters suffice", true, "lena@example.localhost", "", "123456", kGoes},
      {"six characters counted, not bytes", true, "lena@example.localhost", "", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F",
       kLoginRefused},
      {"no address", true, "", "", "lena-secret", kLoginRefused},
      {"not an address", true, "lena.example.localhost", "", "lena-secret", kLoginRefused},
      {"provider accepted", false, "https://localhost:1234", "alice", "alice-secret", kGoes},
      {"scheme in capitals", false, "HTTPS://localhost:1234", "alice", "alice-secret", kGoes},
      {"provider password of five", false, "https://localhost:1234", "alice", "12345", kProviderRefused},
      {"user name of one character", false, "https://localhost:1234", "a", "alice-secret", kProviderRefused},
      {"no scheme", false, "localhost:1234", "alice", "alice-secret", kProviderRefused},
      {"another scheme", false, "ftp://localhost", "alice", "alice-secret", kProviderRefused},
      // The password would go to the provider in the clear.
      {"plain http", false, "http://localhost:1234", "alice", "alice-secret", kProviderRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        c.loginWindow ? zc::CheckLoginInput(c.first, c.password) : zc::CheckProviderInput(c.first, c.user, c.password),
        c.refused);
  }
}

TEST(ProviderInput, HttpAndHttpsAddresses) {
  struct Case {
    const char* text;
    bool http;
    bool https;
  };
  const Case cases[] = {
      {"https://p.localhost", true, true}, {"  HTTPS://p.localhost ", true, true},
      {"http://p.localhost", true, false}, {"Http://p.localhost", true, false},
      {"p.localhost", false, false},       {"https:/p.localhost", false, false},
      {"ftp://p.localhost", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zc::IsHttpUrl(c.text), c.http);
    EXPECT_EQ(zc::IsHttpsUrl(c.text), c.https);
  }
}

TEST(ProviderList, NamesSortedWithoutLetterCaseAndOnlyHttps) {
  const std::string text = R"({
    "zovafy test provider": {"url": "https://localhost:1", "logo": "x", "logoname": "a.png", "type": "free",
                             "compatibility": "4.1.2", "country": "DE"},
    "Second test provider": {"url": "https://second.localhost:1"},
    "old test provider": {"url": "https://localhost:1/v411"},
    "Plain http provider": {"url": "http://localhost:1"},
    "no url provider": {"url": ""},
    "number url": {"url": 7},
    "not an entry": "https://x.localhost"
  })";
  std::vector<std::string> names;
  std::map<std::string, std::string> urls;
  ASSERT_TRUE(zc::ParseProviderList(text, &names, &urls));
  EXPECT_EQ(names, (std::vector<std::string>{"old test provider", "Second test provider", "zovafy test provider"}));
  EXPECT_EQ(urls, (std::map<std::string, std::string>{{"old test provider", "https://localhost:1/v411"},
                                                      {"Second test provider", "https://second.localhost:1"},
                                                      {"zovafy test provider", "https://localhost:1"}}));
}

TEST(ProviderList, TextsThatAreNoList) {
  for (const char* text : {"", "<html>offline</html>", "{\"a\": ", "[{\"url\": \"https://x\"}]", "\"text\""}) {
    SCOPED_TRACE(text);
    std::vector<std::string> names = {"kept"};
    std::map<std::string, std::string> urls = {{"kept", "https://k"}};
    EXPECT_FALSE(zc::ParseProviderList(text, &names, &urls));
    EXPECT_EQ(names, std::vector<std::string>{"kept"}) << "a failed parse changes nothing";
  }
  std::vector<std::string> names;
  std::map<std::string, std::string> urls;
  EXPECT_TRUE(zc::ParseProviderList("{}", &names, &urls));
  EXPECT_TRUE(names.empty());
}

TEST(EnvironmentProxy, TakenOnlyWhenTheSettingsHoldNone) {
  struct Case {
    const char* name;
    zc::ProxySettings before;
    std::vector<std::pair<const char*, const char*>> env;
    zc::ProxySettings after;
  };
  zc::ProxySettings fixed;
  fixed.proxySelection = 1;
  fixed.proxyServer = "mine.localhost:3128";
  zc::ProxySettings pacOnly;
  pacOnly.proxyPACFile = "/etc/proxy.pac";
  zc::ProxySettings pac;
  pac.proxySelection = 2;
  pac.proxyPACFile = "https://wpad.localhost/proxy.pac";
  zc::ProxySettings split;
  split.proxySelection = 1;
  split.proxyServer = "http://proxy.localhost:8080";
  split.proxyUsername = "user";
  split.proxyPassword = "secret";
  zc::ProxySettings plain;
  plain.proxySelection = 1;
  plain.proxyServer = "plain.localhost:3128";
  const Case cases[] = {
      {"auto_proxy wins", {}, {{"auto_proxy", "https://wpad.localhost/proxy.pac"}, {"https_proxy", "x:1"}}, pac},
      {"credentials leave the server text", {}, {{"https_proxy", "http://user:secret@proxy.localhost:8080"}}, split},
      {"http_proxy last", {}, {{"http_proxy", "plain.localhost:3128"}}, plain},
      {"nothing set", {}, {}, {}},
      {"a proxy of the settings stays", fixed, {{"https_proxy", "other.localhost:1"}}, fixed},
      {"a PAC location of the settings stays", pacOnly, {{"auto_proxy", "https://wpad.localhost/x.pac"}}, pacOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* v : {"auto_proxy", "https_proxy", "http_proxy"}) unsetenv(v);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    zc::ProxySettings s = c.before;
    zc::AdoptEnvironmentProxy(&s);
    EXPECT_EQ(s.proxySelection, c.after.proxySelection);
    EXPECT_EQ(s.proxyServer, c.after.proxyServer);
    EXPECT_EQ(s.proxyPACFile, c.after.proxyPACFile);
    EXPECT_EQ(s.proxyUsername, c.after.proxyUsername);
    EXPECT_EQ(s.proxyPassword, c.after.proxyPassword);
  }
  for (const char* v : {"auto_proxy", "https_proxy", "http_proxy"}) unsetenv(v);
}

TEST(GetConfigTexts, LanguagesAndIdsBeyondTheTable) {
  zc::InitLanguageGetConfig("en");
  EXPECT_EQ(zc::getConfigText(2), "Custom Provider");
  EXPECT_THAT(zc::getConfigText(23), testing::HasSubstr("stated e-mail address.\nIf you do not"));
  EXPECT_EQ(zc::getConfigText(34), "") << "an id without a row";
  EXPECT_EQ(zc::getConfigText(100000), "?") << "an id beyond the table";
  EXPECT_EQ(zc::getConfigText(-1), "?");
  zc::InitLanguageGetConfig("de");
  EXPECT_EQ(zc::getConfigText(3), "Anmelden");
  // Every row the dialog shows has a text in each language.
  for (const char* language : {"en", "de", "fr", "cn"}) {
    zc::InitLanguageGetConfig(language);
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 30, 31, 32, 33}) {
      const std::string t = zc::getConfigText(id);
      EXPECT_FALSE(t.empty() || t == "?") << language << " " << id;
    }
  }
  zc::InitLanguageGetConfig("en");
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
  }
  // Starts the job on its own thread and waits until it is published.
  void Run(const std::shared_ptr<zc::ConfigJob>& job) {
    ASSERT_TRUE(zc::StartConfigJob(job));
    while (!job->Finished()) std::this_thread::yield();
  }
};

TEST_F(Worker, ResultAndCodeOfEachMode) {
  struct Case {
    const char* name;
    uint8_t mode;
    std::string configuration;  // what the fake answers (empty: failure 58)
    std::string result;
    int64_t code;
  };
  const Case cases[] = {
      {"configuration", zc::ConfigJob::kFetchConfiguration, R"({"providerName":"p"})", R"({"providerName":"p"})", 0},
      {"failed fetch", zc::ConfigJob::kFetchConfiguration, "", "FAIL", 58},
      {"password reset", zc::ConfigJob::kResetPassword, "", "done", 0},
      {"unknown mode ends too", 9, "", "FAIL", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::state().configuration = c.configuration;
    auto job = std::make_shared<zc::ConfigJob>();
    job->mode = c.mode;
    job->email = "lena@example.localhost";
    job->password = "lena-secret";
    job->proxy = "127.0.0.1:3128";
    job->proxyUser = "pu";
    job->proxyPassword = "pp";
    Run(job);
    EXPECT_EQ(job->result, c.result);
    EXPECT_EQ(job->lastError.load(), c.code);
  }
  // The fetch hands the job's texts to the SDK as they are.
  EXPECT_EQ(fakesdk::state().calls.at(0),
            "zovafyGetConfiguration|lena@example.localhost|lena-secret||127.0.0.1:3128|pu|pp");
}

TEST_F(Worker, RunsUnderItsThreadNameAndOutlivesTheCaller) {
  std::string log;
  zf::Logger_EnsureInit();
  zf::SetLogLevel(zf::kVerb);
  zf::Logger_SetCallback(&zf::ProcessLogger(), [&log](const std::string& line) { log += line + "\n"; });
  fakesdk::state().configuration = "{}";
  std::weak_ptr<zc::ConfigJob> watched;
  {
    auto job = std::make_shared<zc::ConfigJob>();
    watched = job;
    ASSERT_TRUE(zc::StartConfigJob(job));
  }
  // The caller let go of the job at once: the worker's share keeps it.
  while (std::shared_ptr<zc::ConfigJob> job = watched.lock()) {
    if (job->Finished()) break;
    std::this_thread::yield();
  }
  while (!watched.expired()) std::this_thread::yield();
  zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
  zf::SetLogLevel(zf::kLogOff);
  EXPECT_THAT(log, testing::HasSubstr(":[tPLS]: VERB: ")) << log;
}

}  // namespace
}  // namespace get_config_test
