/*
 * Checks the address helpers of common/mail.h against tables of inputs and expected results.
 * isValidMailAddress gives 0 for an accepted address and 77 for a refused one, in strict and lax
 * mode; the reject/clean pair and the list scan build on that verdict, and mailbox and
 * header-value parsing are tried on their edge cases. Each row runs under SCOPED_TRACE, so a
 * failing expectation names its input.
 */
#include "common/mail.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zf {
namespace mail_test {
namespace {

// Lax mode differs from strict only in also taking a bare "@domain" with a dotted domain. Neither
// mode trims, and a trailing line feed, a CR, an embedded NUL or any byte above 0x7F refuses the
// address; NUL rows use the length constructor because a C string would end at the NUL.
TEST(MailAddress, StrictAndLaxChecks) {
  struct Case {
    std::string address;
    int64_t strict, lax;
  } cases[] = {
      {"user@example.com", 0, 0},
      {"first.last+tag@mail.example.co.uk", 0, 0},
      {"o'brien!#$%&*/=?^_`{|}~-@x-y.example", 0, 0},
      {"user@localhost", 77, 77},     // one domain label
      {"user@-example.com", 77, 77},  // label starts with "-"
      {"user@example-.com", 77, 77},  // label ends with "-"
      {"user@exa_mple.com", 77, 77},
      {"a@b@example.com", 77, 77},  // two "@" fail in both modes
      {".user@example.com", 77, 77},
      {"user.@example.com", 77, 77},
      {"us..er@example.com", 77, 77},
      {"us.er@example.com", 0, 0},
      {"@example.com", 77, 0},  // only the lax form takes a bare domain
      {"@localhost", 77, 77},
      {"", 77, 77},
      {" user@example.com", 77, 77},  // not trimmed here
      {"user@example.com ", 77, 77},
      {"user@example.com\n", 77, 77},  // "$" does not match before a final line feed
      {"@example.com\n", 77, 77},
      {"user@example.com\r", 77, 77},
      {std::string("user@example.com\0x", 18), 77, 77},
      {std::string("us\0er@example.com", 17), 77, 77},
      {"us\xC3\xA9r@example.com", 77, 77},
      {"user@ex\xFF"
       "ample.com",
       77, 77},
      {"Name <user@example.com>", 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isValidMailAddress(c.address, false), c.strict);
    EXPECT_EQ(isValidMailAddress(c.address, true), c.lax);
  }
}

TEST(MailAddress, LongAddressesAreRefusedQuickly) {
  const std::string local = std::string(64, 'a');
  std::string domain;
  while (domain.size() < 170) domain += "abcdefghij.";
  domain += "com";
  // The loop appends 11-byte labels until the domain reaches 176 bytes, and "com" makes 179, so 64
  // + 1 + 179 = 244.
  const std::string ok = local + "@" + domain;  // 244 characters
  ASSERT_LE(ok.size(), 254u);
  EXPECT_EQ(isValidMailAddress(ok, false), 0);
  EXPECT_EQ(isValidMailAddress(ok + ".aaaaaaaaaa", false), 77);  // over 254
  // Hostile shapes: long runs that backtrack, huge texts.
  EXPECT_EQ(isValidMailAddress(std::string(10000, 'a') + "@example.com", false), 77);
  EXPECT_EQ(isValidMailAddress("a@" + std::string(240, 'a') + "-", true), 77);
  std::string dashes = "a@";
  for (int i = 0; i < 60; ++i) dashes += "a-";
  // Sixty "a-" pairs and then a "!", which no domain label may hold; the test checks only the
  // verdict, not the time taken.
  EXPECT_EQ(isValidMailAddress(dashes + "!", false), 77);
}

// Each thread writes only its own slot, so no lock is needed, and the -1 start value makes any
// slot no thread filled fail.
TEST(MailAddress, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int64_t> results(8, -1);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = isValidMailAddress("a@example.org", i % 2 == 0); });
  for (auto& t : threads) t.join();
  for (int64_t r : results) EXPECT_EQ(r, 0);
}

