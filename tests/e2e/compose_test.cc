// Composing secure message files through dlopen against the test provider:
// mail, chat and payment request, read back by an independent reader
// (zgf_reader.py) with the key the provider registered; the obligatory
// attachments and their cache; refusals and bad input leave nothing behind;
// a compose ended while its registration is under way leaves the message.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bounded_child.h"
#include "folder_flags.h"
#include "fs_faults.h"
#include "made_folders.h"
#include "provider_control.h"
#include "sdk_assert.h"
#include "sdk_loader.h"
#include "temp_dir.h"
#include "text.h"

extern char** environ;

namespace compose_test {
namespace {

using e2e::json;
using e2e::Provider;

std::string g_home;  // HOME of this process: the cache lives below it

std::string Sha256Hex(const std::string& path);

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> Listing(const std::string& folder, const std::string& prefix = "") {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n.compare(0, prefix.size(), prefix) == 0) names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// Text-like bytes that zip well but not to nothing.
std::string Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char kAlphabet[] = "abcdefghij klmnop\nqrstuvwxyz0123456789";
  std::string s(n, '\0');
  for (auto& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

// Runs a program (no shell) and returns its exit status and standard output.
int RunProgram(const std::vector<std::string>& args, std::string* out) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return -1;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256Hex(const std::string& path) {
  std::string out;
  RunProgram({"/usr/bin/sha256sum", path}, &out);
  return out.substr(0, 64);
}

// What the independent reader makes of a message file, read with this key.
json ReadMessage(const std::string& path, const std::string& key) {
  std::string out;
  const int status = RunProgram({ZF_PYTHON, ZGF_READER, path, key}, &out);
  EXPECT_EQ(status, 0) << "zgf_reader refused " << path;
  return status == 0 ? json::parse(out) : json();
}

std::string HeaderValue(const json& message, const std::string& key) {
  for (const json& line : message.at("header"))
    if (line[0] == key) return line[1];
  return "<missing>";
}

// Key of an identity file line.
std::string IdentityField(const std::string& file, const std::string& key) {
  std::ifstream in(e2e::KeyPath(file));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return std::string();
}

class Compose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The cache of obligatory attachments lives below HOME: a fresh one.
    char tmpl[] = "/tmp/compose-home-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    g_home = tmpl;
    ::setenv("HOME", g_home.c_str(), 1);
    Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str());
    Sdk().zovafySetSingleByteEncoded(1);
  }
  static void TearDownTestSuite() {
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", g_home}, &ignored);
  }
  void SetUp() override {
    Provider::Get().Reset();
    ::mkdir((dir_ + "out").c_str(), 0700);
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", Cache()}, &ignored);
    workMark_ = made_folders::Mark();
  }
  void TearDown() override {
    for (ZfOp op : ops_) Sdk().zovafyCleanup(op);
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
    // No working folder of a compose survives it, whatever happened.
    EXPECT_TRUE(made_folders::LeftSince(workMark_, "zovafyEnc-").empty());
  }

  static std::string Cache() { return g_home + "/.zovafy/zovafy_attachments/"; }
  std::string Out(const std::string& name = "m.zgf") const { return dir_ + "out/" + name; }
  int64_t LastError() { return Sdk().zovafyLastError(); }

