// Account operations and e-mail through the provider, through dlopen
// against the test provider: user data, metrics, the portal address (web
// session and the older phpAutoLogin exchange), the identity download under
// the unlock code, the signed authentication, the identity JSON and
// "sendEmail" with the provider's mail spool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/strings.h"
#include "progress_events.h"
#include "provider_control.h"
#include "sdk_assert.h"
#include "sdk_loader.h"
#include "sdk_text_mode.h"
#include "temp_dir.h"
#include "text.h"

namespace account_test {
namespace {

using e2e::json;
using e2e::Provider;

// The unlock code the test provider holds for erika (zprov/ops_account.py).
constexpr const char* kErikaCode = "K7QP-2M9X-TT4R-81ZD";

std::vector<std::string> g_events;
int64_t OnStart() { return 7; }
void OnProgress(int64_t, int64_t percent) { progress_events::AddPercent(g_events, std::to_string(percent)); }
void OnStatus(int64_t, const uint16_t* text) { g_events.push_back(FromU16(text)); }
void OnEnd(int64_t) { g_events.push_back("end"); }
const ZfProgressCallbacks kCallbacks = {&OnStart, &OnProgress, &OnStatus, &OnEnd};

bool Saw(const std::string& event) {
  for (const std::string& e : g_events)
    if (e == event) return true;
  return false;
}

// GET with the test CA; the body of a 200 answer, else "".
std::string Fetch(const std::string& url) {
  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, e2e::CaFile());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  return rc == CURLE_OK && status == 200 ? body : std::string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A mail with non-ASCII text and a binary attachment, lines ending in CRLF.
std::string SampleMime() {
  std::string attachment;
  for (int i = 0; i < 3000; ++i) attachment.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  const std::string b64 = zf::Base64EncodeBytes(attachment);
  std::string mime =
      "From: Alice <alice@example.localhost>\r\n"
      "To: bob@example.localhost, carol@example.localhost\r\n"
      "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"zf-b1\"\r\n\r\n"
      "--zf-b1\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Grüße aus Köln – 5 € ✓ 你好\r\n"
      "--zf-b1\r\nContent-Type: application/octet-stream; name=\"daten.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"daten.bin\"\r\n\r\n";
  for (size_t i = 0; i < b64.size(); i += 76) mime += b64.substr(i, 76) + "\r\n";
  return mime + "--zf-b1--\r\n";
}

class AccountBase : public SdkTextModeTest {
 protected:
  explicit AccountBase(bool utf8 = true) : SdkTextModeTest(utf8) {}
  static void SetUpTestSuite() { Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str()); }
  void SetUp() override {
    Provider::Get().Reset();
    SdkTextModeTest::SetUp();
    g_events.clear();
  }
  void TearDown() override {
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
    SdkTextModeTest::TearDown();
  }

  // Leaves 64 as the thread's last error (reading it would clear it).
  void PresetLastError() { Sdk().zovafyGetUserdata(nullptr); }

