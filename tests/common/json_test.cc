#include "common/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"

namespace zf {
namespace json_test {
namespace {

constexpr char kAllTypes[] = R"({
  "null": null, "text": "abc", "numtext": "7", "int": 42, "frac": 3.9, "negfrac": -2.5,
  "yes": true, "no": false, "arr": [1], "obj": {"x": 1},
  "huge": 1e300, "u64max": 18446744073709551615, "i64max": 9223372036854775807,
  "i64min": -9223372036854775808, "above": 9223372036854775808, "Case": "upper"
})";

struct DocFixture : ::testing::Test {
  JsonDocPtr doc{JSONParse(kAllTypes)};
  void SetUp() override { ASSERT_TRUE(doc); }
};

using JsonGetters = DocFixture;

TEST_F(JsonGetters, EveryTypeAgainstEveryGetter) {
  const int64_t kDef = -77;
  const std::string kDefText = "<def>";
  struct Row {
    const char* name;
    const char* text;  // JSONGetString
    int64_t integer;   // JSONGetInteger
    int64_t boolean;   // JSONGetBool
  };
  const Row rows[] = {
      {"null", "<def>", kDef, kDef},
      {"text", "abc", kDef, kDef},
      {"numtext", "7", kDef, kDef},
      {"int", "<def>", 42, kDef},
      {"frac", "<def>", 3, kDef},
      {"negfrac", "<def>", -2, kDef},
      {"yes", "<def>", kDef, 1},
      {"no", "<def>", kDef, 0},
      {"arr", "<def>", kDef, kDef},
      {"obj", "<def>", kDef, kDef},
      {"huge", "<def>", kDef, kDef},
      {"u64max", "<def>", kDef, kDef},
      {"i64max", "<def>", INT64_MAX, kDef},
      {"i64min", "<def>", INT64_MIN, kDef},
      {"above", "<def>", kDef, kDef},
      {"missing", "<def>", kDef, kDef},
      {"case", "<def>", kDef, kDef},  // only "Case" exists
      {"Case", "upper", kDef, kDef},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(JSONGetString(doc.get(), r.name, kDefText), r.text);
    EXPECT_EQ(JSONGetInteger(doc.get(), r.name, kDef), r.integer);
    EXPECT_EQ(JSONGetBool(doc.get(), r.name, kDef), r.boolean);
  }
}

TEST_F(JsonGetters, MemberOfTypeMatchesOnlyItsOwnType) {
  const std::pair<const char*, JsonType> members[] = {
      {"null", JsonType::kNull},   {"text", JsonType::kString},   {"int", JsonType::kNumber},
      {"frac", JsonType::kNumber}, {"u64max", JsonType::kNumber}, {"yes", JsonType::kBool},
      {"arr", JsonType::kArray},   {"obj", JsonType::kObject},
  };
  const JsonType types[] = {JsonType::kNull, JsonType::kString, JsonType::kNumber,
                            JsonType::kBool, JsonType::kArray,  JsonType::kObject};
  for (auto [name, own] : members) {
    for (JsonType t : types) {
      SCOPED_TRACE(std::string(name) + " as type " + std::to_string(static_cast<int>(t)));
      const Json* v = JSONGetMemberOfType(doc.get(), name, t);
      if (t == own) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v, &(*doc)[name]);
      } else {
        EXPECT_EQ(v, nullptr);
      }
    }
  }
  EXPECT_EQ(JSONGetMemberOfType(doc.get(), "missing", JsonType::kNull), nullptr);
}

TEST(JsonGettersOnNonObjects, GiveTheDefault) {
  EXPECT_EQ(JSONGetString(nullptr, "a", "d"), "d");
  EXPECT_EQ(JSONGetInteger(nullptr, "a", 5), 5);
  EXPECT_EQ(JSONGetBool(nullptr, "a", 9), 9);
  for (const char* text : {R"([{"a":1}])", R"("a")", "12", "null", "true"}) {
    SCOPED_TRACE(text);
    JsonDocPtr d(JSONParse(text));
    ASSERT_TRUE(d);
    EXPECT_EQ(JSONGetMemberOfType(d.get(), "a", JsonType::kNumber), nullptr);
    EXPECT_EQ(JSONGetInteger(d.get(), "a", 5), 5);
  }
}