  // A source file of the test; remembered for comparisons.
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + name;
    WriteBytes(path, bytes);
    return path;
  }

  ZfSession Login(const std::string& user, const std::string& password, const std::string& identity = "") {
    const std::string data = e2e::KeyFile("provider_data_2.txt");
    const std::string url = Provider::Get().URL();
    const std::string id = identity.empty() ? "" : e2e::KeyPath(identity);
    ZfSession s = Sdk().zovafyNewSession(url.c_str(), data.c_str(), user.c_str(), password.c_str(), id.c_str());
    EXPECT_SDK_OK(s);
    if (s == nullptr) return nullptr;
    sessions_.push_back(s);
    EXPECT_SDK_OK(Sdk().zovafyLogin(s));
    return s;
  }
  ZfSession Alice() { return Login("alice", "alice-secret"); }
  ZfSession Erika() { return Login("erika", "erika-secret", "user_7.zif"); }

  struct Args {
    std::string kind = "mail";  // mail, pay or chat
    std::string files = "";
    std::string body = "Hello";
    std::string recipients = "bob@example.localhost";
    std::string subject = "Subject";
    std::string senderName = "";
    std::string senderAddress = "";
    int64_t days = 7;
    std::string token = "";
  };
  ZfOp Compose1(ZfSession s, const std::string& target, const Args& a) {
    ZfOp op = nullptr;
    if (a.kind == "mail") {
      op = Sdk().zovafyComposeZovamail(s, target.c_str(), a.files.c_str(), a.body.c_str(), a.recipients.c_str(),
                                       a.subject.c_str(), a.senderName.c_str(), a.senderAddress.c_str(), a.days);
    } else if (a.kind == "pay") {
      op = Sdk().zovafyComposeZovapay(s, target.c_str(), a.files.c_str(), a.body.c_str(), a.recipients.c_str(),
                                      a.subject.c_str(), a.senderName.c_str(), a.senderAddress.c_str(), a.days);
    } else {
      op = Sdk().zovafyComposeZovachat(s, target.c_str(), a.files.c_str(), a.body.c_str(), a.recipients.c_str(),
                                       a.subject.c_str(), a.senderName.c_str(), a.senderAddress.c_str(), a.days,
                                       a.token.c_str());
    }
    if (op != nullptr) ops_.push_back(op);
    return op;
  }

  void SetEnforced(const json& files) { Provider::Get().Call("POST", "enforced", json{{"files", files}}); }
  // The transaction the provider registered for this message file.
  json Registered(const std::string& path) {
    std::string hash = Sha256Hex(path);
    for (char& c : hash) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const json all = Provider::Get().Call("GET", "transactions");
    for (const json& t : all.at("transactions"))
      if (t["containerHash"] == hash) return t;
    ADD_FAILURE() << "no transaction registered for " << path;
    return json::object();
  }

  // The registration of that subject once the provider has recorded it,
  // while its answer may still be held; null when none came in time.
  json RegisteredSubject(const std::string& subject, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      const json all = Provider::Get().Call("GET", "transactions");
      for (const json& t : all.at("transactions"))
        if (t.value("subject", "") == subject) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return json();
  }
  // The files of the folder whose SHA-256 is the hash (upper-case hex).
  std::set<std::string> FilesWithHash(const std::string& folder, const std::string& hash) {
    std::set<std::string> out;
    for (const std::string& name : Listing(folder)) {
      std::string h = Sha256Hex(folder + name);
      for (char& c : h) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (h == hash) out.insert(name);
    }
    return out;
  }

  // The provider's records against the folder's files (ExpectRecordsMatchFiles
  // of provider_control.h).
  void ExpectRecordsMatchFiles(const std::string& folder, const std::set<std::string>& others = {},
                               const std::set<std::string>& refused = {}) {
    const auto matches = [&folder](const std::string& name, const std::string& hash) {
      std::string h = Sha256Hex(folder + name);
      for (char& c : h) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      return h == hash;
    };
    const std::set<std::string> files = Listing(folder);
    e2e::ExpectRecordsMatchFiles({files.begin(), files.end()}, matches, others, refused);
  }

  TempDir folder_{"compose-e2e-"};
  const std::string dir_ = folder_.path() + "/";
  size_t workMark_ = 0;
  std::vector<ZfSession> sessions_;
  std::vector<ZfOp> ops_;
};

// The status texts each thread's compose reported through its session's
// progress record.
std::mutex g_statusMutex;
std::map<std::thread::id, std::vector<std::string>> g_statusTexts;
void RecordStatusText(int64_t, const uint16_t* text) {
  const std::lock_guard<std::mutex> lock(g_statusMutex);
  g_statusTexts[std::this_thread::get_id()].push_back(FromU16(text));
}
const ZfProgressCallbacks kRecordingCallbacks{nullptr, nullptr, &RecordStatusText, nullptr};
// The last status text of this thread's composes, and forgets them.
std::string LastStatusText() {
  const std::lock_guard<std::mutex> lock(g_statusMutex);
  std::vector<std::string> texts = std::move(g_statusTexts[std::this_thread::get_id()]);
  g_statusTexts.erase(std::this_thread::get_id());
  return texts.empty() ? std::string() : texts.back();
}

std::string B64(const std::string& bytes) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

std::string Sha256OfBytes(const std::string& bytes, const std::string& scratch) {
  WriteBytes(scratch, bytes);
  const std::string h = Sha256Hex(scratch);
  ::unlink(scratch.c_str());
  return h;
}

