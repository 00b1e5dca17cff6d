// The request path against the test provider, on sessions given a web
// session and key by the provider's control interface: envelope both ways,
// form fields, the rate-limit retry, answer checks and faults, transport
// faults, and session imports that must fail without ending a web session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport_testing.h"
#include "common/utf.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "log_prefix.h"
#include "protocol/login.h"
#include "protocol/request.h"
#include "protocol/request_testing.h"
#include "protocol/session_export.h"
#include "sdk_caught.h"
#include "bounded_child.h"
#include "provider_control.h"
#include "session/session.h"

extern "C" int64_t zovafySetCACertFile(ZfText path);

namespace request_test {
namespace {

using e2e::json;
using e2e::Provider;
using namespace zf::sdk;
using zf::test::Caught;

int g_ends = 0;
void OnEnd(int64_t) { ++g_ends; }
const ZfProgressCallbacks kCallbacks = {nullptr, nullptr, nullptr, &OnEnd};

int64_t g_waits = 0;
void NoWait(int64_t) { ++g_waits; }

int64_t LastError() { return CurrentThreadState().lastError; }

// The session export and import as their exports run them: a failure is
// the last error and no text or session.
std::optional<std::string> ExportOf(SessionObj* s) {
  return Trap<std::optional<std::string>>("export", std::nullopt,
                                          [&] { return std::optional<std::string>(zfGetSession(*s)); });
}
SessionObj* Import(const std::string& text) {
  return Trap<SessionObj*>("import", nullptr, [&] { return zfSetSession(text); });
}

// An export text as zfGetSession writes it, of any content.
std::string ExportText(const std::string& plain) {
  int64_t ec = 0;
  std::string t = Caught(&ec, [&] { return EncryptString("ecb-aes-256", plain, GetMachineCode(), ""); });
  EXPECT_EQ(ec, 0);
  return t;
}

class Requests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zovafySetCACertFile(zf::Utf8ToUtf16(e2e::CaFile()).c_str());
    // A provider that goes quiet ends the transfer after about 3 s (the
    // default waits 120 s); the rate is averaged over a few seconds, so the
    // request's own bytes count at first.
    zf::CURL_SetStallLimits(1000, 3);
  }
  void SetUp() override {
    Provider::Get().Reset();
    SetRateLimitWait(&NoWait);
    g_waits = 0;
    g_ends = 0;
  }
  void TearDown() override {
    SetRateLimitWait(nullptr);
    for (SessionObj* s : sessions_) {
      s->exported = 1;  // the tests end their web sessions themselves
      zfFreeSession(s);
    }
  }
  // A session logged in as far as the request path is concerned.
  SessionObj* Seeded(const std::string& prefix = "") {
    SessionObj* s =
        zfNewSession(Provider::Get().URL(prefix), e2e::KeyFile("provider_data_2.txt"), "alice", "alice-secret", "");
    EXPECT_NE(s, nullptr);
    sessions_.push_back(s);
    const json seed = Provider::Get().Seed("alice", prefix);
    s->login.webSession = seed["ws"];
    s->login.sessionKey = seed["sk"];
    s->login.connected = 1;
    s->progressCallbacks = &kCallbacks;
    return s;
  }
  zf::JsonDocPtr Echo(SessionObj* s, const json& inner, int64_t encrypt, int64_t encryptedAnswer,
                      const std::string& file = "", const std::string& mime = "") {
    json request = inner;
    if (!encrypt) request["op"] = "echo";
    // As an export that sends a request would: a failure becomes the thread's
    // last error, a success clears it.
    return Trap<zf::JsonDocPtr>("echo", nullptr, [&] {
      zf::JsonDocPtr answer = getEncodedResponse(*s, request.dump(), "echo", encrypt, encryptedAnswer, file, mime);
      SetLastError(0);
      return answer;
    });
  }
  std::vector<SessionObj*> sessions_;
};