TEST(JsonFree, NullSafeAndReturnsNull) {
  EXPECT_EQ(FreeJSONSafe(nullptr), nullptr);
  JsonDoc d = JSONNewDocument();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->is_object());
  EXPECT_TRUE(d->empty());
  d = FreeJSONSafe(d);
  EXPECT_EQ(d, nullptr);
}

TEST(JsonCopy, DeepCopyReplacesTargetAndMakesNumbersFloat) {
  JsonDocPtr src(JSONParse(R"({"a":[1,{"b":null}],"c":"x","z":true,"big":9007199254740993})"));
  ASSERT_TRUE(src);
  Json target = Json::parse(R"({"old":[1,2,3]})");
  JSONCopyValue(*src, &target);
  EXPECT_EQ(JSONToText(target), R"({"a":[1.0,{"b":null}],"c":"x","z":true,"big":9.007199254740992e+15})");
  EXPECT_TRUE(target["a"][0].is_number_float());
  EXPECT_EQ(target["big"].get<double>(), 9007199254740992.0);
  // The copy is independent of its source.
  (*src)["a"][1]["b"] = 5;
  EXPECT_TRUE(target["a"][1]["b"].is_null());
}

TEST(JsonCopy, KeepsMemberOrder) {
  JsonDocPtr src(JSONParse(R"({"z":1,"a":{"y":"1","b":"2"},"m":[]})"));
  ASSERT_TRUE(src);
  Json target;
  JSONCopyValue(*src, &target);
  EXPECT_EQ(JSONToText(target), R"({"z":1.0,"a":{"y":"1","b":"2"},"m":[]})");
}

TEST(JsonCopy, TargetInsideSourceOrSourceItself) {
  Json doc = Json::parse(R"({"a":{"k":1},"b":2})");
  JSONCopyValue(doc, &doc["a"]);
  EXPECT_EQ(JSONToText(doc), R"({"a":{"a":{"k":1.0},"b":2.0},"b":2})");
  JSONCopyValue(doc, &doc);
  EXPECT_EQ(JSONToText(doc), R"({"a":{"a":{"k":1.0},"b":2.0},"b":2.0})");
  JSONCopyValue(doc["a"], &doc);  // source inside the target
  EXPECT_EQ(JSONToText(doc), R"({"a":{"k":1.0},"b":2.0})");
}

TEST(JsonCopy, DeepDocumentsDoNotUseTheCallStack) {
  // Built in code, so deeper than any parsed document may be.
  Json deep = Json::array();
  Json* cur = &deep;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(Json::array());
    cur = &cur->back();
  }
  Json copy;
  JSONCopyValue(deep, &copy);
  EXPECT_TRUE(copy[0][0][0].is_array());
  // nlohmann tears deep values down without recursion; let both go here.
}

struct MultiCase {
  const char* name;
  std::string text;
  bool replaceLineBreaks;
  int64_t result;
  std::vector<std::string> docs;  // compact texts
};

