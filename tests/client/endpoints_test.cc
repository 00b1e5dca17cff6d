// The operator's endpoints: build settings, overridden from the environment
// only in builds that allow it and only by usable https addresses; the test
// provider's helper names the variables this module reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log.h"
#include "services/endpoints.h"
#include "test_provider.h"

namespace endpoints_test {
namespace {

const char* const kVariables[] = {
    "ZF_PROVIDER_LIST_URL", "ZF_UPDATE_FEED_URL",    "ZF_OPERATOR_SITE_URL",     "ZF_SIGNUP_URL",
    "ZF_PORTAL_URL",        "ZF_LOOKUP_URL_PATTERN", "ZF_SUBMISSION_PORT_DOMAIN"};

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) unsetenv(v);
    zf::SetLogLevel(zf::kWarn);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
    for (const char* v : kVariables) unsetenv(v);
  }
  std::vector<std::string> log_;
};

TEST_F(Endpoints, BuildSettingsWithoutOverrides) {
  EXPECT_EQ(zc::ProviderListUrl(), BUILT_PROVIDER_LIST_URL);
  EXPECT_EQ(zc::UpdateFeedUrl(), BUILT_UPDATE_FEED_URL);
  EXPECT_EQ(zc::ContactPageUrl(), std::string(BUILT_OPERATOR_SITE_URL) + "index.php?PageID=contact");
  EXPECT_EQ(zc::AuthenticationPageUrl(), std::string(BUILT_OPERATOR_SITE_URL) + "index.php?PageID=Authentication");
  for (const std::string& url : {zc::ProviderListUrl(), zc::UpdateFeedUrl(), zc::OperatorSiteUrl(), zc::SignUpUrl(),
                                 zc::PortalUrl(), zc::LookupServiceUrl()}) {
    EXPECT_TRUE(zc::IsUsableEndpointUrl(url)) << url;
    EXPECT_THAT(url, testing::Not(testing::HasSubstr("{N}"))) << url;
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(Endpoints, OverridesOnlyByUsableHttpsAddresses) {
  using Getter = std::function<std::string()>;
  const Getter list = zc::ProviderListUrl, feed = zc::UpdateFeedUrl, signUp = zc::SignUpUrl,
               lookup = zc::LookupServiceUrl, host = zc::MessageIdHost, contact = zc::ContactPageUrl,
               submission = zc::SubmissionPortDomain;
  const struct {
    const char* variable;
    std::string value;
    Getter get;
    std::string expected;  // empty: the build setting stays
  } cases[] = {
      {"ZF_PROVIDER_LIST_URL", "https://providers.localhost:4443/providerlist.json", list,
       "https://providers.localhost:4443/providerlist.json"},
      {"ZF_PROVIDER_LIST_URL", "http://providers.localhost/providerlist.json", list, ""},
      {"ZF_PROVIDER_LIST_URL", "https://providers.localhost/list.json", list, ""},
      {"ZF_PROVIDER_LIST_URL", "https://providers.localhost/providerlist.json?x=1", list, ""},
      {"ZF_PROVIDER_LIST_URL", "https://user:pw@providers.localhost/providerlist.json", list, ""},
      {"ZF_PROVIDER_LIST_URL", "https://providers.localhost/a b/providerlist.json", list, ""},
      {"ZF_PROVIDER_LIST_URL", "https:///providerlist.json", list, ""},
      {"ZF_UPDATE_FEED_URL", "HTTPS://update.localhost:1/feed/update.json", feed,
       "HTTPS://update.localhost:1/feed/update.json"},
      {"ZF_UPDATE_FEED_URL", "https://update.localhost/update.json.sig", feed, ""},
      {"ZF_UPDATE_FEED_URL", "https://update.localhost/update.json#top", feed, ""},
      {"ZF_OPERATOR_SITE_URL", "https://site.localhost:8443/", host, "site.localhost"},
      {"ZF_OPERATOR_SITE_URL", "https://site.localhost:8443/", contact,
       "https://site.localhost:8443/index.php?PageID=contact"},
      {"ZF_OPERATOR_SITE_URL", "https://site.localhost", contact, ""},
      {"ZF_OPERATOR_SITE_URL", "https://site.localhost/?a=1/", contact, ""},
      {"ZF_SIGNUP_URL", "https://www.localhost/join?lang=de", signUp, "https://www.localhost/join?lang=de"},
      {"ZF_SIGNUP_URL", "javascript:alert(1)", signUp, ""},
      {"ZF_SIGNUP_URL", "file:///etc/passwd", signUp, ""},
      {"ZF_SIGNUP_URL", "https://www.localhost/\"x", signUp, ""},
      {"ZF_LOOKUP_URL_PATTERN", "https://lookup{N}.localhost:9/", lookup, "https://lookup1.localhost:9/"},
      {"ZF_LOOKUP_URL_PATTERN", "https://lookup.localhost:9/", lookup, ""},
      // The domain whose SMTP server is on port 587: a lower-case host name.
      {"ZF_SUBMISSION_PORT_DOMAIN", "mail-host.test", submission, "mail-host.test"},
      {"ZF_SUBMISSION_PORT_DOMAIN", "Mail.test", submission, ""},
      {"ZF_SUBMISSION_PORT_DOMAIN", "mail.test:25", submission, ""},
      {"ZF_SUBMISSION_PORT_DOMAIN", ".mail.test", submission, ""},
  };
  for (const auto& c : cases) {
    unsetenv(c.variable);
    const std::string built = c.get();
    setenv(c.variable, c.value.c_str(), 1);
    log_.clear();
    const std::string got = c.get();
    unsetenv(c.variable);
    if (!ENDPOINT_OVERRIDE) {
      EXPECT_EQ(got, built) << c.variable << "=" << c.value;
      continue;
    }
    EXPECT_EQ(got, c.expected.empty() ? built : c.expected) << c.variable << "=" << c.value;
    if (c.expected.empty()) {
      ASSERT_EQ(log_.size(), 1u) << c.variable << "=" << c.value;
      EXPECT_THAT(log_[0], testing::HasSubstr(c.variable)) << log_[0];
      EXPECT_THAT(log_[0], testing::Not(testing::HasSubstr(c.value))) << "the refused value is not logged: " << log_[0];
    } else {
      EXPECT_TRUE(log_.empty()) << c.variable << "=" << c.value;
    }
  }
}

TEST_F(Endpoints, TestProviderEnvironmentReachesTheProvider) {
  if (!ENDPOINT_OVERRIDE) GTEST_SKIP() << "built without endpoint overrides";
  const auto provider = zf::peers::TestProvider::Start();
  provider->PointEndpointsHere();
  EXPECT_EQ(zc::ProviderListUrl(), provider->ProviderListUrl());
  EXPECT_EQ(zc::UpdateFeedUrl(), provider->UpdateFeedUrl());
  EXPECT_EQ(zc::LookupServiceUrl(), provider->Url("lookup1.localhost", "/"));
  // The provider answers on those names with a certificate the test CA vouches for.
  for (const std::string& url : {zc::ProviderListUrl(), zc::UpdateFeedUrl(), zc::UpdateFeedUrl() + ".sig"}) {
    const zf::peers::HttpAnswer a = provider->Get(url);
    EXPECT_EQ(a.curlCode, 0) << url;
    EXPECT_EQ(a.status, 200) << url;
    EXPECT_FALSE(a.body.empty()) << url;
  }
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace endpoints_test
