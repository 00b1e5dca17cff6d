// Connect, login and logout through dlopen against the test provider over
// HTTPS: identities, password forms, progress callbacks, and the failure
// table driven by the provider's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "progress_events.h"
#include "provider_control.h"
#include "sdk_assert.h"
#include "sdk_loader.h"
#include "sdk_text_mode.h"
#include "text.h"

namespace login_test {
namespace {

using e2e::json;
using e2e::Provider;

// What the progress callbacks saw, in order.
std::vector<std::string> g_events;
constexpr int64_t kContext = 4242;

int64_t OnStart() {
  g_events.push_back("start");
  return kContext;
}
void OnProgress(int64_t ctx, int64_t percent) {
  progress_events::AddPercent(g_events, (ctx == kContext ? "" : "bad context ") + std::to_string(percent));
}
void OnStatus(int64_t ctx, const uint16_t* text) {
  // Always UTF-16, whatever the text mode.
  g_events.push_back((ctx == kContext ? "" : "bad context ") + FromU16(text));
}
void OnEnd(int64_t ctx) { g_events.push_back(ctx == kContext ? "end" : "bad context end"); }
const ZfProgressCallbacks kCallbacks = {&OnStart, &OnProgress, &OnStatus, &OnEnd};

// Callbacks that free their own session at one chosen event.
std::string g_freeAt;
ZfSession g_victim = nullptr;
int64_t g_freeResult = -1;
void FreeAt(const std::string& event) {
  g_events.push_back(event);
  if (event == g_freeAt && g_victim != nullptr) {
    g_freeResult = Sdk().zovafyFreeSession(g_victim);
    g_victim = nullptr;
  }
}
const ZfProgressCallbacks kFreeing = {[] {
                                        FreeAt("start");
                                        return kContext;
                                      },
                                      [](int64_t, int64_t percent) { FreeAt(std::to_string(percent)); },
                                      [](int64_t, const uint16_t* text) { FreeAt(FromU16(text)); },
                                      [](int64_t) { FreeAt("end"); }};

bool Ended() {
  for (const std::string& e : g_events)
    if (e == "end") return true;
  return false;
}

class Login : public SdkTextModesTest {
 protected:
  static void SetUpTestSuite() {
    // First call of the process: the transport remembers the CA file it uses.
    Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str());
  }
  void SetUp() override {
    Provider::Get().Reset();
    SdkTextModesTest::SetUp();
    g_events.clear();
  }
  void TearDown() override {
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
    SdkTextModesTest::TearDown();
  }

  ZfSession New(const std::string& url, const std::string& user, const std::string& password,
                const std::string& identity = "") {
    ZfSession s =
        Sdk().zovafyNewSession(T(url), T(e2e::KeyFile("provider_data_2.txt")), T(user), T(password), T(identity));
    EXPECT_SDK_OK(s);
    if (s != nullptr) {
      sessions_.push_back(s);
      Sdk().zovafySetProgressCallbacks(s, &kCallbacks);
    }
    return s;
  }
  ZfSession Alice(const std::string& prefix = "") { return New(Provider::Get().URL(prefix), "alice", "alice-secret"); }
  bool Connected(ZfSession s) {
    const std::string name = R(Sdk().zovafyGetUsername(s));
    const int64_t code = LastError();
    return !(name.empty() && code == 66);
  }