  ZfSession New(const std::string& user, const std::string& password, const std::string& identity = "",
                const std::string& prefix = "") {
    ZfSession s = Sdk().zovafyNewSession(T(Provider::Get().URL(prefix)), T(e2e::KeyFile("provider_data_2.txt")),
                                         T(user), T(password), T(identity));
    EXPECT_SDK_OK(s);
    if (s != nullptr) {
      sessions_.push_back(s);
      Sdk().zovafySetProgressCallbacks(s, &kCallbacks);
    }
    return s;
  }
  ZfSession LoggedIn(const std::string& user, const std::string& password, const std::string& identity = "",
                     const std::string& prefix = "") {
    ZfSession s = New(user, password, identity, prefix);
    if (s != nullptr) {
      EXPECT_SDK_OK(Sdk().zovafyLogin(s));
    }
    Provider::Get().ClearLog();
    g_events.clear();
    return s;
  }
  ZfSession Alice(const std::string& prefix = "") { return LoggedIn("alice", "alice-secret", "", prefix); }
  // Logged in with the built-in default identity: the state before the
  // user's own identity file is downloaded.
  ZfSession Erika() { return LoggedIn("erika", "erika-secret"); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  json Mails() const { return Provider::Get().Call("GET", "mails").at("mails"); }

  TempDir dir_{"zf_account_"};
  std::vector<ZfSession> sessions_;
};

class Account : public AccountBase {};

class AccountTextModes : public AccountBase, public ::testing::WithParamInterface<bool> {
 protected:
  AccountTextModes() : AccountBase(GetParam()) {}
};

INSTANTIATE_TEXT_MODES(AccountTextModes);

// ---- user data, metrics, answer checks -------------------------------------

TEST_P(AccountTextModes, UserDataAndMetricsComeBackCompact) {
  ZfSession s = Alice();
  PresetLastError();
  const std::string user = R(Sdk().zovafyGetUserdata(s));
  EXPECT_EQ(LastError(), 0);
  const json u = json::parse(user);
  EXPECT_EQ(u["userName"], "alice");
  EXPECT_EQ(u["realName"], "Alice Example");
  EXPECT_EQ(u["limits"]["renew"], nullptr);
  // The provider's members in its order, compact, a 2^53 + 1 integer exact.
  EXPECT_EQ(user.rfind("{\"userName\":\"alice\",\"realName\":\"Alice Example\",", 0), 0u) << user;
  EXPECT_THAT(user, testing::HasSubstr("\"accountId\":9007199254740993,")) << user;
  EXPECT_THAT(user, testing::Not(testing::HasSubstr("\n")));

  EXPECT_EQ(R(Sdk().zovafyGetMetrics(s)),
            "{\"sent\":3,\"opened\":2,\"period\":\"2026-12\",\"byType\":{\"zovamail\":3,\"zovapay\":0}}");
  EXPECT_EQ(LastError(), 0);

  const json log = Provider::Get().Requests();
  ASSERT_EQ(log.size(), 2u);
  const char* ops[] = {"getuserdata", "getMetrics"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(log[i]["data"], json({{"op", ops[i]}}));  // the plain object, nothing else
    EXPECT_EQ(log[i]["envelope"], false);
    EXPECT_EQ(log[i]["fields"].size(), 1u);
    EXPECT_EQ(log[i]["ws_known"], true);
  }
}

TEST_F(Account, RefusedWithoutLoginAndForBadHandles) {
  ZfSession s = New("alice", "alice-secret");
  WriteFile(Path("auth.p7s"), "signature");
  WriteFile(Path("identity.zif"), "old identity file");
  int notASession = 0;
  const struct {
    ZfSession session;
    int64_t code;
  } cases[] = {{s, 66}, {nullptr, 64}, {reinterpret_cast<ZfSession>(&notASession), 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(R(Sdk().zovafyGetUserdata(c.session)), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(R(Sdk().zovafyGetMetrics(c.session)), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(R(Sdk().zovafyAutoLogin(c.session, T("phpInvite.php"), T("de"))), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Sdk().zovafyRequestIdentityFile(c.session, T(Path("identity.zif")), 1, T(kErikaCode)), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Sdk().zovafySignedAuthRequest(c.session, T(Path("auth.p7s")), T("")), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Sdk().zovafySendEmail(c.session, T(""), T("bob@example.localhost"), T(SampleMime())), 0);
    EXPECT_EQ(LastError(), c.code);
  }
  EXPECT_TRUE(Provider::Get().Requests().empty());
  EXPECT_EQ(e2e::ReadFile(Path("identity.zif")), "old identity file");
}

// Each MAC-protected answer is refused with 82 when its "sig" is off by one
// digit, in the other letter case or huge; nothing is decrypted or written.
TEST_F(Account, ProtectedAnswersWithABadMac) {
  ZfSession s = Erika();
  WriteFile(Path("identity.zif"), "old identity file");
  const char* ops[] = {"getuserdata", "getMetrics", "getWebSession", "requestIdentity"};
  const json faults[] = {{{"action", "mac_flip"}},
                         {{"action", "mac_lower"}},
                         {{"action", "huge"}, {"member", "sig"}, {"size", 4 << 20}, {"char", "F"}}};
  for (const char* op : ops) {
    for (json fault : faults) {
      SCOPED_TRACE(std::string(op) + " " + fault["action"].get<std::string>());
      fault["op"] = op;
      Provider::Get().Fault(fault);
      const std::string o = op;
      if (o == "getuserdata") {
        EXPECT_EQ(R(Sdk().zovafyGetUserdata(s)), "");
      } else if (o == "getMetrics") {
        EXPECT_EQ(R(Sdk().zovafyGetMetrics(s)), "");
      } else if (o == "getWebSession") {
        EXPECT_EQ(R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T(""))), "");
      } else {
        EXPECT_EQ(Sdk().zovafyRequestIdentityFile(s, T(Path("identity.zif")), 0, T(kErikaCode)), 0);
      }
      EXPECT_EQ(LastError(), 82);
      EXPECT_EQ(Provider::Get().Requests(op).size(), 1u);
      Provider::Get().ClearLog();
    }
  }
  EXPECT_EQ(e2e::ReadFile(Path("identity.zif")), "old identity file");
  EXPECT_FALSE(Saw("end"));
}

// Encrypted answers that do not decrypt, are not JSON, or carry unexpected
// bodies: a code or the body as it came, never a crash.
TEST_F(Account, EncryptedAnswerBodies) {
  ZfSession s = Alice();
  struct Case {
    json fault;
    int64_t code;
    bool endCallback;
  };
  const Case failing[] = {
      {{{"action", "enc_garbage"}}, 59, false},
      {{{"action", "enc_notjson"}}, 59, true},
      {{{"action", "error"}, {"status", "ok"}}, 99, false},  // "status" is compared exactly
      {{{"action", "error"}, {"code", "74"}}, 99, false},    // a code of the wrong type reads as 0
      {{{"action", "error"}, {"code", 30}, {"desc", "no"}}, 30, false},
      {{{"action", "omit"}, {"members", {"encData"}}}, 82, false},
      {{{"action", "set"}, {"members", {{"encData", 12}}}}, 82, false},
      {{{"action", "notjson"}}, 59, false},
      {{{"action", "empty"}}, 59, false},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.fault.dump());
    g_events.clear();
    json fault = c.fault;
    fault["op"] = "getuserdata";
    Provider::Get().Fault(fault);
    EXPECT_EQ(R(Sdk().zovafyGetUserdata(s)), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Saw("end"), c.endCallback);
  }
  // Any JSON body is passed through; a huge one whole (encrypted, as hex,
  // it takes twice its size, half the transport's cap).
  const std::string big(4 << 20, 'x');
  const struct {
    json fault;
    std::string expected;
  } passing[] = {
      {{{"action", "inner"}, {"value", json::array({1, "ä", nullptr})}}, "[1,\"ä\",null]"},
      {{{"action", "inner"}, {"value", "text"}}, "\"text\""},
      {{{"action", "inner"}, {"value", json::object()}}, "{}"},
      {{{"action", "inner"}, {"value", {{"pad", big}}}}, "{\"pad\":\"" + big + "\"}"},
  };
  for (const auto& c : passing) {
    SCOPED_TRACE(c.expected.substr(0, 20));
    json fault = c.fault;
    fault["op"] = "getMetrics";
    Provider::Get().Fault(fault);
    EXPECT_EQ(R(Sdk().zovafyGetMetrics(s)), c.expected);
    EXPECT_EQ(LastError(), 0);
  }
}

// ---- portal address ------------------------------------------------------------

TEST_P(AccountTextModes, AutoLoginThroughTheWebSession) {
  ZfSession s = Alice();
  PresetLastError();
  const std::string base = Provider::Get().URL() + "/";
  const std::string url = R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T("de")));
  EXPECT_EQ(LastError(), 0);
  ASSERT_EQ(url.rfind(base + "phpInvite.php?", 0), 0u) << url;
  EXPECT_GE(url.size(), base.size() + 14 + 20);
  EXPECT_EQ(Fetch(url), "portal page phpInvite.php for alice\n");
  const json log = Provider::Get().Requests("getWebSession");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["data"], json({{"op", "getWebSession"}}));  // the language is not sent

  // A page with a query of its own gets the id after "&".
  const std::string withQuery = R(Sdk().zovafyAutoLogin(s, T("inbox.php?folder=2"), T("")));
  ASSERT_EQ(withQuery.rfind(base + "inbox.php?folder=2&", 0), 0u) << withQuery;
  EXPECT_EQ(Fetch(withQuery), "portal page inbox.php for alice\n");
}