TEST_F(Compose, MailWithAttachmentsReadsBackWithTheRegisteredKey) {
  const std::string terms = Pattern(300, 9);
  SetEnforced(json::array({{{"file", "terms.pdf"}, {"content_b64", B64(terms)}}}));
  struct File {
    std::string name, bytes, flags;
    bool upload;
  };
  const std::vector<File> files = {
      {"empty.txt", "", "A", false},
      {"small.pdf", Pattern(249, 1), "A", true},
      {"exact.pdf", Pattern(250, 2), "ZA", false},
      {"big.bin", Pattern(10 << 20, 3), "ZA", false},
      {"Grüße März €.txt", Pattern(5000, 4), "ZA", true},
      {"photo.JPG", Pattern(3000, 5), "A", false},
  };
  // Members in text order: the composer takes them in that order.
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  std::map<std::string, std::string> shaOf;
  for (const File& f : files) {
    const std::string path = Source(f.name, f.bytes);
    shaOf[f.name] = Sha256Hex(path);
    nlohmann::ordered_json member = nlohmann::ordered_json::object();
    if (f.upload) member = {{"upload", true}, {"meta", {"m-" + f.name, "second"}}};
    list[path] = member;
  }
  ZfSession s = Erika();
  ASSERT_NE(s, nullptr);
  Args a;
  a.files = list.dump();
  a.body = "<HTML><body>Grüße, Bob</body></HTML>\n";
  a.recipients = "bob@example.localhost, carol@example.localhost ;bob@example.localhost;;";
  a.subject = "Quarterly\nFileCount=99 report";
  a.senderAddress = "erika@example.localhost";
  WriteBytes(Out(), "an older message");
  ZfOp op = Compose1(s, Out(), a);
  ASSERT_SDK_OK(op);

  const json t = Registered(Out());
  ASSERT_TRUE(t.contains("containerKey"));
  const json m = ReadMessage(Out(), t["containerKey"]);
  ASSERT_FALSE(m.is_null());
  EXPECT_EQ(HeaderValue(m, "Type"), "zovamail");
  EXPECT_EQ(HeaderValue(m, "Recipient"), "bob@example.localhost;carol@example.localhost");
  EXPECT_EQ(HeaderValue(m, "Sender"), IdentityField("user_7.zif", "OwnerName") +
                                          (IdentityField("user_7.zif", "OwnerOrganisation").empty()
                                               ? ""
                                               : " (" + IdentityField("user_7.zif", "OwnerOrganisation") + ")"));
  EXPECT_EQ(HeaderValue(m, "SenderAddress"), "erika@example.localhost");
  EXPECT_EQ(HeaderValue(m, "SenderInfo"), "non-commercial");  // a private member's mail
  EXPECT_EQ(HeaderValue(m, "Subject"), "QuarterlyFileCount=99 report");
  EXPECT_EQ(HeaderValue(m, "BodyFormat"), "HTML");
  EXPECT_EQ(HeaderValue(m, "Certificate").substr(0, 2), "7|");
  EXPECT_EQ(HeaderValue(m, "FileCount"), "8");

  const json& parts = m["parts"];
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[0]["name"], "body.htm");
  EXPECT_TRUE(parts[0]["bom"].get<bool>());
  EXPECT_EQ(parts[0]["sha256"], Sha256OfBytes("\xEF\xBB\xBF" + a.body, dir_ + "scratch"));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const json& p = parts[i + 1];
    EXPECT_EQ(p["name"], files[i].name);
    EXPECT_EQ(p["flags"], files[i].flags);
    EXPECT_EQ(p["size"], files[i].bytes.size());
    EXPECT_EQ(p["sha256"], shaOf[files[i].name]);
  }
  EXPECT_EQ(parts[7]["name"], "terms.pdf");
  EXPECT_EQ(parts[7]["flags"], "EZA");
  EXPECT_EQ(parts[7]["sha256"], Sha256OfBytes(terms, dir_ + "scratch"));

  // The registration as the provider received and recorded it.
  const json reg = Provider::Get().Requests("newTransaction");
  ASSERT_EQ(reg.size(), 1u);
  const json& inner = reg[0]["inner"];
  std::set<std::string> members;
  for (auto it = inner.begin(); it != inner.end(); ++it) members.insert(it.key());
  EXPECT_EQ(members, (std::set<std::string>{"recipientAddress", "subject", "keyAndHash", "days", "commAddress",
                                            "clearingKeyId", "files"}));
  EXPECT_EQ(inner["recipientAddress"], "bob@example.localhost;carol@example.localhost");
  EXPECT_EQ(inner["subject"], "QuarterlyFileCount=99 report");
  EXPECT_TRUE(inner["days"].is_number_integer());
  EXPECT_EQ(inner["days"], 7);
  EXPECT_EQ(inner["commAddress"], "erika@example.localhost");
  EXPECT_TRUE(inner["clearingKeyId"].is_string());
  EXPECT_EQ(reg[0]["checks"]["keyAndHash"], "ok");
  EXPECT_EQ(reg[0]["checks"]["pack"], "ok");
  const json& packed = reg[0]["pack"]["members"];
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0]["name"], "f1-small.pdf");
  EXPECT_EQ(packed[0]["meta"], json::array({"m-small.pdf", "second"}));
  EXPECT_EQ(packed[1]["name"], "f2-Grüße März €.txt");
  std::string upper = shaOf["small.pdf"];
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(packed[0]["sha256"], upper);

  EXPECT_EQ(t["sender"], "erika");
  EXPECT_EQ(t["protocol"], "");
  EXPECT_EQ(t["identityHash"].get<std::string>().size(), 64u);
  EXPECT_EQ(t["recipients"], json::array({"bob@example.localhost", "carol@example.localhost"}));
  EXPECT_EQ(t["tids"].size(), 2u);

  // The obligatory attachment was fetched once, into the private cache.
  EXPECT_EQ(Provider::Get().Requests("download").size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(Cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Exists(Cache() + "terms.pdf"));
  // Only the message itself in the target folder.
  EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{"m.zgf"});

  // The second compose reuses the cached copy.
  Args b;
  ZfOp second = Compose1(s, Out("second.zgf"), b);
  ASSERT_SDK_OK(second);
  EXPECT_EQ(Provider::Get().Requests("requestEnforced").size(), 2u);
  EXPECT_EQ(Provider::Get().Requests("download").size(), 1u);
  const json m2 = ReadMessage(Out("second.zgf"), Registered(Out("second.zgf"))["containerKey"]);
  ASSERT_FALSE(m2.is_null());
  EXPECT_EQ(m2["parts"].size(), 2u);
  EXPECT_EQ(HeaderValue(m2, "BodyFormat"), "ASCII");
  // No upload, no protocol, no token: those members are left out.
  const json inner2 = Provider::Get().Requests("newTransaction").back()["inner"];
  EXPECT_FALSE(inner2.contains("files"));
  EXPECT_FALSE(inner2.contains("protocol"));
  EXPECT_FALSE(inner2.contains("token"));
}

