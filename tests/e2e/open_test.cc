// Opening secure message files through dlopen against the test provider: a
// message composed by one user is opened by each recipient, read and
// extracted byte for byte; a user who is not a recipient, a changed file, a
// forged sender certificate, an expired transaction and a file that names
// recipients of its own each get the clearing service's refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "progress_events.h"
#include "provider_control.h"
#include "sdk_assert.h"
#include "sdk_loader.h"
#include "text.h"
#include "zgf_support.h"

namespace open_test {
namespace {

using e2e::json;
using e2e::Provider;

const char kAlice[] = "alice@example.localhost";
const char kOrg8[] = "org8@example.localhost";

std::string S(ZfText t) { return t ? std::string(static_cast<const char*>(t)) : std::string("<null>"); }

// Text-like bytes that zip well but not to nothing.
std::string Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char kAlphabet[] = "abcdefghij klmnop\nqrstuvwxyz0123456789";
  std::string s(n, '\0');
  for (auto& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string JsonText(const std::string& s) { return json(s).dump(); }

// The public identity fields of a key-set identity joined by "|".
std::string Certificate(const std::string& file) {
  std::map<std::string, std::string> f;
  std::ifstream in(e2e::KeyPath(file));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && f.count(line.substr(0, eq)) == 0) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string c = f["UserID"];
  for (const char* k : {"PublicKey", "KeyLength", "KeyType", "KeyDate", "ProviderID", "ProviderName", "OwnerType",
                        "OwnerName", "OwnerOrganisation", "AuthLevel", "VATNumber"})
    c += std::string("|") + f[k];
  return c;
}

// A status callback that, at one text, frees the session or sets its user
// again (which frees its op objects).
ZfSession g_target = nullptr;
std::string g_at;
bool g_free = false;
void ActAt(int64_t, const uint16_t* text) {
  if (g_target == nullptr || FromU16(text) != g_at) return;
  if (g_free)
    Sdk().zovafyFreeSession(g_target);
  else
    Sdk().zovafySetUser(g_target, "alice", "alice-secret", "");
  g_target = nullptr;
}
const ZfProgressCallbacks kActing = {nullptr, nullptr, &ActAt, nullptr};

// The percentages the progress callback saw, and the threads it ran on; at
// the first percentage strictly between the two of g_freeBetween it frees
// g_target, as a display closed by its user does, or only cleans up
// g_cleanup when one is set.
std::vector<std::string> g_percents;
std::set<std::thread::id> g_progressThreads;
std::pair<int64_t, int64_t> g_freeBetween = {0, 0};
ZfOp g_cleanup = nullptr;
void RecordPercent(int64_t, int64_t percent) {
  progress_events::AddPercent(g_percents, std::to_string(percent));
  g_progressThreads.insert(std::this_thread::get_id());
  if (percent > g_freeBetween.first && percent < g_freeBetween.second && g_target != nullptr) {
    if (g_cleanup != nullptr)
      Sdk().zovafyCleanup(g_cleanup);
    else
      Sdk().zovafyFreeSession(g_target);
    g_target = nullptr;
    g_cleanup = nullptr;
  }
}
const ZfProgressCallbacks kRecording = {nullptr, &RecordPercent, nullptr, nullptr};

class Open : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/open-home-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str());
    Sdk().zovafySetSingleByteEncoded(1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    zgf::fs::remove_all(home_, ec);
  }
  void SetUp() override {
    Provider::Get().Reset();
    workMark_ = made_folders::Mark();
  }
  void TearDown() override {
    for (ZfOp op : ops_) Sdk().zovafyCleanup(op);
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
    EXPECT_TRUE(zgf::NoWorkFolderLeft(workMark_, "zovafyDec-")) << "a work folder was left behind";
  }

  int64_t LastError() { return Sdk().zovafyLastError(); }
  ZfSession Login(const std::string& user, const std::string& password, const std::string& identity = "") {
    const std::string data = e2e::KeyFile("provider_data_2.txt");
    const std::string id = identity.empty() ? "" : e2e::KeyPath(identity);
    ZfSession s =
        Sdk().zovafyNewSession(Provider::Get().URL().c_str(), data.c_str(), user.c_str(), password.c_str(), id.c_str());
    EXPECT_SDK_OK(s);
    if (s == nullptr) return nullptr;
    sessions_.push_back(s);
    EXPECT_SDK_OK(Sdk().zovafyLogin(s));
    return s;
  }
  ZfSession Erika() { return Login("erika", "erika-secret", "user_7.zif"); }
  ZfSession Alice() { return Login("alice", "alice-secret"); }
  ZfSession Org8() { return Login("org8", "org8-secret", "user_8.zif"); }
  ZfSession Juergen() { return Login("jürgen", "pässwort-€"); }

