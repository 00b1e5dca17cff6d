// The transport with the real libcurl against loopback servers: an HTTPS
// echo server with a test CA, a server that misbehaves on cue and a CONNECT
// proxy with Basic authentication.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/thread_name.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "bounded_child.h"
#include "loopback_servers.h"
#include "test_util.h"

namespace zf {
namespace https_test {
namespace {

using json = nlohmann::json;
using test::CertDir;
using test::LogCapture;
using test::ReadFile;
using test::ScopedEnv;
using test::ServerProcess;
using test::TempDir;
using test::WriteFile;

const char* const kProxyUser = "alice";
const char* const kProxyPassword = "s3cr:et w";

std::string Base64Decode(const std::string& in) {
  std::string out((in.size() / 4) * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "<bad base64>";
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

// A port on 127.0.0.1 that nobody listens on (bound, then closed).
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logs_ = new TempDir();
    echo_ = new ServerProcess("https_echo.py",
                              {"--certs", CertDir(), "--tls", "good=server", "--tls", "untrusted=untrusted", "--tls",
                               "wronghost=wronghost", "--tls", "expired=expired", "--plain", "plain"});
    faults_ = new ServerProcess("misbehave.py", {});
    proxy_ = new ServerProcess("connect_proxy.py",
                               {"--log", ProxyLog(), "--user", kProxyUser, "--password", kProxyPassword});
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete faults_;
    delete echo_;
    delete logs_;
  }
  void SetUp() override {
    for (const char* v :
         {"ZF_IGNORESSL", "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(v);
    CURL_UseFunctions(nullptr);
    CURL_SetStallLimits(1, 120);
    CURL_SetResponseCap(kMaxAnswerBytes);
    CURL_ResetTransportState();
    CURL_SetCACertFile(CertDir() + "/ca.pem");
    std::remove(ProxyLog().c_str());
  }
  void TearDown() override { CURL_ResetTransportState(); }

  static std::string ProxyLog() { return *logs_ / "proxy.jsonl"; }
  static std::vector<json> ProxyEntries() {
    std::vector<json> out;
    std::istringstream in(ReadFile(ProxyLog()));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  static std::string Url(const std::string& listener, const std::string& path) {
    return echo_->Url(listener, path, listener == "plain" ? "http" : "https");
  }
  static std::string Fault(const std::string& path) { return faults_->Url("http", path, "http"); }

  // Runs one request; the echo's JSON when the body is JSON.
  static json Run(CURL_Request& r, int64_t expected = 0) {
    EXPECT_EQ(CURL_doRequest(r), expected) << r.url << " curl " << r.lastCurlError;
    json j = json::parse(r.responseText, nullptr, false);
    return j.is_discarded() ? json() : j;
  }
  static json Get(const std::string& url, const CURL_Context* ctx = nullptr) {
    CURL_Request r;
    CURL_InitRequest(url, r, ctx, "GET");
    return Run(r);
  }

  static TempDir* logs_;
  static ServerProcess* echo_;
  static ServerProcess* faults_;
  static ServerProcess* proxy_;
};
TempDir* Loopback::logs_ = nullptr;
ServerProcess* Loopback::echo_ = nullptr;
ServerProcess* Loopback::faults_ = nullptr;
ServerProcess* Loopback::proxy_ = nullptr;

TEST_F(Loopback, GetReturnsTheBodyExactly) {
  const json echo = Get(Url("good", "/echo?q=1"));
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["path"], "/echo?q=1");
  EXPECT_EQ(echo["body_size"], 0);
  EXPECT_EQ(CURL_Get(Url("good", "/utf8"), nullptr), std::string("gr\xC3\xBC\xC3\x9F"
                                                                 "e, \xE4\xB8\x96\xE7\x95\x8C\0end",
                                                                 19));
  // A status is not a failure: the body of a 404 or 500 comes back.
  for (int code : {404, 500}) {
    CURL_Request r;
    CURL_InitRequest(Url("good", "/status/" + std::to_string(code)), r, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(r), 0);
    EXPECT_EQ(r.httpStatus, code);
    EXPECT_EQ(r.responseText, "status " + std::to_string(code) + " body");
    EXPECT_EQ(CURL_Get(Url("good", "/status/" + std::to_string(code)), nullptr), r.responseText);
  }
}

// The SDK's plain download runs the caller's address, whose query can hold a
// session id or a login proof: the whole address goes out, the log line keeps
// only the path.
TEST_F(Loopback, GetLogLineHidesQueryAndPassword) {
  LogCapture log;
  const std::string secretQuery = "f=login&n=alice&p=0f1e2d3c4b5a&sid=9a8b7c6d5e4f";
  const json echo = json::parse(CURL_Get(Url("good", "/echo/sdk.php?" + secretQuery), nullptr));
  EXPECT_EQ(echo["path"], "/echo/sdk.php?" + secretQuery);
  std::string withUser = Url("good", "/echo/user");
  withUser.insert(withUser.find("://") + 3, "bob:pw-0f1e2d@");
  EXPECT_EQ(json::parse(CURL_Get(withUser + "#frag-9a8b7c", nullptr))["path"], "/echo/user");

  std::vector<std::string> lines;
  for (const std::string& l : log.Lines())
    if (l.find("GET:") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::HasSubstr("GET:" + Url("good", "/echo/sdk.php?set"))) << lines[0];
  EXPECT_THAT(lines[1], testing::HasSubstr("GET:https://bob:set@")) << lines[1];
  EXPECT_THAT(lines[1], testing::HasSubstr("/echo/user#set")) << lines[1];
  for (const std::string& l : log.Lines())
    for (const char* secret : {"0f1e2d3c4b5a", "9a8b7c6d5e4f", "pw-0f1e2d", "frag-9a8b7c"})
      EXPECT_THAT(l, testing::Not(testing::HasSubstr(secret))) << l;
}

TEST_F(Loopback, MultipartPostArrivesByteForByte) {
  TempDir folder;
  std::string fileBytes;
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 256; ++b) fileBytes.push_back(static_cast<char>(b));
  fileBytes += "\r\n--end";
  WriteFile(folder / "upload.bin", fileBytes);
  const std::string text("h\xC3\xA9llo\0w\xC3\xB6rld\r\n--x", 18);
  CURL_Request r;
  CURL_InitRequest(Url("good", "/echo"), r, nullptr, "GET");
  r.fields["data"] = {text, 0};
  r.fields["empty"] = {"", 0};
  r.fields["file"] = {folder / "upload.bin", 1};
  const json echo = Run(r);
  EXPECT_EQ(echo["method"], "POST") << "fields make a GET a POST";
  ASSERT_TRUE(echo["parts"].is_array()) << echo.dump();
  std::map<std::string, std::string> received;
  for (const json& part : echo["parts"]) {
    EXPECT_TRUE(part["filename"].is_null()) << "no file name is sent";
    received[part["name"]] = Base64Decode(part["data_b64"]);
  }
  const std::map<std::string, std::string> expected = {{"data", text}, {"empty", ""}, {"file", fileBytes}};
  EXPECT_EQ(received, expected);
  // The same record runs again after a reset; the upload file is read anew.
  CURL_ResetResponse(r);
  const json again = Run(r);
  ASSERT_TRUE(again["parts"].is_array());
  for (const json& part : again["parts"])
    if (part["name"] == "file") {
      EXPECT_EQ(Base64Decode(part["data_b64"]), fileBytes);
    }
}

TEST_F(Loopback, OneConnectionPerThreadAndServer) {
  LogCapture log;
  const json first = Get(Url("good", "/echo/1"));
  const json second = Get(Url("good", "/echo/2"));
  EXPECT_EQ(first["connection"], second["connection"]);
  EXPECT_EQ(first["handshakes"], second["handshakes"]) << "the second request made no TLS handshake";
  EXPECT_TRUE(log.Has("Return re-use curl pool handle"));

  json fromThreads[2][2];
  std::string names[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] {
      fromThreads[t][0] = Get(Url("good", "/echo/t"));
      fromThreads[t][1] = Get(Url("good", "/echo/t"));
      names[t] = CurrentThreadName();
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(fromThreads[t][0]["connection"], fromThreads[t][1]["connection"]);
    EXPECT_NE(fromThreads[t][0]["connection"], first["connection"]);
    EXPECT_EQ(names[t].rfind("thread_", 0), 0u) << names[t];
    EXPECT_TRUE(log.Has(":[" + names[t] + "]: VERB: ")) << "the thread's lines carry its name";
  }
  EXPECT_NE(fromThreads[0][0]["connection"], fromThreads[1][0]["connection"]);
  EXPECT_NE(names[0], names[1]);
  const int latest = std::max(fromThreads[0][1]["handshakes"].get<int>(), fromThreads[1][1]["handshakes"].get<int>());
  EXPECT_EQ(latest, first["handshakes"].get<int>() + 2) << "one handshake per thread";
}

TEST_F(Loopback, CertificateChecks) {
  struct Case {
    const char* listener;
    const char* ignoreSsl;  // ZF_IGNORESSL
    uint8_t contextIgnore;
    int64_t result;
    int64_t curlError;
  };
  const Case cases[] = {
      {"good", nullptr, 0, 0, 0},
      {"untrusted", nullptr, 0, 99, CURLE_PEER_FAILED_VERIFICATION},
      {"wronghost", nullptr, 0, 99, CURLE_PEER_FAILED_VERIFICATION},
      {"expired", nullptr, 0, 99, CURLE_PEER_FAILED_VERIFICATION},
      {"untrusted", "1", 0, 0, 0},
      {"expired", "1", 0, 0, 0},
      {"wronghost", "1", 0, 99, CURLE_PEER_FAILED_VERIFICATION},
      {"untrusted", "0", 0, 99, CURLE_PEER_FAILED_VERIFICATION},
      {"wronghost", nullptr, 1, 0, 0},
      {"untrusted", nullptr, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listener) + " ZF_IGNORESSL=" + (c.ignoreSsl ? c.ignoreSsl : "unset") + " context flag " +
                 std::to_string(c.contextIgnore));
    ScopedEnv env("ZF_IGNORESSL", c.ignoreSsl);
    const CURL_Context ctx{"", "", "", c.contextIgnore};
    CURL_Request r;
    CURL_InitRequest(Url(c.listener, "/echo"), r, &ctx, "GET");
    EXPECT_EQ(CURL_doRequest(r), c.result);
    EXPECT_EQ(r.lastCurlError, c.curlError);
  }
}

TEST_F(Loopback, HandleWithChecksOffIsNotReusedWithChecksOn) {
  const CURL_Context off{"", "", "", 1};
  const CURL_Context on{"", "", "", 0};
  CURL_Request r;
  CURL_InitRequest(Url("untrusted", "/echo"), r, &off, "GET");
  EXPECT_EQ(CURL_doRequest(r), 0);
  CURL_ClearRequest(r);
  CURL_InitRequest(Url("untrusted", "/echo"), r, &on, "GET");
  EXPECT_EQ(CURL_doRequest(r), 99);
  EXPECT_EQ(r.lastCurlError, CURLE_PEER_FAILED_VERIFICATION);
  {
    ScopedEnv env("ZF_IGNORESSL", "1");
    EXPECT_EQ(Get(Url("expired", "/echo"))["method"], "GET");
  }
  CURL_ClearRequest(r);
  CURL_InitRequest(Url("expired", "/echo"), r, nullptr, "GET");
  EXPECT_EQ(CURL_doRequest(r), 99) << "ZF_IGNORESSL gone: the unchecked handle is not taken";
}

TEST_F(Loopback, ProxyTunnelCarriesTheCredentials) {
  const std::string proxy = "127.0.0.1:" + std::to_string(proxy_->Port("proxy"));
  const CURL_Context ctx{proxy, kProxyUser, kProxyPassword, 0};
  const json echo = Get(Url("good", "/echo"), &ctx);
  EXPECT_EQ(echo["method"], "GET");
  std::vector<json> entries = ProxyEntries();
  ASSERT_FALSE(entries.empty());
  const json& last = entries.back();
  EXPECT_EQ(last["method"], "CONNECT");
  EXPECT_EQ(last["target"], "127.0.0.1:" + std::to_string(echo_->Port("good")));
  EXPECT_EQ(last["credentials"], std::string(kProxyUser) + ":" + kProxyPassword);
  EXPECT_EQ(last["status"], 200);

  // Plain HTTP goes through the proxy without a tunnel.
  std::remove(ProxyLog().c_str());
  EXPECT_EQ(Get(Url("plain", "/echo/plain"), &ctx)["path"], "/echo/plain");
  entries = ProxyEntries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["method"], "GET");
  EXPECT_EQ(entries.back()["target"], Url("plain", "/echo/plain"));
  EXPECT_EQ(entries.back()["credentials"], std::string(kProxyUser) + ":" + kProxyPassword);

