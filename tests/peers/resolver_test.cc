// res_query through libresolv-wrapper reaches the test's DNS responder on
// its private loopback and sees exactly the records the zone names; the
// machine's resolver is never asked.
#include <arpa/nameser.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <resolv.h>

#include <string>
#include <utility>
#include <vector>

#include "dns_peer.h"

namespace resolver_test {
namespace {

using zf::peers::DnsResponder;
using zf::peers::json;

using Mx = std::pair<int, std::string>;

struct Answer {
  int length = -1;  // res_query's result
  int herrno = 0;   // h_errno after a failure
  std::vector<Mx> mx;
  std::vector<std::string> addresses;
};

Answer Ask(const std::string& name, int type) {
  Answer out;
  unsigned char buf[4096];
  h_errno = 0;
  out.length = res_query(name.c_str(), ns_c_in, type, buf, sizeof buf);
  if (out.length < 0) {
    out.herrno = h_errno;
    return out;
  }
  ns_msg msg;
  if (ns_initparse(buf, out.length, &msg) != 0) return out;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) continue;
    if (ns_rr_type(rr) == ns_t_mx) {
      char host[NS_MAXDNAME];
      ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, host, sizeof host);
      out.mx.emplace_back(ns_get16(ns_rr_rdata(rr)), host);
    } else if (ns_rr_type(rr) == ns_t_a && ns_rr_rdlen(rr) == 4) {
      const unsigned char* a = ns_rr_rdata(rr);
      out.addresses.push_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                              std::to_string(a[3]));
    }
  }
  return out;
}

json MxList(const std::vector<Mx>& records) {
  json out = json::array();
  for (const auto& [preference, host] : records) out.push_back(json::array({preference, host}));
  return out;
}

const json kZone = {
    {"example.localhost",
     {{"MX",
       MxList({{20, "mx-b.example.localhost"}, {10, "mx-a.example.localhost"}, {30, "backup.example.localhost"}})}}},
    {"hyphen-domain.localhost", {{"MX", MxList({{5, "mail-relay-1.hyphen-domain.localhost"}})}}},
    {"mail-relay-1.hyphen-domain.localhost", {{"A", json::array({"127.0.0.1"})}}},
    {"nomx.localhost", {{"A", json::array({"127.0.0.1"})}}},
    {"slow.localhost", {{"cue", "timeout"}}},
};

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!zf::peers::EnterPrivateNetwork(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(zf::peers::ResolverWrapperLoaded()) << "start the test with LD_PRELOAD=libresolv_wrapper.so";
    dns_ = std::make_unique<DnsResponder>(kZone);
    dns_->ResolverEnv();
  }
  std::unique_ptr<DnsResponder> dns_;
};

TEST_F(Resolver, MxRecordsAsTheZoneNamesThem) {
  const struct {
    std::string name;
    std::vector<Mx> mx;
  } cases[] = {
      {"example.localhost",
       {{20, "mx-b.example.localhost"}, {10, "mx-a.example.localhost"}, {30, "backup.example.localhost"}}},
      {"hyphen-domain.localhost", {{5, "mail-relay-1.hyphen-domain.localhost"}}},
  };
  for (const auto& c : cases) {
    const Answer a = Ask(c.name, ns_t_mx);
    EXPECT_GT(a.length, 0) << c.name;
    EXPECT_EQ(a.mx, c.mx) << c.name;
  }
  EXPECT_EQ(Ask("mail-relay-1.hyphen-domain.localhost", ns_t_a).addresses, std::vector<std::string>{"127.0.0.1"});
  // The queries went to the responder, nowhere else.
  std::vector<std::string> asked;
  for (const json& q : dns_->Queries()) asked.push_back(q["name"].get<std::string>() + "/" + q["type"].dump());
  EXPECT_EQ(asked, (std::vector<std::string>{"example.localhost/\"MX\"", "hyphen-domain.localhost/\"MX\"",
                                             "mail-relay-1.hyphen-domain.localhost/\"A\""}));
}

TEST_F(Resolver, DomainsWithoutMxUnknownNamesAndSilence) {
  const struct {
    std::string name;
    int herrno;
  } cases[] = {
      {"nomx.localhost", NO_DATA},  // the name exists, without MX
      {"nowhere.localhost", HOST_NOT_FOUND},
      {"slow.localhost", TRY_AGAIN},  // the responder never answers
  };
  for (const auto& c : cases) {
    const Answer a = Ask(c.name, ns_t_mx);
    EXPECT_EQ(a.length, -1) << c.name;
    EXPECT_EQ(a.herrno, c.herrno) << c.name;
    EXPECT_TRUE(a.mx.empty()) << c.name;
  }
}

TEST_F(Resolver, ZoneChangesBetweenQueries) {
  dns_->SetZone({{"example.localhost", {{"MX", MxList({{1, "only.example.localhost"}})}}}});
  EXPECT_EQ(Ask("example.localhost", ns_t_mx).mx, (std::vector<Mx>{{1, "only.example.localhost"}}));
  dns_->SetZone({{"example.localhost", {{"cue", "servfail"}}}});
  EXPECT_EQ(Ask("example.localhost", ns_t_mx).herrno, TRY_AGAIN);
}

}  // namespace
}  // namespace resolver_test
