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

// One code point at a time reads as the whole text does.
TEST(Utf, NextCodePointAgreesWithTheWholeText) {
  const std::string texts[] = {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z",
                               "\xC3",
                               "\xC0\xAF",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\xF5\x80\x80\x80",
                               "\xFF"
                               "a",
                               std::string("a\0b", 3)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string again;
    std::u16string units;
    for (size_t i = 0; i < text.size();) {
      const size_t before = i;
      const char32_t c = NextCodePoint(text, &i);
      EXPECT_GT(i, before);
      AppendUtf8(again, c);
      AppendUtf16(units, c);
    }
    EXPECT_EQ(again, SanitizeUtf8(text));
    EXPECT_EQ(units, Utf8ToUtf16(text));
  }
}

TEST(Utf, Latin1IsOneCharacterPerByte) {
  std::string bytes;
  std::u16string units;
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
    units.push_back(static_cast<char16_t>(b));
  }
  EXPECT_EQ(Latin1ToUtf8(bytes), Utf16ToUtf8(units));
  EXPECT_EQ(Latin1ToUtf8("A\xE9"), "A\xC3\xA9");
}

TEST(Utf, SurrogatePairs) {
  EXPECT_TRUE(IsHighSurrogate(0xD800) && IsHighSurrogate(0xDBFF) && !IsHighSurrogate(0xDC00));
  EXPECT_TRUE(IsLowSurrogate(0xDC00) && IsLowSurrogate(0xDFFF) && !IsLowSurrogate(0xDBFF));
  EXPECT_TRUE(IsSurrogate(0xD800) && IsSurrogate(0xDFFF) && !IsSurrogate(0xD7FF) && !IsSurrogate(0xE000));
  for (const char32_t c : {U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    std::u16string pair;
    AppendUtf16(pair, c);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_TRUE(IsHighSurrogate(pair[0]) && IsLowSurrogate(pair[1]));
    EXPECT_EQ(CombineSurrogates(pair[0], pair[1]), c);
  }
}

// Cut after n UTF-16 units, one fewer rather than half a pair; a text that
// is not longer stays as it is, even when it is not valid UTF-8.
TEST(Utf, FirstUtf16UnitsNeverHalvesAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  struct Case {
    std::string text;
    size_t units;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a" + emoji, 2, "a"},
      {"a" + emoji, 3, "a" + emoji},
      {emoji + "b", 1, ""},
      {"\xFF", 1, "\xFF"},
      {std::string("\xFF") + "ab", 2, std::string("\xEF\xBF\xBD") + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.units));
    EXPECT_EQ(FirstUtf16Units(c.text, c.units), c.out);
  }
}

// Every character by the same mapping, whatever the process locale is.
TEST(Utf, LowerCaseOfEveryPlane) {
  EXPECT_EQ(LowerCaseUtf8("Ab \xC3\x84\xC3\x96\xC3\x9C"), "ab \xC3\xA4\xC3\xB6\xC3\xBC");  // Ä Ö Ü
  EXPECT_EQ(LowerCaseUtf8("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");                        // Deseret, beyond U+FFFF
  EXPECT_EQ(LowerCaseUtf8("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace utf_test
}  // namespace zf