// Where the working folder's file system has no unnamed files, the upload
// pack is a file there whose name went at once: the provider gets it whole
// all the same.
TEST_F(Compose, UploadPackWithoutUnnamedFilesReachesTheProviderWhole) {
  const std::string path = Source("report.pdf", Pattern(5000, 6));
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  list[path] = {{"upload", true}};
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  Args a;
  a.files = list.dump();
  fs_faults::RefuseUnnamedFilesUnder("/tmp/zovafyEnc-");
  ASSERT_TRUE(fs_faults::RefusesUnnamedFilesIn("/tmp/zovafyEnc-probe"));
  ZfOp op = Compose1(s, Out(), a);
  fs_faults::RefuseUnnamedFilesUnder("");
  ASSERT_SDK_OK(op);
  const json reg = Provider::Get().Requests("newTransaction");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0]["checks"]["pack"], "ok");
  const json& packed = reg[0]["pack"]["members"];
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0]["name"], "f1-report.pdf");
  std::string sha = Sha256Hex(path);
  for (char& c : sha) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(packed[0]["sha256"], sha);
}

TEST_F(Compose, ChatAndPaymentRequest) {
  const std::string invoice = Source("invoice.pdf", Pattern(1200, 7));
  const json list = {{invoice, json::object()}};

  ZfSession alice = Alice();
  ASSERT_NE(alice, nullptr);
  Args chat;
  chat.kind = "chat";
  chat.files = list.dump();
  chat.senderName = "Alice A.";
  chat.token = "tok-123";
  ZfOp c = Compose1(alice, Out("chat.zgf"), chat);
  ASSERT_SDK_OK(c);
  const json tc = Registered(Out("chat.zgf"));
  EXPECT_EQ(tc["protocol"], "C");
  EXPECT_EQ(tc["token"], "tok-123");
  EXPECT_EQ(tc["identityHash"], "");  // the built-in default identity proves nothing
  const json mc = ReadMessage(Out("chat.zgf"), tc["containerKey"]);
  ASSERT_FALSE(mc.is_null());
  EXPECT_EQ(HeaderValue(mc, "Type"), "zovachat");
  EXPECT_EQ(HeaderValue(mc, "Sender"), "Alice A.");
  EXPECT_EQ(HeaderValue(mc, "SenderAddress"), "alice@example.localhost");  // the login's address
  EXPECT_EQ(HeaderValue(mc, "SenderInfo"), "");
  EXPECT_EQ(mc["parts"][1]["flags"], "ZA");

  ZfSession erika = Erika();
  ASSERT_NE(erika, nullptr);
  Args pay;
  pay.kind = "pay";
  pay.files = list.dump();
  pay.recipients = "bob@example.localhost";
  ZfOp p = Compose1(erika, Out("pay.zgf"), pay);
  ASSERT_SDK_OK(p);
  const json tp = Registered(Out("pay.zgf"));
  EXPECT_EQ(tp["protocol"], "P");
  const json mp = ReadMessage(Out("pay.zgf"), tp["containerKey"]);
  ASSERT_FALSE(mp.is_null());
  EXPECT_EQ(HeaderValue(mp, "Type"), "zovapay");
  EXPECT_EQ(HeaderValue(mp, "SenderInfo"), "");
  const json regs = Provider::Get().Requests("newTransaction");
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0]["inner"]["protocol"], "C");
  EXPECT_EQ(regs[0]["inner"]["token"], "tok-123");
  EXPECT_EQ(regs[1]["inner"]["protocol"], "P");
}

TEST_F(Compose, ObligatoryAttachmentWithWrongHashLeavesNothing) {
  SetEnforced(json::array({{{"file", "terms.pdf"}, {"content_b64", B64(Pattern(300, 9))}, {"hash", "00"}}}));
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  WriteBytes(Out(), "an older message");
  EXPECT_EQ(Compose1(s, Out(), Args()), nullptr);
  EXPECT_EQ(LastError(), 99);
  EXPECT_EQ(Provider::Get().Requests("download").size(), 1u);
  EXPECT_TRUE(Provider::Get().Requests("newTransaction").empty());
  EXPECT_EQ(Listing(Cache()), std::set<std::string>{});
  std::ifstream in(Out());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older message");
  EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{"m.zgf"});
}

TEST_F(Compose, Utf16TextsAreConvertedOnce) {
  const std::string path = Source("Ärger €.pdf", Pattern(700, 8));
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  const std::u16string target = U16(Out()), files = U16(json{{path, json::object()}}.dump()), body = U16("Grüße"),
                       to = U16("bob@example.localhost"), subject = U16("Über €"), empty;
  Sdk().zovafySetSingleByteEncoded(0);
  ZfOp op = Sdk().zovafyComposeZovamail(s, target.c_str(), files.c_str(), body.c_str(), to.c_str(), subject.c_str(),
                                        empty.c_str(), empty.c_str(), 1);
  Sdk().zovafySetSingleByteEncoded(1);
  ASSERT_SDK_OK(op);
  ops_.push_back(op);
  const json m = ReadMessage(Out(), Registered(Out())["containerKey"]);
  ASSERT_FALSE(m.is_null());
  EXPECT_EQ(HeaderValue(m, "Subject"), "Über €");
  EXPECT_EQ(m["parts"][1]["name"], "Ärger €.pdf");
  EXPECT_EQ(m["parts"][0]["sha256"], Sha256OfBytes("\xEF\xBB\xBFGrüße", dir_ + "scratch"));
}

