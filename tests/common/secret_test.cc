#include "common/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zf {
namespace secret_test {
namespace {

using namespace std::string_literals;

TEST(ConstantTimeEqual, ComparesEveryByteAndTheLength) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},      // last byte
      {"xbc", "abc", false},      // first byte
      {"abc", "abcd", false},     // a prefix is no match
      {"a\0b"s, "a\0c"s, false},  // bytes after a NUL count
      {"a\0b"s, "a\0b"s, true},
      {"\xff", "\x7f", false},  // the high bit counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal);
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.equal);
  }
}

// The bytes a text held are zero once it is wiped, in a short (inline) text
// and in a long one alike; the text reads as empty afterwards.
TEST(WipeText, ZeroesTheBytesInPlace) {
  for (const std::string& value : {"k3y"s, std::string(200, 'k')}) {
    std::string text = value;
    const char* bytes = text.data();
    WipeText(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), bytes);  // the same storage, still owned by text
    for (size_t i = 0; i < value.size(); ++i) ASSERT_EQ(bytes[i], '\0') << i;
  }
}

TEST(SecretText, ReadsLikeItsTextAndIsWipedWhenCleared) {
  SecretText secret(std::string(100, 's'));
  const std::string& view = secret;
  EXPECT_EQ(view, std::string(100, 's'));
  EXPECT_EQ(std::string_view(secret).size(), 100u);
  const char* bytes = secret.data();
  secret.clear();
  EXPECT_TRUE(secret.empty());
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], '\0') << i;
}

TEST(SecretText, MovedFromTextKeepsNothing) {
  for (const std::string& value : {"pw"s, std::string(100, 'p')}) {
    SecretText from(value);
    const char* bytes = from.data();
    SecretText to(std::move(from));
    EXPECT_EQ(to.str(), value);
    EXPECT_TRUE(from.empty());  // NOLINT: checking the moved-from state is the point
    // A short text is copied out of the inline buffer, which is then zero.
    if (bytes != to.data()) {
      for (size_t i = 0; i < value.size(); ++i) ASSERT_EQ(bytes[i], '\0') << i;
    }
    SecretText assigned;
    assigned = std::move(to);
    EXPECT_EQ(assigned.str(), value);
    EXPECT_TRUE(to.empty());  // NOLINT
  }
}

TEST(SecretText, ReplacingTakesTheNewText) {
  SecretText secret("first");
  secret = std::string("second");
  EXPECT_EQ(secret.str(), "second");
  const SecretText copy = secret;
  EXPECT_EQ(copy.str(), "second");
  WipeText(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(copy.str(), "second");
}

}  // namespace
}  // namespace secret_test
}  // namespace zf