TEST_F(Account, AutoLoginSessionIdMembers) {
  ZfSession s = Alice();
  const std::string base = Provider::Get().URL() + "/phpInvite.php?";
  const struct {
    json members;  // of the decrypted answer
    std::vector<std::string> omit;
    std::string url;
    int64_t code;
  } cases[] = {
      {json::object(), {"sessionId"}, base, 0},  // missing: the address still ends in "?"
      {{{"sessionId", 42}}, {}, base, 0},        // not a text: the same
      {{{"sessionId", "Ab-9._~="}}, {}, base + "Ab-9._~=", 0},
      {{{"sessionId", "a b"}}, {}, "", 59},  // would change the address
      {{{"sessionId", "x#y"}}, {}, "", 59},
      {{{"sessionId", "x&evil=1"}}, {}, "", 59},
      {{{"sessionId", "\u00e4"}}, {}, "", 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members.dump());
    Provider::Get().Fault({{"op", "getWebSession"}, {"action", "inner"}, {"members", c.members}, {"omit", c.omit}});
    EXPECT_EQ(R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T(""))), c.url);
    EXPECT_EQ(LastError(), c.code);
  }
}

// Providers before 4.1.2: the two phpAutoLogin GETs, the challenge answered
// with sha1(sha1(password) + sha1(challenge)), the token appended to the page.
TEST_F(Account, AutoLoginOlderExchange) {
  for (const char* prefix : {"/v411", "/v0"}) {
    SCOPED_TRACE(prefix);
    ZfSession s = Alice(prefix);
    const std::string base = Provider::Get().URL(prefix) + "/";
    PresetLastError();
    const std::string url = R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T("de")));
    EXPECT_EQ(LastError(), 64);  // the older exchange sets no last error
    const json log = Provider::Get().Requests("phpAutoLogin");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["step"], 1);
    EXPECT_EQ(log[0]["lg"], "de");
    EXPECT_EQ(log[1]["step"], 2);
    EXPECT_EQ(log[1]["user"], "alice");
    EXPECT_EQ(log[1]["lg"], "de");
    EXPECT_EQ(log[1]["checks"], json({{"user", true}, {"token", true}, {"p", "valid"}}));
    const std::string token = log[1]["token"];
    EXPECT_EQ(url, base + "phpInvite.php?" + token);
    EXPECT_EQ(Fetch(url), "portal page phpInvite.php for alice\n");
    EXPECT_TRUE(Provider::Get().Requests("getWebSession").empty());

    Provider::Get().ClearLog();
    const std::string withQuery = R(Sdk().zovafyAutoLogin(s, T("inbox.php?folder=2"), T("")));
    const json second = Provider::Get().Requests("phpAutoLogin");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]["lg"], nullptr);  // no language, no "lg"
    EXPECT_EQ(withQuery, base + "inbox.php?folder=2&" + second[1]["token"].get<std::string>());
    Provider::Get().ClearLog();
  }
}