TEST_F(Compose, RefusalsAndBadInputLeaveNothingBehind) {
  const std::string pdf = Source("a.pdf", Pattern(400, 1));
  const std::string control = Source("bad\x01name.pdf", "x");
  const std::string pipe = Source("a|b.pdf", "x");
  ::mkdir((dir_ + "folder").c_str(), 0700);
  auto files = [](const std::string& path) { return json{{path, json::object()}}.dump(); };
  struct Case {
    std::string name, user, kind, files, recipients, target;
    int64_t code;
    json enforced = json::array();
  };
  const std::vector<Case> cases = {
      {"payment to two", "erika", "pay", files(pdf), "bob@example.localhost,carol@example.localhost", "", 79},
      {"payment to one with a trailing comma", "erika", "pay", files(pdf), "bob@example.localhost,", "", 79},
      {"payment below AuthLevel 3", "alice", "pay", files(pdf), "bob@example.localhost", "", 76},
      {"payment without attachment", "erika", "pay", "", "bob@example.localhost", "", 64},
      {"chat without attachment", "alice", "chat", "{}", "bob@example.localhost", "", 64},
      {"bad address", "alice", "mail", "", "bob@example.localhost;bob@", "", 72},
      {"no recipient", "alice", "mail", "", " ; ", "", 72},
      {"file list not JSON", "alice", "mail", "{\"a\":", "bob@example.localhost", "", 77},
      {"file list not an object", "alice", "mail", "[]", "bob@example.localhost", "", 77},
      {"missing attachment", "alice", "mail", files(dir_ + "missing.pdf"), "bob@example.localhost", "", 69},
      {"folder as attachment", "alice", "mail", files(dir_ + "folder"), "bob@example.localhost", "", 69},
      {"name '..'", "alice", "mail", files(dir_ + "folder/.."), "bob@example.localhost", "", 77},
      {"name ending in '/'", "alice", "mail", files(dir_ + "folder/"), "bob@example.localhost", "", 77},
      {"control character in name", "alice", "mail", files(control), "bob@example.localhost", "", 77},
      {"'|' in name", "alice", "mail", files(pipe), "bob@example.localhost", "", 77},
      {"target folder missing", "alice", "mail", files(pdf), "bob@example.localhost", dir_ + "nope/m.zgf", 70},
      {"target is a folder", "alice", "mail", files(pdf), "bob@example.localhost", dir_ + "folder", 70},
      {"obligatory '../' name", "alice", "mail", "", "bob@example.localhost", "", 99,
       json::array({{{"file", "../evil.pdf"}, {"content_b64", B64("evil")}}})},
      {"obligatory name with '/'", "alice", "mail", "", "bob@example.localhost", "", 99,
       json::array({{{"file", "a/evil.pdf"}, {"content_b64", B64("evil")}}})},
      {"obligatory over plain http", "alice", "mail", "", "bob@example.localhost", "", 99,
       json::array({{{"file", "t.pdf"}, {"content_b64", B64("x")}, {"url", "http://localhost/t.pdf"}}})},
  };
  if (::geteuid() != 0) {
    const std::string locked = Source("locked.pdf", "x");
    ::chmod(locked.c_str(), 0);
    ASSERT_FALSE(Compose1(Alice(), Out(), Args{"mail", files(locked)}));
    EXPECT_EQ(LastError(), 69);
  }
  ZfSession alice = Alice();
  ZfSession erika = Erika();
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(erika, nullptr);
  ::mkdir((g_home + "/.zovafy").c_str(), 0700);
  ::mkdir(Cache().c_str(), 0700);
  const std::set<std::string> homeBefore = Listing(g_home + "/.zovafy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnforced(c.enforced);
    Args a;
    a.kind = c.kind;
    a.files = c.files;
    a.recipients = c.recipients;
    const std::string target = c.target.empty() ? Out() : c.target;
    EXPECT_EQ(Compose1(c.user == "alice" ? alice : erika, target, a), nullptr);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_TRUE(Provider::Get().Requests("newTransaction").empty());
    EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{});
    EXPECT_FALSE(Exists(dir_ + "nope"));
    EXPECT_EQ(Listing(dir_ + "folder"), std::set<std::string>{});
    EXPECT_EQ(Listing(g_home + "/.zovafy"), homeBefore);
    EXPECT_EQ(Listing(Cache()), std::set<std::string>{});
    EXPECT_TRUE(made_folders::LeftSince(workMark_, "zovafyEnc-").empty());
  }
}

