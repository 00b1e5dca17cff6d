#include "common/hex_codec.h"
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zf {
namespace strings_test {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

TEST(NumericValue, ReadsSignBaseAndStopsAtFirstOtherCharacter) {
  struct Case {
    std::string in;
    int64_t out;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {"  -12x", -12},
      {"\t+7", 7},
      {" \t 3.12", 3},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"$", 0},
      {"$g", 0},
      {"%101", 5},
      {"%102", 2},
      {"%2", 0},
      {"1e5", 1},
      {"- 5", 0},
      {"x12", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {std::string("4\0"
                   "2",
                   3),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NumericValue(c.in), c.out);
  }
  // Far too many digits: a defined (wrapped) value, never a trap.
  NumericValue(std::string(100000, '9'));
}

TEST(StringField, NumbersFieldsFromOne) {
  struct Case {
    std::string text;
    int64_t index;
    std::string sep, out;
  } cases[] = {
      {"a;b;c", 1, ";", "a"},
      {"a;b;c", 3, ";", "c"},
      {"a;b;c", 4, ";", ""},
      {"a;b;c", 0, ";", ""},
      {"a;b;c", -1, ";", ""},
      {";a", 1, ";", ""},
      {";a", 2, ";", "a"},
      {"a||b||c", 2, "||", "b"},
      {"a|b||c", 2, "||", "c"},
      {"", 1, ";", ""},
      {"abc", 1, "", "abc"},
      {"abc", 2, "", ""},
      {"a;b", std::numeric_limits<int64_t>::max(), ";", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " #" + std::to_string(c.index));
    EXPECT_EQ(StringField(c.text, c.index, c.sep), c.out);
  }
  EXPECT_EQ(CountString("a;;b;", ";"), 3);
  EXPECT_EQ(CountString("aaaa", "aa"), 2);
  EXPECT_EQ(CountString("abc", ""), 0);
  EXPECT_EQ(ReplaceString("a,,b,,,c", ",,", ","), "a,b,,c");  // one pass, no rescan
  EXPECT_EQ(ReplaceString("abc", "", "x"), "abc");
  EXPECT_EQ(TrimBlanks("  a b \t "), "a b \t");
  EXPECT_EQ(TrimBlanks("   "), "");
}

TEST(UniqueStringList, KeepsFirstOccurrenceAndSkipsEmptyFields) {
  struct Case {
    std::string list, sep, out;
  } cases[] = {
      {"a;b;a", ";", "a;b"},
      {"a;;b", ";", "a;b"},  // an empty field no longer drops the rest
      {"", ";", ""},
      {";a;b;a;", ";", "a;b"},
      {"A;a;A", ";", "A;a"},  // compared with case
      {"ab;a;b", ";", "ab;a;b"},
      {"x@y.de;;;z@y.de;x@y.de", ";", "x@y.de;z@y.de"},
      {"a||b||a", "||", "a||b"},
      {";;;", ";", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(uniqueStringList(c.list, c.sep), c.out);
  }
}

TEST(CompareVersions, ComparesDottedFieldsByValue) {
  struct Case {
    std::string a, b;
    int out;
  } cases[] = {
      {" 3.12.1-3462", "3.12.1", 1},
      {"4.0.9", "4.1.2", -1},
      {"4.1.2", "4.1.2", 0},
      {"4.1", "4.1.0", 0},
      {"4.1.2", "4.1", 1},
      {"v4.2", "4.2", 0},
      {"V4.2", "4.2", 0},
      {"4.2.beta", "4.2", 0},
      {"4_2_1", "4.2.1", 0},
      {"", "", 0},
      {"", "1", -1},
      {"1..2", "1..3", -1},  // an empty middle field does not end the comparison
      {"1..3", "1..2", 1},
      {"10", "9", 1},
      {"$10", "15", 1},
      {"1-2", "1.2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.out);
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.out);
  }
}

TEST(FormatByteSize, ScalesAndRoundsToOneDecimal) {
  struct Case {
    double size;
    int64_t base;
    std::string out;
  } cases[] = {
      {0, 1024, "0 B"},       {512, 1024, "512 B"},      {1023, 1024, "1023 B"},  {1024, 1024, "1 KB"},
      {1100, 1024, "1.1 KB"}, {1536, 1024, "1.5 KB"},    {1048576, 1024, "1 MB"}, {1073741824, 1000, "1.1 GB"},
      {1050, 1000, "1.1 KB"},  // 1.05 rounds away from zero
      {1949, 1000, "1.9 KB"}, {999999, 1000, "1000 KB"}, {5e12, 1000, "5000 GB"}, {10, 0, "10 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(FormatByteSize(c.size, c.base), c.out);
  }
}

TEST(FormatDateTime, WritesZeroPaddedLocalFields) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  EXPECT_EQ(formatDateTime(std::mktime(&tm)), "2024/01/05 03:04:05");
}

TEST(Base64, TextEncodesItsUtf16LeBytes) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"", ""},
      {"A", "QQA="},         // 41 00
      {"\xC3\xA9", "6QA="},  // é: E9 00
      {"ab", "YQBiAA=="},
      {kEmoji, "PdgA3g=="},  // D83D DE00
      {std::string("a\0b", 3), "YQAAAGIA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.text), c.out);
    EXPECT_EQ(Base64DecodeToString(c.out, TextFormat::kUtf16), c.text.substr(0, c.text.find('\0')));
  }
}

TEST(Base64, BytesBothWays) {
  struct Case {
    std::string bytes, out;
  } cases[] = {
      // RFC 4648 vectors
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Base64EncodeBytes(c.bytes), c.out);
    EXPECT_EQ(Base64Decode(c.out), c.bytes);
  }
  EXPECT_EQ(Base64EncodeBytes("x").size(), 4u);
  EXPECT_EQ(Base64EncodeBytes(std::string(47, 'x')).size(), 64u);
  EXPECT_EQ(Base64Encode(nullptr, 5), "");

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64EncodeBytes(all)), all);
  // Line breaks and stray characters are skipped; "=" ends the data.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(Base64Decode("Zm9v*Yg==Zm9v"), "foob");
  EXPECT_EQ(Base64Decode("Z"), "");
}