TEST_F(Requests, EnvelopeBothWays) {
  SessionObj* s = Seeded();
  struct Case {
    int64_t encrypt, encryptedAnswer;
  };
  for (const Case c : {Case{1, 1}, Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.encrypt) + "/" + std::to_string(c.encryptedAnswer));
    Provider::Get().ClearLog();
    SetLastError(77);
    const json inner = {{"answer", c.encryptedAnswer ? "encrypted" : "plain"}, {"text", "grüße"}};
    zf::JsonDocPtr answer = Echo(s, inner, c.encrypt, c.encryptedAnswer);
    ASSERT_NE(answer, nullptr) << LastError();
    EXPECT_EQ(LastError(), 0);
    // An encrypted answer comes back decrypted: no "status", the body itself.
    EXPECT_EQ(answer->contains("status"), c.encryptedAnswer == 0);
    EXPECT_EQ(zf::JSONGetString(answer.get(), "user", ""), "alice");
    const json e = Provider::Get().Requests("echo").at(0);
    EXPECT_EQ(e["query"], s->login.webSession);
    if (c.encrypt) {
      EXPECT_EQ(e["checks"]["envelope"], "ok");
      EXPECT_EQ(e["data"].size(), 4u);
      EXPECT_TRUE(e2e::IsHex(e["data"]["iv"], 32));
      EXPECT_EQ(e["inner"]["text"], "grüße");
    } else {
      EXPECT_EQ(e["data"]["text"], "grüße");
    }
  }
}

TEST_F(Requests, AddressCarriesTheWebSession) {
  SessionObj* s = Seeded();
  const std::string ws = s->login.webSession;
  s->login.webSession.clear();
  EXPECT_EQ(GetProviderApiURL(s), Provider::Get().URL() + "/zovafy2.php");
  EXPECT_EQ(Echo(s, json::object(), 0, 0), nullptr);
  EXPECT_EQ(LastError(), 1);  // the provider's "invalid session"
  s->login.webSession = ws;
  EXPECT_EQ(GetProviderApiURL(s), Provider::Get().URL() + "/zovafy2.php?" + ws);
  EXPECT_NE(Echo(s, json::object(), 0, 0), nullptr);
  const json log = Provider::Get().Requests("echo");
  EXPECT_EQ(log.at(0)["query"], "");
  EXPECT_EQ(log.at(1)["query"], ws);
}

TEST_F(Requests, FormFields) {
  SessionObj* s = Seeded();
  char path[] = "/tmp/zf_upload_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string bytes(70000, '\x01');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  ASSERT_NE(Echo(s, json::object(), 1, 0, "", "MIME-Version: 1.0\r\n\r\nbody"), nullptr);
  ASSERT_NE(Echo(s, json::object(), 1, 0, path, ""), nullptr);
  ASSERT_NE(Echo(s, json::object(), 0, 0), nullptr);
  std::remove(path);
  const json log = Provider::Get().Requests("echo");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["fields"].size(), 2u);
  EXPECT_TRUE(log[0]["fields"].contains("mime"));
  EXPECT_EQ(log[1]["fields"].size(), 2u);
  EXPECT_EQ(log[1]["fields"]["file"]["size"], 70000);
  EXPECT_EQ(log[2]["fields"].size(), 1u);
}