  ZfOp OpenFile(ZfSession s, const std::string& path) {
    ZfOp op = Sdk().zovafyDecryptContainer(s, path.c_str());
    if (op != nullptr) ops_.push_back(op);
    return op;
  }
  // Opening fails with this code, and no op object is handed out.
  void ExpectRefused(ZfSession s, const std::string& path, int64_t code) {
    EXPECT_EQ(OpenFile(s, path), nullptr);
    EXPECT_EQ(LastError(), code);
  }

  // A message file made by hand (tools/make_zgf.py) and registered directly
  // with the clearing service as sent by `sender` to `recipients`.
  zgf::Made Seeded(const std::string& spec, const std::string& sender, const json& recipients,
                   const std::string& protocol = "", const std::string& name = "seeded.zgf") {
    const zgf::Made m = zgf::Make(spec, dir_ / name);
    e2e::RegisterMadeMessage(m.digest, m.key, sender, recipients, protocol);
    return m;
  }

  static std::string home_;
  zgf::Scratch dir_;
  size_t workMark_ = 0;
  std::vector<ZfSession> sessions_;
  std::vector<ZfOp> ops_;
};

std::string Open::home_;

TEST_F(Open, RecipientsReadWhatTheSenderSent) {
  struct Attachment {
    std::string name;
    std::string bytes;
    std::string flags;
  };
  const std::vector<Attachment> sent = {
      {"report.pdf", Pattern(20000, 1), "ZA"},    {"photo.jpg", Random(3000, 2), "A"}, {"notes", Pattern(700, 3), "ZA"},
      {"Übersicht €.txt", Pattern(400, 4), "ZA"}, {"tiny.txt", "small", "A"},
  };
  std::string files = "{";
  for (const Attachment& a : sent) {
    const std::string path = dir_ / a.name;
    zgf::WriteFile(path, a.bytes);
    files += (files.size() > 1 ? "," : "") + JsonText(path) + ":{}";
  }
  files += "}";
  const std::string body = "<html><body>Dear [realname], your transaction [tid].</body></html>";
  const std::string message = dir_ / "message.zgf";
  ZfSession erika = Erika();
  const std::string recipients = std::string(kAlice) + ", Org8@Example.localhost";
  ZfOp composed = Sdk().zovafyComposeZovamail(erika, message.c_str(), files.c_str(), body.c_str(), recipients.c_str(),
                                              "Quarterly figures", "", "", 7);
  ASSERT_SDK_OK(composed);
  ops_.push_back(composed);
  const std::string composedTids = S(Sdk().zovafyGetTransactionIds(composed));

  ZfSession alice = Alice();
  ZfSession org8 = Org8();
  std::set<std::string> openedTids;
  for (const auto& [session, realName] :
       {std::make_pair(alice, std::string("Alice Example")), std::make_pair(org8, std::string("Org Eight"))}) {
    SCOPED_TRACE(realName);
    ZfOp op = OpenFile(session, message);
    ASSERT_SDK_OK(op);
    EXPECT_EQ(LastError(), 0);
    const std::string tid = S(Sdk().zovafyGetTransactionIds(op));
    EXPECT_THAT(composedTids, testing::HasSubstr(tid)) << tid << " not among " << composedTids;
    openedTids.insert(tid);

    EXPECT_EQ(S(Sdk().zovafyParseHeader(op, "subject")), "Quarterly figures");
    EXPECT_EQ(S(Sdk().zovafyParseHeader(op, "Recipient")), std::string(kAlice) + ";Org8@Example.localhost");
    EXPECT_EQ(S(Sdk().zovafyParseBody(op)),
              "<html><body>Dear " + realName + ", your transaction " + tid + ".</body></html>");
    std::string list;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i > 0) list += "|";
      list += std::to_string(i + 2) + "\t" + sent[i].name + "\t" + sent[i].flags + "\t" +
              std::to_string(sent[i].bytes.size());
    }
    EXPECT_EQ(S(Sdk().zovafyParseFileList(op)), list);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Sdk().zovafyParseSenderAuthenticated(op), 3);  // Erika's level
    json identity = json::parse(S(Sdk().zovafyGetIdentity(op)));
    EXPECT_EQ(identity.at("OwnerName"), "Erika Muster");

    const std::string target = dir_ / ("target-" + realName.substr(0, 3));
    zgf::fs::create_directories(target);
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(sent[i].name);
      const std::string dest = target + "/" + sent[i].name;
      EXPECT_EQ(Sdk().zovafyParseExtractFile(op, static_cast<int64_t>(i + 2), dest.c_str()), 1)
          << "code " << LastError();
      EXPECT_EQ(zgf::ReadFile(dest), sent[i].bytes);
    }
  }
  EXPECT_EQ(openedTids.size(), 2u) << "each recipient gets its own transaction id";
  EXPECT_TRUE(made_folders::MadeSince(workMark_, "zovafyDec-").empty()) << "opening and extracting need no work folder";

  // What the clearing service was told: the file's protocol and the
  // four-digit prefixes of the header's recipients, lower-cased.
  const json asked = Provider::Get().Requests("requestKey");
  ASSERT_EQ(asked.size(), 2u);
  const json inner = asked[0].at("inner");
  EXPECT_EQ(inner.at("protocol"), "");
  EXPECT_EQ(inner.at("clearingKeyId"), "7");
  EXPECT_EQ(inner.at("recipientsHash").size(), 2u);
  EXPECT_EQ(asked[0].at("checks").at("recipient"), "ok");

  // A user who is not a recipient gets nothing.
  ExpectRefused(Juergen(), message, 25);
  // The sender is not a recipient either.
  ExpectRefused(erika, message, 25);

  // One flipped byte: the clearing service knows no such file.
  std::string bytes = zgf::ReadFile(message);
  bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x01);
  zgf::WriteFile(dir_ / "flipped.zgf", bytes);
  ExpectRefused(alice, dir_ / "flipped.zgf", 20);

  // Expired: the key is no longer released.
  const json all = Provider::Get().Call("GET", "transactions").at("transactions");
  for (const json& t : all) {
    if (t.at("sender") == "erika")
      Provider::Get().Call("POST", "transaction", json{{"containerHash", t.at("containerHash")}, {"expired", true}});
  }
  ExpectRefused(alice, message, 20);
}