TEST_F(Account, OlderExchangeRefusesBadChallengesTokensAndAnswers) {
  ZfSession s = Alice("/v411");
  const std::string c11(11, 'c'), c29(29, 'c');
  const struct {
    json fault;
    bool accepted;
  } cases[] = {
      {{{"action", "challenge"}, {"challenge", std::string(10, 'c')}}, false},
      {{{"action", "challenge"}, {"challenge", std::string(30, 'c')}}, false},
      {{{"action", "challenge"}, {"challenge", c11}}, true},
      {{{"action", "challenge"}, {"challenge", c29}}, true},
      {{{"action", "challenge"}, {"challenge", "äöüäöüäöüäö"}}, true},          // 11 characters, 22 bytes
      {{{"action", "challenge"}, {"token", "abcdefg=hi"}}, true},               // exactly 10 characters
      {{{"action", "challenge"}, {"token", "abcdef=hi"}}, false},               // 9
      {{{"action", "raw"}, {"body", "OK|" + c11 + "|  abcdefg=hij  "}}, true},  // blanks around
      {{{"action", "challenge"}, {"token", "abcdefghij="}}, false},
      {{{"action", "challenge"}, {"token", "abc=defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abcdefghijk"}}, false},
      {{{"action", "challenge"}, {"token", "abc&defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abc/defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abc:defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abc#defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abc%defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abc defg=hij"}}, false},
      {{{"action", "challenge"}, {"token", "abcdefg=hij\r\n"}}, false},
      {{{"action", "raw"}, {"body", "ERR|" + c11 + "|abcdefg=hij"}}, false},
      {{{"action", "raw"}, {"body", "<html>not found</html>"}}, false},
      {{{"action", "raw"}, {"body", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    json fault = c.fault;
    fault["op"] = "phpAutoLogin";
    Provider::Get().Fault(fault);
    PresetLastError();
    const std::string url = R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T("")));
    EXPECT_EQ(LastError(), 64);
    EXPECT_EQ(Provider::Get().Requests("phpAutoLogin").size(), c.accepted ? 2u : 1u);
    EXPECT_EQ(url.empty(), !c.accepted) << url;
    Provider::Get().ClearLog();
  }
  // A second answer other than exactly "OK".
  for (const char* answer : {"NO", "OK\n", "ok", ""}) {
    SCOPED_TRACE(answer);
    Provider::Get().Fault({{"op", "phpAutoLogin"}, {"action", "challenge"}});
    Provider::Get().Fault({{"op", "phpAutoLogin"}, {"action", "raw"}, {"body", answer}});
    EXPECT_EQ(R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T(""))), "");
    EXPECT_EQ(Provider::Get().Requests("phpAutoLogin").size(), 2u);
    Provider::Get().ClearLog();
  }
}

// ---- identity download --------------------------------------------------------

TEST_P(AccountTextModes, IdentityDownloadOpensInANewSession) {
  ZfSession s = Erika();
  const std::string path = Path("identity.zif");
  PresetLastError();
  ASSERT_SDK_OK(Sdk().zovafyRequestIdentityFile(s, T(path), 1, T(kErikaCode)));
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Saw("requesting identity file..."));
  const json log = Provider::Get().Requests("requestIdentity");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["data"], json({{"op", "requestIdentity"}}));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string written = e2e::ReadFile(path);
  EXPECT_THAT(written, testing::Not(testing::HasSubstr("UserID=")));  // encrypted under the machine code
  EXPECT_THAT(written, testing::Not(testing::HasSubstr("PrivateKey")));

  // The file opens in a new session, which logs in with the user's own key.
  ZfSession own = New("erika", "erika-secret", path);
  ASSERT_NE(own, nullptr);
  Provider::Get().ClearLog();
  ASSERT_SDK_OK(Sdk().zovafyLogin(own));
  const json login = Provider::Get().Requests("login").at(0);
  EXPECT_EQ(login["inner"]["keyId"], 7);
  EXPECT_EQ(login["checks"]["identityHash"], "valid");
  EXPECT_EQ(json::parse(R(Sdk().zovafyGetIdentity(T(path))))["UserID"], "7");
}