TEST(Base64, DecodeToStringReadsTheChosenFormat) {
  struct Case {
    std::string b64;
    TextFormat format;
    std::string out;
  } cases[] = {
      {"", TextFormat::kUtf8, ""},
      {Base64EncodeBytes("h\xC3\xA9llo"), TextFormat::kUtf8, "h\xC3\xA9llo"},
      {Base64EncodeBytes(std::string("ab\0cd", 5)), TextFormat::kUtf8, "ab"},
      {Base64EncodeBytes("a\xFF"
                         "b"),
       TextFormat::kUtf8,
       "a\xEF\xBF\xBD"
       "b"},                                                          // invalid UTF-8
      {Base64EncodeBytes("A\xE9"), TextFormat::kAscii, "A\xC3\xA9"},  // one byte per character
      {Base64EncodeBytes(std::string("a\0b", 3)), TextFormat::kAscii, "a"},
      {Base64EncodeBytes(std::string("A\0B", 3)), TextFormat::kUtf16, "A"},  // odd last byte dropped
      {"!!!!", TextFormat::kUtf8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b64);
    EXPECT_EQ(Base64DecodeToString(c.b64, c.format), c.out);
  }
}

TEST(Hex, ValueAndBytes) {
  struct Case {
    std::string in;
    int64_t out;
  } vals[] = {
      {"", 0}, {"10", 16}, {"fF", 255}, {"0aFf", 0x0AFF}, {"G", 16}, {"g", 16}, {"@", 9}, {"ffffffffffffffff", -1},
  };
  for (const Case& c : vals) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HexVal(c.in), c.out);
  }
  EXPECT_EQ(HexToBytes("0aFf"), std::string("\x0A\xFF", 2));
  EXPECT_EQ(HexToBytes("abc"), std::string("\xAB\x0C", 2));
  EXPECT_EQ(HexToBytes(""), "");

  unsigned char buf[4] = {1, 2, 3, 4};
  HexToMemory("a0b1c2", buf, 2);  // never past the capacity
  EXPECT_EQ(buf[0], 0xA0);
  EXPECT_EQ(buf[1], 0xB1);
  EXPECT_EQ(buf[2], 3);
  HexToMemory("ab", nullptr, 4);
}

// The one-digit helpers every hex writer and reader of the tree uses.
TEST(Hex, OneDigitEitherWay) {
  for (unsigned v = 0; v < 16; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(hex::Digit(v), "0123456789ABCDEF"[v]);
    EXPECT_EQ(hex::LowerDigit(v), "0123456789abcdef"[v]);
    EXPECT_EQ(hex::Digit(v + 0x30), hex::Digit(v));  // higher bits do not count
    EXPECT_EQ(hex::DigitValue(static_cast<unsigned char>(hex::Digit(v))), static_cast<int>(v));
    EXPECT_EQ(hex::DigitValue(static_cast<unsigned char>(hex::LowerDigit(v))), static_cast<int>(v));
  }
  int digits = 0;
  for (char32_t c = 0; c < 0x300; ++c) digits += hex::DigitValue(c) >= 0 ? 1 : 0;
  EXPECT_EQ(digits, 22);
  EXPECT_EQ(hex::DigitValue(U'\uFF10'), -1);  // a full-width digit is none
  EXPECT_EQ(hex::DigitValue(static_cast<char32_t>(-1)), -1);

  const unsigned char bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  char lower[8], upper[8];
  hex::EncodeLower(bytes, sizeof bytes, lower);
  hex::Encode(bytes, sizeof bytes, upper);
  EXPECT_EQ(std::string(lower, 8), "009fa0ff");
  EXPECT_EQ(std::string(upper, 8), "009FA0FF");
}

