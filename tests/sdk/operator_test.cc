// The operator endpoints and the pure parts of the lookup, configuration and
// ads code: password and address forms, the members written into a
// configuration, cache names, links texts and image signatures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "protocol/ads.h"
#include "protocol/endpoints.h"
#include "protocol/lookup.h"
#include "state/sdk_error.h"
#include "temp_dir.h"

namespace operator_test {
namespace {

using zf::Json;
using namespace zf::sdk;

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string Numbered(int n) {
  std::string url = LOOKUP_PATTERN;
  return url.replace(url.find("{N}"), 3, std::to_string(n));
}

TEST(Endpoints, UsableTexts) {
  struct Case {
    const char* url;
    bool numbered;
    bool usable;
  };
  const Case cases[] = {
      {"https://lookup{N}.localhost:4443/", true, true}, {"HTTPS://pls{N}.example.localhost/api/", true, true},
      {"https://lookup.localhost/", true, false},         // no number
      {"https://l{N}.localhost/{N}/", true, false},       // twice
      {"http://lookup{N}.localhost/", true, false},       // not TLS
      {"https://lookup{N}.localhost", true, false},       // no closing "/"
      {"https://lookup{N}.localhost/?x=/", true, false},  // query
      {"https://lookup{N}.local host/", true, false},     // blank
      {"https://ads.localhost:4443/", false, true},      {"https://ads{N}.localhost/", false, false},
      {"https://ads.localhost/#/", false, false},        {"file:///tmp/", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUsableEndpoint(c.url, c.numbered), c.usable) << c.url;
}

TEST(Endpoints, LookupHostDrawnAtEveryCall) {
  Env pattern("ZF_LOOKUP_URL_PATTERN", nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 300 && seen.size() < 3; ++i) seen.insert(GetPLSBaseURL());
  EXPECT_EQ(seen, (std::set<std::string>{Numbered(1), Numbered(2), Numbered(3)}));
  Env ads("ZF_ADS_URL", nullptr);
  EXPECT_EQ(GetAdsBaseURL(), ADS_URL);
}

TEST(Endpoints, EnvironmentOverride) {
  {
    Env pattern("ZF_LOOKUP_URL_PATTERN", "https://pls{N}.example.localhost:8443/x/");
    Env ads("ZF_ADS_URL", "https://ads.example.localhost:8443/");
    const std::string url = GetPLSBaseURL();
    if (ENDPOINT_OVERRIDE) {
      EXPECT_EQ(url.substr(0, 11), "https://pls");
      EXPECT_EQ(url.substr(12), ".example.localhost:8443/x/");
      EXPECT_EQ(GetAdsBaseURL(), "https://ads.example.localhost:8443/");
    } else {
      EXPECT_TRUE(url == Numbered(1) || url == Numbered(2) || url == Numbered(3)) << url;
      EXPECT_EQ(GetAdsBaseURL(), ADS_URL) << "release builds ignore the environment";
    }
  }
  // Values that could send the lookup's hashes elsewhere in clear are ignored.
  for (const char* bad :
       {"http://pls{N}.example.localhost/", "https://pls.example.localhost/", "https://pls{N}.example.localhost", ""}) {
    Env pattern("ZF_LOOKUP_URL_PATTERN", bad);
    const std::string url = GetPLSBaseURL();
    EXPECT_TRUE(url == Numbered(1) || url == Numbered(2) || url == Numbered(3)) << bad << " gave " << url;
  }
  for (const char* bad : {"http://ads.example.localhost/", "https://ads{N}.localhost/", "https://a.localhost", ""}) {
    Env ads("ZF_ADS_URL", bad);
    EXPECT_EQ(GetAdsBaseURL(), ADS_URL) << bad;
  }
}

TEST(LookupForms, PasswordForm) {
  const std::string sha1 = "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8";  // SHA-1 of "password"
  struct Case {
    std::string password;
    std::string form;
  };
  const Case cases[] = {
      {"password", sha1},
      {sha1, sha1},  // an SHA-1 text the caller made is taken unchanged
      {"5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8", "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8"},
      // 40 characters that cannot be an SHA-1: the password itself
      {"this password has forty characters: yes!", "4E046DDF906BB4503E7D00591851A1A2D966B740"},
      {sha1.substr(1), ""},
      {sha1 + "0", ""},
  };
  for (const Case& c : cases) {
    std::string form;
    EXPECT_NO_THROW(form = LookupPasswordForm(c.password));
    EXPECT_EQ(form.size(), 40u) << c.password;
    if (!c.form.empty()) {
      EXPECT_EQ(form, c.form) << c.password;
    }
    if (c.password.size() != 40) {
      EXPECT_NE(form, c.password);
    }
  }
}

TEST(LookupForms, ResetAddress) {
  struct Case {
    const char* given;
    const char* normalised;
  };
  const Case cases[] = {
      {"  Lena@Example.LOCALHOST  ", "lena@example.localhost"},
      {"JÜRGEN.ÄRGER@EXAMPLE.LOCALHOST", "jürgen.ärger@example.localhost"},
      {"ΣΟΦΊΑ@Παράδειγμα.localhost", "σοφία@παράδειγμα.localhost"},
      {"\tTab@x.localhost", "\ttab@x.localhost"},  // only blanks are removed
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeResetAddress(c.given), c.normalised) << c.given;
}

TEST(LookupForms, ConfigurationMembers) {
  Json config = Json::parse(
      R"({"providerName":"P","user":{"userName":"provider's"},"proxyServer":"x","proxyPassword":"y","n":1})");
  const Json user = Json::parse(R"({"userName":"lena","password":"p1","limits":{"Password":"p2","monthly":100},
      "aliases":[{"oldPassword":"p3","a":"b"}],"accountId":9007199254740993,"ratio":0.25})");
  struct Case {
    const char* proxy;
    const char* written;
  };
  const Case cases[] = {
      {"", ""},
      {"proxy.localhost:3128", "proxy.localhost:3128"},
      {"http://puser:psecret@proxy.localhost:3128", "http://puser@proxy.localhost:3128"},
      {"puser:psecret@proxy.localhost:3128", "puser@proxy.localhost:3128"},
      {"http://proxy.localhost:3128/a:b@c", "http://proxy.localhost:3128/a:b@c"},
  };
  for (const Case& c : cases) {
    SetConfigurationMembers(config, c.proxy, "puser", user);
    EXPECT_EQ(config["proxyServer"], c.written) << c.proxy;
  }
  EXPECT_EQ(config["proxyUsername"], "puser");
  EXPECT_EQ(config["proxyPassword"], "");
  EXPECT_EQ(zf::JSONToText(config),
            R"({"providerName":"P","user":{"userName":"lena","limits":{"monthly":100},"aliases":[{"a":"b"}],)"
            R"("accountId":9007199254740993,"ratio":0.25},"proxyServer":"http://proxy.localhost:3128/a:b@c",)"
            R"("proxyPassword":"","n":1,"proxyUsername":"puser"})");
}

TEST(LookupForms, ProxyPasswordInTheUrlStaysOutOfTheLog) {
  std::vector<std::string> lines;
  zf::SetLogLevel(5);
  zf::Logger_SetCallback(&zf::ProcessLogger(), [&](const std::string& l) { lines.push_back(l); });
  // Nothing listens on port 1 of the loopback: the fetch fails at once.
  EXPECT_THROW(zfGetConfiguration("", "", "https://127.0.0.1:1", "http://puser:url-s3cret@127.0.0.1:1", "", ""),
               zf::sdk::SdkError);
  zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
  zf::SetLogLevel(0);
  bool proxyLine = false;
  for (const std::string& l : lines) {
    EXPECT_THAT(l, testing::Not(testing::HasSubstr("url-s3cret"))) << l;
    proxyLine = proxyLine || l.find("proxy:http://puser:set@") != std::string::npos;
  }
  EXPECT_TRUE(proxyLine);
}

TEST(AdsHelpers, CacheNames) {
  struct Case {
    const char* url;
    const char* name;  // "" refused
  };
  const Case cases[] = {
      {"https://ads.localhost/img/ad1.png", "ad1.png"},
      {"https://ads.localhost/img/AD3.PNG", "AD3.PNG"},
      {"https://ads.localhost/a/b/banner.JpEg?x=/y.gif#z", "banner.JpEg"},
      {"https://ads.localhost/ad_2-x.jpg", "ad_2-x.jpg"},
      {"https://ads.localhost/img/ad.gif", ""},
      {"https://ads.localhost/img/noext", ""},
      {"https://ads.localhost/img/", ""},
      {"https://ads.localhost", ""},
      {"https://ads.localhost/img/..", ""},
      {"https://ads.localhost/img/..png", ""},
      {"https://ads.localhost/img/.png", ""},
      {"https://ads.localhost/img/a|b.png", ""},
      {"https://ads.localhost/img/a;b.png", ""},
      {"https://ads.localhost/img/..%2F..%2Fx.png", ""},
      {"https://ads.localhost/img/..\\..\\x.png", ""},
      {"https://ads.localhost/img/a b.png", ""},
      {"https://ads.localhost/img/\xC3\xA4.png", ""},
      {"https://ads.localhost/img/a.png.exe", ""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(AdsCacheName(c.url, &why), c.name) << c.url;
    EXPECT_EQ(why.empty(), *c.name != '\0') << c.url;
  }
  const std::string longName = std::string(252, 'a') + ".png";
  std::string why;
  EXPECT_EQ(AdsCacheName("https://a.localhost/" + longName, &why), "");
  EXPECT_EQ(AdsCacheName("https://a.localhost/" + longName.substr(1), &why), longName.substr(1));
}

TEST(AdsHelpers, LinksText) {
  struct Case {
    const char* links;
    const char* text;
  };
  const Case cases[] = {
      {R"([{"URL":"https://a.localhost/x","X":1,"Y":2,"W":3,"H":4},{"URL":"http://b.localhost","X":5}])",
       "https://a.localhost/x;1;2;3;4|http://b.localhost;5;0;0;0"},
      {"[]", ""},
      {R"([{"URL":"https://a.localhost","X":"7","W":2.9,"H":-1}])", "https://a.localhost;0;0;2;-1"},
      {R"j([{"URL":"javascript:alert(1)"},{"URL":"file:///etc/passwd"},{"URL":"mailto:a@b"},{"X":1},
          {"URL":"https://a.localhost/|x"},{"URL":"https://a.localhost/;x"},{"URL":"https://a.localhost/ x"},
          "text",{"URL":"https://ok.localhost"}])j",
       "https://ok.localhost;0;0;0;0"},
  };
  for (const Case& c : cases) {
    const Json links = Json::parse(c.links);
    EXPECT_EQ(AdsLinksText(&links), c.text) << c.links;
  }
  EXPECT_EQ(AdsLinksText(nullptr), "");
  const Json notArray = Json::parse(R"({"URL":"https://a.localhost"})");
  EXPECT_EQ(AdsLinksText(&notArray), "");
}

TEST(AdsHelpers, RequestURL) {
  EXPECT_EQ(AdsRequestURL("https://ads.localhost/", 2, "Test Provider ä&x=1", "de"),
            "https://ads.localhost/ads.php?pid=2&pn=Test%20Provider%20%C3%A4%26x%3D1&lg=de");
  EXPECT_EQ(AdsRequestURL("https://ads.localhost:8443/a/", 0, "", "en"),
            "https://ads.localhost:8443/a/ads.php?pid=0&pn=&lg=en");
}

TEST(AdsHelpers, ImageSignatures) {
  TempDir folder("zf-image-test-");
  const std::string& dir = folder.path();
  struct Case {
    std::string bytes;
    bool image;
  };
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), true},
      {"\x89PNG\r\n", false},
      {"<html>404</html>", false},
      {"GIF89a", false},
      {"", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/f" + std::to_string(i++);
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_EQ(IsImageFile(path), c.image) << path;
  }
  // Not through a link.
  std::filesystem::create_symlink(dir + "/f0", dir + "/link");
  EXPECT_FALSE(IsImageFile(dir + "/link"));
  EXPECT_FALSE(IsImageFile(dir + "/missing"));
}

}  // namespace
}  // namespace operator_test