TEST_F(Requests, RateLimitRetries) {
  SessionObj* s = Seeded();
  struct Case {
    const char* what;
    json fault;
    int64_t code;
    size_t posts;
  };
  const Case cases[] = {
      {"three times, then OK", {{"op", "echo"}, {"action", "ratelimit"}, {"times", 3}}, 0, 4},
      {"eleven times", {{"op", "echo"}, {"action", "ratelimit"}, {"times", 11}}, 15, 11},
      {"another code is not retried", {{"op", "echo"}, {"action", "error"}, {"code", 16}}, 16, 1},
      {"15 as text is not the rate limit", {{"op", "echo"}, {"action", "error"}, {"code", "15"}}, 99, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().ClearLog();
    Provider::Get().Fault(c.fault);
    g_waits = 0;
    zf::JsonDocPtr answer = Echo(s, {{"answer", "encrypted"}}, 1, 1);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(answer != nullptr, c.code == 0);
    const json log = Provider::Get().Requests("echo");
    ASSERT_EQ(log.size(), c.posts);
    EXPECT_EQ(g_waits, static_cast<int64_t>(c.posts) - 1);
    // The same envelope every time.
    for (const json& e : log) EXPECT_EQ(e["data"], log[0]["data"]);
  }
}

TEST_F(Requests, RateLimitWaitsOnTheCallingThread) {
  SetRateLimitWait(nullptr);  // the real one-second wait
  SessionObj* s = Seeded();
  Provider::Get().Fault({{"op", "echo"}, {"action", "ratelimit"}, {"times", 2}});
  EXPECT_NE(Echo(s, json::object(), 1, 0), nullptr);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Provider::Get().Requests("echo").size(), 3u);
}