TEST_F(Compose, FailedRegistrationLeavesTheOldFile) {
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  // An answer of "OK" without usable ids means the provider holds the
  // transaction: that message stays beside the target.
  struct Case {
    std::string name;
    json fault;
    int64_t code;
    bool registered;
  } cases[] = {
      {"provider refuses", {{"op", "newTransaction"}, {"action", "error"}, {"code", 13}, {"desc", "quota"}}, 13, false},
      {"no ids", {{"op", "newTransaction"}, {"action", "set"}, {"members", {{"tids", json::array()}}}}, 59, true},
      {"ids as text", {{"op", "newTransaction"}, {"action", "set"}, {"members", {{"tids", "T1"}}}}, 59, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", dir_ + "out"}, &ignored);
    ::mkdir((dir_ + "out").c_str(), 0700);
    WriteBytes(Out(), "an older message");
    Provider::Get().Fault(c.fault);
    Args a;
    a.subject = "Failed registration, " + c.name;
    Sdk().zovafySetProgressCallbacks(s, &kRecordingCallbacks);
    LastStatusText();
    EXPECT_EQ(Compose1(s, Out(), a), nullptr);
    EXPECT_EQ(LastError(), c.code);
    const std::string told = LastStatusText();
    std::ifstream in(Out());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older message");
    if (!c.registered) {
      EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{"m.zgf"});
      EXPECT_EQ(told.find("zovafy-file"), std::string::npos) << told;
      continue;
    }
    const json t = RegisteredSubject(a.subject);
    ASSERT_FALSE(t.is_null());
    const std::set<std::string> kept = FilesWithHash(dir_ + "out/", t.at("containerHash"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->rfind("zovafy_pending_", 0), 0u) << *kept.begin();
    EXPECT_EQ(Listing(dir_ + "out").size(), 2u);
    // The call names the file it kept.
    EXPECT_EQ(told, "zovafy-file kept, registration not confirmed: " + Out(*kept.begin()));
  }
  Sdk().zovafySetProgressCallbacks(s, nullptr);
}

// A compose ended (KILL, TERM, HUP) once its message file is complete
// leaves it on disk, complete, beside the target under a working name of
// its own, never at the target: whether the provider has recorded the
// registration and holds the answer, or has not run the request yet (a
// file at the target always is a registered message). An older file at the
// target stays as it was. The next compose into that folder leaves it too.
TEST_F(Compose, EndedWhileRegisteringLeavesTheMessageBesideTheTarget) {
  struct Case {
    const char* name;
    int signal;
    bool targetTaken;
    bool recorded;  // the provider has run the registration (else it waits before)
  };
  const Case cases[] = {
      {"KILL, new target", SIGKILL, false, true},
      {"TERM, new target", SIGTERM, false, true},
      {"HUP, new target", SIGHUP, false, true},
      {"KILL, target taken", SIGKILL, true, true},
      {"TERM, target taken", SIGTERM, true, true},
      {"HUP, target taken", SIGHUP, true, true},
      {"KILL before the request ran", SIGKILL, false, false},
      {"KILL before the request ran, target taken", SIGKILL, true, false},
  };
  // Every compose runs in a child of its own: a connection the SDK kept
  // open must never be used by two processes.
  const auto composeInChild = [this](const std::string& target, const Args& a) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string data = e2e::KeyFile("provider_data_2.txt");
      const std::string url = Provider::Get().URL();
      ZfSession s = Sdk().zovafyNewSession(url.c_str(), data.c_str(), "alice", "alice-secret", "");
      if (s == nullptr || Sdk().zovafyLogin(s) != 1) ::_exit(2);
      ::_exit(Compose1(s, target, a) != nullptr ? 0 : 1);
    }
    return child;
  };
  // The first message file to show in the folder, once it is there.
  const auto firstNewFile = [this](const std::set<std::string>& before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      for (const std::string& name : Listing(dir_ + "out"))
        if (before.count(name) == 0) return name;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::string();
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", dir_ + "out"}, &ignored);
    ::mkdir((dir_ + "out").c_str(), 0700);
    if (c.targetTaken) WriteBytes(Out(), "an older message");
    Provider::Get().Reset();
    Provider::Get().Fault({{"op", "newTransaction"}, {"action", c.recorded ? "hold" : "stall"}, {"ms", 120000}});
    Args a;
    a.subject = std::string("Ended: ") + c.name + " " + std::to_string(++round);
    a.files = json{{Source("notes.txt", Pattern(5000, 3)), json::object()}}.dump();
    const std::set<std::string> before = Listing(dir_ + "out");
    const pid_t child = composeInChild(Out(), a);
    ASSERT_GT(child, 0);
    // Killed at once when its file appears, or once the provider recorded it.
    const std::string appeared = c.recorded ? std::string() : firstNewFile(before);
    const json recorded = c.recorded ? RegisteredSubject(a.subject) : json();
    ::kill(child, c.signal);
    EXPECT_EQ(zf::test::EndOf(zf::test::WaitForChildWithin(child, 60)), zf::test::KilledBy(c.signal));
    if (!c.recorded) {
      ASSERT_FALSE(appeared.empty()) << "the compose never made its file";
      EXPECT_EQ(appeared.rfind("zovafy_pending_", 0), 0u) << appeared;
    }
    // What stood at the target stays; nothing else came there.
    if (c.targetTaken) {
      std::ifstream in(Out());
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older message");
    } else {
      EXPECT_FALSE(Exists(Out()));
    }
    Provider::Get().Call("POST", "release", json::object());
    const json t = c.recorded ? recorded : RegisteredSubject(a.subject, 10);
    if (t.is_null()) {
      // Never registered: its file waits under the working name all the same.
      ASSERT_EQ(Listing(dir_ + "out").size(), before.size() + 1);
      continue;
    }
    const std::string hash = t.at("containerHash");
    const std::set<std::string> held = FilesWithHash(dir_ + "out/", hash);
    ASSERT_EQ(held.size(), 1u) << "the registered message is not in " << dir_ << "out/";
    const std::string name = *held.begin();
    EXPECT_EQ(name.rfind("zovafy_pending_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zgf") << name;
    EXPECT_EQ(Listing(dir_ + "out").size(), before.size() + 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "out/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const json m = ReadMessage(dir_ + "out/" + name, t.at("containerKey"));
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(HeaderValue(m, "Subject"), a.subject);

    // The next compose into the folder, which first clears what killed runs
    // left there, keeps it.
    Args b;
    b.subject = a.subject + " next";
    EXPECT_EQ(zf::test::EndOf(zf::test::WaitForChildWithin(composeInChild(Out("next.zgf"), b), 60)),
              zf::test::Exited(0));
    EXPECT_TRUE(Exists(Out("next.zgf")));
    EXPECT_EQ(FilesWithHash(dir_ + "out/", hash), held);
    ExpectRecordsMatchFiles(dir_ + "out/", c.targetTaken ? std::set<std::string>{"m.zgf"} : std::set<std::string>{});
  }
}

// A registration that fails removes the message file it had named, but
// never a file that took that name meanwhile: a provider that recorded the
// registration and then refused it leaves the folder as it was.
TEST_F(Compose, FailedRegistrationRemovesOnlyItsOwnFile) {
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  const json refusal = {{"op", "newTransaction"},
                        {"action", "hold"},
                        {"ms", 120000},
                        {"then", {{"action", "error"}, {"code", 13}, {"desc", "quota"}}}};
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another file in its place" : "its own file");
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", dir_ + "out"}, &ignored);
    ::mkdir((dir_ + "out").c_str(), 0700);
    Provider::Get().ClearLog();
    Provider::Get().Fault(refusal);
    Args a;
    a.subject = std::string("Refused after recording, ") + (replaced ? "replaced" : "kept");
    ZfOp op = nullptr;
    int64_t code = 0;
    std::thread compose([&] {
      op = Compose1(s, Out(), a);
      code = LastError();
    });
    const json t = RegisteredSubject(a.subject);
    // The message is named before the request goes out, beside the target.
    const std::set<std::string> named = Listing(dir_ + "out");
    ASSERT_EQ(named.size(), 1u);
    const std::string held = *named.begin();
    EXPECT_EQ(held.rfind("zovafy_pending_", 0), 0u) << held;
    if (replaced) {
      // Put in place by rename, as an editor saves: a file of its own.
      WriteBytes(Out("other.tmp"), "someone else's file");
      ::rename(Out("other.tmp").c_str(), Out(held).c_str());
    }
    Provider::Get().Call("POST", "release", json::object());
    compose.join();
    EXPECT_FALSE(t.is_null());
    EXPECT_EQ(op, nullptr);
    EXPECT_EQ(code, 13);
    if (replaced) {
      EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{held});
      std::ifstream in(Out(held));
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
    } else {
      EXPECT_EQ(Listing(dir_ + "out"), std::set<std::string>{});
    }
    ExpectRecordsMatchFiles(dir_ + "out/", replaced ? std::set<std::string>{held} : std::set<std::string>{},
                            {a.subject});
  }
}

