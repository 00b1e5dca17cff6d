// The one-time set-up and the built-in keys of the test key set.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "session/built_in_keys.h"
#include "session/init_globals.h"

using namespace zf::sdk;

namespace init_globals_test {
namespace {

std::string KeyFile(const std::string& name) {
  std::ifstream in(std::string(KEYS_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The probe's line, run with only the given variables set.
std::string Probe(const std::vector<std::string>& environment) {
  std::vector<std::string> args = {"-i"};
  args.insert(args.end(), environment.begin(), environment.end());
  args.push_back(INIT_GLOBALS_PROBE);
  return zf::RunProgramOutput("env", args, "", "\n", false);
}

TEST(InitGlobals, VariablesReadOnceAtTheFirstSession) {
  const std::string dev = "key=" + KeyFile("clearing_6.pub");
  const std::string prod = "key=" + KeyFile("clearing_7.pub");
  struct Case {
    std::vector<std::string> environment;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "id=7 " + prod + " sslOff=0 min=2 max=4\n"},
      {{"ZF_CLKEYID=1"}, "id=6 " + dev + " sslOff=1 min=2 max=4\n"},
      {{"ZF_CLKEYID=2"}, "id=7 " + prod + " sslOff=0 min=2 max=4\n"},
      {{"ZF_CLKEYID= +1abc"}, "id=6 " + dev + " sslOff=1 min=2 max=4\n"},
      {{"ZF_CLKEYID=$1"}, "id=6 " + dev + " sslOff=1 min=2 max=4\n"},
      {{"ZF_CLKEYID=11"}, "id=7 " + prod + " sslOff=0 min=2 max=4\n"},
      {{"ZF_PLSKEYID=0"}, "id=7 " + prod + " sslOff=0 min=2 max=4\n"},
      {{"ZF_PLSKEYID=3"}, "id=7 " + prod + " sslOff=1 min=1 max=4\n"},
      {{"ZF_PLSKEYID=-1"}, "id=7 " + prod + " sslOff=0 min=2 max=4\n"},
      {{"ZF_CLKEYID=1", "ZF_PLSKEYID=1"}, "id=6 " + dev + " sslOff=1 min=1 max=4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.empty() ? "no variables" : c.environment.front());
    EXPECT_EQ(Probe(c.environment), c.expected);
  }
}

TEST(BuiltInKeys, ComeFromTheKeysFolder) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string key = KeyFile("provider_verify_" + std::to_string(n) + ".pub");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(BuiltInProviderKey(n), key);
    EXPECT_EQ(ProviderSigningKey(n), key);
  }
  EXPECT_EQ(ProviderSigningKey(0), "");
  EXPECT_EQ(ProviderSigningKey(5), "");
  EXPECT_EQ(BuiltInProviderKey(5), "");
  EXPECT_EQ(BuiltInClearingKey(6).size(), 52u);
  EXPECT_EQ(BuiltInClearingKey(5), "");
  EXPECT_EQ(GetDefaultIdentity(), KeyFile("default_identity.zif"));
  EXPECT_EQ(GetDefaultIdentity().substr(0, 9), "UserID=1\n");
  EXPECT_NE(GetDefaultIdentity().back(), '\n');
}

}  // namespace
}  // namespace init_globals_test
