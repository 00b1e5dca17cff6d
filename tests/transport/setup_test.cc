// Handle set-up, pool and request logic against a recording stand-in for
// libcurl: which options are set in which order, which handles are reused
// or dropped, what a request does before anything goes on the wire.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/thread_name.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "loopback_servers.h"
#include "test_util.h"

namespace zf {
namespace setup_test {
namespace {

using test::LogCapture;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

struct Option {
  CURL* handle = nullptr;
  CURLoption option = CURLOPT_LASTENTRY;
  long number = 0;
  std::string text;
  const void* pointer = nullptr;
};

struct Fake {
  std::vector<Option> options;
  std::vector<CURLcode> performResults;
  int performCalls = 0;
  std::set<CURLoption> refuse;
  bool initFails = false;
  int liveHandles = 0;
  int liveForms = 0;
  std::vector<std::string> formNames;
  const char* sslVersion = "FakeSSL/3.0";
};
Fake* g_fake = nullptr;

bool IsTextOption(CURLoption o) {
  static const std::set<CURLoption> kText = {
      CURLOPT_URL,    CURLOPT_PROXY,         CURLOPT_PROXYUSERPWD,       CURLOPT_CAINFO,
      CURLOPT_CAPATH, CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR};
  return kText.count(o) != 0;
}

CURL* FakeInit() {
  if (g_fake->initFails) return nullptr;
  ++g_fake->liveHandles;
  return reinterpret_cast<CURL*>(new char[1]);
}
void FakeCleanup(CURL* h) {
  --g_fake->liveHandles;
  delete[] reinterpret_cast<char*>(h);
}
CURLcode FakePerform(CURL*) {
  const size_t i = static_cast<size_t>(g_fake->performCalls++);
  return i < g_fake->performResults.size() ? g_fake->performResults[i] : CURLE_OK;
}
const char* FakeStrerror(CURLcode) { return "fake message"; }
CURLcode FakeSetopt(CURL* h, CURLoption o, ...) {
  va_list ap;
  va_start(ap, o);
  Option r;
  r.handle = h;
  r.option = o;
  if (o < CURLOPTTYPE_OBJECTPOINT) {
    r.number = va_arg(ap, long);
  } else if (o < CURLOPTTYPE_FUNCTIONPOINT) {
    r.pointer = va_arg(ap, void*);
    if (IsTextOption(o) && r.pointer != nullptr) r.text = static_cast<const char*>(r.pointer);
  } else if (o < CURLOPTTYPE_OFF_T) {
    r.pointer = reinterpret_cast<const void*>(va_arg(ap, void (*)()));
  } else {
    r.number = static_cast<long>(va_arg(ap, curl_off_t));
  }
  va_end(ap);
  if (g_fake->refuse.count(o) != 0) return CURLE_UNKNOWN_OPTION;
  g_fake->options.push_back(r);
  return CURLE_OK;
}
CURLFORMcode FakeFormadd(curl_httppost** first, curl_httppost** last, ...) {
  va_list ap;
  va_start(ap, last);
  for (int opt = va_arg(ap, int); opt != CURLFORM_END; opt = va_arg(ap, int)) {
    if (opt == CURLFORM_COPYNAME)
      g_fake->formNames.push_back(va_arg(ap, const char*));
    else if (opt == CURLFORM_COPYCONTENTS)
      (void)va_arg(ap, const char*);
    else if (opt == CURLFORM_STREAM)
      (void)va_arg(ap, void*);
    else if (opt == CURLFORM_CONTENTLEN)
      (void)va_arg(ap, curl_off_t);
    else {
      va_end(ap);
      return CURL_FORMADD_UNKNOWN_OPTION;
    }
  }
  va_end(ap);
  if (*first == nullptr) {
    *first = *last = new curl_httppost{};
    ++g_fake->liveForms;
  }
  return CURL_FORMADD_OK;
}
void FakeFormfree(curl_httppost* p) {
  if (p == nullptr) return;
  --g_fake->liveForms;
  delete p;
}
curl_version_info_data* FakeVersion(CURLversion) {
  static curl_version_info_data v{};
  v.age = CURLVERSION_FOURTH;
  v.version = "7.99.0-fake";
  v.host = "x86_64-test-linux";
  v.features = CURL_VERSION_IPV6 | CURL_VERSION_SSL | CURL_VERSION_LIBZ | CURL_VERSION_NTLM;
  v.ssl_version = g_fake->sslVersion;
  v.libz_version = "1.2.13";
  return &v;
}

const CurlFunctions kFake = {FakeInit, FakePerform, FakeCleanup, FakeStrerror, FakeSetopt,
                             nullptr,  nullptr,     FakeFormadd, FakeFormfree, FakeVersion};

int64_t g_now = 0;
int64_t g_sleeps = 0;
int64_t FakeNow() { return g_now; }
void FakeSleep(int64_t ms) {
  g_now += ms;
  ++g_sleeps;
}

class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    CURL_UseFunctions(&kFake);
    CURL_ResetTransportState();
    unsetenv("ZF_IGNORESSL");
    WriteFile(folder_ / "ca.pem", "not really a certificate");
    CURL_SetCACertFile(folder_ / "ca.pem");
    g_now = 1000;
    g_sleeps = 0;
    CURL_SetClock(FakeNow, FakeSleep);
    SetCurrentThreadName("");
  }
  void TearDown() override {
    CURL_ResetTransportState();
    CURL_UseFunctions(nullptr);
    CURL_SetClock(nullptr, nullptr);
    SetCurrentThreadName("");
  }