TEST_F(Requests, AnswerFaults) {
  struct Case {
    const char* what;
    json fault;
    int64_t code;
    int ends;
  };
  auto f = [](json more) {
    json base = {{"op", "echo"}};
    base.update(more);
    return base;
  };
  const Case cases[] = {
      {"MAC off by one digit", f({{"action", "mac_flip"}}), 82, 0},
      {"MAC in lower case", f({{"action", "mac_lower"}}), 82, 0},
      {"MAC missing", f({{"action", "omit"}, {"members", {"sig"}}}), 82, 0},
      {"MAC a number", f({{"action", "set"}, {"members", {{"sig", 7}}}}), 82, 0},
      {"MAC huge", f({{"action", "huge"}, {"member", "sig"}, {"size", 1 << 20}}), 82, 0},
      {"iv missing", f({{"action", "omit"}, {"members", {"iv"}}}), 82, 0},
      {"encData of another type", f({{"action", "set"}, {"members", {{"encData", json::array()}}}}), 82, 0},
      {"body under another key", f({{"action", "enc_wrongkey"}}), 59, 0},
      {"body not hex", f({{"action", "enc_garbage"}}), 59, 0},
      {"body decrypts to non-JSON", f({{"action", "enc_notjson"}}), 59, 1},
      {"status in lower case", f({{"action", "set"}, {"members", {{"status", "ok"}}}}), 99, 0},
      {"refused with a code", f({{"action", "error"}, {"code", 10}, {"desc", "nope"}}), 10, 0},
      {"refused without code", f({{"action", "error"}}), 99, 0},
      {"refused with a huge desc", f({{"action", "error"}, {"code", 6}, {"desc", std::string(1 << 20, 'd')}}), 6, 0},
      {"HTTP 500 with an OK answer", f({{"action", "http_status"}, {"status", 500}}), 0, 0},
      {"not JSON", f({{"action", "notjson"}}), 59, 0},
      {"empty", f({{"action", "empty"}}), 59, 0},
      {"a JSON text that is not an object", f({{"action", "raw"}, {"body", "[1,2]"}}), 99, 0},
      // libcurl posts once more by itself when a reused connection closes.
      {"closed without answer", f({{"action", "close"}, {"times", 2}}), 59, 0},
      {"closed mid-answer", f({{"action", "truncate"}}), 59, 0},
      {"stalls", f({{"action", "stall"}, {"ms", 12000}}), 58, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().Reset();
    SessionObj* s = Seeded();
    Provider::Get().Fault(c.fault);
    g_ends = 0;
    zf::JsonDocPtr answer = Echo(s, {{"answer", "encrypted"}}, 1, 1);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(answer != nullptr, c.code == 0);
    EXPECT_EQ(g_ends, c.ends);
    if (c.code == 10) {
      EXPECT_EQ(CurrentThreadState().lastErrorText, "nope");
    }
  }
}

TEST_F(Requests, ProtectedMember) {
  SessionObj* s = Seeded();
  zf::JsonDocPtr answer = Echo(s, {{"answer", "member"}, {"identityFile", "UserID=7"}}, 0, 0);
  ASSERT_NE(answer, nullptr);
  const auto verify = [&] {
    return Trap<int64_t>("verifyMac", 0, [&] {
      verifyMac(*s, *answer, "identityFile");
      return 1;
    });
  };
  EXPECT_EQ(verify(), 1);
  (*answer)["identityFile"] = "UserID=8";
  EXPECT_EQ(verify(), 0);
  EXPECT_EQ(LastError(), 82);
}

TEST_F(Requests, OnlyHttpsProviders) {
  SessionObj* s = Seeded();
  s->providerURL = "http://127.0.0.1:" + std::to_string(Provider::Get().Port());
  EXPECT_EQ(Echo(s, json::object(), 1, 1), nullptr);
  EXPECT_EQ(LastError(), 3);
  s->providerURL.clear();
  EXPECT_EQ(Echo(s, json::object(), 1, 1), nullptr);
  EXPECT_EQ(LastError(), 3);
  EXPECT_EQ(Provider::Get().Requests().size(), 0u);
}

TEST_F(Requests, LoginStallEndsWithAConnectionProblem) {
  SessionObj* s = Seeded();
  s->login.connected = 0;
  Provider::Get().Fault({{"op", "connect"}, {"action", "stall"}, {"ms", 12000}, {"times", 2}});
  EXPECT_EQ(zovafyLogin(SessionHandle(s)), 0);
  EXPECT_EQ(LastError(), 58);
  EXPECT_EQ(g_ends, 1);
}

// A provider that sends the start of its answer and then trickles is cut by
// the time limit; the bytes that came are no answer: the caller gets the
// transfer's code, as for a provider that sends nothing. The connect is
// tried once more, as after any transfer that brought nothing.
TEST_F(Requests, AnswerCutByTheTimeLimitIsATransferFailure) {
  const int64_t limit = zf::CURL_AnswerTimeLimitMs();
  zf::CURL_SetAnswerTimeLimit(1500);
  struct Case {
    const char* what;
    const char* op;
    int times;
    int64_t code;
    size_t posts;
  };
  const Case cases[] = {
      {"connect, both tries", "connect", 2, 58, 2},
      {"connect, the second try answers", "connect", 1, 0, 2},
      {"request path", "echo", 1, 58, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().Reset();
    SessionObj* s = Seeded();
    Provider::Get().Fault({{"op", c.op}, {"action", "trickle"}, {"ms", 8000}, {"times", c.times}});
    g_ends = 0;
    SetLastError(0);
    if (std::string(c.op) == "connect") {
      s->login.connected = 0;
      EXPECT_EQ(zovafyLogin(SessionHandle(s)), c.code == 0 ? 1 : 0);
      EXPECT_EQ(g_ends, c.code == 0 ? 0 : 1);
    } else {
      EXPECT_EQ(Echo(s, {{"answer", "encrypted"}}, 1, 1) != nullptr, c.code == 0);
    }
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Provider::Get().Requests(c.op).size(), c.posts);
  }
  zf::CURL_SetAnswerTimeLimit(limit);
}

// While the provider keeps a request waiting, the caller's progress callback
// gets its turn again with the last percentage (so its window stays drawn);
// a callback that frees the session ends the wait at once, and nothing more
// (no disconnect) goes to the provider that does not answer. Each case runs
// in a child within a generous bound.
SessionObj* g_waiting = nullptr;
int g_freeAfter = 0;
std::vector<int64_t> g_percents;
void OnProgress(int64_t, int64_t percent) {
  g_percents.push_back(percent);
  if (g_freeAfter > 0 && static_cast<int>(g_percents.size()) == g_freeAfter)
    zovafyFreeSession(SessionHandle(g_waiting));
}
const ZfProgressCallbacks kWaitCallbacks = {nullptr, &OnProgress, nullptr, &OnEnd};

TEST_F(Requests, WaitingRequestsGiveTheCallerItsTurn) {
  struct Case {
    const char* name;
    int stallMs;
    int freeAfter;  // 0: the callback only watches
    int64_t code;
  };
  const Case cases[] = {
      {"a slow answer arrives", 2500, 0, 0},
      {"the callback frees the session", 60000, 3, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provider::Get().Reset();
    SessionObj* s = Seeded();
    s->progressCallbacks = &kWaitCallbacks;
    sessionProgress(s, 37);
    Provider::Get().Fault({{"op", "echo"}, {"action", "stall"}, {"ms", c.stallMs}});
    const int status = zf::test::RunInChildWithin(60, [&] {
      // A quiet provider is left to the wait, not to the stall limit.
      zf::CURL_SetStallLimits(1, 120);
      zf::CURL_ResetTransportState();
      zovafySetCACertFile(zf::Utf8ToUtf16(e2e::CaFile()).c_str());
      g_waiting = s;
      g_freeAfter = c.freeAfter;
      g_percents.clear();
      const bool answered = Echo(s, {{"answer", "encrypted"}}, 1, 1) != nullptr;
      std::fprintf(stderr, "answered %d error %lld calls %zu\n", answered, static_cast<long long>(LastError()),
                   g_percents.size());
      if (answered != (c.code == 0) || LastError() != c.code) return 1;
      if (g_percents.size() < 2 || (c.freeAfter > 0 && static_cast<int>(g_percents.size()) != c.freeAfter)) return 2;
      for (int64_t p : g_percents)
        if (p != 37) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0) << "-1: still waiting after 60 s";
    EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 0u);
  }
}

TEST_F(Requests, SecretsNeverReachTheLog) {
  char path[] = "/tmp/zf_secrets_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  zf::SetLogLevel(5);
  zf::SetLogFilePath(path);
  std::vector<std::string> secrets = {"erika-secret"};
  for (const char* prefix : {"", "/v411"}) {
    SessionObj* s = zfNewSession(Provider::Get().URL(prefix), e2e::KeyFile("provider_data_2.txt"), "erika",
                                 "erika-secret", e2e::KeyPath("user_7.zif"));
    ASSERT_NE(s, nullptr);
    sessions_.push_back(s);
    zfLogin(s);
    secrets.push_back(s->login.sessionKey);
    secrets.push_back(s->login.webSession);
    int64_t ec = 0;
    secrets.push_back(Caught(&ec, [&] { return HashOfString("erika-secret", "sha-1", 20); }));
    EXPECT_NE(Echo(s, {{"answer", "encrypted"}, {"secret", "payload-1234"}}, 1, 1), nullptr);
    Provider::Get().Fault({{"op", "echo"}, {"action", "mac_flip"}});
    EXPECT_EQ(Echo(s, {{"answer", "encrypted"}}, 1, 1), nullptr);
    const std::optional<std::string> text = ExportOf(s);
    ASSERT_TRUE(text.has_value());
    secrets.push_back(*text);
    SessionObj* imported = Import(*text);
    ASSERT_NE(imported, nullptr);
    zfFreeSession(imported);  // ends the web session: a request to its address
  }
  EXPECT_EQ(Import(ExportText("{\"sessionKey\":\"" + secrets[1] + "\"")), nullptr);
  const std::string identity = e2e::ReadFile(e2e::KeyPath("user_7.zif"));
  secrets.push_back(zf::StringField(identity.substr(identity.find("PrivateKey=") + 11), 1, "\n"));
  secrets.push_back("payload-1234");
  zf::SetLogFilePath("");
  zf::SetLogLevel(0);
  const std::string log = e2e::ReadFile(path);
  std::remove(path);
  EXPECT_THAT(log, testing::HasSubstr("Posting to: "));
  EXPECT_THAT(log, testing::HasSubstr("Provider hmac ["));
  EXPECT_THAT(log, testing::HasSubstr("zovafy2.php?set"));  // the transfer trace ran, masked
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\(request\.cc:\d+\): Returning jData \*\d+\n)"))) << log;
  // Every line of the crypto layer, the session and the request path
  // carries its own source file and line.
  EXPECT_EQ(log_prefix::Breaking(log, SOURCE_ROOT), std::vector<std::string>{});
  for (const std::string& secret : secrets) {
    ASSERT_GE(secret.size(), 12u);
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(secret))) << secret.substr(0, 6) << "... is in the log";
  }
}