TEST(JsonParseMulti, CasesTable) {
  const MultiCase cases[] = {
      {"two objects", R"({"a":1}{"b":2})", true, 1, {R"({"a":1})", R"({"b":2})"}},
      {"junk after", R"({"a":1}xyz)", true, 0, {R"({"a":1})"}},
      {"empty", "", true, 0, {}},
      {"blanks only", " \t ", false, 0, {}},
      {"LF between, flag", "{\"a\":1}\n{\"b\":2}", true, 1, {R"({"a":1})", R"({"b":2})"}},
      {"CRLF between, no flag", "{\"a\":1}\r\n{\"b\":2}\r\n", false, 1, {R"({"a":1})", R"({"b":2})"}},
      {"LF inside a string, flag", "{\"a\":\"x\ny\"}", true, 1, {R"({"a":"x y"})"}},
      {"LF inside a string, no flag", "{\"a\":\"x\ny\"}", false, 0, {}},
      {"single", R"(  {"a":[1,2]}  )", false, 1, {R"({"a":[1,2]})"}},
      {"mixed kinds", R"({"a":1} [3]"x"true 5 null)", false, 1, {R"({"a":1})", "[3]", R"("x")", "true", "5", "null"}},
      {"brackets in strings",
       R"({"a":"}{"}{"b":"\"]"}["[\\"])",
       false,
       1,
       {R"({"a":"}{"})", R"({"b":"\"]"})", R"(["[\\"])"}},
      {"second cut short", R"({"a":1}{"b":)", false, 0, {R"({"a":1})"}},
      {"first cut short", R"({"a":)", false, 0, {}},
      {"stray close", R"(}{"a":1})", false, 0, {}},
      {"comma separated", R"({"a":1},{"b":2})", false, 0, {R"({"a":1})"}},
      {"numbers", "1 2", false, 1, {"1", "2"}},
      {"non-ASCII",
       "{\"n\":\"\xC3\xBC\"}{\"m\":\"\xE2\x82\xAC\"}",
       false,
       1,
       {"{\"n\":\"\xC3\xBC\"}", "{\"m\":\"\xE2\x82\xAC\"}"}},
      {"invalid UTF-8", "{\"n\":\"\xC3\"}", false, 0, {}},
      {"text ends at a NUL", std::string("{\"a\":1}\0{}", 10), false, 1, {R"({"a":1})"}},
  };
  for (const MultiCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JsonDocPtr> docs;
    EXPECT_EQ(jsonParseMulti(c.text, &docs, c.replaceLineBreaks), c.result);
    std::vector<std::string> got;
    for (const auto& d : docs) got.push_back(JSONToText(*d));
    EXPECT_EQ(got, c.docs);
  }
}

TEST(JsonParseMulti, AppendsToWhatTheListHolds) {
  std::vector<JsonDocPtr> docs;
  docs.emplace_back(JSONParse("[0]"));
  EXPECT_TRUE(jsonParseMulti("[1][2]", &docs, false));
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(JSONToText(*docs[2]), "[2]");
  EXPECT_FALSE(jsonParseMulti("[1]", nullptr, false));
}

TEST(JsonParseMulti, ManyConcatenatedTexts) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "{}";
  std::vector<JsonDocPtr> docs;
  EXPECT_TRUE(jsonParseMulti(text, &docs, false));
  EXPECT_EQ(docs.size(), 100000u);
}

TEST(JsonDepth, DeepNestingRefusedCleanly) {
  auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
  JsonDocPtr ok(JSONParse(nested(kJsonMaxDepth, '[', ']')));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(JsonDocPtr(JSONParse(nested(kJsonMaxDepth + 1, '[', ']'))));
  std::string objects;
  for (int i = 0; i <= kJsonMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kJsonMaxDepth + 1, '}');
  EXPECT_FALSE(JsonDocPtr(JSONParse(objects)));

  for (const std::string& text : {nested(100000, '[', ']'), std::string(100000, '['), "{}" + nested(100000, '[', ']'),
                                  "{}" + std::string(100000, '{')}) {
    std::vector<JsonDocPtr> docs;
    EXPECT_FALSE(jsonParseMulti(text, &docs, false));
    EXPECT_LE(docs.size(), 1u);
  }
}

// The reader accepts what nlohmann's parser accepts and builds the same
// document: number kinds, escapes, surrogates, byte order mark, a NUL that
// ends the text, names given twice (first place, last value).
TEST(JsonParse, SameDocumentsAsNlohmann) {
  const std::string texts[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"k":"v","k":{"x":[1]},"z":1,"k":"last"})",
      R"([0,-0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"([1e300,1e400,1e-400,2e-308,0.1,1E+2,1.5e-3,-0.0])",
      R"("\u0000\uD83D\uDE00\u00e9\/\b\f\n\r\t\"\\")",
      R"("\uDE00")", R"("\uD83D")", R"("\uD83Dx")", R"("\u12")", R"("\U0041")",
      "\xEF\xBB\xBF{\"bom\":1}", "\xEF\xBB{}", std::string("{}\0junk", 7), std::string("\0{}", 3),
      std::string("[1,\0 2]", 7), "\"\x7F\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xE0\x9F\x80\"", "\"\xF0\x9F\x98\x80\xE2\x82\xAC\"", " \t\n\r1 \t", "-01", "+1", ".5", "Infinity",
      R"({"a" : [ {"b":null} , true , false ] , "c":"d", "":""})", "[[],{}]", "\"\t\"", "truex", "nullnull",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text, nullptr, false);
    JsonDocPtr doc(JSONParse(text));
    ASSERT_EQ(doc != nullptr, !expected.is_discarded());
    if (!doc) continue;
    EXPECT_EQ(JSONToText(*doc), JSONToText(expected));
    std::vector<std::pair<const Json*, const Json*>> work{{doc.get(), &expected}};
    while (!work.empty()) {
      auto [got, want] = work.back();
      work.pop_back();
      ASSERT_EQ(got->type(), want->type()) << JSONToText(*want);
      if (got->is_structured())
        for (auto g = got->begin(), w = want->begin(); g != got->end(); ++g, ++w) work.emplace_back(&*g, &*w);
    }
  }
}