// Unlock codes that differ only in blanks, "-", "/", "\", line breaks and
// tabs open the file alike; written plain it is the provider's text.
TEST_F(Account, UnlockCodesDifferingInSeparators) {
  ZfSession s = Erika();
  const std::string original = e2e::ReadFile(e2e::KeyPath("user_7.zif"));
  for (const char* code : {"K7QP2M9XTT4R81ZD", " K7QP/2M9X\\TT4R\t81ZD\r\n", "K7QP - 2M9X - TT4R - 81ZD",
                           "-K-7-Q-P-2-M-9-X-T-T-4-R-8-1-Z-D-"}) {
    SCOPED_TRACE(code);
    const std::string path = Path("plain.zif");
    std::remove(path.c_str());
    ASSERT_SDK_OK(Sdk().zovafyRequestIdentityFile(s, T(path), 0, T(code)));
    EXPECT_EQ(e2e::ReadFile(path), original);
  }
  // Letter case is part of the code.
  EXPECT_EQ(Sdk().zovafyRequestIdentityFile(s, T(Path("plain.zif")), 0, T("k7qp-2m9x-tt4r-81zd")), 0);
}

// Every failure leaves an earlier file at the path byte-identical.
TEST_F(Account, IdentityDownloadFailuresKeepTheOldFile) {
  ZfSession s = Erika();
  const std::string path = Path("identity.zif");
  const std::string old = "UserID=3\nPrivateKey=00\nthe earlier identity file\n";
  WriteFile(path, old);
  struct Case {
    const char* name;
    std::string code;
    json fault;
    std::vector<int64_t> codes;  // any of these
    size_t requests;
  };
  const Case cases[] = {
      {"separators only", " -/\\\r\n\t ", json(), {98}, 0},
      {"empty code", "", json(), {98}, 0},
      // A wrong key fails the padding check, or rarely decrypts to garbage.
      {"wrong code", "K7QP-2M9X-TT4R-81ZE", json(), {59, 42}, 1},
      {"no private key", kErikaCode, {{"action", "identity_text"}, {"text", "UserID=7\nProviderID=2\n"}}, {42}, 1},
      {"empty identity", kErikaCode, {{"action", "identity_text"}, {"text", ""}}, {42}, 1},
      {"not hex", kErikaCode, {{"action", "enc_garbage"}}, {59}, 1},
      {"iv missing", kErikaCode, {{"action", "omit"}, {"members", {"iv"}}}, {82}, 1},
      {"identityFile a number", kErikaCode, {{"action", "set"}, {"members", {{"identityFile", 5}}}}, {82}, 1},
      {"identityFile missing", kErikaCode, {{"action", "omit"}, {"members", {"identityFile"}}}, {82}, 1},
      {"huge identityFile", kErikaCode, {{"action", "huge"}, {"member", "identityFile"}, {"size", 8 << 20}}, {82}, 1},
      {"refused", kErikaCode, {{"action", "error"}, {"code", 30}, {"desc", "no"}}, {30}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) {
      json fault = c.fault;
      fault["op"] = "requestIdentity";
      Provider::Get().Fault(fault);
    }
    EXPECT_EQ(Sdk().zovafyRequestIdentityFile(s, T(path), 1, T(c.code)), 0);
    const int64_t code = LastError();
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << code;
    EXPECT_EQ(Provider::Get().Requests("requestIdentity").size(), c.requests);
    EXPECT_EQ(e2e::ReadFile(path), old);
    Provider::Get().ClearLog();
  }
}