  // Wrong credentials: the proxy refuses and the request fails.
  const CURL_Context wrong{proxy, kProxyUser, "nope", 0};
  CURL_Request r;
  CURL_InitRequest(Url("good", "/echo"), r, &wrong, "GET");
  EXPECT_EQ(CURL_doRequest(r), 99);
  EXPECT_NE(r.lastCurlError, 0);
  EXPECT_EQ(r.httpStatus, 407);
}

TEST_F(Loopback, ProxyFromTheEnvironmentIsNotUsed) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_->Port("proxy"));
  ScopedEnv a("https_proxy", proxy.c_str());
  ScopedEnv b("http_proxy", proxy.c_str());
  ScopedEnv c("ALL_PROXY", proxy.c_str());
  EXPECT_EQ(Get(Url("good", "/echo"))["method"], "GET");
  EXPECT_EQ(Get(Url("plain", "/echo"))["method"], "GET");
  EXPECT_TRUE(ProxyEntries().empty());
}

TEST_F(Loopback, FaultsEndWithACodeAndNothingHangs) {
  // Stall limits of a few seconds instead of two minutes.
  CURL_SetStallLimits(1, 2);
  struct Case {
    const char* name;
    std::string url;
    std::vector<int64_t> curlErrors;  // any of them
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {CURLE_COULDNT_CONNECT}},
      {"closed without answer", Fault("/close"), {CURLE_GOT_NOTHING}},
      {"reset mid-body", Fault("/reset"), {CURLE_RECV_ERROR, CURLE_PARTIAL_FILE}},
      {"stalled", Fault("/stall"), {CURLE_OPERATION_TIMEDOUT}},
      {"not HTTP", Fault("/garbage"), {CURLE_UNSUPPORTED_PROTOCOL, CURLE_WEIRD_SERVER_REPLY}},
      {"TLS port that hangs up", faults_->Url("drop", "/"), {CURLE_SSL_CONNECT_ERROR}},
  };
  const std::string dropsBefore = CURL_Get(Fault("/drops"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CURL_Request r;
    CURL_InitRequest(c.url, r, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(r), 99);
    EXPECT_NE(std::find(c.curlErrors.begin(), c.curlErrors.end(), r.lastCurlError), c.curlErrors.end())
        << r.lastCurlError;
    EXPECT_EQ(r.responseText, "") << "the bytes of a failed transfer are no answer";
  }
  EXPECT_EQ(std::stoi(CURL_Get(Fault("/drops"), nullptr)), std::stoi(dropsBefore) + 3)
      << "a TLS connect error is tried three times";
}