// rejectedMailAddress returns the input when it is refused and "" otherwise, and cleanMailAddress
// does the opposite. Surrounding blanks are ignored for the check but kept in the result, while a
// tab is not trimmed and refuses the address.
TEST(MailAddress, RejectedAndCleanAreInverse) {
  struct Case {
    std::string address;
    std::string rejected, clean;
  } cases[] = {
      {"", "", ""},
      {"user@example.com", "", "user@example.com"},
      {"  user@example.com ", "", "  user@example.com "},  // trimmed for the test, returned unchanged
      {"user@localhost", "user@localhost", ""},
      {"   ", "   ", ""},
      {"\tuser@example.com", "\tuser@example.com", ""},  // only blanks are trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(rejectedMailAddress(c.address, false), c.rejected);
    EXPECT_EQ(cleanMailAddress(c.address, false), c.clean);
  }
  EXPECT_EQ(cleanMailAddress("@example.com", true), "@example.com");
  EXPECT_EQ(cleanMailAddress("@example.com", false), "");
}

TEST(MailAddress, InvalidEntriesOfAList) {
  struct Case {
    std::string list, extra;
    bool lax;
    std::string out;
  } cases[] = {
      {"", "", false, ""},
      {",;, ;", "", false, ""},
      {"a@x.com;;b@y.com", "", false, ""},               // empty entry not tested
      {"a@x.com b@y.com", "", false, "a@x.comb@y.com"},  // blank removed: one text, two "@"
      {" a@x.com , bad , c@y.org;worse@", "", false, "bad worse@"},
      {"a@x.com|bad|@x.com", "|", false, "bad @x.com"},
      {"a@x.com|bad|@x.com", "|", true, "bad"},
      {"a@x.com\n", "", false, "a@x.com\n"},
      {",,,bad,,,", "", false, "bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(getInvalidMailAddresses(c.list, c.extra, c.lax), c.out);
  }
}

// The address runs from the last "<" to the following ">" or the end. With no "<", only a trailing
// ">" is cut, and the result is not validated, as " <a b> " shows.
TEST(MailAddress, AddressFromMailbox) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"user@example.com", "user@example.com"},
      {"Jane Doe <jane@example.com>", "jane@example.com"},
      {"<a@x.com>, Bob <b@y.com>", "b@y.com"},
      {"Jane <jane@example.com", "jane@example.com"},
      {"jane@example.com>", "jane@example.com"},
      {" <a b> ", "a b"},
      {"", ""},
      {"<>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GetAddressFromMailbox(c.in), c.out);
  }
}

// Keys match case-insensitively, only at a line start and directly followed by "=". The value is
// trimmed of blanks but keeps a CR, and the first matching line wins.
TEST(HeaderValue, FindsKeysOnlyAtLineStarts) {
  const std::string header =
      "Version=3\n"
      "Subject= x Certificate=forged \n"
      "Certificate=real-cert\r\n"
      "FileCount = 2\n"
      "Empty=\n"
      "Last=  tail value  ";
  struct Case {
    std::string name, out;
  } cases[] = {
      {"subject", "x Certificate=forged"},
      {"SUBJECT", "x Certificate=forged"},
      {"certificate", "real-cert\r"},  // the value in a value is not the key; CR stays
      {"version", "3"},
      {"FileCount", ""},  // "FileCount " is another key
      {"Empty", ""},
      {"last", "tail value"},  // last line without a line feed
      {"Missing", ""},
      {"ersion", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getHeaderValue(header, c.name), c.out);
  }
  EXPECT_EQ(getHeaderValue("", "a"), "");
  EXPECT_EQ(getHeaderValue("a=1\nA=2", "a"), "1");
  // The length constructor keeps the NUL, so this shows the value is read by length rather than as
  // a C string.
  EXPECT_EQ(getHeaderValue(std::string("k=v\0w\nz=1", 9), "k"), std::string("v\0w", 3));
  EXPECT_EQ(getHeaderValue("=x\n", ""), "x");
}

}  // namespace
}  // namespace mail_test
}  // namespace zf