// An answer whose large members are texts is taken at any size; nodes of
// small values beyond the answer's own size and a fixed allowance are
// refused, also by a small answer. JSONParse has no such bound.
TEST(JsonParse, AnswersStayWithinTheirSizeAndTheAllowance) {
  const std::string texts = R"({"status":"OK","providerLogo":")" + std::string(8 << 20, 'A') + R"(","sig":"x"})";
  JsonDocPtr doc(JSONParseAnswer(texts));
  ASSERT_TRUE(doc);
  EXPECT_EQ(JSONGetString(doc.get(), "providerLogo", "").size(), size_t{8} << 20);

  auto digits = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i == 0 ? "1" : ",1";
    return text + "]";
  };
  const std::string small = digits(20000);  // 40 KB of text, 320 KB of nodes
  EXPECT_TRUE(JsonDocPtr(JSONParseAnswer(small)));
  const std::string many = digits(size_t{1} << 20);  // 2 MiB of text, 16 MiB of nodes
  EXPECT_FALSE(JsonDocPtr(JSONParseAnswer(many)));
  EXPECT_TRUE(JsonDocPtr(JSONParse(many)));
  const std::string names = "{" + std::string(R"("a":1,)") + std::string(R"("b":[)") + digits(1 << 20).substr(1) + "}";
  EXPECT_FALSE(JsonDocPtr(JSONParseAnswer(names)));
  EXPECT_FALSE(JsonDocPtr(JSONParseAnswer("{\"a\":")));
}

TEST(JsonParse, MalformedTextsGiveNull) {
  const char* bad[] = {
      "",   "{",  "}", "{\"a\"}",    "{\"a\":}", "[1,]",     "{'a':1}",     "tru", "nul",       "\"abc", "\"\\x\"",
      "01", "1.", "-", "{\"a\":1,}", "[1 2]",    "/* c */1", "\"\\uD800\"", "NaN", "{\"a\" 1}", "1e",    "[\"\x01\"]"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_EQ(JSONParse(t), nullptr);
    std::vector<JsonDocPtr> docs;
    EXPECT_FALSE(jsonParseMulti(t, &docs, true));
  }
}

TEST(JsonParseMulti, LogsNoAnswerText) {
  SetLogLevel(kVerb);
  std::vector<std::string> lines;
  Logger_SetCallback(&ProcessLogger(), [&](const std::string& l) { lines.push_back(l); });
  std::vector<JsonDocPtr> docs;
  jsonParseMulti(R"({"secret":"s3cr3t"}{"b":2})", &docs, false);
  jsonParseMulti(R"({"secret":"s3cr3t"}xx)", &docs, false);
  Logger_SetCallback(&ProcessLogger(), nullptr);
  SetLogLevel(kLogOff);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_THAT(all, testing::HasSubstr("parsed fragment '")) << all;
  EXPECT_THAT(all, testing::HasSubstr("parsed all of '")) << all;
  EXPECT_THAT(all, testing::HasSubstr("Unable to parse response JSON >")) << all;
  EXPECT_THAT(all, testing::Not(testing::HasSubstr("s3cr3t"))) << all;
}

TEST(JsonToText, InvalidUtf8NeverThrows) {
  Json v = Json::object();
  v["a"] = std::string("x\xFFy");
  EXPECT_EQ(JSONToText(v), "{\"a\":\"x\xEF\xBF\xBDy\"}");
}

}  // namespace
}  // namespace json_test
}  // namespace zf