// A registration whose answer never comes (the provider recorded it, then
// the connection closed) may be held by the provider: it is sent once and
// never again unasked, the call fails with the code of an unknown answer,
// and the message stays beside the target under its working name, which the
// call names, so that a file at the target still means a registered
// message. A target that was taken keeps its file.
TEST_F(Compose, RegistrationWithoutAnAnswerIsSentOnceAndKeptBesideTheTarget) {
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  Sdk().zovafySetProgressCallbacks(s, &kRecordingCallbacks);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "target taken" : "new target");
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", dir_ + "out"}, &ignored);
    ::mkdir((dir_ + "out").c_str(), 0700);
    if (taken) WriteBytes(Out(), "an older message");
    Provider::Get().ClearLog();
    // The answer of the one request that comes is dropped.
    Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 0}, {"then", {{"action", "close"}}}});
    Args a;
    a.subject = std::string("Unanswered, ") + (taken ? "taken" : "new");
    LastStatusText();
    EXPECT_EQ(Compose1(s, Out(), a), nullptr);
    EXPECT_EQ(LastError(), 59);
    const std::string told = LastStatusText();
    EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u) << "the registration was sent again";
    const json t = RegisteredSubject(a.subject);
    ASSERT_FALSE(t.is_null()) << "no registration recorded";
    const std::set<std::string> kept = FilesWithHash(dir_ + "out/", t.at("containerHash"));
    ASSERT_EQ(kept.size(), 1u) << "the message the provider holds is not in " << dir_ << "out/";
    EXPECT_EQ(kept.begin()->rfind("zovafy_pending_", 0), 0u) << *kept.begin();
    EXPECT_EQ(told, "zovafy-file kept, registration not confirmed: " + Out(*kept.begin()));
    EXPECT_EQ(Listing(dir_ + "out").size(), taken ? 2u : 1u);
    if (taken) {
      std::ifstream in(Out());
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older message");
    }
    const json m = ReadMessage(dir_ + "out/" + *kept.begin(), t.at("containerKey"));
    ASSERT_FALSE(m.is_null());
    EXPECT_EQ(HeaderValue(m, "Subject"), a.subject);
    ExpectRecordsMatchFiles(dir_ + "out/", taken ? std::set<std::string>{"m.zgf"} : std::set<std::string>{});
  }
  Sdk().zovafySetProgressCallbacks(s, nullptr);
}