  // The options of one handle as "NAME=value" (CA locations without value).
  std::vector<std::string> Rendered(CURL* h) const {
    static const std::map<CURLoption, const char*> kNames = {
        {CURLOPT_VERBOSE, "VERBOSE"},
        {CURLOPT_DEBUGFUNCTION, "DEBUGFUNCTION"},
        {CURLOPT_NOSIGNAL, "NOSIGNAL"},
        {CURLOPT_PROTOCOLS_STR, "PROTOCOLS"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS"},
        {CURLOPT_HTTPPROXYTUNNEL, "TUNNEL"},
        {CURLOPT_PROXY, "PROXY"},
        {CURLOPT_PROXYAUTH, "PROXYAUTH"},
        {CURLOPT_PROXYUSERPWD, "PROXYUSERPWD"},
        {CURLOPT_CAINFO, "CAINFO"},
        {CURLOPT_CAPATH, "CAPATH"},
        {CURLOPT_SSL_VERIFYPEER, "VERIFYPEER"},
        {CURLOPT_SSL_VERIFYHOST, "VERIFYHOST"},
        {CURLOPT_USE_SSL, "USE_SSL"},
        {CURLOPT_HEADER, "HEADER"},
        {CURLOPT_CONNECTTIMEOUT, "CONNECTTIMEOUT"},
        {CURLOPT_LOW_SPEED_LIMIT, "LOW_SPEED_LIMIT"},
        {CURLOPT_LOW_SPEED_TIME, "LOW_SPEED_TIME"},
        {CURLOPT_BUFFERSIZE, "BUFFERSIZE"},
        {CURLOPT_URL, "URL"},
        {CURLOPT_HTTPPOST, "HTTPPOST"},
        {CURLOPT_HTTPGET, "HTTPGET"},
        {CURLOPT_READFUNCTION, "READFUNCTION"},
        {CURLOPT_TIMEOUT_MS, "TIMEOUT_MS"},
    };
    std::vector<std::string> out;
    for (const Option& o : fake_.options) {
      if (o.handle != h) continue;
      auto it = kNames.find(o.option);
      if (it == kNames.end()) continue;
      std::string s = it->second;
      if (o.option == CURLOPT_CAINFO || o.option == CURLOPT_CAPATH) {
      } else if (o.option == CURLOPT_DEBUGFUNCTION || o.option == CURLOPT_READFUNCTION) {
        s += o.pointer != nullptr ? "=set" : "=none";
      } else if (o.option == CURLOPT_HTTPPOST) {
        s += o.pointer != nullptr ? "=form" : "=none";
      } else if (IsTextOption(o.option)) {
        s += "=" + o.text;
      } else {
        s += "=" + std::to_string(o.number);
      }
      out.push_back(s);
    }
    return out;
  }

  std::string CaOption(CURL* h) const {
    for (const Option& o : fake_.options)
      if (o.handle == h && (o.option == CURLOPT_CAINFO || o.option == CURLOPT_CAPATH))
        return (o.option == CURLOPT_CAINFO ? "CAINFO=" : "CAPATH=") + o.text;
    return "none";
  }

  Fake fake_;
  TempDir folder_;
};

// Web transfers go on only while they move a kilobyte a second; mail
// servers keep the old rule.
const std::vector<std::string> kTail = {"HEADER=0", "CONNECTTIMEOUT=8", "LOW_SPEED_LIMIT=1024", "LOW_SPEED_TIME=60",
                                        "BUFFERSIZE=67108864"};
const std::vector<std::string> kMailTail = {"HEADER=0", "CONNECTTIMEOUT=8", "LOW_SPEED_LIMIT=1", "LOW_SPEED_TIME=120",
                                            "BUFFERSIZE=67108864"};
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Recorded, OptionsInOrder) {
  struct Case {
    const char* name;
    std::string url;
    bool proxy;
    uint8_t ctxIgnore;
    int64_t useTls, forceIgnore;
    const char* ignoreSslEnv;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> web = {"NOSIGNAL=1", "PROTOCOLS=http,https", "REDIR_PROTOCOLS=http,https"};
  const std::vector<std::string> mail = {"NOSIGNAL=1", "PROTOCOLS=smtp,smtps", "REDIR_PROTOCOLS=smtp,smtps"};
  const std::vector<std::string> checksOn = {"CAINFO", "VERIFYPEER=1", "VERIFYHOST=2"};
  const std::vector<std::string> checksOff = {"VERIFYPEER=0", "VERIFYHOST=0"};
  const std::vector<std::string> proxyTunnel = {"TUNNEL=1", "PROXY=127.0.0.1:3128", "PROXYAUTH=11", "PROXYUSERPWD=:"};
  const std::vector<Case> cases = {
      {"no proxy", "https://h.test/a", false, 0, 1, 0, nullptr,
       Join(Join(Join(web, {"PROXY="}), checksOn), Join(kTail, {"URL=https://h.test/a"}))},
      {"proxy, https tunnels", "https://h.test/a", true, 0, 1, 0, nullptr,
       Join(Join(Join(web, proxyTunnel), checksOn), Join(kTail, {"URL=https://h.test/a"}))},
      {"proxy, plain http does not tunnel", "http://h.test/a", true, 0, 1, 0, nullptr,
       Join(Join(Join(web, {"TUNNEL=0", "PROXY=127.0.0.1:3128", "PROXYAUTH=11", "PROXYUSERPWD=:"}), checksOn),
            Join(kTail, {"URL=http://h.test/a"}))},
      {"SMTPS in capitals: no proxy, TLS required", "SMTPS://mail.test:465", true, 0, 1, 0, nullptr,
       Join(Join(Join(mail, {"PROXY="}), checksOn),
            Join({"USE_SSL=3"}, Join(kMailTail, {"URL=SMTPS://mail.test:465"})))},
      {"smtp without TLS", "smtp://mail.test:25", false, 0, 0, 0, nullptr,
       Join(Join(Join(mail, {"PROXY="}), checksOn), Join({"USE_SSL=0"}, Join(kMailTail, {"URL=smtp://mail.test:25"})))},
      {"forceIgnore beats the context", "https://h.test/", false, 0, 1, 1, nullptr,
       Join(Join(Join(web, {"PROXY="}), checksOff), Join(kTail, {"URL=https://h.test/"}))},
      {"context turns checks off", "https://h.test/", false, 1, 1, 0, "1",
       Join(Join(Join(web, {"PROXY="}), checksOff), Join(kTail, {"URL=https://h.test/"}))},
      {"ZF_IGNORESSL=1 keeps the host check", "https://h.test/", false, 0, 1, 0, "1",
       Join(Join(Join(web, {"PROXY="}), {"CAINFO", "VERIFYPEER=0", "VERIFYHOST=2"}),
            Join(kTail, {"URL=https://h.test/"}))},
      {"ZF_IGNORESSL=$A is 10", "https://h.test/", false, 0, 1, 0, "$A",
       Join(Join(Join(web, {"PROXY="}), {"CAINFO", "VERIFYPEER=0", "VERIFYHOST=2"}),
            Join(kTail, {"URL=https://h.test/"}))},
      {"ZF_IGNORESSL=0", "https://h.test/", false, 0, 1, 0, "0",
       Join(Join(Join(web, {"PROXY="}), checksOn), Join(kTail, {"URL=https://h.test/"}))},
      {"ZF_IGNORESSL not a number", "https://h.test/", false, 0, 1, 0, "yes",
       Join(Join(Join(web, {"PROXY="}), checksOn), Join(kTail, {"URL=https://h.test/"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("ZF_IGNORESSL", c.ignoreSslEnv);
    fake_.options.clear();
    CURL_Context ctx{c.proxy ? "127.0.0.1:3128" : "", "", "", c.ctxIgnore};
    CURL* h = _curl_initConnection(c.url, &ctx, c.useTls, c.forceIgnore);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Rendered(h), c.expected);
    FakeCleanup(h);
  }
}

TEST_F(Recorded, TraceOnlyAtLevelFive) {
  CURL* quiet = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(Rendered(quiet).front(), "NOSIGNAL=1");
  LogCapture log;
  CURL* traced = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  ASSERT_NE(traced, nullptr);
  const std::vector<std::string> opts = Rendered(traced);
  ASSERT_GE(opts.size(), 3u);
  EXPECT_EQ(opts[0], "VERBOSE=1");
  EXPECT_EQ(opts[1], "DEBUGFUNCTION=set");
  EXPECT_EQ(opts[2], "NOSIGNAL=1");
  FakeCleanup(quiet);
  FakeCleanup(traced);
}

TEST_F(Recorded, SwitchesThatTurnChecksOffWarn) {
  struct Case {
    const char* name;
    uint8_t ctxIgnore;
    int64_t forceIgnore;
    const char* env;
    const char* warning;  // null: no WARN line
  };
  const Case cases[] = {
      {"checks on", 0, 0, nullptr, nullptr},
      {"ZF_IGNORESSL", 0, 0, "1", "Disable CURLOPT_SSL_VERIFYPEER because of ZF_IGNORESSL is set > 0"},
      {"context flag", 1, 0, nullptr, "IgnoreSSLCertificateErrors status: TRUE"},
      {"forceIgnore", 0, 1, "1", "IgnoreSSLCertificateErrors status: TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("ZF_IGNORESSL", c.env);
    LogCapture log(kWarn);
    CURL_Context ctx{"", "", "", c.ctxIgnore};
    CURL* h = _curl_initConnection("https://h.test/", &ctx, 1, c.forceIgnore);
    ASSERT_NE(h, nullptr);
    FakeCleanup(h);
    std::vector<std::string> warnings;
    for (const std::string& l : log.Lines())
      if (l.find(": WARN: ") != std::string::npos) warnings.push_back(l);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_THAT(warnings[0], testing::HasSubstr(c.warning)) << warnings[0];
    }
  }
  // forceIgnore decides alone: the context's flag is not even reported.
  LogCapture log;
  CURL_Context ctx{"", "", "", 0};
  FakeCleanup(_curl_initConnection("https://h.test/", &ctx, 1, 1));
  EXPECT_FALSE(log.Has("setting IgnoreSSLCertificateErrors to"));
}

TEST_F(Recorded, RefusedOptionEndsTheSetUpExceptForTheTrace) {
  struct Case {
    CURLoption refused;
    bool handleMade;
    const char* logText;
  };
  const Case cases[] = {
      {CURLOPT_VERBOSE, true, "Error setting CURLOPT_VERBOSE. Curl ec:48"},
      {CURLOPT_PROXYAUTH, false, "Error setting CURLOPT_PROXYAUTH. Curl ec:48"},
      {CURLOPT_PROTOCOLS_STR, false, "Error setting CURLOPT_PROTOCOLS_STR. Curl ec:48"},
      {CURLOPT_CAINFO, false, "Cannot initialize "},
      {CURLOPT_URL, false, "Error setting URL. Curl ec:48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logText);
    fake_.refuse = {c.refused};
    LogCapture log;
    CURL_Context ctx{"127.0.0.1:3128", "u", "p", 0};
    CURL* h = _curl_initConnection("https://h.test/", &ctx, 1, 0);
    EXPECT_EQ(h != nullptr, c.handleMade);
    EXPECT_TRUE(log.Has(c.logText));
    if (h != nullptr) FakeCleanup(h);
    EXPECT_EQ(fake_.liveHandles, 0) << "a half-made handle is cleaned up";
  }
}

TEST_F(Recorded, CaLocation) {
  CURL_ResetTransportState();
  // A named file that is missing: the search finds the system folder.
  CURL_SetCACertFile(folder_ / "missing.pem");
  CURL* h1 = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  if (_curl_findCACertFile() == "/etc/ssl/certs/") {
    EXPECT_EQ(CaOption(h1), "CAPATH=/etc/ssl/certs/");
  }
  // A remembered folder is not reused: an empty existing file named now is
  // taken as it is, without a search.
  WriteFile(folder_ / "empty.pem", "");
  CURL_SetCACertFile(folder_ / "empty.pem");
  CURL* h2 = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  EXPECT_EQ(CaOption(h2), "CAINFO=" + (folder_ / "empty.pem"));
  // A remembered file of at least one byte wins over a later choice.
  WriteFile(folder_ / "a.pem", "a");
  WriteFile(folder_ / "b.pem", "b");
  CURL_SetCACertFile(folder_ / "a.pem");
  CURL* h3 = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  CURL_SetCACertFile(folder_ / "b.pem");
  CURL* h4 = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  EXPECT_EQ(CaOption(h3), "CAINFO=" + (folder_ / "a.pem"));
  EXPECT_EQ(CaOption(h4), "CAINFO=" + (folder_ / "a.pem"));
  // Checks off: no CA location at all.
  CURL* h5 = _curl_initConnection("https://h.test/", nullptr, 1, 1);
  EXPECT_EQ(CaOption(h5), "none");
  // A library that reports SecureTransport gets no CA location either.
  CURL_ResetTransportState();
  fake_.sslVersion = "SecureTransport";
  CURL* h6 = _curl_initConnection("https://h.test/", nullptr, 1, 0);
  EXPECT_EQ(CaOption(h6), "none");
  for (CURL* h : {h1, h2, h3, h4, h5, h6}) FakeCleanup(h);
}

TEST_F(Recorded, FindFirstExisting) {
  WriteFile(folder_ / "empty", "");
  ASSERT_EQ(mkdir((folder_ / "dir").c_str(), 0700), 0);
  EXPECT_EQ(_curl_findFirstExisting({"", folder_ / "nothing", folder_ / "empty"}), folder_ / "empty");
  EXPECT_EQ(_curl_findFirstExisting({folder_ / "empty/", folder_ / "dir", folder_ / "dir/"}), folder_ / "dir/")
      << "a file where a folder is wanted and a folder where a file is wanted are skipped";
  EXPECT_EQ(_curl_findFirstExisting({"", folder_ / "nothing"}), "");
  const std::string found = _curl_findCACertFile();
  EXPECT_TRUE(found.empty() || found[0] == '/') << found;
}

TEST_F(Recorded, VersionText) {
  EXPECT_EQ(_curl_logVersion(),
            "cURL Version: 7.99.0-fake (x86_64-test-linux) SSLVersion: FakeSSL/3.0 LibZVersion: 1.2.13 "
            "Features: SSL NTLM IPV6 LIBZ");
}

TEST_F(Recorded, PoolReusesPerThreadServerAndChecks) {
  const CURL_Context checksOff{"", "", "", 1};
  const CURL_Context checksOn{"", "", "", 0};
  CURL* a = CURL_Pool_GetHandle("https://srv.test/one", nullptr, 1, 0);
  ASSERT_NE(a, nullptr);
  const std::string threadName = CurrentThreadName();
  EXPECT_EQ(threadName, "thread_" + std::to_string(_curl_getThreadId()));
  CURL_Pool_ReleaseHandle(a);
  const size_t before = fake_.options.size();
  CURL* again = CURL_Pool_GetHandle("https://srv.test/two?x=1", nullptr, 1, 0);
  EXPECT_EQ(again, a);
  ASSERT_EQ(fake_.options.size(), before + 1) << "only the URL is set on reuse";
  EXPECT_EQ(fake_.options.back().text, "https://srv.test/two?x=1");
  // In use: the same key gets a second handle.
  CURL* second = CURL_Pool_GetHandle("https://srv.test/one", nullptr, 1, 0);
  EXPECT_NE(second, a);
  CURL_Pool_ReleaseHandle(a);
  CURL_Pool_ReleaseHandle(second);

  struct Case {
    const char* name;
    std::string url;
    const CURL_Context* ctx;
    const char* env;
  };
  const Case others[] = {
      {"explicit port", "https://srv.test:443/one", nullptr, nullptr},
      {"other host", "https://other.test/one", nullptr, nullptr},
      {"context with checks off", "https://srv.test/one", &checksOff, nullptr},
      {"ZF_IGNORESSL set", "https://srv.test/one", nullptr, "1"},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("ZF_IGNORESSL", c.env);
    CURL* h = CURL_Pool_GetHandle(c.url, c.ctx, 1, 0);
    EXPECT_NE(h, a);
    EXPECT_NE(h, second);
    CURL_Pool_ReleaseHandle(h);
  }
  // A context with checks on and no proxy keys like no context at all.
  CURL* same = CURL_Pool_GetHandle("https://srv.test/one", &checksOn, 1, 0);
  EXPECT_TRUE(same == a || same == second);
  CURL_Pool_ReleaseHandle(same);

  // Another thread never gets this thread's handles.
  CURL* fromThread = nullptr;
  std::string otherName;
  std::thread t([&] {
    fromThread = CURL_Pool_GetHandle("https://srv.test/one", nullptr, 1, 0);
    otherName = CurrentThreadName();
    CURL_Pool_ReleaseHandle(fromThread);
  });
  t.join();
  EXPECT_NE(fromThread, a);
  EXPECT_NE(fromThread, second);
  EXPECT_NE(otherName, threadName);
  EXPECT_EQ(otherName.rfind("thread_", 0), 0u);
  for (const std::string& id : CURL_Pool_Identifiers()) {
    EXPECT_EQ(id.rfind("https|", 0), 0u) << id;
    EXPECT_TRUE(id.find("|" + threadName + "|") != std::string::npos ||
                id.find("|" + otherName + "|") != std::string::npos)
        << id;
  }
}

TEST_F(Recorded, PoolKeepsAGivenThreadName) {
  SetCurrentThreadName("main");
  CURL* h = CURL_Pool_GetHandle("https://srv.test/", nullptr, 1, 0);
  EXPECT_EQ(CurrentThreadName(), "main");
  CURL_Pool_ReleaseHandle(h);
  ASSERT_EQ(CURL_Pool_Identifiers().size(), 1u);
  EXPECT_EQ(CURL_Pool_Identifiers()[0], "https||srv.test|1|0||main|verify=1,2");
}

TEST_F(Recorded, PoolLogHidesProxyCredentials) {
  LogCapture log;
  const CURL_Context ctx{"127.0.0.1:3128", "alice", "s3cret-pw", 0};
  CURL* h = CURL_Pool_GetHandle("https://srv.test/", &ctx, 1, 0);
  CURL_Pool_ReleaseHandle(h);
  EXPECT_TRUE(log.Has("Identifier: [https||srv.test|1|0|127.0.0.1:3128 credentials set|"));
  for (const std::string& l : log.Lines()) EXPECT_THAT(l, testing::Not(testing::HasSubstr("s3cret-pw"))) << l;
  EXPECT_THAT(CURL_Pool_Identifiers()[0], testing::HasSubstr("127.0.0.1:3128alices3cret-pw"))
      << "the key itself still tells credentials apart";

  // A password written into the proxy URL is hidden as well.
  for (const char* proxy : {"http://bob:url-s3cret@127.0.0.1:3128", "bob:url-s3cret@127.0.0.1:3129"}) {
    SCOPED_TRACE(proxy);
    const CURL_Context inUrl{proxy, "", "", 0};
    CURL_Pool_ReleaseHandle(CURL_Pool_GetHandle("https://srv.test/", &inUrl, 1, 0));
    EXPECT_TRUE(log.Has("bob:set@"));
    for (const std::string& l : log.Lines()) EXPECT_THAT(l, testing::Not(testing::HasSubstr("url-s3cret"))) << l;
  }
}

TEST_F(Recorded, IdleSweepDropsOneStaleHandlePerRelease) {
  CURL* a = CURL_Pool_GetHandle("https://a.test/", nullptr, 1, 0);
  CURL* b = CURL_Pool_GetHandle("https://b.test/", nullptr, 1, 0);
  CURL* busy = CURL_Pool_GetHandle("https://busy.test/", nullptr, 1, 0);
  CURL_Pool_ReleaseHandle(a);
  CURL_Pool_ReleaseHandle(b);
  ASSERT_EQ(fake_.liveHandles, 3);
  g_now += 360000;  // exactly six minutes: not yet
  CURL* c = CURL_Pool_GetHandle("https://c.test/", nullptr, 1, 0);
  CURL_Pool_ReleaseHandle(c);
  EXPECT_EQ(fake_.liveHandles, 4);
  g_now += 1;
  CURL_Pool_ReleaseHandle(nullptr);  // a release of anything sweeps
  EXPECT_EQ(fake_.liveHandles, 3);
  EXPECT_EQ(CURL_Pool_Identifiers()[0].rfind("https||b.test|", 0), 0u) << "the first stale entry went";
  CURL_Pool_ReleaseHandle(nullptr);
  EXPECT_EQ(fake_.liveHandles, 2);
  g_now += 10000000;
  CURL_Pool_ReleaseHandle(nullptr);
  CURL_Pool_ReleaseHandle(nullptr);
  EXPECT_EQ(fake_.liveHandles, 1) << "the handle in use stays, however long";
  CURL_Pool_ReleaseHandle(busy);
  // The clock went back: a handle last used "in the future" is dropped.
  g_now -= 50000;
  CURL_Pool_ReleaseHandle(nullptr);
  EXPECT_EQ(fake_.liveHandles, 0);
}

TEST_F(Recorded, ReuseThatCannotTakeTheUrlMakesANewHandle) {
  LogCapture log;
  CURL* a = CURL_Pool_GetHandle("https://a.test/", nullptr, 1, 0);
  CURL_Pool_ReleaseHandle(a);
  fake_.refuse = {CURLOPT_URL};
  EXPECT_EQ(CURL_Pool_GetHandle("https://a.test/x", nullptr, 1, 0), nullptr);
  EXPECT_TRUE(log.Has("I was unable to re-use curl pool handle"));
  EXPECT_TRUE(log.Has("Failed to create new curl pool because no curl handle was available"));
  EXPECT_EQ(fake_.liveHandles, 0);
  EXPECT_TRUE(CURL_Pool_Identifiers().empty());
}

// ---- requests ----

int OpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// The form decides GET or POST; an answer kept in memory has a total time,
// an upload or a download into a file has none (it goes on while it moves).
TEST_F(Recorded, GetOrMultipartPost) {
  struct Case {
    const char* name;
    std::map<std::string, CURL_FormField> fields;
    const char* method;
    std::string downloadFile;
    int64_t timeLimitMs;
    std::vector<std::string> tail;  // the options after the header callbacks
  };
  WriteFile(folder_ / "up.bin", "12345");
  const std::string down = folder_ / "down.bin";
  const Case cases[] = {
      {"no fields", {}, "GET", "", 0, {"READFUNCTION=none", "HTTPPOST=none", "TIMEOUT_MS=60000", "HTTPGET=1"}},
      {"a field makes a GET a POST",
       {{"data", {"x", 0}}},
       "GET",
       "",
       0,
       {"READFUNCTION=none", "HTTPPOST=form", "TIMEOUT_MS=60000"}},
      {"POST without fields", {}, "POST", "", 0, {"READFUNCTION=none", "HTTPPOST=none", "TIMEOUT_MS=60000"}},
      {"lower-case post is a GET",
       {},
       "post",
       "",
       0,
       {"READFUNCTION=none", "HTTPPOST=none", "TIMEOUT_MS=60000", "HTTPGET=1"}},
      {"a file streams",
       {{"file", {folder_ / "up.bin", 1}}},
       "GET",
       "",
       0,
       {"READFUNCTION=set", "HTTPPOST=form", "TIMEOUT_MS=0"}},
      {"a download into a file",
       {},
       "GET",
       down,
       0,
       {"READFUNCTION=none", "HTTPPOST=none", "TIMEOUT_MS=0", "HTTPGET=1"}},
      {"a time of the caller's",
       {},
       "GET",
       down,
       5000,
       {"READFUNCTION=none", "HTTPPOST=none", "TIMEOUT_MS=5000", "HTTPGET=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.options.clear();
    CURL_Request r;
    CURL_InitRequest("https://srv.test/api", r, nullptr, c.method);
    r.fields = c.fields;
    r.downloadFile = c.downloadFile;
    r.timeLimitMs = c.timeLimitMs;
    EXPECT_EQ(CURL_doRequest(r), 0);
    ASSERT_FALSE(fake_.options.empty());
    std::vector<std::string> tail;
    for (const std::string& s : Rendered(fake_.options[0].handle))
      if (s.rfind("READFUNCTION", 0) == 0 || s.rfind("HTTPPOST", 0) == 0 || s.rfind("HTTPGET", 0) == 0 ||
          s.rfind("TIMEOUT_MS", 0) == 0)
        tail.push_back(s);
    std::vector<std::string> expected = c.tail;
    if (expected[1] == "HTTPPOST=form") expected.push_back("HTTPPOST=none");  // detached after the run
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(fake_.liveForms, 0);
  }
}

TEST_F(Recorded, TlsConnectErrorsAreRetriedThreeCallsInAll) {
  struct Case {
    std::vector<CURLcode> results;
    int calls;
    int64_t result;
    int64_t lastCurlError;
  };
  const Case cases[] = {
      {{CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CONNECT_ERROR, CURLE_OK}, 3, 99, 35},
      {{CURLE_SSL_CONNECT_ERROR, CURLE_OK}, 2, 0, 0},
      {{CURLE_COULDNT_CONNECT, CURLE_OK}, 1, 99, 7},
  };
  for (const Case& c : cases) {
    fake_.performResults = c.results;
    fake_.performCalls = 0;
    CURL_Request r;
    CURL_InitRequest("https://srv.test/", r, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(r), c.result);
    EXPECT_EQ(r.lastCurlError, c.lastCurlError);
    EXPECT_EQ(fake_.performCalls, c.calls);
  }
}

TEST_F(Recorded, FailuresBeforeTheTransferReleaseEverything) {
  WriteFile(folder_ / "c.bin", "ccc");
  ASSERT_EQ(mkdir((folder_ / "folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::map<std::string, CURL_FormField> fields;
    std::string download;
    int64_t result;
    int64_t lastCurlError;
    const char* logText;
  };
  const Case cases[] = {
      {"download folder missing", {}, folder_ / "no/such/file", 70, 0, "Error creating new file "},
      {"download onto a folder", {}, folder_ / "folder", 70, 0, "Error creating new file "},
      {"upload file missing",
       {{"a", {"text", 0}}, {"b", {folder_ / "missing.bin", 1}}, {"c", {folder_ / "c.bin", 1}}},
       "",
       99,
       CURLE_READ_ERROR,
       " is -1"},
      {"upload file is a folder", {{"b", {folder_ / "folder", 1}}}, "", 99, CURLE_READ_ERROR, " is -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const int filesBefore = OpenFiles();
    fake_.performCalls = 0;
    CURL_Request r;
    CURL_InitRequest("https://srv.test/", r, nullptr, "GET");
    r.fields = c.fields;
    r.downloadFile = c.download;
    EXPECT_EQ(CURL_doRequest(r), c.result);
    EXPECT_EQ(r.lastCurlError, c.lastCurlError);
    EXPECT_EQ(fake_.performCalls, 0) << "nothing went on the wire";
    EXPECT_TRUE(log.Has(c.logText));
    EXPECT_TRUE(log.Has("Released curl pool handle"));
    EXPECT_EQ(fake_.liveForms, 0);
    EXPECT_EQ(OpenFiles(), filesBefore);
  }
  // Nothing but the folder and the one upload file were left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // ca.pem, c.bin, folder
}

TEST_F(Recorded, NoHandleIsCodeTwo) {
  fake_.initFails = true;
  LogCapture log;
  CURL_Request r;
  CURL_InitRequest("https://srv.test/", r, nullptr, "GET");
  EXPECT_EQ(CURL_doRequest(r), 99);
  EXPECT_EQ(r.lastCurlError, 2);
  EXPECT_TRUE(log.Has("Error calling curl_easy_init"));
  EXPECT_TRUE(log.Has("Failed getting curl handle"));
  EXPECT_TRUE(log.Has("Unable to release curl pool handle 0 (not found)"));
}

TEST_F(Recorded, RateLimitWaitsForTheAverage) {
  int64_t start = 0;
  CURL_ApplyRateLimit(0, start, 1 << 30);
  EXPECT_EQ(g_sleeps, 0) << "below 1 is no limit";
  EXPECT_EQ(start, 0);
  // 10,000 bytes at 1000 bytes/s: about ten seconds of 1 ms waits.
  const int64_t t0 = g_now;
  CURL_ApplyRateLimit(1000, start, 10000);
  EXPECT_EQ(start, t0 - 1);
  EXPECT_GE(g_now - start, 10000);
  EXPECT_LE(g_now - start, 10002);
  // Already slow enough: still one 1 ms wait.
  g_sleeps = 0;
  CURL_ApplyRateLimit(1000, start, 1);
  EXPECT_EQ(g_sleeps, 1);
  // A start in the future (clock set back) restarts the measurement.
  start = g_now + 100000;
  CURL_ApplyRateLimit(1000, start, 5);
  EXPECT_LE(start, g_now);
}

TEST_F(Recorded, MissingLibraryIsACodeAndIsTriedAgain) {
  CURL_UseFunctions(nullptr);
  struct Case {
    const char* library;
    const char* logText;
  };
  const Case cases[] = {
      {"libzf-absent.so.4", "Can not open [libzf-absent.so.4]"},
      {"libc.so.6", "[libc.so.6] lacks curl_easy_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    CURL_ResetTransportState();
    CURL_SetLibraryName(c.library);
    LogCapture log;
    EXPECT_EQ(_curl_initConnection("https://h.test/", nullptr, 1, 0), nullptr);
    EXPECT_TRUE(log.Has(std::string("Try to load libcurl from [") + c.library + "]"));
    EXPECT_TRUE(log.Has(c.logText));
    int64_t error = -1;
    EXPECT_EQ(CURL_NewContext("", "", "", &error, 0), nullptr);
    EXPECT_EQ(error, 75);
    CURL_Request r;
    CURL_InitRequest("https://h.test/", r, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(r), 99);
    EXPECT_EQ(r.lastCurlError, 2);
  }
  // The next set-up opens the library again.
  CURL_SetLibraryName("libcurl.so.4");
  int64_t error = -1;
  CURL_Context* ctx = CURL_NewContext("127.0.0.1:3128", "u", "p", &error, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ctx->proxy, "127.0.0.1:3128");
  CURL_Context* quiet = CURL_NewContext("", "", "", nullptr, 1);
  EXPECT_NE(quiet, nullptr) << "no error address: the result alone tells";
  CURL_FreeContext(quiet);
  CURL_FreeContext(ctx);
  CURL_FreeContext(nullptr);
  EXPECT_TRUE(CURL_Pool_Identifiers().empty()) << "the trial handle is never pooled";
}

}  // namespace
}  // namespace setup_test
}  // namespace zf