TEST_F(Open, RefusalsOfTheClearingService) {
  ZfSession alice = Alice();
  ZfSession juergen = Juergen();
  const std::string erikaCert = Certificate("user_7.zif");
  auto spec = [&](const std::string& subject) {
    return std::string("{\"recipient\":\"") + kAlice + "\",\"subject\":" + JsonText(subject) +
           ",\"certificate\":" + JsonText(erikaCert) + ",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"hello\"}]}";
  };

  // Registered by Erika herself: the file's certificate is hers, Alice opens it.
  zgf::Made m = Seeded(spec("genuine"), "erika", json::array({kAlice}));
  ZfOp op = OpenFile(alice, m.path);
  ASSERT_SDK_OK(op);
  EXPECT_EQ(Sdk().zovafyParseSenderAuthenticated(op), 3);

  // The same certificate in a file that Alice's account registered: forged.
  m = Seeded(spec("forged by Alice"), "alice", json::array({kAlice}));
  ExpectRefused(alice, m.path, 23);
  // A certificate of another identity in Erika's own file: forged as well.
  m = Seeded("{\"recipient\":\"alice@example.localhost\",\"certificate\":" + JsonText(Certificate("user_8.zif")) + "}",
             "erika", json::array({kAlice}));
  ExpectRefused(alice, m.path, 23);

  // The file names Jürgen as a recipient, the registration does not.
  m = Seeded("{\"recipient\":\"juergen@example.localhost\",\"certificate\":" + JsonText(erikaCert) + "}", "erika",
             json::array({kAlice}));
  ExpectRefused(juergen, m.path, 25);

  // The file's kind differs from the registered protocol.
  m = Seeded("{\"type\":\"zovachat\",\"certificate\":" + JsonText(erikaCert) + "}", "erika", json::array({kAlice}));
  ExpectRefused(alice, m.path, 20);
  m = Seeded("{\"type\":\"zovachat\",\"certificate\":" + JsonText(erikaCert) + "}", "erika", json::array({kAlice}),
             "C");
  EXPECT_NE(OpenFile(alice, m.path), nullptr) << "code " << LastError();

  // An answer whose MAC does not match is not unwrapped.
  Provider::Get().Fault(json{{"op", "requestKey"}, {"action", "mac_flip"}});
  ExpectRefused(alice, m.path, 82);
}