TEST_F(Account, IdentityDownloadWriteFailures) {
  ZfSession s = Erika();
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  for (const std::string& target : {Path("folder"), Path("missing/identity.zif"), std::string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Sdk().zovafyRequestIdentityFile(s, T(target), 1, T(kErikaCode)), 0);
    EXPECT_EQ(LastError(), 70);
  }
  struct stat st;
  EXPECT_EQ(stat(Path("folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A user whose identity the provider does not hold.
  ZfSession alice = Alice();
  EXPECT_EQ(Sdk().zovafyRequestIdentityFile(alice, T(Path("alice.zif")), 1, T(kErikaCode)), 0);
  EXPECT_EQ(LastError(), 30);
}

// ---- signed authentication ----------------------------------------------------

TEST_F(Account, SignedAuthentication) {
  ZfSession s = Alice();
  std::string signature, data;
  for (int i = 0; i < 700; ++i) signature.push_back(static_cast<char>(255 - i % 256));
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i % 251));
  WriteFile(Path("auth.p7s"), signature);
  WriteFile(Path("data.bin"), data);
  ASSERT_EQ(mkdir(Path("x.d").c_str(), 0700), 0);
  WriteFile(Path("x.d/sig"), signature);
  const struct {
    std::string signatureFile, dataFile, ext, signedFile;
  } cases[] = {
      {Path("auth.p7s"), Path("data.bin"), "p7s", zf::Base64EncodeBytes(data)},
      {Path("auth.p7s"), "", "p7s", ""},
      {Path("x.d/sig"), "", "", ""},  // the extension of the name, not of the folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signatureFile + " " + c.dataFile);
    g_events.clear();
    PresetLastError();
    EXPECT_SDK_OK(Sdk().zovafySignedAuthRequest(s, T(c.signatureFile), T(c.dataFile)));
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(Saw("start signed authentication..."));
    EXPECT_TRUE(Saw("50"));
    const json e = Provider::Get().Requests("signedauthentication").at(0);
    EXPECT_EQ(e["checks"]["envelope"], "ok");
    EXPECT_EQ(e["data"].size(), 4u);  // op, iv, encData, sig
    EXPECT_EQ(e["inner"]["signature"], zf::Base64EncodeBytes(signature));
    EXPECT_EQ(e["inner"]["signedFile"], c.signedFile);
    EXPECT_EQ(e["inner"]["signatureExt"], c.ext);
    EXPECT_EQ(e["checks"]["members"], json({"signature", "signatureExt", "signedFile"}));
    Provider::Get().ClearLog();
  }
}

TEST_F(Account, SignedAuthenticationRefusals) {
  ZfSession s = Alice();
  WriteFile(Path("auth.p7s"), "signature bytes");
  WriteFile(Path("empty.p7s"), "");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  const struct {
    std::string signatureFile, dataFile;
    json fault;
    int64_t code;
    size_t requests;
  } cases[] = {
      {Path("folder"), "", json(), 60, 0},
      {Path("missing.p7s"), "", json(), 60, 0},
      {"", "", json(), 60, 0},
      {Path("auth.p7s"), Path("folder"), json(), 60, 0},
      {Path("auth.p7s"), Path("missing.bin"), json(), 60, 0},
      {Path("empty.p7s"), "", json(), 200, 1},  // the provider refuses an empty signature
      {Path("auth.p7s"), "", {{"action", "error"}, {"code", 205}, {"desc", "not supported"}}, 205, 1},
      {Path("auth.p7s"), "", {{"action", "error"}, {"desc", "no code"}}, 99, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signatureFile + " " + c.dataFile);
    if (!c.fault.is_null()) {
      json fault = c.fault;
      fault["op"] = "signedauthentication";
      Provider::Get().Fault(fault);
    }
    EXPECT_EQ(Sdk().zovafySignedAuthRequest(s, T(c.signatureFile), T(c.dataFile)), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Provider::Get().Requests("signedauthentication").size(), c.requests);
    Provider::Get().ClearLog();
  }
}

// ---- identity JSON ---------------------------------------------------------------

TEST_P(AccountTextModes, IdentityJsonFromDefaultSessionAndPath) {
  const char* members[] = {"UserID",     "PublicKey",    "KeyLength",         "KeyType",     "KeyDate",
                           "ProviderID", "ProviderName", "OwnerType",         "OwnerName",   "OwnerOrganisation",
                           "AuthLevel",  "VATNumber",    "PublicCertificate", "IdentityHash"};
  const std::string userFile = e2e::ReadFile(e2e::KeyPath("user_7.zif"));
  const std::string privateKey = zf::StringField(userFile.substr(userFile.find("PrivateKey=") + 11), 1, "\n");
  const std::string defaultFile = e2e::ReadFile(e2e::KeyPath("default_identity.zif"));
  const std::string defaultKey = zf::StringField(defaultFile.substr(defaultFile.find("PrivateKey=") + 11), 1, "\n");
  ZfSession session = New("erika", "erika-secret", e2e::KeyPath("user_7.zif"));
  const struct {
    const char* name;
    const void* source;
    const char* userId;
  } cases[] = {
      {"built-in default", nullptr, "1"},
      {"session", session, "7"},
      {"path", T(e2e::KeyPath("user_7.zif")), "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresetLastError();
    const std::string text = R(Sdk().zovafyGetIdentity(c.source));
    EXPECT_EQ(LastError(), 0);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    ASSERT_EQ(j.size(), 14u);
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), members[i]);
      EXPECT_TRUE(it.value().is_string());
    }
    EXPECT_EQ(j["UserID"], c.userId);
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("PrivateKey")));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(privateKey.substr(0, 64))));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(defaultKey.substr(0, 64))));
    EXPECT_EQ(j["PublicCertificate"].get<std::string>().rfind(std::string(c.userId) + "|", 0), 0u);
  }
  // The session's identity is the file's.
  EXPECT_EQ(R(Sdk().zovafyGetIdentity(session)), R(Sdk().zovafyGetIdentity(T(e2e::KeyPath("user_7.zif")))));
  EXPECT_EQ(json::parse(R(Sdk().zovafyGetIdentity(nullptr)))["AuthLevel"], "0");

  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  WriteFile(Path("short.zif"), "UserID=");
  for (const std::string& bad : {Path("missing.zif"), Path("folder"), Path("short.zif"), std::string("x")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(R(Sdk().zovafyGetIdentity(T(bad))), "");
    EXPECT_EQ(LastError(), 65);
  }
}