  std::vector<ZfSession> sessions_;
};

INSTANTIATE_TEXT_MODES(Login);

TEST_P(Login, UsersWithDefaultAndOwnIdentities) {
  struct Case {
    const char* user;
    const char* password;
    const char* identity;  // "" = the built-in default identity
    const char* prefix;
    int64_t keyId;
    const char* passwordForm;
  };
  const Case cases[] = {
      {"alice", "alice-secret", "", "", 1, "plain"},
      {"erika", "erika-secret", "user_7.zif", "", 7, "plain"},
      {"org8", "org8-secret", "user_8.zif", "/v411", 8, "sha1"},
      {"alice", "alice-secret", "", "/v0", 1, "sha1"},
      {"jürgen", "pässwort-€", "", "", 1, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " at '" + c.prefix + "'");
    Provider::Get().Reset();
    const std::string identity = *c.identity ? e2e::KeyPath(c.identity) : "";
    ZfSession s = New(Provider::Get().URL(c.prefix), c.user, c.password, identity);
    ASSERT_NE(s, nullptr);
    ASSERT_SDK_OK(Sdk().zovafyLogin(s));

    const json connects = Provider::Get().Requests("connect");
    ASSERT_EQ(connects.size(), 1u);
    const json& cd = connects[0]["data"];
    EXPECT_TRUE(e2e::IsHex(cd["salt"], 64));
    EXPECT_TRUE(e2e::IsHex(cd["deviceHash"], 40));
    EXPECT_EQ(cd["appName"], "sdk");
    EXPECT_EQ(cd["appVersion"], "3.12.1-3462.x86_64");
    EXPECT_EQ(cd["os"], "linux");
    EXPECT_EQ(cd["cipherList"], json::array({1}));
    EXPECT_EQ(cd["protoVersion"], 1);
    EXPECT_FALSE(cd["deviceName"].get<std::string>().empty());
    EXPECT_EQ(connects[0]["query"], "");

    const json logins = Provider::Get().Requests("login");
    ASSERT_EQ(logins.size(), 1u);
    const json& l = logins[0];
    EXPECT_EQ(l["answer"]["status"], "OK");
    EXPECT_EQ(l["query"], connects[0]["ws"]);
    EXPECT_EQ(l["checks"]["y_in_group"], true);
    EXPECT_EQ(l["checks"]["clientSig"], "valid");
    EXPECT_EQ(l["checks"]["identityHash"], c.keyId > 1 ? "valid" : "absent");
    EXPECT_EQ(l["inner"]["keyId"], c.keyId);
    EXPECT_EQ(l["inner"]["passwordForm"], c.passwordForm);
    EXPECT_EQ(l["inner"]["username"], c.user);
    json members = {"NtHostname", "NtUsername", "keyId", "password", "username"};
    if (c.keyId > 1) members = {"NtHostname", "NtUsername", "identityHash", "keyId", "password", "username"};
    EXPECT_EQ(l["inner"]["members"], members);
    for (const char* m : {"op", "remainder", "iv", "encData", "clientSig"}) EXPECT_TRUE(l["data"].contains(m)) << m;
    EXPECT_TRUE(e2e::IsHex(l["data"]["iv"], 32));

    EXPECT_EQ(R(Sdk().zovafyGetUsername(s)), c.user);
    EXPECT_FALSE(R(Sdk().zovafyGetRealUsername(s)).empty());
    EXPECT_EQ(Sdk().zovafyGetCredits(s), 0);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Sdk().zovafySetReplyAddress(s, T("reply@example.localhost")), 1);

    // One "disconnect" on the login's web session.
    g_events.clear();
    EXPECT_EQ(Sdk().zovafyLogout(s), 1);
    const json disconnects = Provider::Get().Requests("disconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0]["query"], connects[0]["ws"]);
    EXPECT_EQ(g_events, std::vector<std::string>{"end"});
    EXPECT_FALSE(Connected(s));
    EXPECT_EQ(Sdk().zovafyLogout(s), 1);
    EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 1u);
  }
}

TEST_P(Login, ProgressSequenceAndAnswerFields) {
  ZfSession s = Alice();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const std::vector<std::string> expected = {"start",
                                             "8",
                                             "connecting...",
                                             "12",
                                             "calculating parameters...",
                                             "16",
                                             "connected & logging in...",
                                             "20",
                                             "successfully connected zovafy test provider"};
  EXPECT_EQ(g_events, expected);
  EXPECT_EQ(R(Sdk().zovafyGetRealUsername(s)), "Alice Example");
  EXPECT_EQ(R(Sdk().zovafyGetUserMailaddress(s)), "alice@example.localhost");
  EXPECT_EQ(R(Sdk().zovafyGetConfigCheckSum(s)), "5D41402ABC4B2A76");

  // The client's application data reaches "connect" as given, blank included.
  Provider::Get().Reset();
  Sdk().zovafySetAppData(s, T("zovafy client"), T(" 1.2.3"));
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const json cd = Provider::Get().Requests("connect").at(0)["data"];
  EXPECT_EQ(cd["appName"], "zovafy client");
  EXPECT_EQ(cd["appVersion"], " 1.2.3");
}

