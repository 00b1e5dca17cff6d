// Ads for private accounts with the image cache, and the plain downloads,
// through dlopen against the test provider's ads service (ads.localhost).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operator_support.h"
#include "sdk_assert.h"
#include "sdk_text_mode.h"

namespace ads_test {
namespace {

using e2e::Digest;
using e2e::json;
using e2e::Provider;

// The links part of a GetAds result. Links are joined by "|", and each link is a URL followed by
// four ";"-separated numbers. The CacheNamesAndLinks case shows how they are filled: {"URL": u,
// "X": 5, "H": 7} becomes "u;5;0;0;7", so absent fields read 0.
const char kLinks[] = "https://www.example.localhost/offer;1;2;3;4|http://www.example.localhost/more;10;20;0;5";

// Truncates first, so the file ends up holding exactly these bytes. This is used to plant a stale
// cache image or a file that a failed download must leave alone.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class Ads : public ::testing::Test {
 protected:
  // Runs once per suite. HTTPS to the provider's listeners is checked against the test CA file set
  // here.
  static void SetUpTestSuite() {
    e2e::TestHome();
    Sdk().zovafySetCACertFile(U16(e2e::CaFile()).c_str());
  }
  // Removes the whole test home, including the ad cache and any downloaded files.
  static void TearDownTestSuite() { std::filesystem::remove_all(e2e::TestHome()); }
  // Each test starts with a reset provider on the "main" listener and no ~/.zovafy tree, so no
  // cached ad carries over. LANG de_DE is what puts lg=de into the ads query.
  void SetUp() override {
    Provider::Get().Reset();
    e2e::PointEndpointsAt("main");
    ::unsetenv("LANGUAGE");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    std::filesystem::remove_all(e2e::TestHome() + "/.zovafy");
  }
  void TearDown() override {
    // Only non-null sessions were recorded by Session(), so every handle freed here is one the SDK
    // created.
    for (ZfSession s : sessions_) Sdk().zovafyFreeSession(s);
  }

