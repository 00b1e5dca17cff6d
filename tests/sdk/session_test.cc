// The session record behind the exports: what is stored, what a reset
// clears, what freeing releases, the progress callbacks and the logout's
// "disconnect" against a recording loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "common/utf.h"
#include "crypto/pubkey.h"
#include "session/built_in_keys.h"
#include "crypto_support.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "state/handles.h"
#include "loopback_servers.h"
#include "session/op_obj.h"
#include "session/session.h"
#include "sdk_caught.h"
#include "zovafy2.h"

using namespace zf;
using zf::test::Caught;
using namespace zf::sdk;

namespace session_test {
namespace {

// Runs a session call as its export does: a refusal becomes the last error
// and the export's failure value (0 or null).
template <class F>
auto Guarded(F&& call) {
  using R = decltype(call());
  return Trap<R>("test", R{}, call);
}

// A setter that throws or returns nothing, answering 1 as its export does.
template <class F>
auto AsExport(F&& call) {
  return [call] {
    call();
    return int64_t{1};
  };
}

std::string KeyFile(const std::string& name) {
  std::ifstream in(std::string(KEYS_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

const std::string kData2 = KeyFile("provider_data_2.txt");

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { zovafyLastError(); }
  void TearDown() override {
    for (SessionObj* s : sessions_) zfFreeSession(s);
  }
  SessionObj* New(const std::string& url, const std::string& data, const std::string& user = "",
                  const std::string& password = "", const std::string& identity = "") {
    SessionObj* s = Guarded([&] { return zfNewSession(url, data, user, password, identity); });
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  std::vector<SessionObj*> sessions_;
};

TEST_F(Sessions, NewSessionDefaults) {
  SessionObj* s = New("", "");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(IsLiveRecord(s, HandleKind::Session));
  EXPECT_EQ(s->appName, "sdk");
  EXPECT_EQ(s->appVersion, "3.12.1-3462.x86_64");
  EXPECT_FALSE(s->deviceName.empty());
  EXPECT_TRUE(std::regex_match(s->deviceHash, std::regex("[0-9A-F]{40}"))) << s->deviceHash;
  EXPECT_NE(s->transferContext, nullptr);
  EXPECT_EQ(s->progressCallbacks, EmptyProgressCallbacks());
  EXPECT_FALSE(s->providerSet);
  EXPECT_FALSE(s->userSet);
}

TEST_F(Sessions, ProviderURLLosesOneTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://p.example/zp/", "https://p.example/zp"},
      {"https://p.example/zp//", "https://p.example/zp/"},
      {"https://p.example/zp", "https://p.example/zp"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    SessionObj* s = New(given, kData2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->providerURL, stored);
    EXPECT_EQ(s->providerKey, StringField(kData2, 3, "|"));
    EXPECT_EQ(GetProviderApiURL(s), stored + "/zovafy2.php");
    s->login.webSession = "0123abcd";
    EXPECT_EQ(GetProviderApiURL(s), stored + "/zovafy2.php?0123abcd");
  }
  EXPECT_EQ(Guarded([] { return GetProviderApiURL(nullptr); }), "");
  EXPECT_EQ(zovafyLastError(), kErrMissingParameter);
}

TEST_F(Sessions, UserTrimmedAndIdentityChosen) {
  SessionObj* s = New("https://p.example", kData2, "  alice  ", "  pass word  ");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->userName, "alice");
  EXPECT_EQ(s->password.str(), "pass word");
  EXPECT_TRUE(s->userSet);
  // The default identity: UserID 1, so authentication level 0.
  EXPECT_EQ(s->identity.UserID, "1");
  EXPECT_EQ(s->identity.AuthLevel, "0");
  EXPECT_FALSE(s->identity.PrivateKey.empty());
  EXPECT_EQ(s->identityFile, "");

  const std::string path = std::string(KEYS_DIR) + "/user_7.zif";
  ASSERT_NO_THROW(zfSetUser(s, "bob", "pw", path));
  EXPECT_EQ(s->identity.UserID, "7");
  EXPECT_EQ(s->identity.AuthLevel, "3");
  EXPECT_EQ(s->identityFile, path);

  // A refused identity leaves no user and no half identity; the path stays.
  ASSERT_EQ(Guarded(AsExport([&] { zfSetUser(s, "bob", "pw", "/nonexistent/u.zif"); })), 0);
  EXPECT_EQ(zovafyLastError(), kErrOpenIdentity);
  EXPECT_FALSE(s->userSet);
  EXPECT_EQ(s->userName, "");
  EXPECT_EQ(s->password.str(), "");
  EXPECT_EQ(s->identity.UserID, "");
  EXPECT_EQ(s->identity.PrivateKey, "");
  EXPECT_EQ(s->identityFile, "/nonexistent/u.zif");
}

TEST_F(Sessions, ResetsFreeOpObjects) {
  SessionObj* s = New("https://p.example", kData2, "alice", "pw");
  ASSERT_NE(s, nullptr);
  s->providerVersion = "4.1.2";
  s->confChkSum = "C0FFEE";

  // A refused user still resets the one before: op objects freed.
  OpObj* a = newOpObj(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Guarded(AsExport([&] { zfSetUser(s, "alice", "   ", ""); })), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidLogin);
  EXPECT_TRUE(s->opList.empty());
  EXPECT_FALSE(IsLiveRecord(a, HandleKind::Op));
  EXPECT_FALSE(s->userSet);
  EXPECT_TRUE(s->providerSet) << "the provider stays";

  // A refused provider: op objects, user and provider gone; the version and
  // the configuration checksum stay.
  ASSERT_NO_THROW(zfSetUser(s, "alice", "pw", ""));
  OpObj* b = newOpObj(s);
  OpObj* c = newOpObj(s);
  ASSERT_NE(c, nullptr);
  s->providerID = 12;
  s->providerName = "Prov";
  EXPECT_EQ(Guarded(AsExport([&] { zfSetProvider(s, "https://q.example", KeyFile("provider_data_1.txt")); })), 0);
  EXPECT_EQ(zovafyLastError(), kErrInternal);
  EXPECT_TRUE(s->opList.empty());
  EXPECT_FALSE(IsLiveRecord(b, HandleKind::Op));
  EXPECT_FALSE(s->providerSet);
  EXPECT_FALSE(s->userSet);
  EXPECT_EQ(s->providerURL, "");
  EXPECT_EQ(s->providerKey, "");
  EXPECT_EQ(s->providerID, 0);
  EXPECT_EQ(s->providerName, "");
  EXPECT_EQ(s->providerVersion, "4.1.2");
  EXPECT_EQ(s->confChkSum, "C0FFEE");
  EXPECT_EQ(s->identity.UserID, "");
}

TEST_F(Sessions, FreeSessionFreesItsOpObjectsOnce) {
  SessionObj* s = zfNewSession("https://p.example", kData2, "alice", "pw", "");
  ASSERT_NE(s, nullptr);
  OpObj* a = newOpObj(s);
  OpObj* b = newOpObj(s);
  ASSERT_NE(b, nullptr);
  b->headBytes.assign(4096, 0x33);
  b->fileSize = 4096;
  const ZfSession session = SessionHandle(s);
  const ZfOp handleA = OpHandle(a);
  const ZfOp handleB = OpHandle(b);
  EXPECT_EQ(zovafyFreeSession(session), 0);
  // Session and op handles are gone: refused, never read.
  EXPECT_EQ(zovafyCleanup(handleA), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyCleanup(handleB), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyFreeSession(session), 1);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
  EXPECT_EQ(zovafyLogout(session), 0);
  EXPECT_EQ(zovafyLastError(), kErrInvalidParameter);
}

TEST(BuiltInKeys, ClearingKeysAreUsableByTheCryptoLibrary) {
  for (int64_t id : {6, 7}) {
    SCOPED_TRACE(id);
    int64_t error = -1;
    const std::string own = Caught(&error, [&] { return Generate25519Key(21); });
    ASSERT_EQ(error, 0);
    const std::string wrapped =
        Caught(&error, [&] { return Curve25519Encrypt("message", own, BuiltInClearingKey(id), 21); });
    EXPECT_EQ(error, 0);
    // The clearing service's pair of the test set opens it.
    const std::string pair = KeyFile("clearing_" + std::to_string(id) + ".pair");
    EXPECT_EQ(pair.substr(52), BuiltInClearingKey(id));
    EXPECT_EQ(Caught(&error, [&] { return Curve25519Decrypt(wrapped, pair, "", 21); }), "message");
    EXPECT_EQ(error, 0);
  }
}

TEST_F(Sessions, NoTransferLibrary) {
  SessionObj* s = New("https://p.example", kData2, "alice", "pw");
  ASSERT_NE(s, nullptr);
  CURL_SetLibraryName("libzf-no-such-transfer-library.so");
  CURL_ResetTransportState();
  // Creation fails with the context's code, not with an earlier one.
  SetLastError(0);
  EXPECT_EQ(Guarded([&] { return zfNewSession("https://p.example", kData2, "alice", "pw", ""); }), nullptr);
  EXPECT_EQ(zovafyLastError(), kErrMissingDependency);
  EXPECT_EQ(Guarded(AsExport([&] { zfSetProxy(s, "127.0.0.1:3128", "u", "p"); })), 0);
  EXPECT_EQ(zovafyLastError(), kErrMissingDependency);
  EXPECT_EQ(s->transferContext, nullptr);
  EXPECT_EQ(s->proxyServer, "127.0.0.1:3128");
  CURL_SetLibraryName("libcurl.so.4");
  CURL_ResetTransportState();
  EXPECT_EQ(zovafySetProxy(SessionHandle(s), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(zovafyLastError(), 0);
  EXPECT_NE(s->transferContext, nullptr);
}

struct Counts {
  int start = 0, progress = 0, status = 0, end = 0;
  int64_t lastPercent = -1;
  std::string lastText;
  int64_t context = 0;
};
Counts g_counts;

int64_t CbStart() {
  ++g_counts.start;
  return 4242;
}
void CbProgress(int64_t context, int64_t percent) {
  ++g_counts.progress;
  g_counts.context = context;
  g_counts.lastPercent = percent;
}
void CbStatus(int64_t context, const uint16_t* text) {
  ++g_counts.status;
  g_counts.context = context;
  g_counts.lastText = Utf16zToUtf8(reinterpret_cast<const char16_t*>(text));
}
void CbEnd(int64_t context) {
  ++g_counts.end;
  g_counts.context = context;
}

TEST_F(Sessions, ProgressCallbacks) {
  static const ZfProgressCallbacks record = {CbStart, CbProgress, CbStatus, CbEnd};
  SessionObj* s = New("", "");
  ASSERT_NE(s, nullptr);
  g_counts = Counts();
  auto all = [&] {
    sessionProgressStart(s);
    sessionProgress(s, 42);
    sessionStatusText(s, "connecting... Grüße");
    sessionProgressEnd(s);
  };
  EXPECT_EQ(zovafySetProgressCallbacks(SessionHandle(s), &record), 0);
  zovafySetSingleByteEncoded(1);  // status texts stay UTF-16
  all();
  zovafySetSingleByteEncoded(0);
  EXPECT_EQ(g_counts.start, 1);
  EXPECT_EQ(g_counts.progress, 1);
  EXPECT_EQ(g_counts.status, 1);
  EXPECT_EQ(g_counts.end, 1);
  EXPECT_EQ(g_counts.context, 4242);
  EXPECT_EQ(g_counts.lastPercent, 42);
  EXPECT_EQ(g_counts.lastText, "connecting... Grüße");

  // A null record: nothing is called afterwards.
  EXPECT_EQ(zovafySetProgressCallbacks(SessionHandle(s), nullptr), 0);
  EXPECT_EQ(s->progressCallbacks, EmptyProgressCallbacks());
  g_counts = Counts();
  all();
  EXPECT_EQ(g_counts.start + g_counts.progress + g_counts.status + g_counts.end, 0);

  // Null slots are skipped.
  static const ZfProgressCallbacks partial = {nullptr, CbProgress, nullptr, nullptr};
  zovafySetProgressCallbacks(SessionHandle(s), &partial);
  all();
  EXPECT_EQ(g_counts.progress, 1);
  EXPECT_EQ(g_counts.start + g_counts.status + g_counts.end, 0);
}

TEST_F(Sessions, SecretsStayOutOfTheLog) {
  test::LogCapture log;
  const std::string password = "pw-Zq8vW3-unique";
  SessionObj* s = New("https://p.example", kData2, "alice", password, std::string(KEYS_DIR) + "/user_8.zif");
  ASSERT_NE(s, nullptr);
  zfSetUser(s, "alice", password, "");
  zfSetProxy(s, "127.0.0.1:3128", "proxyuser", "proxy-secret-Zq8");
  s->login.connected = 1;
  s->exported = 1;  // nothing is sent
  s->login.webSession = "websession-Zq8-unique";
  zfLogout(s);
  const std::string all = log.All();
  SetLogLevel(0);
  EXPECT_GT(log.Lines().size(), 0u);
  for (const std::string& secret : {password, std::string("proxy-secret-Zq8"), std::string("websession-Zq8-unique"),
                                    s->identity.PrivateKey.substr(0, 40)}) {
    EXPECT_THAT(all, testing::Not(testing::HasSubstr(secret))) << secret;
  }
  const std::string user8 = KeyFile("user_8.zif");
  const size_t at = user8.find("PrivateKey=");
  EXPECT_THAT(all, testing::Not(testing::HasSubstr(user8.substr(at + 11, 40))));
}

// The logout against a recording loopback server.
class Logout : public Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    CURL_SetCACertFile(std::string(ZF_CERTS_DIR) + "/ca.pem");
    ends_ = 0;
  }
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(server_.Port("recording")); }
  // A session that looks logged in to the recording server.
  SessionObj* Connected(const std::string& path) {
    SessionObj* s = New(BaseURL() + path, kData2, "alice", "pw");
    if (s == nullptr) return nullptr;
    s->login.connected = 1;
    s->login.webSession = "ws0123456789";
    s->login.sessionKey = std::string(64, 'A');
    s->login.userRealName = "Alice A.";
    s->login.userMailaddress = "alice@example.org";
    s->login.userState = "Private";
    s->login.replyAddress = "reply@example.org";
    s->login.currentCredits = 5;
    s->progressCallbacks = &kRecord;
    return s;
  }
  static void ExpectLoggedOut(const SessionObj* s) {
    EXPECT_FALSE(s->login.connected);
    EXPECT_EQ(s->login.webSession.str(), "");
    EXPECT_EQ(s->login.sessionKey.str(), "");
    EXPECT_EQ(s->login.userRealName, "");
    EXPECT_EQ(s->login.userMailaddress, "");
    EXPECT_EQ(s->login.userState, "");
    EXPECT_EQ(s->login.replyAddress, "");
    EXPECT_EQ(s->login.currentCredits, 0);
    // User and provider stay.
    EXPECT_EQ(s->userName, "alice");
    EXPECT_TRUE(s->providerSet);
  }
  static void End(int64_t) { ++ends_; }
  static inline int ends_ = 0;
  static inline const ZfProgressCallbacks kRecord = {nullptr, nullptr, nullptr, End};

  test::TempDir folder_;
  std::string log_ = folder_ / "requests.log";
  test::ServerProcess server_{"recording.py", {"--certs", ZF_CERTS_DIR, "--log", log_}};
};

TEST_F(Logout, ConnectedSessionSendsDisconnectOnce) {
  SessionObj* s = Connected("/zp/");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(zovafyLogout(SessionHandle(s)), 1);
  ExpectLoggedOut(s);
  EXPECT_EQ(ends_, 1);
  // A second logout sends nothing more.
  EXPECT_EQ(zovafyLogout(SessionHandle(s)), 1);
  EXPECT_EQ(ends_, 1);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/zp/zovafy2.php?ws0123456789");
  EXPECT_EQ(nlohmann::json::parse(requests[0]["fields"]["data"].get<std::string>()),
            nlohmann::json({{"op", "disconnect"}}));
}

TEST_F(Logout, ExportedOrNotConnectedSendsNothing) {
  SessionObj* exported = Connected("/zp");
  ASSERT_NE(exported, nullptr);
  exported->exported = 1;
  EXPECT_EQ(zovafyLogout(SessionHandle(exported)), 1);
  ExpectLoggedOut(exported);
  EXPECT_TRUE(exported->exported);

  SessionObj* idle = Connected("/zp");
  ASSERT_NE(idle, nullptr);
  idle->login.connected = 0;
  EXPECT_EQ(zovafyLogout(SessionHandle(idle)), 1);
  EXPECT_EQ(idle->login.webSession.str(), "");
  EXPECT_EQ(ends_, 0);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Logout, ResetsAndFreeingLogOutFirst) {
  SessionObj* a = Connected("/a");
  ASSERT_NE(a, nullptr);
  EXPECT_NO_THROW(zfSetUser(a, "bob", "pw", ""));
  SessionObj* b = Connected("/b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Guarded(AsExport([&] { zfSetProvider(b, BaseURL() + "/b", "bad"); })), 0);
  SessionObj* c = zfNewSession(BaseURL() + "/c", kData2, "", "", "");
  ASSERT_NE(c, nullptr);
  c->login.connected = 1;
  c->login.webSession = "wsC";
  EXPECT_EQ(zfFreeSession(c), 0);
  std::vector<std::string> paths;
  for (const auto& r : Requests()) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/zovafy2.php?ws0123456789", "/b/zovafy2.php?ws0123456789",
                                             "/c/zovafy2.php?wsC"}));
  EXPECT_EQ(ends_, 2);
}

}  // namespace
}  // namespace session_test
