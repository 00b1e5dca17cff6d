// The client's lenient JSON reader: what it accepts, the tree it builds, and
// that hostile texts give a null tree instead of a crash.
#include "services/json_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace json_node_test {
namespace {

using zc::JsonNode;

// One line per tree: {name=value,...}, [item,...], s:text, i:integer,
// r:text|integer|number, null, true, false, ? for an unset node. A number
// field that disagrees with its kind's rule shows as !.
std::string Dump(const JsonNode& n) {
  char buf[64];
  switch (n.type) {
    case zc::kJsonString: return "s:" + n.text;
    case zc::kJsonObject: {
      std::string out = "{";
      for (const auto& [name, member] : n.members) {
        if (out.size() > 1) out += ",";
        out += name + "=" + Dump(member);
      }
      return out + "}";
    }
    case zc::kJsonNull:
    case zc::kJsonTrue:
    case zc::kJsonFalse: {
      const int64_t v = n.type == zc::kJsonTrue ? 1 : 0;
      const char* word = n.type == zc::kJsonNull ? "null" : v ? "true" : "false";
      return n.integer == v && n.number == static_cast<double>(v) ? word : "!";
    }
    case zc::kJsonArray: {
      if (n.integer != static_cast<int64_t>(n.items.size())) return "!";
      std::string out = "[";
      for (const auto& item : n.items) {
        if (out.size() > 1) out += ",";
        out += Dump(*item);
      }
      return out + "]";
    }
    case zc::kJsonInteger:
      if (n.number != static_cast<double>(n.integer)) return "!";
      return "i:" + std::to_string(n.integer);
    case zc::kJsonReal:
      std::snprintf(buf, sizeof buf, "%.17g", n.number);
      return "r:" + n.text + "|" + std::to_string(n.integer) + "|" + buf;
    default: return "?";
  }
}

std::string Parse(const std::string& text) {
  auto root = zc::json_Parse(text);
  return root ? Dump(*root) : "null";
}

std::string Nested(char open, char close, int depth) {
  std::string prefix = open == '{' ? "{\"a\":" : "[";
  std::string text;
  for (int i = 1; i < depth; ++i) text += prefix;
  text += open == '{' ? "{}" : "[]";
  for (int i = 1; i < depth; ++i) text += close;
  return text;
}

struct ParseCase {
  const char* name;
  std::string text;
  std::string tree;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class JsonParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTable, BuildsTheExpectedTree) {
  EXPECT_EQ(Parse(GetParam().text), GetParam().tree) << GetParam().text.substr(0, 200);
}

const std::string kMax = "9223372036854775807";
const std::string kMin = "-9223372036854775808";

INSTANTIATE_TEST_SUITE_P(
    Parser, JsonParseTable,
    ::testing::Values(
        // Roots
        ParseCase{"Empty", "", "null"}, ParseCase{"Blanks", "    ", "null"}, ParseCase{"StringRoot", "\"a\"", "null"},
        ParseCase{"NumberRoot", "42", "null"}, ParseCase{"LiteralRoot", "true", "null"},
        ParseCase{"EmptyObject", " {} ", "{}"}, ParseCase{"EmptyArray", "\t\r\n[ ]", "[]"},
        ParseCase{"JunkAfterRoot", "{\"a\":1} trailing ]]", "{a=i:1}"},
        // Separators
        ParseCase{"ObjectTrailingComma", "{\"a\":1,}", "null"}, ParseCase{"ArrayTrailingComma", "[1,]", "[i:1,i:0]"},
        ParseCase{"ArrayOnlyComma", "[,]", "[i:0,i:0]"}, ParseCase{"MemberWithoutValue", "{\"a\":}", "{a=i:0}"},
        ParseCase{"MembersWithoutComma", "{\"a\":1 \"b\":\"x\"}", "{a=i:1,b=s:x}"},
        ParseCase{"ItemsWithoutComma", "[1 \"x\" {}[]]", "[i:1,s:x,{},[]]"},
        ParseCase{"MissingColon", "{\"a\" 1}", "null"}, ParseCase{"UnquotedName", "{a:1}", "null"},
        ParseCase{"BraceClosesArray", "[1}", "null"}, ParseCase{"BraceAfterComma", "[1,}", "null"},
        ParseCase{"BracketClosesObject", "{\"a\":1]", "null"},
        // Repeated members
        ParseCase{"RepeatedMember", "{\"a\":1,\"a\":\"x\"}", "{a=s:x}"},
        ParseCase{"RepeatedObjectsMerge", "{\"o\":{\"x\":1},\"o\":{\"y\":2,\"x\":3}}", "{o={x=i:3,y=i:2}}"},
        ParseCase{"RepeatedArrayReplaced", "{\"a\":[1,2,3],\"a\":[4]}", "{a=[i:4]}"},
        // Literals
        ParseCase{"LiteralsAnyCase", "[NULL,True,fAlSe,null]", "[null,true,false,null]"},
        ParseCase{"LiteralsWithoutComma", "[truefalse]", "[true,false]"},
        ParseCase{"TruncatedLiteral", "[tru]", "null"},
        // Numbers
        ParseCase{"Reals", "[1.5,2.5,3.5,-2.5]", "[r:1.5|2|1.5,r:2.5|2|2.5,r:3.5|4|3.5,r:-2.5|-2|-2.5]"},
        ParseCase{"Exponents", "[1E3,1e+2,12e-1]", "[r:1e3|1000|1000,r:1e+2|100|100,r:12e-1|1|1.2000000000000002]"},
        ParseCase{"Integers", "[-7,0,-0]", "[i:-7,i:0,i:0]"}, ParseCase{"LoneSignAndDot", "[-,.]", "[i:0,r:.|0|0]"},
        ParseCase{"NumberThenLetter", "[1a]", "null"}, ParseCase{"NumberThenColon", "{\"a\":1:}", "null"},
        ParseCase{"DoubleSign", "[--1]", "null"},
        ParseCase{"HugeExponent", "[1e999,-1e999,1.0e999]",
                  "[r:1e999|" + kMax + "|inf,r:-1e999|" + kMin + "|-inf,r:1.0e999|" + kMax + "|inf]"},
        ParseCase{"TinyAndZeroExponent", "[1e-999,0e999]", "[r:1e-999|0|0,r:0e999|0|0]"},
        ParseCase{"HugeMantissaTinyExponent", "[" + std::string(400, '9') + "e-400]",
                  "[r:" + std::string(400, '9') + "e-400|1|1]"},
        ParseCase{"HugeIntegers", "[99999999999999999999,-99999999999999999999," + kMin + "]",
                  "[i:" + kMax + ",i:" + kMin + ",i:" + kMin + "]"},
        ParseCase{"RealBeyondInteger", "[1.0e19,-9.3e18]",
                  "[r:1.0e19|" + kMax + "|1e+19,r:-9.3e18|" + kMin + "|-9.3e+18]"},
        // Strings
        ParseCase{"SimpleEscapes", R"(["a\"b\\c\/d\n\r\t\b\f"])", "[s:a\"b\\c/d\n\r\t\b\f]"},
        ParseCase{"UnknownEscapeKeepsLetter", R"(["\q\x"])", "[s:qx]"},
        ParseCase{"UnicodeEscape", R"(["caf\u00e9","\u00E9"])", "[s:caf\xC3\xA9,s:\xC3\xA9]"},
        ParseCase{"SurrogatePair", R"(["\ud83d\ude00"])", "[s:\xF0\x9F\x98\x80]"},
        ParseCase{"LoneSurrogate", R"(["\ud83dx"])", "[s:\xEF\xBF\xBDx]"},
        ParseCase{"ShortHexTakesFourCharacters", R"(["\u4Axy!"])", "[s:J!]"},
        ParseCase{"EscapeNearTheEnd", R"(["\u00e9)", "null"},
        ParseCase{"ControlCharactersKept", "[\"a\tb\x01\"]", "[s:a\tb\x01]"},
        ParseCase{"EscapedMemberName", R"({"\u0041\n":1})", "{A\n=i:1}"},
        ParseCase{"Utf8Text", "[\"\xC3\xBC\xE2\x82\xAC\"]", "[s:\xC3\xBC\xE2\x82\xAC]"},
        ParseCase{"InvalidUtf8", "[\"\xFF\xC3\"]", "[s:\xEF\xBF\xBD\xEF\xBF\xBD]"},
        ParseCase{"ZeroByteEndsText", std::string("[\"a\0b\"]", 7), "null"},
        // Truncated texts
        ParseCase{"UnterminatedString", "[\"abc", "null"}, ParseCase{"TruncatedName", "{\"a", "null"},
        ParseCase{"TruncatedAfterName", "{\"a\"", "null"}, ParseCase{"TruncatedAfterColon", "{\"a\": ", "null"},
        ParseCase{"TruncatedAfterValue", "{\"a\":1", "null"}, ParseCase{"TruncatedAfterComma", "[1, ", "null"},
        ParseCase{"TruncatedNumber", "[12", "null"}, ParseCase{"TruncatedBackslash", "[\"a\\", "null"},
        ParseCase{"OpenBracketOnly", "[", "null"},
        // Nesting
        ParseCase{"ArraysAtTheLimit", Nested('[', ']', zc::kJsonMaxDepth),
                  std::string(zc::kJsonMaxDepth, '[') + std::string(zc::kJsonMaxDepth, ']')},
        ParseCase{"ArraysBeyondTheLimit", Nested('[', ']', zc::kJsonMaxDepth + 1), "null"},
        ParseCase{"ObjectsBeyondTheLimit", Nested('{', '}', zc::kJsonMaxDepth + 1), "null"},
        ParseCase{"MegabyteOfBrackets", std::string(1 << 20, '['), "null"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(JsonParse, ObjectsAtTheLimitAreAccepted) {
  auto root = zc::json_Parse(Nested('{', '}', zc::kJsonMaxDepth));
  ASSERT_TRUE(root);
  const JsonNode* node = root.get();
  int depth = 1;
  while ((node = zc::json_Member(node, "a")) != nullptr) ++depth;
  EXPECT_EQ(depth, zc::kJsonMaxDepth);
}

// The shape of the update feed, walked by member name and item index.
TEST(JsonParse, WalkByNameAndIndex) {
  auto root = zc::json_Parse(R"({"zovamail":{"name":"client","linux deb":{"64":[
      {"version":"4.5.0","requires":"2.28","url":"https://u.localhost/a.deb"},
      {"version":"4.4.9"}]}}})");
  ASSERT_TRUE(root);
  const JsonNode* list = zc::json_Member(zc::json_Member(zc::json_Member(root.get(), "zovamail"), "linux deb"), "64");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(zc::json_GetType(*list), zc::kJsonArray);
  EXPECT_EQ(list->integer, 2);
  const JsonNode* first = zc::json_Item(list, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zc::json_Member(first, "version")->text, "4.5.0");
  EXPECT_EQ(zc::json_Member(zc::json_Item(list, 1), "url"), nullptr);
  EXPECT_EQ(zc::json_Item(list, 2), nullptr);
  EXPECT_EQ(zc::json_Item(list, -1), nullptr);
  EXPECT_EQ(zc::json_Member(root.get(), "missing"), nullptr);
  EXPECT_EQ(zc::json_Member(nullptr, "zovamail"), nullptr);
}

TEST(JsonGetType, InfersTheKindOfAnUnsetNode) {
  JsonNode node;
  EXPECT_EQ(zc::json_GetType(node), zc::kJsonInteger);
  node.number = 0.5;
  EXPECT_EQ(zc::json_GetType(node), zc::kJsonReal);
  node.text = "x";
  EXPECT_EQ(zc::json_GetType(node), zc::kJsonString);
  node.members["m"];
  EXPECT_EQ(zc::json_GetType(node), zc::kJsonObject);
  node.type = zc::kJsonFalse;
  EXPECT_EQ(zc::json_GetType(node), zc::kJsonFalse);
}

}  // namespace
}  // namespace json_node_test