  // With an empty user, url, provider data, user and password are all empty: the session never
  // logs in. The identity path is passed only when one is named.
  ZfSession Session(const std::string& user = "", const std::string& password = "", const std::string& identity = "") {
    const std::string data = user.empty() ? "" : e2e::KeyFile("provider_data_2.txt");
    const std::string url = user.empty() ? "" : Provider::Get().URL();
    ZfSession s = Sdk().zovafyNewSession(t_.T(url), t_.T(data), t_.T(user), t_.T(password),
                                         t_.T(identity.empty() ? "" : e2e::KeyPath(identity)));
    EXPECT_SDK_OK(s);
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  // The login check is an EXPECT, not an ASSERT. A failed login still returns the session, and the
  // test goes on to report later mismatches.
  ZfSession Login(const std::string& user, const std::string& password, const std::string& identity = "") {
    ZfSession s = Session(user, password, identity);
    EXPECT_SDK_OK(Sdk().zovafyLogin(s));
    return s;
  }
  // A private account; DueForPrivateMembersOnly shows its sessions are due ads.
  ZfSession Erika() { return Login("erika", "erika-secret", "user_7.zif"); }
  std::string GetAds(ZfSession s) { return t_.R(Sdk().zovafyGetAds(s)); }
  int64_t LastError() { return Sdk().zovafyLastError(); }
  // Sets the thread's last error to 66 (without reading it, which clears
  // it), to see that a call leaves it alone.
  void MarkLastError() { Sdk().zovafyGetUsername(Session()); }

  // Ends in "/", so cached image names are appended directly, as in Cache() + "ad1.png".
  static std::string Cache() { return e2e::TestHome() + "/.zovafy/ads/"; }
  // The port of a named provider listener, such as "main", "refused" or "untrusted".
  static std::string Port(const std::string& listener = "main") {
    return std::to_string(Provider::Get().Port(listener));
  }
  static std::string ImageURL(const std::string& name) { return e2e::AdsBase() + "img/" + name; }
  // Counts image requests logged since the last ClearLog, so it tells whether GetAds downloaded or
  // reused the cache.
  static size_t ImageRequests() { return Provider::Get().Requests("image").size(); }
  // Sets op and action so each case only carries the fields it changes. The rest of the answer
  // keeps its defaults: "empty links" still yields ad1.png.
  static void Ad(json tweak) {
    tweak["op"] = "ads";
    tweak["action"] = "ad";
    Provider::Get().Fault(tweak);
  }
  // The image as the service serves it, through a session that never logged in.
  std::string Served(const std::string& name) {
    // Downloads into a scratch file, reads it back and deletes it, so the served bytes can be
    // compared without leaving anything in the test home.
    const std::string file = e2e::TestHome() + "/served-" + name;
    EXPECT_GT(Sdk().zovafyGetURLFile(Session(), t_.T(ImageURL(name)), t_.T(file)), 0);
    const std::string bytes = e2e::ReadFile(file);
    std::filesystem::remove(file);
    return bytes;
  }

  // Converts strings to the SDK's text arguments (T) and SDK results back to std::string (R).
  SdkTexts t_{false};
  std::vector<ZfSession> sessions_;
};

TEST_F(Ads, DueForPrivateMembersOnly) {
  ZfSession fresh = Session();
  EXPECT_EQ(Sdk().zovafyDisplayAds(fresh), 0);
  // A session that never logged in gets 66.
  EXPECT_EQ(LastError(), 66);
  EXPECT_EQ(GetAds(fresh), "");
  // The read at 96 cleared the error, so this 66 comes from GetAds itself.
  EXPECT_EQ(LastError(), 66);

  EXPECT_EQ(Sdk().zovafyDisplayAds(Erika()), 1) << "memberInfo \"private\"";
  EXPECT_EQ(Sdk().zovafyDisplayAds(Login("lena@example.localhost", "lena-secret")), 1) << "\"Private User\"";

  // Clears the log so only requests made for the two non-private accounts are counted at 110.
  Provider::Get().ClearLog();
  for (ZfSession s : {Login("org8", "org8-secret", "user_8.zif"), Login("alice", "alice-secret")}) {
    MarkLastError();
    EXPECT_EQ(Sdk().zovafyDisplayAds(s), 0);
    EXPECT_EQ(GetAds(s), "");
    // MarkLastError set 66 just before, so these calls must not report any code of their own.
    EXPECT_EQ(LastError(), 66) << "no code of their own";
  }
  EXPECT_TRUE(Provider::Get().Requests("ads").empty());
  // No ads request was made, so no cache folder may exist either.
  EXPECT_FALSE(std::filesystem::exists(Cache()));

  // A null session yields 64, unlike the 66 for a session without a login.
  EXPECT_EQ(Sdk().zovafyDisplayAds(nullptr), 0);
  EXPECT_EQ(LastError(), 64);
}

TEST_F(Ads, ResultRequestAndCacheFolder) {
  ZfSession s = Erika();
  Provider::Get().ClearLog();
  EXPECT_EQ(GetAds(s), Cache() + "ad1.png|" + kLinks);
  const json ads = Provider::Get().Requests("ads");
  ASSERT_EQ(ads.size(), 1u);
  EXPECT_EQ(ads[0]["host"], "ads.localhost");
  // pid and the URL-encoded provider name come from the provider data; lg=de comes from the LANG
  // set in SetUp.
  EXPECT_EQ(ads[0]["query"], "pid=2&pn=zovafy%20test%20provider&lg=de");
  EXPECT_EQ(ImageRequests(), 1u);

  // lstat does not follow links, so a symlink in place of the folder would fail S_ISDIR. The mode
  // must be exactly 0700.
  struct stat st {};
  ASSERT_EQ(::lstat(Cache().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Fetches the raw ads answer to get the hash the service announces for the cached image.
  const json answer = json::parse(t_.R(Sdk().zovafyGetURL(s, t_.T(e2e::AdsBase() + "ads.php"))));
  EXPECT_EQ(Digest("sha256", e2e::ReadFile(Cache() + "ad1.png")), answer["IMAGE_HASH"]);
  EXPECT_EQ(e2e::ReadFile(Cache() + "ad1.png"), Served("ad1.png"));
}

TEST_F(Ads, CacheHitReloadAndStaleImage) {
  ZfSession s = Erika();
  const std::string expected = Cache() + "ad1.png|" + kLinks;
  ASSERT_EQ(GetAds(s), expected);
  const std::string image = e2e::ReadFile(Cache() + "ad1.png");

  Provider::Get().ClearLog();
  EXPECT_EQ(GetAds(s), expected);
  // The log was cleared at 142, so zero image requests means the second GetAds used the cached
  // file.
  EXPECT_EQ(ImageRequests(), 0u) << "the cached image is used";

  // A cached file that no longer matches is loaded again.
  WriteBytes(Cache() + "ad1.png", "stale");
  EXPECT_EQ(GetAds(s), expected);
  // Overwriting the cached file breaks its hash, so exactly one reload follows and the original
  // bytes are restored.
  EXPECT_EQ(ImageRequests(), 1u);
  EXPECT_EQ(e2e::ReadFile(Cache() + "ad1.png"), image);

  // The same hash in lower case is another hash: reloaded, and the fresh
  // download that does not match it is not kept.
  Provider::Get().ClearLog();
  // The hash is compared case-sensitively. The cached file no longer matches, one download
  // follows, and that download fails the lowercased hash too, so GetAds returns "" and deletes the
  // file.
  std::string lower = Digest("sha256", image);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Ad({{"hash", lower}});
  MarkLastError();
  EXPECT_EQ(GetAds(s), "");
  EXPECT_EQ(LastError(), 66);
  EXPECT_EQ(ImageRequests(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Cache() + "ad1.png"));

  // The tweak held for one answer only. The normal answer brings a second download since 154, and
  // the ad is served again.
  EXPECT_EQ(GetAds(s), expected);
  EXPECT_EQ(ImageRequests(), 2u);
}

TEST_F(Ads, CacheNamesAndLinks) {
  ZfSession s = Erika();
  // Each case tweaks the ad answer, then checks the full result string.
  struct Case {
    const char* what;
    json tweak;
    std::string result;
  };
  const Case cases[] = {
      {"capital extension", {{"image", "AD3.PNG"}}, Cache() + "AD3.PNG|" + kLinks},
      {"query left out", {{"image", "ad2.jpeg"}, {"query", "?v=2&f=/x.gif"}}, Cache() + "ad2.jpeg|" + kLinks},
      {"no links", {{"image", "banner.jpg"}, {"links", nullptr}}, Cache() + "banner.jpg|"},
      {"empty links", {{"links", json::array()}}, Cache() + "ad1.png|"},
      {"unusable links left out",
       {{"links", json::array({{{"URL", "javascript:alert(1)"}, {"X", 1}},
                               {{"URL", "file:///etc/passwd"}},
                               {{"URL", "https://a.localhost/x|y;z"}, {"X", 2}},
                               "not an object",
                               {{"URL", "https://ok.localhost/p?q=1"}, {"X", 5}, {"H", 7}}})}},
       Cache() + "ad1.png|https://ok.localhost/p?q=1;5;0;0;7"},
  };
  // Cases share the session and run in order; SCOPED_TRACE names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ad(c.tweak);
    EXPECT_EQ(GetAds(s), c.result);
  }
}

// Every refusal must leave the test home unchanged and the ad cached before it usable.
TEST_F(Ads, RefusedAdsLeaveNothingBehind) {
  ZfSession s = Erika();
  ASSERT_EQ(GetAds(s), Cache() + "ad1.png|" + kLinks);
  const std::string base = e2e::AdsBase() + "img/";
  struct Case {
    const char* what;
    json fault;
    size_t imageRequests;
  };
  // imageRequests is 0 when the answer is refused before any download: unsupported extension, an
  // unusable URL, plain http or file. It is 1 when the image was fetched and then rejected: 404,
  // not an image, or wrong hash.
  const Case cases[] = {
      {"gif", {{"action", "ad"}, {"image", "ad.gif"}}, 0},
      {"no extension", {{"action", "ad"}, {"image", "noext"}}, 0},
      {"bar in the name", {{"action", "ad"}, {"url", base + "a|b.png"}, {"hash", ""}}, 0},
      {"dot dot", {{"action", "ad"}, {"url", base + ".."}}, 0},
      {"hidden name", {{"action", "ad"}, {"url", base + "..png"}}, 0},
      {"encoded slash", {{"action", "ad"}, {"url", base + "..%2F..%2Fx.png"}}, 0},
      {"backslash", {{"action", "ad"}, {"url", base + "..\\..\\x.png"}}, 0},
      {"plain http", {{"action", "ad"}, {"url", "http://ads.localhost:" + Port() + "/img/ad1.png"}}, 0},
      {"file", {{"action", "ad"}, {"url", "file://" + Cache() + "ad1.png"}}, 0},
      {"image answers 404", {{"action", "ad"}, {"image", "missing.png"}}, 1},
      {"not an image", {{"action", "ad"}, {"image", "page.png"}}, 1},
      {"hash does not match", {{"action", "ad"}, {"image", "AD3.PNG"}, {"hash", Digest("sha256", "other")}}, 1},
      {"empty answer", {{"action", "empty"}}, 0},
      {"not JSON", {{"action", "notjson"}}, 0},
      {"no members", {{"action", "raw"}, {"body", "{}"}}, 0},
      {"an array", {{"action", "raw"}, {"body", "[1,2]"}}, 0},
  };
  // Taken after ad1.png was cached, so every case must leave even that file unchanged.
  const auto before = e2e::Tree(e2e::TestHome());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Provider::Get().ClearLog();
    json fault = c.fault;
    fault["op"] = "ads";
    Provider::Get().Fault(fault);
    MarkLastError();
    EXPECT_EQ(GetAds(s), "");
    // MarkLastError primed 66, so no refusal may report another code.
    EXPECT_EQ(LastError(), 66);
    EXPECT_EQ(ImageRequests(), c.imageRequests);
    EXPECT_EQ(e2e::Tree(e2e::TestHome()), before);
  }
  EXPECT_EQ(GetAds(s), Cache() + "ad1.png|" + kLinks) << "the cached ad stays usable";
}

TEST_F(Ads, PlainDownloadsWithoutLogin) {
  ZfSession s = Session();
  const std::string file = e2e::TestHome() + "/download.bin";

  // The body is returned byte for byte, including non-ASCII UTF-8.
  Provider::Get().Fault(json{{"op", "ads"}, {"action", "raw"}, {"body", "Grüße, €uro\n"}});
  EXPECT_EQ(t_.R(Sdk().zovafyGetURL(s, t_.T(e2e::AdsBase() + "ads.php"))), "Grüße, €uro\n");
  // What the server sends is returned, whatever its status.
  EXPECT_EQ(t_.R(Sdk().zovafyGetURL(s, t_.T(ImageURL("missing.png")))), "<html><body>404 not found</body></html>\n");

  const std::string image = Served("ad1.png");
  // GetURLFile returns the number of bytes written.
  EXPECT_EQ(Sdk().zovafyGetURLFile(s, t_.T(ImageURL("ad1.png")), t_.T(file)), static_cast<int64_t>(image.size()));
  EXPECT_EQ(e2e::ReadFile(file), image);

  Provider::Get().Fault(json{{"op", "ads"}, {"action", "empty"}});
  // An empty body also returns 0, but it still creates an empty file. The file, not the 0, tells
  // this apart from a failure.
  EXPECT_EQ(Sdk().zovafyGetURLFile(s, t_.T(e2e::AdsBase() + "ads.php"), t_.T(file)), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);

  // Failed transfers: nothing, no code, an existing file left as it was.
  WriteBytes(file, "kept");
  // Failed transfers: a refused connection, a file URL and the "untrusted" listener. Each must
  // return "" or 0, keep 66, and leave the planted "kept" file untouched.
  const std::string refused = "https://localhost:" + Port("refused") + "/x";
  for (const std::string& url :
       {refused, std::string("file:///etc/hostname"), "https://localhost:" + Port("untrusted")}) {
    SCOPED_TRACE(url);
    MarkLastError();
    EXPECT_EQ(t_.R(Sdk().zovafyGetURL(s, t_.T(url))), "");
    EXPECT_EQ(Sdk().zovafyGetURLFile(s, t_.T(url), t_.T(file)), 0);
    EXPECT_EQ(LastError(), 66);
    EXPECT_EQ(e2e::ReadFile(file), "kept");
  }

  // A null session yields 64.
  EXPECT_EQ(t_.R(Sdk().zovafyGetURL(nullptr, t_.T(refused))), "");
  EXPECT_EQ(LastError(), 64);
  int notASession = 0;
  // An address that is no session handle yields 77 instead.
  EXPECT_EQ(Sdk().zovafyGetURLFile(reinterpret_cast<ZfSession>(&notASession), t_.T(refused), t_.T(file)), 0);
  EXPECT_EQ(LastError(), 77);
}

}  // namespace
}  // namespace ads_test