TEST_F(Loopback, HostileAnswersStayBounded) {
  CURL_SetResponseCap(1 << 20);
  CURL_Request r;
  CURL_InitRequest(Fault("/endless"), r, nullptr, "GET");
  EXPECT_EQ(CURL_doRequest(r), 99);
  EXPECT_EQ(r.lastCurlError, CURLE_WRITE_ERROR);
  EXPECT_EQ(r.responseText, "");
  for (const char* path : {"/huge-header", "/many-headers"}) {
    SCOPED_TRACE(path);
    CURL_Request h;
    CURL_InitRequest(Fault(path), h, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(h), 99);
    EXPECT_NE(h.lastCurlError, 0);
    EXPECT_LT(h.headers.size(), 100000u);
  }
}

TEST_F(Loopback, InterimStatusAndHeaderValues) {
  CURL_Request r;
  CURL_InitRequest(Fault("/continue"), r, nullptr, "GET");
  EXPECT_EQ(CURL_doRequest(r), 0);
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_EQ(r.responseText, "ok");
  ASSERT_GE(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[0].name, "");
  EXPECT_EQ(r.headers[0].value, "HTTP/1.1 100 Continue");
  EXPECT_EQ(r.headers[1].value, "");
  EXPECT_EQ(r.headers[2].value, "HTTP/1.1 200 OK");
  bool found = false;
  for (const CURL_Header& h : r.headers)
    if (h.name == "X-Link") {
      found = true;
      EXPECT_EQ(h.value, "https://example.invalid:8443/a?b=c");
    }
  EXPECT_TRUE(found);
}