TEST_F(Open, SessionStatesAndOpLifetime) {
  ZfSession alice = Alice();
  const zgf::Made m =
      Seeded(std::string("{\"recipient\":\"") + kAlice + "\",\"body\":\"Hi [USERNAME] of [providername]\"}", "alice",
             json::array({kAlice}));
  // Not connected: 66 before the file is looked at; a missing file: 60.
  ZfSession offline = Sdk().zovafyNewSession(Provider::Get().URL().c_str(), e2e::KeyFile("provider_data_2.txt").c_str(),
                                             "alice", "alice-secret", "");
  ASSERT_NE(offline, nullptr);
  sessions_.push_back(offline);
  ExpectRefused(offline, dir_ / "missing.zgf", 66);
  ExpectRefused(alice, dir_ / "missing.zgf", 60);
  ExpectRefused(alice, dir_.path(), 60);

  ZfOp op = OpenFile(alice, m.path);
  ASSERT_SDK_OK(op);
  // After a logout the op object still reads; the placeholders take what
  // the session still holds.
  EXPECT_EQ(Sdk().zovafyLogout(alice), 1);
  EXPECT_EQ(S(Sdk().zovafyParseBody(op)).rfind("Hi ", 0), 0u);
  EXPECT_EQ(S(Sdk().zovafyParseHeader(op, "Recipient")), kAlice);

  // Freeing the session frees its op objects: the handle is refused, never read.
  EXPECT_EQ(Sdk().zovafyFreeSession(alice), 0);
  sessions_.erase(sessions_.begin());
  ops_.clear();
  EXPECT_EQ(S(Sdk().zovafyParseBody(op)), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Sdk().zovafyParseExtractFile(op, 1, (dir_ / "x").c_str()), 0);
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(S(Sdk().zovafyGetTransactionIds(op)), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(S(Sdk().zovafyGetIdentity(op)), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(S(Sdk().zovafyGetIdentity(alice)), "");
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(Sdk().zovafyCleanup(op), 0);
  EXPECT_EQ(LastError(), 77);
}

// An export that succeeds either stores 0 or leaves an earlier code standing,
// as fixed for each export; a caller that reads the code after a success
// must not be misled either way.
TEST_F(Open, LastErrorAfterSuccess) {
  ZfSession alice = Alice();
  const std::string cert = Certificate("user_7.zif");
  const zgf::Made m =
      Seeded(std::string("{\"recipient\":\"") + kAlice + "\",\"subject\":\"kept\",\"certificate\":" + JsonText(cert) +
                 ",\"attachments\":[{\"name\":\"a.txt\",\"text\":\"hello\"}]}",
             "erika", json::array({kAlice}));
  ZfOp op = OpenFile(alice, m.path);
  ASSERT_SDK_OK(op);
  // A file of its own: an opened file is read only as long as it is unchanged.
  const zgf::Made bodiless = Seeded(std::string("{\"recipient\":\"") + kAlice + "\",\"body\":null}", "alice",
                                    json::array({kAlice}), "", "bodiless.zgf");
  ZfOp noBody = OpenFile(alice, bodiless.path);
  ASSERT_SDK_OK(noBody);
  const std::string url = Provider::Get().URL();
  const std::string data = e2e::KeyFile("provider_data_2.txt");
  ZfSession offline = Sdk().zovafyNewSession(url.c_str(), data.c_str(), "alice", "alice-secret", "");
  ASSERT_NE(offline, nullptr);
  sessions_.push_back(offline);
  ZfSession spare = nullptr;  // made, logged in, logged out and freed by the cases below
  const std::string key(64, 'A'), iv(32, '0');
  const std::string ciphertext = S(Sdk().cryptoEncrypt("cbc-aes-256", "plain", key.c_str(), iv.c_str()));
  const std::string identityFile = dir_ / "wiped.zif";
  static const ZfProgressCallbacks kNone = {nullptr, nullptr, nullptr, nullptr};

  constexpr int64_t kKept = -1;
  struct Case {
    const char* name;
    std::function<bool()> call;
    int64_t after;  // kKept: the earlier code stays
  };
  const std::vector<Case> cases = {
      {"zovafyVersion", [] { return S(Sdk().zovafyVersion()) == "3.12.1-3462.x86_64"; }, kKept},
      {"zovafySetSingleByteEncoded", [] { return Sdk().zovafySetSingleByteEncoded(1) == 0; }, kKept},
      {"zovafySetLogLevel", [] { return Sdk().zovafySetLogLevel(0) == 0; }, kKept},
      {"zovafySetLogFilePath", [] { return Sdk().zovafySetLogFilePath("") == 0; }, kKept},
      {"zovafySetCACertFile", [] { return Sdk().zovafySetCACertFile(e2e::CaFile()) == 0; }, kKept},
      {"zovafyNewSession without a user",
       [&] {
         spare = Sdk().zovafyNewSession(url.c_str(), data.c_str(), "", "", "");
         return spare != nullptr;
       },
       kKept},
      {"zovafySetProvider", [&] { return Sdk().zovafySetProvider(spare, url.c_str(), data.c_str()) == 1; }, kKept},
      {"zovafySetUser", [&] { return Sdk().zovafySetUser(spare, "alice", "alice-secret", "") == 1; }, 0},
      {"zovafySetProxy", [&] { return Sdk().zovafySetProxy(spare, "", "", "") == 1; }, 0},
      {"zovafySetAppData", [&] { return Sdk().zovafySetAppData(spare, "tests", "1") == 0; }, kKept},
      {"zovafySetProgressCallbacks", [&] { return Sdk().zovafySetProgressCallbacks(spare, &kNone) == 0; }, kKept},
      {"zovafySetReplyAddress, not connected", [&] { return Sdk().zovafySetReplyAddress(spare, "r@x") == 0; }, kKept},
      {"zovafyLogout, not connected", [&] { return Sdk().zovafyLogout(spare) == 1; }, kKept},
      {"zovafyLogin", [&] { return Sdk().zovafyLogin(spare) == 1; }, kKept},
      {"zovafySetReplyAddress", [&] { return Sdk().zovafySetReplyAddress(spare, "r@x") == 1; }, kKept},
      {"zovafyGetUsername", [&] { return S(Sdk().zovafyGetUsername(spare)) == "alice"; }, kKept},
      {"zovafyGetRealUsername", [&] { return S(Sdk().zovafyGetRealUsername(spare)) == "Alice Example"; }, kKept},
      {"zovafyGetUserMailaddress", [&] { return S(Sdk().zovafyGetUserMailaddress(spare)) == kAlice; }, kKept},
      {"zovafyGetConfigCheckSum", [&] { return !S(Sdk().zovafyGetConfigCheckSum(spare)).empty(); }, kKept},
      {"zovafyGetCredits", [&] { return Sdk().zovafyGetCredits(spare) == 0; }, 0},
      {"zovafyGetUserdata", [&] { return !S(Sdk().zovafyGetUserdata(spare)).empty(); }, 0},
      {"zovafyGetIdentity", [&] { return !S(Sdk().zovafyGetIdentity(spare)).empty(); }, 0},
      {"zovafyLogout", [&] { return Sdk().zovafyLogout(spare) == 1; }, kKept},
      {"zovafyFreeSession", [&] { return Sdk().zovafyFreeSession(spare) == 0; }, kKept},
      {"cryptoEncrypt", [&] { return !S(Sdk().cryptoEncrypt("cbc-aes-256", "x", key.c_str(), iv.c_str())).empty(); },
       0},
      {"cryptoDecrypt",
       [&] { return S(Sdk().cryptoDecrypt("cbc-aes-256", ciphertext.c_str(), key.c_str(), iv.c_str())) == "plain"; },
       0},
      {"cryptoHashOfString", [] { return !S(Sdk().cryptoHashOfString("sha-256", "x")).empty(); }, 0},
      {"cryptoHashOfFile", [&] { return !S(Sdk().cryptoHashOfFile("sha-256", m.path.c_str())).empty(); }, 0},
      {"cryptoRandom", [] { return S(Sdk().cryptoRandom(128)).size() == 32; }, 0},
      {"cryptoGetMachineCode", [] { return S(Sdk().cryptoGetMachineCode()).size() == 64; }, kKept},
      {"zovafyRemoveIdentityFile",
       [&] {
         zgf::WriteFile(identityFile, "UserID=1\nnot really an identity\n");
         return Sdk().zovafyRemoveIdentityFile(identityFile.c_str()) == 1;
       },
       kKept},
      {"zovafyDecryptContainer", [&] { return OpenFile(alice, m.path) != nullptr; }, 0},
      {"zovafyParseHeader", [&] { return S(Sdk().zovafyParseHeader(op, "subject")) == "kept"; }, kKept},
      {"zovafyParseHeader, no such line", [&] { return S(Sdk().zovafyParseHeader(op, "nothing")).empty(); }, kKept},
      {"zovafyParseBody", [&] { return S(Sdk().zovafyParseBody(op)) == "<html><body>Hello</body></html>"; }, kKept},
      {"zovafyParseBody, no body entry", [&] { return S(Sdk().zovafyParseBody(noBody)).empty(); }, 0},
      {"zovafyParseFileList", [&] { return S(Sdk().zovafyParseFileList(op)) == "2\ta.txt\tA\t5"; }, 0},
      {"zovafyParseExtractFile", [&] { return Sdk().zovafyParseExtractFile(op, 2, (dir_ / "a.txt").c_str()) == 1; },
       kKept},
      {"zovafyParseSenderAuthenticated", [&] { return Sdk().zovafyParseSenderAuthenticated(op) == 3; }, kKept},
      {"zovafyParseSenderAuthenticated, default identity",
       [&] { return Sdk().zovafyParseSenderAuthenticated(noBody) == 0; }, 0},
      {"zovafyGetTransactionIds", [&] { return !S(Sdk().zovafyGetTransactionIds(op)).empty(); }, 0},
      {"zovafyCleanup",
       [&] {
         ops_.erase(std::find(ops_.begin(), ops_.end(), noBody));
         return Sdk().zovafyCleanup(noBody) == 1;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sdk().zovafyFreeSession(nullptr);  // leaves 64
    ASSERT_TRUE(c.call());
    EXPECT_EQ(LastError(), c.after == kKept ? 64 : c.after);
  }
}

// A message file whose parts and names are ciphered with Twofish
// ("cbc-tf-256") opens and reads like any other.
TEST_F(Open, TwofishMessageReads) {
  ZfSession alice = Alice();
  const std::string notes = Pattern(5000, 7);
  const zgf::Made m = Seeded(std::string("{\"recipient\":\"") + kAlice +
                                 "\",\"cipher\":\"cbc-tf-256\",\"body\":\"Hallo [USERNAME], grüße\","
                                 "\"attachments\":[{\"name\":\"notes.txt\",\"text\":" +
                                 JsonText(notes) + ",\"zip\":true},{\"name\":\"Übersicht.bin\",\"hex\":\"00FF10\"}]}",
                             "alice", json::array({kAlice}));
  ZfOp op = OpenFile(alice, m.path);
  ASSERT_SDK_OK(op);
  EXPECT_EQ(S(Sdk().zovafyParseHeader(op, "Cipher")), "cbc-tf-256|" + m.iv);
  EXPECT_EQ(S(Sdk().zovafyParseBody(op)), "Hallo alice, grüße");
  EXPECT_EQ(S(Sdk().zovafyParseFileList(op)), "2\tnotes.txt\tZA\t5000|3\tÜbersicht.bin\tA\t3");
  EXPECT_EQ(LastError(), 0);
  EXPECT_SDK_OK(Sdk().zovafyParseExtractFile(op, 2, (dir_ / "notes.txt").c_str()));
  EXPECT_EQ(zgf::ReadFile(dir_ / "notes.txt"), notes);
  EXPECT_SDK_OK(Sdk().zovafyParseExtractFile(op, 3, (dir_ / "b.bin").c_str()));
  EXPECT_EQ(zgf::ReadFile(dir_ / "b.bin"), std::string("\x00\xFF\x10", 3));
}

// A progress callback that frees the session, or frees its op objects by
// setting the user again, while a file opens: no op object is handed out,
// and the call ends with 77.
TEST_F(Open, CallbackThatFreesTheOpenedFilesSessionOrOps) {
  const zgf::Made m = Seeded(std::string("{\"recipient\":\"") + kAlice + "\"}", "alice", json::array({kAlice}));
  const std::pair<const char*, bool> cases[] = {{"opening zovafy-file...", true},
                                                {"accessing key from provider...", true},
                                                {"zovafy-file decrypted successfully", true},
                                                {"zovafy-file decrypted successfully", false}};
  for (const auto& [at, freeSession] : cases) {
    SCOPED_TRACE(std::string(at) + (freeSession ? ", session freed" : ", user set again"));
    ZfSession s = Alice();
    ASSERT_NE(s, nullptr);
    Sdk().zovafySetProgressCallbacks(s, &kActing);
    g_target = s;
    g_at = at;
    g_free = freeSession;
    EXPECT_EQ(OpenFile(s, m.path), nullptr);
    EXPECT_EQ(LastError(), 77);
    EXPECT_EQ(g_target, nullptr) << "the callback ran";
    if (freeSession) {
      sessions_.pop_back();
      EXPECT_EQ(S(Sdk().zovafyGetUsername(s)), "");
      EXPECT_EQ(LastError(), 77);
    }
  }
}

TEST_F(Open, MessageKeyStaysOutOfTheLog) {
  ZfSession alice = Alice();
  const zgf::Made m =
      Seeded(std::string("{\"recipient\":\"") + kAlice +
                 "\",\"attachments\":[{\"name\":\"a.txt\",\"text\":" + JsonText(Pattern(400, 5)) + ",\"zip\":true}]}",
             "alice", json::array({kAlice}));
  const std::string log = dir_ / "sdk.log";
  Sdk().zovafySetLogLevel(5);
  Sdk().zovafySetLogFilePath(log.c_str());
  ZfOp op = OpenFile(alice, m.path);
  const std::string list = S(Sdk().zovafyParseFileList(op));
  const std::string body = S(Sdk().zovafyParseBody(op));
  const int64_t written = Sdk().zovafyParseExtractFile(op, 2, (dir_ / "a.txt").c_str());
  Sdk().zovafySetLogLevel(0);
  Sdk().zovafySetLogFilePath("");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(written, 1);
  const std::string text = zgf::ReadFile(log);
  EXPECT_THAT(text, testing::HasSubstr("Received MessageKey")) << "the log was written";
  std::string lower = m.key;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const std::string& secret : {m.key, m.key.substr(0, 16), m.key.substr(48), lower.substr(0, 16)})
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(secret))) << "the message key is in the log";
}

// Long work moves the progress in proportion to the bytes done: composing
// and opening a message of several megabytes report, besides the fixed
// percentages, rising steps between those that enclose the work, each step
// once and all on the calling thread. Extraction goes on from the open's 90
// towards 100 over the bytes of all parts, across attachments; the logout
// ends the caller's progress, and an extraction after it reports nothing.
TEST_F(Open, LongWorkReportsStepsBetweenTheFixedPercentages) {
  const std::string text = dir_ / "figures.txt";  // zipped
  const std::string photo = dir_ / "photo.jpg";   // stored as it is
  zgf::WriteFile(text, Pattern(size_t{6} << 20, 6));
  zgf::WriteFile(photo, Random(size_t{4} << 20, 7));
  const std::string files = "{" + JsonText(text) + ":{}," + JsonText(photo) + ":{}}";
  const std::string message = dir_ / "large.zgf";

  // The fixed percentages in order, and the steps between `from` and `to`.
  const auto stepsBetween = [](const std::vector<std::string>& seen, const std::vector<int>& fixed, int from, int to) {
    std::vector<int> all, steps;
    for (const std::string& p : seen) all.push_back(std::stoi(p));
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]) << ::testing::PrintToString(seen);
    std::vector<int> kept;
    for (int p : all) (std::find(fixed.begin(), fixed.end(), p) != fixed.end() ? kept : steps).push_back(p);
    EXPECT_EQ(kept, fixed) << ::testing::PrintToString(seen);
    for (int p : steps) EXPECT_TRUE(p > from && p < to) << p << " in " << ::testing::PrintToString(seen);
    return steps.size();
  };

  ZfSession erika = Erika();
  Sdk().zovafySetProgressCallbacks(erika, &kRecording);
  g_percents.clear();
  g_progressThreads.clear();
  ZfOp composed =
      Sdk().zovafyComposeZovamail(erika, message.c_str(), files.c_str(), "body", kAlice, "Figures", "", "", 7);
  ASSERT_SDK_OK(composed);
  ops_.push_back(composed);
  EXPECT_GE(stepsBetween(g_percents, {25, 30, 35, 50, 55, 90}, 30, 35), 3u);
  EXPECT_EQ(g_progressThreads, std::set<std::thread::id>{std::this_thread::get_id()});

  ZfSession alice = Alice();
  Sdk().zovafySetProgressCallbacks(alice, &kRecording);
  g_percents.clear();
  g_progressThreads.clear();
  ZfOp op = OpenFile(alice, message);
  ASSERT_SDK_OK(op);
  EXPECT_GE(stepsBetween(g_percents, {35, 50, 90}, 35, 50), 5u);
  EXPECT_EQ(g_progressThreads, std::set<std::thread::id>{std::this_thread::get_id()});

  g_percents.clear();
  g_progressThreads.clear();
  std::vector<size_t> stepsAfter;  // the steps seen once each attachment is out
  for (const int n : {2, 3}) {
    EXPECT_SDK_OK(Sdk().zovafyParseExtractFile(op, n, (dir_ / ("out-" + std::to_string(n))).c_str()));
    stepsAfter.push_back(g_percents.size());
  }
  EXPECT_EQ(zgf::ReadFile(dir_ / "out-2"), zgf::ReadFile(text));
  EXPECT_EQ(zgf::ReadFile(dir_ / "out-3"), zgf::ReadFile(photo));
  EXPECT_EQ(stepsBetween(g_percents, {}, 90, 100), stepsAfter[1]);
  EXPECT_GE(stepsAfter[0], 2u) << ::testing::PrintToString(g_percents);
  EXPECT_GE(stepsAfter[1], stepsAfter[0] + 3) << ::testing::PrintToString(g_percents);
  EXPECT_EQ(g_progressThreads, std::set<std::thread::id>{std::this_thread::get_id()});

  ZfOp again = OpenFile(alice, message);
  ASSERT_SDK_OK(again);
  EXPECT_SDK_OK(Sdk().zovafyLogout(alice));
  g_percents.clear();
  EXPECT_SDK_OK(Sdk().zovafyParseExtractFile(again, 3, (dir_ / "after-logout").c_str()));
  EXPECT_EQ(zgf::ReadFile(dir_ / "after-logout"), zgf::ReadFile(photo));
  EXPECT_EQ(g_percents, std::vector<std::string>{});
}