TEST(TransferErrors, MapToSdkCodes) {
  const std::pair<int64_t, int64_t> cases[] = {{5, 58},  {6, 58},  {7, 58},  {28, 58}, {35, 52},
                                               {51, 52}, {58, 52}, {59, 52}, {60, 52}, {83, 52},
                                               {0, 59},  {18, 59}, {52, 59}, {56, 59}, {-1, 59}};
  for (const auto& [curl, sdk] : cases) EXPECT_EQ(CurlErrorToSdkError(curl), sdk) << curl;
}

class Imports : public Requests {
 protected:
  static std::string Text(const std::string& plain) { return ExportText(plain); }
  json Members(const json& seed) const {
    return {{"webSession", seed["ws"]},        {"connected", 1},      {"currentCredits", 12},
            {"userRealName", "Alice Example"}, {"userName", "alice"}, {"providerURL", Provider::Get().URL()},
            {"sessionKey", seed["sk"]},        {"identityFile", ""}};
  }
};

TEST_F(Imports, FailuresKeepTheWebSessionOpen) {
  const json seed = Provider::Get().Seed();
  json missingIdentity = Members(seed);
  missingIdentity["identityFile"] = "/nonexistent/identity.zif";
  json plainHttp = Members(seed);
  plainHttp["providerURL"] = "http://127.0.0.1:" + std::to_string(Provider::Get().Port());
  json noURL = Members(seed);
  noURL.erase("providerURL");
  const std::pair<std::string, int64_t> cases[] = {
      {Text(missingIdentity.dump()), 65},
      {Text(plainHttp.dump()), 3},
      {Text(noURL.dump()), 3},
      {Text("not JSON"), 59},
      {Text("[1,2,3]"), 59},
      {Text(""), 59},
  };
  for (const auto& [text, code] : cases) {
    SetLastError(0);
    EXPECT_EQ(Import(text), nullptr);
    EXPECT_EQ(LastError(), code);
  }
  EXPECT_EQ(Provider::Get().Requests("disconnect").size(), 0u);
}

TEST_F(Imports, MembersByNameWithDefaults) {
  const json seed = Provider::Get().Seed();
  json m = Members(seed);
  m["userMailaddress"] = 5;    // mistyped: empty
  m["currentCredits"] = "12";  // mistyped: 0
  m["extra"] = {{"nested", true}};
  SessionObj* s = Import(Text(m.dump()));
  ASSERT_NE(s, nullptr) << LastError();
  sessions_.push_back(s);
  EXPECT_TRUE(s->login.connected);
  EXPECT_EQ(s->login.userMailaddress, "");
  EXPECT_EQ(s->login.currentCredits, 0);
  EXPECT_EQ(s->identity.UserID, "1");  // the default identity
  EXPECT_EQ(s->providerVersion, "");
  EXPECT_FALSE(s->providerSet);
  EXPECT_FALSE(s->exported);
  EXPECT_NE(Echo(s, {{"answer", "encrypted"}}, 1, 1), nullptr) << LastError();

  m["connected"] = 0;
  SessionObj* t = Import(Text(m.dump()));
  ASSERT_NE(t, nullptr);
  sessions_.push_back(t);
  EXPECT_FALSE(t->login.connected);
}

}  // namespace
}  // namespace request_test
