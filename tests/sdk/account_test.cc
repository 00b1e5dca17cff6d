// Inner procedures of the account operations and of e-mail through the
// provider: the auto-login token check, the unlock-code cleaner, the reading
// of recipient lists and the digest of a MIME text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/mail.h"
#include "protocol/account.h"
#include "sdk_caught.h"

namespace account_test {
namespace {

using namespace zf::sdk;
using zf::test::Caught;

TEST(AutoLoginToken, Rules) {
  const struct {
    const char* token;
    int64_t valid;
  } cases[] = {
      {"abcdefg=hi", 1},                           // ten characters
      {"abcdef=hi", 0},                            // nine
      {"   abcdef=hi   ", 0},                      // blanks at the ends do not count
      {"  abcdefg=hij  ", 1}, {"äöüäö=üäöü", 1},   // characters, not bytes
      {"äöüä=üäöü", 0},       {"abcdefghij=", 0},  // "=" last
      {"abc=defg=hij", 0},                         // two
      {"abcdefghijk", 0},                          // none
      {"abc&defg=hij", 0},    {"abc/defg=hij", 0},  {"abc:defg=hij", 0},
      {"abc#defg=hij", 0},    {"abc%defg=hij", 0},  {"abc defg=hij", 0},
      {"abcdefg=hij\r", 0},   {"abc\tdefg=hij", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidAutoLoginToken(c.token), c.valid) << "'" << c.token << "'";
}

TEST(UnlockCode, SeparatorsRemoved) {
  EXPECT_EQ(CleanUnlockCode(" K7QP-2M9X/TT4R\\81ZD\r\n\t"), "K7QP2M9XTT4R81ZD");
  EXPECT_EQ(CleanUnlockCode("- /\\\r\n\t"), "");
  EXPECT_EQ(CleanUnlockCode("ab_c.d"), "ab_c.d");  // only those six kinds
  EXPECT_EQ(CleanUnlockCode("Grüße"), "Grüße");
}

TEST(Recipients, SplitLikeTheAddressCheck) {
  const struct {
    const char* to;
    std::vector<std::string> out;
  } cases[] = {
      {"a@x.de", {"a@x.de"}},
      {"  a@x.de  ", {"a@x.de"}},
      {"a@x.de;b@y.de", {"a@x.de", "b@y.de"}},
      {"a@x.de, b@y.de", {"a@x.de", "b@y.de"}},
      {";a@x.de;;,b@y.de;", {"a@x.de", "b@y.de"}},
      {"a @x.de", {"a@x.de"}},  // the check removes every blank too
      {"", {}},
      {" ; , ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitRecipients(c.to), c.out) << c.to;
}

TEST(MimeDigest, OverUtf8Bytes) {
  int64_t ec = -1;
  // SHA-256 of the two UTF-8 bytes C3 A4, not of the UTF-16 unit E4 00.
  EXPECT_EQ(Caught(&ec, [&] { return hashOfUtf8String("sha-256", "\xC3\xA4"); }),
            "33E6D73FEE82904C8D7AFB78DE1154D1E8DC2A0EDB08120E63DF5B9385C2D9CC");
  EXPECT_EQ(ec, 0);
  EXPECT_EQ(Caught(&ec, [&] { return hashOfUtf8String("sha-256", ""); }),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(Caught(&ec, [&] { return hashOfUtf8String("sha256", "x"); }), "");
  EXPECT_EQ(ec, 77);
}

}  // namespace
}  // namespace account_test