// Two composes to one target at once, both registered while the provider
// holds both answers: no registered message replaces the other. The target
// goes to one of them (replacing the file that was there before both
// began), the other gets a name of its own beside it, m_<ids>.zgf, and each
// call says where its message is.
TEST_F(Compose, TwoComposesToOneTargetLoseNothing) {
  ZfSession first = Alice();
  ZfSession second = Alice();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a file at the target before both began" : "a free target");
    std::string ignored;
    RunProgram({"/bin/rm", "-rf", dir_ + "out"}, &ignored);
    ::mkdir((dir_ + "out").c_str(), 0700);
    if (before) WriteBytes(Out(), "an older message");
    Provider::Get().ClearLog();
    Provider::Get().Fault({{"op", "newTransaction"}, {"times", 2}, {"action", "hold"}, {"ms", 120000}});
    struct Run {
      ZfSession session;
      std::string subject;
      ZfOp op = nullptr;
      std::string told;
    } runs[2] = {{first, std::string("Together A ") + (before ? "taken" : "free"), nullptr, std::string()},
                 {second, std::string("Together B ") + (before ? "taken" : "free"), nullptr, std::string()}};
    std::vector<std::thread> threads;
    for (Run& r : runs) {
      Sdk().zovafySetProgressCallbacks(r.session, &kRecordingCallbacks);
      threads.emplace_back([&] {
        Args a;
        a.subject = r.subject;
        r.op = Compose1(r.session, Out(), a);
        r.told = LastStatusText();
      });
    }
    // Both registered, both answers held; then both answered at once.
    for (const Run& r : runs) ASSERT_FALSE(RegisteredSubject(r.subject).is_null()) << r.subject;
    Provider::Get().Call("POST", "release", json::object());
    for (std::thread& t : threads) t.join();

    std::set<std::string> places;
    for (const Run& r : runs) {
      SCOPED_TRACE(r.subject);
      ASSERT_NE(r.op, nullptr);
      const json t = RegisteredSubject(r.subject);
      const std::set<std::string> files = FilesWithHash(dir_ + "out/", t.at("containerHash"));
      ASSERT_EQ(files.size(), 1u) << "the registered message is lost";
      const std::string name = *files.begin();
      std::string ids;
      for (const json& tid : t.at("tids")) ids += (ids.empty() ? "" : "_") + tid.get<std::string>();
      EXPECT_TRUE(name == "m.zgf" || name == "m_" + ids + ".zgf") << name;
      EXPECT_EQ(r.told, "zovafy-file saved: " + Out(name));
      places.insert(name);
    }
    EXPECT_EQ(places.size(), 2u);
    EXPECT_EQ(places.count("m.zgf"), 1u);
    EXPECT_EQ(Listing(dir_ + "out"), places);
    EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 2u);
    ExpectRecordsMatchFiles(dir_ + "out/");
  }
  for (ZfSession s : {first, second}) Sdk().zovafySetProgressCallbacks(s, nullptr);
}

using folder_flags::SetImmutable;

// The provider confirms the registration, but meanwhile the target's folder
// became immutable: the message cannot take its name. The call fails (70),
// and its status text says that the message is registered, with its ids,
// where it is (under its pending name, private) and why it has no other
// name; never that the answer did not come.
TEST_F(Compose, RegisteredMessageThatCannotTakeItsNameIsToldRegistered) {
  const std::string out = dir_ + "out";
  if (!SetImmutable(out, true)) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  ASSERT_TRUE(SetImmutable(out, false));
  ZfSession s = Alice();
  ASSERT_NE(s, nullptr);
  Sdk().zovafySetProgressCallbacks(s, &kRecordingCallbacks);
  Provider::Get().Fault({{"op", "newTransaction"}, {"action", "hold"}, {"ms", 120000}});
  Args a;
  a.subject = "Registered, not named";
  ZfOp op = nullptr;
  int64_t error = 0;
  std::string told;
  std::thread compose([&] {
    op = Compose1(s, Out(), a);
    error = LastError();
    told = LastStatusText();
  });
  const json t = RegisteredSubject(a.subject);
  const bool immutable = SetImmutable(out, true);
  Provider::Get().Call("POST", "release", json::object());
  compose.join();
  ASSERT_TRUE(immutable);
  ASSERT_TRUE(SetImmutable(out, false));
  ASSERT_FALSE(t.is_null()) << "no registration recorded";

  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(error, 70);
  const std::set<std::string> kept = FilesWithHash(out + "/", t.at("containerHash"));
  ASSERT_EQ(kept.size(), 1u) << "the registered message is not in " << out;
  const std::string name = *kept.begin();
  EXPECT_EQ(name.rfind("zovafy_pending_", 0), 0u) << name;
  std::string ids;
  for (const json& tid : t.at("tids")) ids += (ids.empty() ? "" : "|") + tid.get<std::string>();
  EXPECT_EQ(told, std::string(ZF_STATUS_FILE_REGISTERED_KEPT) + ids + ": " + Out(name) + ": Operation not permitted");
  struct stat st {};
  ASSERT_EQ(::stat(Out(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Exists(Out()));
  EXPECT_EQ(Provider::Get().Requests("newTransaction").size(), 1u);
  ExpectRecordsMatchFiles(out + "/");
  Sdk().zovafySetProgressCallbacks(s, nullptr);
}

}  // namespace
}  // namespace compose_test