TEST_P(Login, AnswerUserNameReplacesOnlyWhenGiven) {
  ZfSession s = New(Provider::Get().URL(), "renamed", "renamed-secret");
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  EXPECT_EQ(R(Sdk().zovafyGetUsername(s)), "renamed@example.localhost");

  Provider::Get().Fault({{"op", "login"}, {"action", "inner"}, {"members", {{"username", ""}}}});
  s = Alice();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  EXPECT_EQ(R(Sdk().zovafyGetUsername(s)), "alice");

  // Missing or mistyped members read as their defaults.
  Provider::Get().Fault({{"op", "login"},
                         {"action", "inner"},
                         {"members", {{"providerId", "7"}, {"userRealName", 5}}},
                         {"omit", {"confChkSum", "providerName"}}});
  s = Alice();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  EXPECT_EQ(R(Sdk().zovafyGetRealUsername(s)), "");
  EXPECT_EQ(R(Sdk().zovafyGetConfigCheckSum(s)), "");
  EXPECT_EQ(g_events.back(), "successfully connected ");
}

struct FailureCase {
  const char* what;
  json faults;      // queued before the login
  int64_t code;     // the login's last error
  bool end;         // end() called
  size_t connects;  // "connect" posts the provider saw (0: not checked)
};

// A progress callback may free the session of the call it came from: the
// call ends with 77, the record is never used after it was freed, and the
// handle is refused from then on.
TEST_P(Login, CallbackThatFreesItsSessionEndsTheCall) {
  for (const std::string at :
       {"start", "8", "connecting...", "16", "successfully connected zovafy test provider", "end"}) {
    SCOPED_TRACE(at);
    Provider::Get().Reset();
    g_events.clear();
    ZfSession s = Alice();
    ASSERT_NE(s, nullptr);
    sessions_.pop_back();
    Sdk().zovafySetProgressCallbacks(s, &kFreeing);
    g_victim = s;
    g_freeAt = at;
    g_freeResult = -1;
    if (at == "end") {
      ASSERT_SDK_OK(Sdk().zovafyLogin(s));
      EXPECT_EQ(Sdk().zovafyLogout(s), 0);
    } else {
      EXPECT_EQ(Sdk().zovafyLogin(s), 0);
    }
    EXPECT_EQ(LastError(), 77);
    EXPECT_EQ(g_freeResult, 0) << "the callback freed the session";
    // After the event only the end of the logout that freeing runs.
    const auto hit = std::find(g_events.begin(), g_events.end(), at);
    ASSERT_NE(hit, g_events.end());
    const std::vector<std::string> after(hit + 1, g_events.end());
    EXPECT_TRUE(after.empty() || after == std::vector<std::string>{"end"}) << after.size() << " later events";
    EXPECT_EQ(R(Sdk().zovafyGetUsername(s)), "");
    EXPECT_EQ(LastError(), 77);
    EXPECT_EQ(R(Sdk().zovafyGetIdentity(s)), "");
    EXPECT_EQ(LastError(), 77);
    EXPECT_EQ(Sdk().zovafyFreeSession(s), 1);
    EXPECT_EQ(LastError(), 77);
  }
  g_victim = nullptr;
}

class LoginFailures : public Login {};

