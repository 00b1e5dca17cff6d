#include "common/utf.h"

#include <gtest/gtest.h>

namespace zf {
namespace utf_test {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  const std::u16string u = Utf8ToUtf16(text);
  EXPECT_EQ(u, std::u16string(u"a\u00E9\u4E2D\U0001F600z"));
  EXPECT_EQ(Utf16ToUtf8(u), text);
  EXPECT_EQ(Utf16Length(text), 6u);
}

TEST(Utf, InvalidInputBecomesReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xC3", fffd},                                   // truncated sequence
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xFF"
       "a",
       fffd + "a"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // zero bytes pass
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SanitizeUtf8(c.in), c.out);
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out);
  }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacement) {
  const std::u16string cases[] = {u"\xD800", u"a\xDC00", std::u16string(u"\xD800") + u"b"};
  const std::string expected[] = {"\xEF\xBF\xBD", "a\xEF\xBF\xBD",
                                  "\xEF\xBF\xBD"
                                  "b"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Utf16ToUtf8(cases[i]), expected[i]);
  EXPECT_EQ(Utf16zToUtf8(nullptr), "");
}

}  // namespace
}  // namespace utf_test
}  // namespace zf