// A display closed during the long work of a compose, an open or an
// extraction (its callback frees the session at the first step; for an
// extraction also one that only cleans up the op) ends the call there with
// 77: no op object, and neither the message file, the extracted file nor a
// working folder is left. The part's threads read on meanwhile: nothing of
// the freed op is used (the sanitizer build shows it).
TEST_F(Open, SessionFreedDuringLongWorkEndsTheCall) {
  const std::string text = dir_ / "figures.txt";
  zgf::WriteFile(text, Pattern(size_t{6} << 20, 8));
  const std::string files = "{" + JsonText(text) + ":{}}";
  const std::string composed = dir_ / "composed.zgf";
  ZfSession erika = Erika();
  ZfOp made = Sdk().zovafyComposeZovamail(erika, composed.c_str(), files.c_str(), "body", kAlice, "Figures", "", "", 7);
  ASSERT_SDK_OK(made);
  ops_.push_back(made);

  const size_t encMark = made_folders::Mark();
  const std::string target = dir_ / "never.zgf";
  ZfSession sender = Erika();
  Sdk().zovafySetProgressCallbacks(sender, &kRecording);
  g_target = sender;
  g_freeBetween = {30, 35};
  EXPECT_EQ(Sdk().zovafyComposeZovamail(sender, target.c_str(), files.c_str(), "body", kAlice, "Figures", "", "", 7),
            nullptr);
  EXPECT_EQ(LastError(), 77);
  EXPECT_EQ(g_target, nullptr) << "the callback ran";
  sessions_.pop_back();
  EXPECT_FALSE(zgf::fs::exists(target));
  for (const auto& entry : zgf::fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find("never"), std::string::npos) << entry.path();
  EXPECT_TRUE(zgf::NoWorkFolderLeft(encMark, "zovafyEnc-")) << "a work folder was left behind";

  ZfSession reader = Alice();
  Sdk().zovafySetProgressCallbacks(reader, &kRecording);
  g_target = reader;
  g_freeBetween = {35, 50};
  ExpectRefused(reader, composed, 77);
  EXPECT_EQ(g_target, nullptr) << "the callback ran";
  sessions_.pop_back();

  for (const bool freeSession : {true, false}) {
    SCOPED_TRACE(freeSession ? "extraction, session freed" : "extraction, op cleaned up");
    ZfSession extracting = Alice();
    Sdk().zovafySetProgressCallbacks(extracting, &kRecording);
    ZfOp op = OpenFile(extracting, composed);
    ASSERT_SDK_OK(op);
    ops_.pop_back();
    const zgf::Scratch out;
    g_target = extracting;
    g_cleanup = freeSession ? nullptr : op;
    g_freeBetween = {90, 100};
    EXPECT_EQ(Sdk().zovafyParseExtractFile(op, 2, (out / "figures.txt").c_str()), 0);
    EXPECT_EQ(LastError(), 77);
    EXPECT_EQ(g_target, nullptr) << "the callback ran";
    if (freeSession) sessions_.pop_back();
    EXPECT_EQ(out.list(), std::vector<std::string>{});
  }
  g_freeBetween = {0, 0};
}

}  // namespace
}  // namespace open_test