TEST(SplitToArray, ElementZeroIsEmpty) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> out;
  } cases[] = {
      {"a|b", "|", {"", "a", "b"}},   {"", "|", {"", ""}},    {"a||", "|", {"", "a", "", ""}},
      {"a::b", "::", {"", "a", "b"}}, {"ab", "", {"", "ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> array{"old"};
    splitToArray(c.text, c.sep, array);
    EXPECT_EQ(array, c.out);
  }
}

TEST(RandomAlnumString, LettersAndDigitsInTheStatedShares) {
  EXPECT_EQ(RandomAlnumString(0), "");
  EXPECT_EQ(RandomAlnumString(-3), "");
  const std::string s = RandomAlnumString(200000);
  ASSERT_EQ(s.size(), 200000u);
  size_t upper = 0, lower = 0, digits = 0;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z')
      ++upper;
    else if (c >= 'a' && c <= 'z')
      ++lower;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      ADD_FAILURE() << "unexpected character " << int(c);
  }
  // 51/101 letters, of which 51/101 lower case; bounds are many deviations wide.
  const double letters = double(upper + lower) / s.size();
  EXPECT_NEAR(letters, 51.0 / 101, 0.02);
  EXPECT_NEAR(double(lower) / (upper + lower), 51.0 / 101, 0.02);
  EXPECT_NE(RandomAlnumString(32), RandomAlnumString(32));
}

TEST(SmallHelpers, IsNumericAndLengths) {
  struct Case {
    std::string text;
    bool sign;
    int out;
  } cases[] = {
      {"-12", true, 1},   {"-12", false, 0}, {"1-2", true, 0}, {"", false, 1},         {"+", true, 1},
      {"0123", false, 1}, {"12a", false, 0}, {" 1", false, 0}, {"\xD9\xA3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsNumeric(c.text, c.sign), c.out);
  }
  EXPECT_EQ(byteStringLength("h\xC3\xA9"), 3u);
  EXPECT_EQ(byteStringLength(nullptr), 0u);
  EXPECT_EQ(ConvertToUTF8("x\xC3\xA9"), "x\xC3\xA9");
}

TEST(SmallHelpers, DropAndCutCountUtf16Units) {
  struct Case {
    std::string text;
    int64_t n;
    std::string drop, cut;
  } cases[] = {
      {"abc", 1, "bc", "ab"},
      {"https://x/", 1, "ttps://x/", "https://x"},
      {"abc", 3, "", ""},
      {"abc", 7, "", ""},
      {"abc", 0, "abc", "abc"},
      {"abc", -2, "abc", "abc"},
      {kEmoji + "ab", 2, "ab", kEmoji},      // the emoji is two units
      {"\xC3\xA9xy", 1, "xy", "\xC3\xA9x"},  // é is one unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.n));
    EXPECT_EQ(DropLeft(c.text, c.n), c.drop);
    EXPECT_EQ(CutLeft(c.text, c.n), c.cut);
  }
}

TEST(FindStringNoCase, PositionsInUtf16UnitsFromOne) {
  struct Case {
    std::string text, search;
    int64_t start, out;
  } cases[] = {
      {"Hello World", "world", 1, 7},
      {"Hello World", "O", 1, 5},
      {"Hello World", "O", 6, 8},
      {"Hello World", "o", 0, 5},
      {"Hello World", "o", -5, 5},
      {"Hello World", "x", 1, 0},
      {"", "a", 1, 0},
      {"abc", "", 1, 0},
      {"abc", "c", 4, 0},
      {"abc", "c", 1000, 0},
      {"<HTML><body>", "<html", 1, 1},
      {"CAF\xC3\x89", "caf\xC3\xA9", 1, 1},
      {kEmoji + "Ab", "b", 1, 4},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.search);
    EXPECT_EQ(FindStringNoCase(c.text, c.search, c.start), c.out);
  }
}

}  // namespace
}  // namespace strings_test
}  // namespace zf