TEST_F(Loopback, UrlsOutsideTheRules) {
  struct Case {
    const char* name;
    std::string url;
    int64_t result;
    int64_t curlError;
  };
  const Case cases[] = {
      {"file", "file:///etc/passwd", 99, CURLE_UNSUPPORTED_PROTOCOL},
      {"ftp", "ftp://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 99, CURLE_UNSUPPORTED_PROTOCOL},
      {"dict", "dict://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 99, CURLE_UNSUPPORTED_PROTOCOL},
      {"smtp through the request path", "smtp://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 99,
       CURLE_UNSUPPORTED_PROTOCOL},
      {"broken IPv6 literal", "http://[::1/", 99, CURLE_URL_MALFORMAT},
      {"no scheme, no host", "", 99, CURLE_URL_MALFORMAT},
      {"URL longer than libcurl takes", "https://127.0.0.1/" + std::string(9 << 20, 'a'), 99, 2},
      {"fragment hides an @", Url("good", "/echo#@example.invalid/"), 0, 0},
      {"upper-case scheme", "HTTPS://127.0.0.1:" + std::to_string(echo_->Port("good")) + "/echo", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CURL_Request r;
    CURL_InitRequest(c.url, r, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(r), c.result);
    EXPECT_EQ(r.lastCurlError, c.curlError);
    if (c.result != 0) {
      EXPECT_EQ(r.responseText, "");
    }
  }
  for (const std::string& id : CURL_Pool_Identifiers())
    EXPECT_THAT(id, testing::Not(testing::HasSubstr("example.invalid"))) << "keyed by the host actually used: " << id;
  // A large form field is just data.
  CURL_Request big;
  CURL_InitRequest(Url("good", "/echo"), big, nullptr, "GET");
  big.fields["data"] = {std::string(8 << 20, 'd'), 0};
  EXPECT_GT(Run(big)["body_size"].get<int64_t>(), 8 << 20);
}

std::vector<std::pair<int64_t, int64_t>>* g_progress = nullptr;
int64_t RecordProgress(int64_t received, int64_t value) {
  g_progress->emplace_back(received, value);
  return 0;
}

TEST_F(Loopback, DownloadsReplaceTheFileOnlyWhenComplete) {
  TempDir folder;
  const std::string target = folder / "download.bin";
  std::vector<std::pair<int64_t, int64_t>> progress;
  g_progress = &progress;
  CURL_Request r;
  CURL_InitRequest(Url("good", "/bytes/300000"), r, nullptr, "GET");
  r.downloadFile = target;
  r.progressCallback = RecordProgress;
  r.progressValue = 42;
  EXPECT_EQ(CURL_doRequest(r), 0);
  EXPECT_EQ(ReadFile(target), Pattern(300000));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, 300000);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, 42);
    if (i > 0) {
      EXPECT_GT(progress[i].first, progress[i - 1].first);
    }
  }
  EXPECT_EQ(r.responseText, "") << "the body went to the file";
  g_progress = nullptr;

  // Failed transfers leave the old file and no partial one.
  for (const std::string& url : {Fault("/reset"), Fault("/garbage"), Url("untrusted", "/bytes/10")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(CURL_GetFile(url, target, nullptr), 99);
    EXPECT_EQ(ReadFile(target), Pattern(300000));
  }
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(e.path().filename(), "download.bin");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  // An error status still delivers its body.
  EXPECT_EQ(CURL_GetFile(Url("good", "/status/404"), target, nullptr), 0);
  EXPECT_EQ(ReadFile(target), "status 404 body");
  EXPECT_EQ(CURL_GetFile(Url("good", "/bytes/1"), folder / "missing/x.bin", nullptr), 70);
}

int g_waits = 0;
int g_stopAfter = 0;
int CountWaits(void*) { return ++g_waits >= g_stopAfter && g_stopAfter > 0 ? 1 : 0; }

// A peer that trickles a few bytes a second or says nothing: an answer kept
// in memory ends at its total time; the wait procedure has its turn also
// while nothing arrives and ends the transfer when it says so, a download's
// partial file going with it. Each case runs in a child within a generous
// bound.
TEST_F(Loopback, SlowPeersEndInTimeOrWhenTheWaitSaysSo) {
  struct Case {
    const char* name;
    const char* path;
    bool toFile;
    int stopAfter;  // wait calls before it ends the transfer; 0: no wait procedure
    int64_t curlError;
  };
  const Case cases[] = {
      {"trickle into memory", "/drip", false, 0, CURLE_OPERATION_TIMEDOUT},
      {"silence, the wait ends it", "/stall", false, 3, CURLE_ABORTED_BY_CALLBACK},
      {"trickle into a file, the wait ends it", "/drip", true, 3, CURLE_ABORTED_BY_CALLBACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const int status = test::RunInChildWithin(60, [&] {
      // A short total time where it is the point; the default otherwise.
      if (c.stopAfter == 0) CURL_SetAnswerTimeLimit(2000);
      g_waits = 0;
      g_stopAfter = c.stopAfter;
      CURL_Request r;
      CURL_InitRequest(Fault(c.path), r, nullptr, "GET");
      if (c.toFile) r.downloadFile = folder / "slow.bin";
      if (c.stopAfter > 0) r.waitProc = &CountWaits;
      const int64_t result = CURL_doRequest(r);
      std::fprintf(stderr, "result %lld curl %lld waits %d\n", static_cast<long long>(result),
                   static_cast<long long>(r.lastCurlError), g_waits);
      if (result != 99 || r.lastCurlError != c.curlError) return 1;
      if (g_waits != c.stopAfter) return 2;
      if (!std::filesystem::is_empty(folder.path())) return 3;
      if (!r.responseText.empty()) return 4;  // the bytes that came are no answer
      return 0;
    });
    EXPECT_EQ(status, 0) << "-1: still waiting after 60 s";
  }
}

TEST_F(Loopback, LargeUploadIsStreamedNotLoaded) {
  TempDir folder;
  const std::string path = folder / "large.bin";
  const int64_t size = int64_t{100} << 20;
  // Write the file in blocks and hash it on the way.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      EVP_DigestUpdate(md, block.data(), block.size());
    }
    ASSERT_TRUE(out.good());
  }
  unsigned char digest[32];
  EVP_DigestFinal_ex(md, digest, nullptr);
  EVP_MD_CTX_free(md);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);

  // The upload runs in a child process that reports its own peak memory.
  const std::string answer = folder / "answer.json";
  const std::string report = folder / "report.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {UPLOAD_PROBE_PATH, Url("good", "/echo"), path, CertDir() + "/ca.pem"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Under AddressSanitizer freed memory waits in a quarantine (256 MB by
  // default) and would count as in use; a small one keeps the measure ours.
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=4";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
      asan = std::string(*e) + ":quarantine_size_mb=4";
    else
      env.push_back(*e);
  }
  env.push_back(asan);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const json echo = json::parse(ReadFile(answer));
  bool found = false;
  for (const json& part : echo["parts"]) {
    if (part["name"] != "file") continue;
    found = true;
    EXPECT_EQ(part["size"].get<int64_t>(), size);
    EXPECT_EQ(part["sha256"], std::string(hex));
  }
  EXPECT_TRUE(found) << echo.dump().substr(0, 500);
  const std::string text = ReadFile(report);
  const size_t at = text.rfind("peak_kb=");
  ASSERT_NE(at, std::string::npos) << text;
  const int64_t peakBytes = std::stoll(text.substr(at + 8)) * 1024;
  ASSERT_GT(peakBytes, 0);
  RecordProperty("upload_peak_rss_bytes", std::to_string(peakBytes));
  EXPECT_LT(peakBytes, size / 2) << "peak memory of the uploading process";
}

}  // namespace
}  // namespace https_test
}  // namespace zf
