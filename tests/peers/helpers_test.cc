// The C++ helpers against their peers: a provider of the test's own with its
// control interface, the update feed's signature checked with OpenSSL from
// the key text as the client checks it, and the CONNECT proxy's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "proxy_peer.h"
#include "test_provider.h"

namespace helpers_test {
namespace {

using zf::peers::ConnectProxy;
using zf::peers::HttpAnswer;
using zf::peers::json;
using zf::peers::TestProvider;

std::string KeyText(const std::string& name) {
  std::string s = zf::peers::ReadFile(std::string(ZF_PEERS_KEYS) + "/" + name);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  if (hex.size() % 2 != 0) return {};
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    out.push_back(static_cast<unsigned char>(std::stoi(pair, nullptr, 16)));
  }
  return out;
}

// The feed's signature: RSA PKCS#1 v1.5 with SHA-256 over the feed's exact
// bytes, as hex; the key is SubjectPublicKeyInfo DER as hex.
bool FeedSignatureValid(const std::string& feed, std::string sig, const std::string& publicKeyHex) {
  while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r' || sig.back() == ' ')) sig.pop_back();
  const std::vector<unsigned char> der = FromHex(publicKeyHex);
  const std::vector<unsigned char> signature = FromHex(sig);
  if (der.empty() || signature.empty()) return false;
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(feed.data()), feed.size()) == 1;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

class Helpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = TestProvider::Start().release(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  void SetUp() override { provider_->Reset(); }

  static TestProvider* provider_;
};
TestProvider* Helpers::provider_ = nullptr;

TEST_F(Helpers, FeedVerifiesAndNamesPackagesByHash) {
  const std::string query = "?x=Q1w2E3r4T5";
  const HttpAnswer feed = provider_->Get(provider_->UpdateFeedUrl() + query);
  const HttpAnswer sig = provider_->Get(provider_->UpdateFeedUrl() + ".sig" + query);
  ASSERT_EQ(feed.status, 200);
  ASSERT_EQ(sig.status, 200);
  EXPECT_TRUE(FeedSignatureValid(feed.body, sig.body, KeyText("update_feed.pub")));
  EXPECT_FALSE(FeedSignatureValid(feed.body + "\n", sig.body, KeyText("update_feed.pub")));

  const json entries = json::parse(feed.body).at("zovamail").at("linux deb").at("64");
  ASSERT_EQ(entries.size(), 1u);
  const HttpAnswer package = provider_->Get(entries[0].at("url").get<std::string>());
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(Sha256Hex(package.body), entries[0].at("sha256"));

  const json log = provider_->Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["op"], "updateFeed");
  EXPECT_EQ(log[0]["query"], "x=Q1w2E3r4T5");
  EXPECT_EQ(provider_->Requests("package").size(), 1u);
}

TEST_F(Helpers, SignatureCuesNeverVerify) {
  const std::string feed = provider_->Get(provider_->UpdateFeedUrl()).body;
  const struct {
    const char* op;
    const char* action;
    long status;
  } cases[] = {{"updateSig", "missing", 404},
               {"updateSig", "wrongkey", 200},
               {"updateSig", "flip", 200},
               {"updateSig", "empty", 200},
               {"updateFeed", "tamper", 200}};
  for (const auto& c : cases) {
    provider_->Fault(json{{"op", c.op}, {"action", c.action}});
    const HttpAnswer served = provider_->Get(provider_->UpdateFeedUrl());
    const HttpAnswer sig = provider_->Get(provider_->UpdateFeedUrl() + ".sig");
    EXPECT_EQ(std::string(c.op) == "updateSig" ? sig.status : served.status, c.status) << c.action;
    EXPECT_FALSE(FeedSignatureValid(served.body, sig.body, KeyText("update_feed.pub"))) << c.action;
  }
  // The same feed is still good afterwards.
  EXPECT_TRUE(
      FeedSignatureValid(feed, provider_->Get(provider_->UpdateFeedUrl() + ".sig").body, KeyText("update_feed.pub")));
}

TEST_F(Helpers, FeedSetByTheTest) {
  provider_->SetUpdateFeed(
      json{{"packages", {{"p.deb", {{"size", 4096}}}}},
           {"entries",
            {{"linux deb",
              json::array({json{{"version", "10.0"}, {"requires", "2.17"}, {"package", "p.deb"}, {"link", ""}}})}}}});
  const std::string feed = provider_->Get(provider_->UpdateFeedUrl()).body;
  EXPECT_TRUE(
      FeedSignatureValid(feed, provider_->Get(provider_->UpdateFeedUrl() + ".sig").body, KeyText("update_feed.pub")));
  const json entry = json::parse(feed)["zovamail"]["linux deb"]["64"][0];
  EXPECT_EQ(entry["url"], provider_->Url("update.localhost", "/packages/p.deb"));
  const HttpAnswer package = provider_->Get(entry["url"]);
  EXPECT_EQ(package.body.size(), 4096u);
  EXPECT_EQ(Sha256Hex(package.body), entry["sha256"]);
}

TEST_F(Helpers, ProxyRecordsTargetAndCredentials) {
  ConnectProxy proxy("proxy-user", "proxy:secret");
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string body;
  const std::string url = provider_->PacUrl("proxy.pac?to=" + proxy.Address());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, provider_->CaFile().c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + proxy.Address()).c_str());
  curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, "proxy-user:proxy:secret");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  EXPECT_THAT(body, testing::HasSubstr("\"PROXY " + proxy.Address() + "; DIRECT\"")) << body;

  const std::vector<json> entries = proxy.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["method"], "CONNECT");
  EXPECT_EQ(entries[0]["target"], "localhost:" + std::to_string(provider_->Port()));
  EXPECT_EQ(entries[0]["credentials"], "proxy-user:proxy:secret");
  EXPECT_EQ(entries[0]["status"], 200);
}

}  // namespace
}  // namespace helpers_test