// ---- e-mail through the provider ------------------------------------------------

// A mail with non-ASCII text and an attachment reaches the spool as the
// exact bytes; "mimeSig" is their SHA-256.
TEST_P(AccountTextModes, MailReachesTheSpoolByteIdentical) {
  ZfSession s = Alice();
  const std::string mime = SampleMime();
  PresetLastError();
  ASSERT_EQ(Sdk().zovafySendEmail(s, T("alice@example.localhost"), T("bob@example.localhost; carol@example.localhost"),
                                  T(mime)),
            1)
      << LastError();
  EXPECT_EQ(LastError(), 0);
  const json mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(zf::Base64Decode(mails[0]["mime"].get<std::string>()), mime);
  EXPECT_EQ(mails[0]["from"], "alice@example.localhost");
  EXPECT_EQ(mails[0]["to"], json({"bob@example.localhost", "carol@example.localhost"}));

  const json e = Provider::Get().Requests("sendEmail").at(0);
  EXPECT_EQ(e["checks"]["envelope"], "ok");
  EXPECT_EQ(e["checks"]["mimeSig"], "valid");
  EXPECT_EQ(e["checks"]["members"], json({"from", "mimeSig", "to"}));
  EXPECT_EQ(e["fields"].size(), 2u);
  EXPECT_EQ(e["fields"]["mime"]["size"], mime.size());
  EXPECT_EQ(e["inner"]["mimeSig"], R(Sdk().cryptoHashOfString(T("sha-256"), T(mime))));
}

TEST_F(Account, MailAddressesAndRefusals) {
  ZfSession s = Alice();
  const std::string mime = "Subject: Hallo\r\n\r\nText\r\n";
  const json none = json::array();
  const struct {
    std::string from, to;
    int64_t result, code;
    json sentTo;  // empty: nothing reaches the provider
  } cases[] = {
      {"", " bob@example.localhost ", 1, 0, {"bob@example.localhost"}},
      {"alice@example.localhost",
       "bob@example.localhost,carol@example.localhost;;dave@example.localhost;",
       1,
       0,
       {"bob@example.localhost", "carol@example.localhost", "dave@example.localhost"}},
      {" Alice@Example.localhost ", ";bob@example.localhost", 1, 0, {"bob@example.localhost"}},
      {"not an address", "bob@example.localhost", 0, 72, none},
      {"alice", "bob@example.localhost", 0, 72, none},
      {"", "bob", 0, 72, none},
      {"", "bob@example.localhost;bob", 0, 72, none},
      {"", "", 0, 72, none},
      {"", " ; , ", 0, 72, none},
      {"", "bob@example.localhost carol@example.localhost", 0, 72, none},
      {"mallory@example.localhost", "bob@example.localhost", 0, 17, {"bob@example.localhost"}},  // sender policy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(Sdk().zovafySendEmail(s, T(c.from), T(c.to), T(mime)), c.result);
    EXPECT_EQ(LastError(), c.code);
    const json log = Provider::Get().Requests("sendEmail");
    ASSERT_EQ(log.size(), c.sentTo.empty() ? 0u : 1u);
    if (!c.sentTo.empty()) {
      EXPECT_EQ(log[0]["inner"]["to"], c.sentTo);
      EXPECT_EQ(log[0]["inner"]["from"], c.from);  // as passed
    }
    EXPECT_EQ(Mails().size(), c.result == 1 ? 1u : 0u);
    Provider::Get().ClearLog();
  }
}