TEST_P(LoginFailures, EachWithItsCodeAndEndCallback) {
  const json cf = {{"op", "connect"}};
  const json lf = {{"op", "login"}};
  auto with = [](json base, json more) {
    base.update(more);
    return base;
  };
  const FailureCase cases[] = {
      {"connect answer empty once: one retry", {with(cf, {{"action", "empty"}})}, 0, false, 2},
      {"connect answer empty twice", {with(cf, {{"action", "empty"}, {"times", 2}})}, 59, true, 2},
      // libcurl posts once more by itself when a reused connection closes.
      {"connect closed without answer", {with(cf, {{"action", "close"}, {"times", 4}})}, 59, true, 0},
      // What came before the connection broke is no answer: as for none.
      {"connect answer cut short once: one retry", {with(cf, {{"action", "truncate"}})}, 0, false, 2},
      {"connect answer cut short twice", {with(cf, {{"action", "truncate"}, {"times", 2}})}, 59, true, 2},
      {"connect answer not JSON", {with(cf, {{"action", "notjson"}})}, 59, true, 1},
      {"connect refused with 59", {with(cf, {{"action", "error"}, {"code", 59}, {"desc", "d"}})}, 58, true, 1},
      {"connect refused without code", {with(cf, {{"action", "error"}, {"desc", "d"}})}, 99, true, 1},
      {"connect refused with 0", {with(cf, {{"action", "error"}, {"code", 0}})}, 99, true, 1},
      {"connect refused with 4", {with(cf, {{"action", "error"}, {"code", 4}})}, 4, true, 1},
      {"connect code as text", {with(cf, {{"action", "error"}, {"code", "15"}})}, 99, true, 1},
      {"connect rate limit is not retried", {with(cf, {{"action", "ratelimit"}})}, 15, true, 1},
      {"connect status in lower case", {with(cf, {{"action", "set"}, {"members", {{"status", "ok"}}}})}, 99, true, 1},
      {"connect status of another type", {with(cf, {{"action", "set"}, {"members", {{"status", 1}}}})}, 99, true, 1},
      {"HTTP 500 with an OK answer", {with(cf, {{"action", "http_status"}, {"status", 500}})}, 0, false, 1},
      {"provider signed with another key", {with(cf, {{"action", "sig_wrongkey"}})}, 59, false, 1},
      {"provider signature damaged", {with(cf, {{"action", "sig_flip"}})}, 59, false, 1},
      {"provider signed another salt", {with(cf, {{"action", "sig_othersalt"}})}, 59, false, 1},
      {"provider signature missing", {with(cf, {{"action", "omit"}, {"members", {"providerSig"}}})}, 59, false, 1},
      {"remainder empty", {with(cf, {{"action", "remainder"}, {"value", ""}})}, 59, false, 1},
      {"remainder not hex", {with(cf, {{"action", "remainder"}, {"value", "XYZ"}})}, 59, false, 1},
      {"remainder 1", {with(cf, {{"action", "remainder"}, {"value", "01"}})}, 59, false, 1},
      {"remainder p-1", {with(cf, {{"action", "remainder"}, {"value", "p-1"}})}, 59, false, 1},
      {"remainder p", {with(cf, {{"action", "remainder"}, {"value", "p"}})}, 59, false, 1},
      {"remainder a number", {with(cf, {{"action", "set"}, {"members", {{"remainder", 5}}}})}, 59, false, 1},
      {"remainder huge", {with(cf, {{"action", "huge"}, {"member", "remainder"}, {"size", 4 << 20}})}, 59, false, 1},
      {"chosen cipher 2, signed", {with(cf, {{"action", "chosen_cipher"}, {"value", 2}})}, 0, false, 1},
      {"chosen cipher as text", {with(cf, {{"action", "set"}, {"members", {{"chosenCipher", "1"}}}})}, 59, false, 1},
      {"web session with '#'", {with(cf, {{"action", "ws"}, {"value", "ab#cd"}})}, 59, false, 1},
      {"web session with a blank", {with(cf, {{"action", "ws"}, {"value", "ab cd"}})}, 59, false, 1},
      {"web session missing: login refused",
       {with(cf, {{"action", "omit"}, {"members", {"webSessionId"}}})},
       1,
       true,
       1},
      {"login refused with 10", {with(lf, {{"action", "error"}, {"code", 10}, {"desc", "d"}})}, 10, true, 1},
      {"login refused with 59 keeps 59", {with(lf, {{"action", "error"}, {"code", 59}})}, 59, true, 1},
      {"login refused without code", {with(lf, {{"action", "error"}})}, 99, true, 1},
      {"login refused with 18", {with(lf, {{"action", "error"}, {"code", 18}})}, 18, true, 1},
      {"login rate limit is not retried", {with(lf, {{"action", "ratelimit"}})}, 15, true, 1},
      {"login answer not JSON", {with(lf, {{"action", "notjson"}})}, 59, true, 1},
      {"login answer empty", {with(lf, {{"action", "empty"}})}, 59, true, 1},
      {"login closed without answer", {with(lf, {{"action", "close"}, {"times", 2}})}, 59, true, 1},
      {"login answer under another key", {with(lf, {{"action", "enc_wrongkey"}})}, 59, false, 1},
      {"login answer decrypts to non-JSON", {with(lf, {{"action", "enc_notjson"}})}, 59, true, 1},
      {"login answer without encData", {with(lf, {{"action", "omit"}, {"members", {"encData"}}})}, 59, true, 1},
      {"login answer iv garbage", {with(lf, {{"action", "set"}, {"members", {{"iv", "zz"}}}})}, 59, false, 1},
      {"login answer huge", {with(lf, {{"action", "huge"}, {"member", "encData"}, {"size", 4 << 20}})}, 59, false, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().Reset();
    Provider::Get().Fault(c.faults);
    ZfSession s = Alice();
    g_events.clear();
    LastError();
    const int64_t ok = Sdk().zovafyLogin(s);
    const int64_t code = LastError();
    EXPECT_EQ(ok, c.code == 0 ? 1 : 0);
    if (c.code != 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(Ended(), c.end);
    if (c.connects != 0) {
      EXPECT_EQ(Provider::Get().Requests("connect").size(), c.connects);
    }
    EXPECT_EQ(Connected(s), c.code == 0);
    // A failed login leaves nothing to end at the provider.
    g_events.clear();
    Sdk().zovafyLogout(s);
    EXPECT_EQ(Provider::Get().Requests("disconnect").size(), c.code == 0 ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(TextModes, LoginFailures, ::testing::Values(false),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

TEST_P(Login, RefusedCredentials) {
  struct Case {
    const char* user;
    const char* password;
    const char* identity;
    int64_t code;
  };
  const Case cases[] = {
      {"alice", "wrong", "", 10},
      {"nobody", "x", "", 10},
      {"olduser", "old-secret", "", 18},
      {"mismatch", "mismatch-secret", "user_mismatch.zif", 11},
      {"alice", "alice-secret", "user_7.zif", 11},  // another user's identity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    g_events.clear();
    ZfSession s = New(Provider::Get().URL(), c.user, c.password, *c.identity ? e2e::KeyPath(c.identity) : "");
    EXPECT_EQ(Sdk().zovafyLogin(s), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_TRUE(Ended());
    EXPECT_FALSE(Connected(s));
  }
}

TEST_P(Login, FailedReloginLeavesTheSessionLoggedOut) {
  ZfSession s = Alice();
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  const std::string firstWs = Provider::Get().Requests("connect").at(0)["ws"];
  Provider::Get().Fault({{"op", "login"}, {"action", "error"}, {"code", 10}});
  EXPECT_EQ(Sdk().zovafyLogin(s), 0);
  EXPECT_EQ(LastError(), 10);
  EXPECT_FALSE(Connected(s));
  EXPECT_EQ(R(Sdk().zovafyGetRealUsername(s)), "");
  EXPECT_EQ(Sdk().zovafySetReplyAddress(s, T("r@example.localhost")), 0);
  // Not connected: the logout posts nothing.
  Sdk().zovafyLogout(s);
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 0u);

  // A crypto failure after a good login leaves it logged out as well.
  ASSERT_EQ(Sdk().zovafyLogin(s), 1);
  Provider::Get().Fault({{"op", "connect"}, {"action", "sig_flip"}});
  EXPECT_EQ(Sdk().zovafyLogin(s), 0);
  EXPECT_FALSE(Connected(s));
  EXPECT_NE(firstWs, "");
}

TEST_P(Login, HostNameDispatchAndPathsAsStored) {
  ZfSession s = New(Provider::Get().URL("", "main", "second.localhost") + "/", "alice", "alice-secret");
  ASSERT_SDK_OK(Sdk().zovafyLogin(s));
  EXPECT_EQ(g_events.back(), "successfully connected second test provider");
  EXPECT_EQ(Provider::Get().Requests("login").at(0)["host"], "second.localhost");

  // "//" keeps one "/": the provider sees "//zovafy2.php", which it does not serve.
  s = New(Provider::Get().URL("/") + "/", "alice", "alice-secret");
  EXPECT_EQ(Sdk().zovafyLogin(s), 0);
  EXPECT_EQ(LastError(), 59);
}

TEST_P(Login, TransportAndCertificateFaults) {
  struct Case {
    const char* listener;
    int64_t code;
  };
  for (const Case& c : {Case{"untrusted", 52}, Case{"wronghost", 52}, Case{"expired", 52}, Case{"refused", 58}}) {
    SCOPED_TRACE(c.listener);
    g_events.clear();
    ZfSession s = New(Provider::Get().URL("", c.listener), "alice", "alice-secret");
    EXPECT_EQ(Sdk().zovafyLogin(s), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_TRUE(Ended());
  }
  // Plain http is refused before anything is sent.
  g_events.clear();
  ZfSession s = New("http://127.0.0.1:" + std::to_string(Provider::Get().Port()), "alice", "alice-secret");
  EXPECT_EQ(Sdk().zovafyLogin(s), 0);
  EXPECT_EQ(LastError(), 3);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(Provider::Get().Requests().size(), 0u);
}

}  // namespace
}  // namespace login_test