TEST_F(Account, MailAnswersFromTheProvider) {
  ZfSession s = Alice();
  const std::string mime = "Subject: x\r\n\r\ny\r\n";
  // A post refused for the rate limit is repeated as it was and then taken.
  Provider::Get().Fault({{"op", "sendEmail"}, {"action", "ratelimit"}});
  EXPECT_EQ(Sdk().zovafySendEmail(s, T(""), T("bob@example.localhost"), T(mime)), 1);
  EXPECT_EQ(LastError(), 0);
  const json log = Provider::Get().Requests("sendEmail");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["data"], log[1]["data"]);
  EXPECT_EQ(Mails().size(), 1u);

  const struct {
    json fault;
    int64_t code;
  } cases[] = {
      {{{"action", "error"}, {"code", 74}, {"desc", "no"}}, 74},
      {{{"action", "error"}, {"status", "ok"}}, 99},
      {{{"action", "omit"}, {"members", {"status"}}}, 99},
      {{{"action", "notjson"}}, 59},
      {{{"action", "huge"}, {"member", "desc"}, {"size", 8 << 20}}, 0},  // an OK answer with a huge member
      {{{"action", "close"}}, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump().substr(0, 60));
    json fault = c.fault;
    fault["op"] = "sendEmail";
    Provider::Get().Fault(fault);
    EXPECT_EQ(Sdk().zovafySendEmail(s, T(""), T("bob@example.localhost"), T(mime)), c.code == 0 ? 1 : 0);
    EXPECT_EQ(LastError(), c.code);
  }
}

// A request that spends or registers something at the provider (a mail
// sent, an authentication registered, the identity file handed out) whose
// answer is lost after the provider acted on it (the connection closes
// without an answer) fails with 59 and is never sent a second time: the
// provider's log holds it once, and one mail is in the spool.
TEST_F(Account, SpendingRequestsAreSentOnceWhenTheAnswerIsLost) {
  WriteFile(Path("auth.p7s"), "signature");
  const struct {
    const char* op;
    std::function<int64_t(ZfSession)> call;
  } cases[] = {
      {"sendEmail",
       [&](ZfSession s) { return Sdk().zovafySendEmail(s, T(""), T("bob@example.localhost"), T(SampleMime())); }},
      {"signedauthentication",
       [&](ZfSession s) { return Sdk().zovafySignedAuthRequest(s, T(Path("auth.p7s")), T("")); }},
      {"requestIdentity",
       [&](ZfSession s) { return Sdk().zovafyRequestIdentityFile(s, T(Path("identity.zif")), 1, T(kErikaCode)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    ZfSession s = Erika();
    const size_t mails = Mails().size();
    // The login's connection is there to be reused.
    Provider::Get().Fault({{"op", c.op}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
    EXPECT_EQ(c.call(s), 0);
    EXPECT_EQ(LastError(), 59);
    EXPECT_EQ(Provider::Get().Requests(c.op).size(), 1u) << "sent again";
    if (std::string(c.op) == "sendEmail") {
      EXPECT_EQ(Mails().size(), mails + 1);
    }
  }
}

// ---- log --------------------------------------------------------------------------

TEST_F(Account, SecretsNeverReachTheLog) {
  const std::string log = Path("sdk.log");
  Sdk().zovafySetLogLevel(5);
  Sdk().zovafySetLogFilePath(T(log));
  std::vector<std::string> secrets = {kErikaCode, "K7QP2M9XTT4R81ZD"};
  ZfSession s = Erika();
  const std::string url = R(Sdk().zovafyAutoLogin(s, T("phpInvite.php"), T("")));
  ASSERT_FALSE(url.empty());
  secrets.push_back(url.substr(url.find('?') + 1));
  EXPECT_EQ(Sdk().zovafyRequestIdentityFile(s, T(Path("identity.zif")), 0, T(kErikaCode)), 1);
  const std::string identity = e2e::ReadFile(e2e::KeyPath("user_7.zif"));
  secrets.push_back(zf::StringField(identity.substr(identity.find("PrivateKey=") + 11), 1, "\n"));
  ZfSession old = Alice("/v411");
  const std::string oldUrl = R(Sdk().zovafyAutoLogin(old, T("phpInvite.php"), T("")));
  ASSERT_FALSE(oldUrl.empty());
  secrets.push_back(oldUrl.substr(oldUrl.find('?') + 1));
  EXPECT_EQ(Sdk().zovafySendEmail(s, T(""), T("bob@example.localhost"), T("Subject: x\r\n\r\nbody-text-4711-secret")),
            1);
  secrets.push_back("body-text-4711-secret");
  Sdk().zovafySetLogFilePath(T(""));
  Sdk().zovafySetLogLevel(0);
  const std::string text = e2e::ReadFile(log);
  EXPECT_THAT(text, testing::HasSubstr("Built AutoLogin URL: ["));
  EXPECT_THAT(text, testing::HasSubstr("Second result of phpAutoLogin: "));
  for (const std::string& secret : secrets) {
    ASSERT_GE(secret.size(), 12u);
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(secret))) << secret.substr(0, 6) << "... is in the log";
  }
}

}  // namespace
}  // namespace account_test
