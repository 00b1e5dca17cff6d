// The object parser: what dictionaries record in each context, values as raw
// bytes, names, strings, arrays and the limits on malformed input.
#include "zovabill/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_test_util.h"
#include "zovabill/streams.h"

namespace zf::sdk {
namespace parser_test {
namespace {

using test::LogCapture;
using test::MemDoc;
using namespace std::string_literals;

// Parses the dictionary at the start of text in the context given.
int64_t Parse(MemDoc& m, int64_t context) {
  // prime replaces the whole doc with a fresh ZPPDoc and seeks to offset 0, so the context must be
  // set after it, and each Parse sees only the facts from its own text.
  m.prime();
  m.doc.reader.context = context;
  return zpp_parseDictionary(&m.doc, "test");
}

// In the trailer context, Size, Root and ZovaBill become typed facts. Every entry, including Info
// and ID which give no typed fact, is also kept as raw text in facts.trailer.
TEST(ObjectParser, TrailerRecordsItsEntriesAndCaptures) {
  MemDoc m("<< /Size 8 /Root 1 0 R\n/ZovaBill 7 0 R /Info 3 0 R /ID [<01> <02>] >>");
  ASSERT_EQ(Parse(m, kCtxTrailer), 0);
  EXPECT_EQ(m.doc.facts.size, 8);
  EXPECT_EQ(m.doc.facts.catalogNum, 1);
  EXPECT_EQ(m.doc.facts.catalogGen, 0);
  EXPECT_EQ(m.doc.facts.zbNum, 7);
  EXPECT_EQ(m.doc.facts.zbdPresent, 1);
  const ZppDict want = {
      {"Size", "8"}, {"Root", "1 0 R"}, {"ZovaBill", "7 0 R"}, {"Info", "3 0 R"}, {"ID", "[<01> <02>]"}};
  EXPECT_EQ(m.doc.facts.trailer, want);
  // The context set before the call is still in place afterwards, and capture is back at 0 even
  // after the nested ID array.
  EXPECT_EQ(m.doc.reader.context, kCtxTrailer);
  EXPECT_EQ(m.doc.reader.capture, 0);
}

// Repeated /Root entries with one object number keep the highest generation: 0, then 2, then 1
// gives 2, not the last one met.
TEST(ObjectParser, RootKeepsTheHigherGenerationOfOneNumber) {
  MemDoc m("<< /Root 1 0 R /Root 1 2 R /Root 1 1 R >>");
  ASSERT_EQ(Parse(m, kCtxTrailer), 0);
  EXPECT_EQ(m.doc.facts.catalogNum, 1);
  EXPECT_EQ(m.doc.facts.catalogGen, 2);
  // With different object numbers the later entry is kept: 1 0 R is replaced by 4 0 R.
  MemDoc other("<< /Root 1 0 R /Root 4 0 R >>");
  ASSERT_EQ(Parse(other, kCtxTrailer), 0);
  EXPECT_EQ(other.doc.facts.catalogNum, 4);
}

// Repeated /Size entries keep the maximum: 8 and then 5 leaves 8.
TEST(ObjectParser, SizeIsTheLargestMet) {
  MemDoc m("<< /Size 8 /Size 5 >>");
  ASSERT_EQ(Parse(m, kCtxTrailer), 0);
  EXPECT_EQ(m.doc.facts.size, 8);
  // A negative value and a non-integer value both leave size at its initial 0. This also holds in
  // the xref-stream context.
  MemDoc neg("<< /Size -5 /Size 1.5 >>");
  ASSERT_EQ(Parse(neg, kCtxXrefStream), 0);
  EXPECT_EQ(neg.doc.facts.size, 0);
}

// sigFlags stays at the -1 that prime sets when no /SigFlags is met. appendOnly follows the value
// 2 bit: 3 gives 1, 1 gives 0, 2 gives 1. The order of /Fields and /SigFlags does not matter.
TEST(ObjectParser, SigFlags) {
  struct Case {
    const char* dict;
    int64_t sigFlags, appendOnly;
  } cases[] = {
      {"<< /Fields [] /SigFlags 3 >>", 3, 1},
      {"<< /SigFlags 1 /Fields [] >>", 1, 0},
      {"<< /SigFlags 2 >>", 2, 1},
      {"<< /Fields [1 0 R] >>", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    MemDoc m(c.dict);
    ASSERT_EQ(Parse(m, kCtxAcroForm), 0);
    EXPECT_EQ(m.doc.facts.sigFlags, c.sigFlags);
    EXPECT_EQ(m.doc.facts.appendOnly, c.appendOnly);
    // sigFlagsSeen is derived from the case table: it is 1 exactly when the expected sigFlags is
    // not the -1 default.
    EXPECT_EQ(m.doc.facts.sigFlagsSeen, c.sigFlags >= 0 ? 1 : 0);
  }
}

// A dictionary nested under /AcroForm in the catalog is recorded as an AcroForm: its SigFlags
// reaches the facts and its entries fill facts.acroForm. The catalog still keeps the whole nested
// dictionary as one raw value.
TEST(ObjectParser, InlineAcroFormInTheCatalog) {
  MemDoc m("<< /Type /Catalog /AcroForm << /Fields [] /SigFlags 1 >> /Pages 2 0 R >>");
  ASSERT_EQ(Parse(m, kCtxCatalog), 0);
  EXPECT_EQ(m.doc.facts.acroFormSeen, 1);
  EXPECT_EQ(m.doc.facts.sigFlags, 1);
  EXPECT_EQ(m.doc.facts.catalog.at("AcroForm"), "<< /Fields [] /SigFlags 1 >>");
  EXPECT_EQ(m.doc.facts.acroForm.at("SigFlags"), "1");
  EXPECT_EQ(m.doc.facts.catalog.at("Pages"), "2 0 R");
}

// contentsPos is the offset of the value's opening "(", index 29 here. contentsLength counts
// "(abc)" with both delimiters, giving 5.
TEST(ObjectParser, ContentsPositionAndLength) {
  const std::string text = "<< /Type /ZovaBill /Contents (abc)\n>>";
  MemDoc m(text);
  ASSERT_EQ(Parse(m, kCtxZovaBill), 0);
  EXPECT_EQ(m.doc.facts.contentsPos, static_cast<int64_t>(text.find('(')));
  EXPECT_EQ(m.doc.facts.contentsLength, 5);
  EXPECT_EQ(m.doc.facts.zbObject.at("Contents"), "(abc)");
  EXPECT_EQ(m.doc.facts.zbObject.at("Type"), "/ZovaBill");
}

TEST(ObjectParser, ValuesAreKeptByteForByte) {
  // A NUL inside a string, a value longer than the read buffer, escaped key
  // names and white space that the trimming rule keeps.
  const std::string big = "(" + std::string(100000, 'x') + ")";
  // The text holds a NUL inside (a\0b), a 100002-byte value, a key with a #20 escape, a comment
  // after (en), and a trailing space before CR LF.
  const std::string text = "<< /Bin (a\0b) /Big "s + big + " /My#20Key 1 /Lang (en)% note\n /T 5 0 R \r\n>>";
  MemDoc m(text);
  ASSERT_EQ(Parse(m, kCtxCatalog), 0);
  // The NUL inside the string survives because values are compared as std::string with the "s"
  // literal, not as C strings.
  EXPECT_EQ(m.doc.facts.catalog.at("Bin"), "(a\0b)"s);
  // The 100002-byte value is kept whole even though it is longer than the read buffer.
  EXPECT_EQ(m.doc.facts.catalog.at("Big"), big);
  EXPECT_EQ(m.doc.facts.catalog.at("My#20Key"), "1");
  // The comment after (en) is part of the raw value up to the line end.
  EXPECT_EQ(m.doc.facts.catalog.at("Lang"), "(en)% note");
  // The final CR LF is trimmed but the space before it stays, the same as zpp_trimRawValue("5 0 R
  // \r\n").
  EXPECT_EQ(m.doc.facts.catalog.at("T"), "5 0 R ");
  EXPECT_EQ(m.doc.facts.catalog.count("My Key"), 0u);
}

// The default and object-stream contexts parse the dictionary but fill no catalog, trailer or
// xref-stream map, and set no typed fact.
TEST(ObjectParser, ContextsThatRecordNothing) {
  for (int64_t context : {kCtxDefault, kCtxObjStream}) {
    MemDoc m("<< /Type /Catalog /Root 1 0 R /Size 9 >>");
    ASSERT_EQ(Parse(m, context), 0);
    EXPECT_TRUE(m.doc.facts.catalog.empty() && m.doc.facts.trailer.empty() && m.doc.facts.xrefStreamDict.empty());
    EXPECT_EQ(m.doc.facts.catalogNum, 0);
    EXPECT_EQ(m.doc.facts.size, 0);
  }
}

// A "def" token following a value is dropped and not appended to that value. The key on the next
// line still parses.
TEST(ObjectParser, PostScriptDefIsSkipped) {
  MemDoc m("<< /A 1 def /B (x) def\n/Dash 2 >>");
  ASSERT_EQ(Parse(m, kCtxCatalog), 0);
  const ZppDict want = {{"A", "1"}, {"B", "(x)"}, {"Dash", "2"}};
  EXPECT_EQ(m.doc.facts.catalog, want);
}

// Text where a key should be is logged and skipped up to the next '/'. The offset 8 is the index
// of the 'j'. B is still recorded and the call returns 0.
TEST(ObjectParser, RecoversFromStrayBytes) {
  LogCapture log;
  MemDoc m("<< /A 1 junk here /B 2 >>");
  ASSERT_EQ(Parse(m, kCtxCatalog), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("B"), "2");
  EXPECT_TRUE(log.has("Invalid dictionary, found: 'j' but expected: '/' at 8")) << log.all();
}

// Every malformed input makes the parse return 99 and log the given text. LogCapture::has also
// requires the procedure, source-file and line prefix in front of that text.
TEST(ObjectParser, Failures) {
  struct Case {
    const char* what;
    std::string text;
    int64_t context;
    const char* logText;
  } cases[] = {
      {"number and obj instead of a reference", "<< /Root 1 0 obj >>", kCtxTrailer, "expected='R' actual='"},
      {"not a dictionary", "< /A 1 >>", kCtxDefault, "expected='<' actual='"},
      {"closing bracket missing", "<< /A 1 >", kCtxDefault, "expected='>' actual='"},
      {"unknown object", "<< /A ) >>", kCtxDefault, "Unknown dir object '"},
      {"misspelt null", "<< /A nul >>", kCtxDefault, "Expected='null'"},
      {"misspelt true", "<< /A trux >>", kCtxDefault, "Expected='true'"},
      {"misspelt false", "<< /A fals >>", kCtxDefault, "Expected='false'"},
      {"recovery runs into endobj", "<< /A 1 junk endobj", kCtxDefault, "Invalid dictionary, found: '"},
      {"end of input inside the dictionary", "<< /A 1 /B", kCtxDefault, "Unknown dir object '"},
      {"end of input inside an array", "<< /A [1 2 (x)", kCtxDefault, "End-of-File inside an array"},
      {"end of input after a key", "<< /A", kCtxDefault, "Unknown dir object '"},
      {"integer too large", "<< /Size 99999999999999999999 >>", kCtxTrailer, "number out of range before offset "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MemDoc m(c.text);
    EXPECT_EQ(Parse(m, c.context), 99);
    EXPECT_TRUE(log.has(c.logText)) << log.all();
  }
  // In "<< /Root 1 0 obj >>" the 'o' sits at index 13, and the logged offset is 14, one past it.
  LogCapture log;
  MemDoc m("<< /Root 1 0 obj >>");
  Parse(m, kCtxTrailer);
  EXPECT_TRUE(log.has("expected='R' actual='o' at offset 14")) << log.all();
}

// One hundred levels of arrays or dictionaries parse. 200000 levels make the parse return 99.
TEST(ObjectParser, NestingIsLimited) {
  struct Case {
    const char* what;
    int levels;
    bool arrays;
    int64_t rc;
  } cases[] = {
      {"arrays within the limit", 100, true, 0},
      {"arrays past the limit", 200000, true, 99},
      {"dictionaries within the limit", 100, false, 0},
      {"dictionaries past the limit", 200000, false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "<< /A ";
    for (int i = 0; i < c.levels; ++i) text += c.arrays ? "[" : "<< /B ";
    // Only the dictionary case needs an innermost value; the arrays nest empty.
    if (!c.arrays) text += "1";
    for (int i = 0; i < c.levels; ++i) text += c.arrays ? "]" : " >>";
    text += " >>";
    MemDoc m(text);
    EXPECT_EQ(Parse(m, kCtxCatalog), c.rc);
    // The depth counter is back at 0 on the failure path too, so the doc is not left nested.
    EXPECT_EQ(m.doc.reader.depth, 0);
  }
}

// A #xx escape with two hex digits is decoded in the returned name, while raw keeps the name as
// written: "#41#42" gives "AB". An incomplete "#2" followed by a space or '/' stays literal. The
// name ends in front of the delimiter without consuming it, as in "/Type/Catalog" stopping at 5.
// "/ " gives an empty name with no error.
TEST(Names, EscapesAndDelimiters) {
  struct Case {
    std::string in;
    std::string name, raw;
    int64_t at;
  } cases[] = {
      {"/A#20B ", "A B", "A#20B", 6},       {"/A#2 x", "A#2", "A#2", 4}, {"/A#2/B", "A#2", "A#2", 4},
      {"/Type/Catalog", "Type", "Type", 5}, {"/ ", "", "", 1},           {"/End", "End", "End", 4},
      {"/#41#42", "AB", "#41#42", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MemDoc m(c.in);
    m.prime();
    std::string raw;
    EXPECT_EQ(zpp_parseDictName(&m.doc, &raw), c.name);
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(m.doc.lastError, 0);
    EXPECT_EQ(m.pos(), c.at);
  }
  // Input that does not start with '/' returns an empty name and sets lastError to 99.
  LogCapture log;
  MemDoc m("Name");
  m.prime();
  EXPECT_EQ(zpp_parseDictName(&m.doc), "");
  EXPECT_EQ(m.doc.lastError, 99);
  EXPECT_TRUE(log.has("expected='/' actual='N'-78 1")) << log.all();
}

// An octal escape takes at most three digits, so "\0053" is byte 5 followed by '3'. Balanced
// parentheses are kept, a backslash before a line end removes that line end, and an unknown escape
// such as "\q" keeps its backslash. Line ends after ")" are not consumed. "(open" returns its text
// up to the end of input. In hex strings white space and non-hex bytes are skipped, and an odd
// last digit is padded with 0: "<4 8 6 9 7>" gives 0x48 0x69 0x70, "Hip".
TEST(Strings, LiteralAndHex) {
  struct Case {
    std::string in;
    std::string text;
    int64_t at;
  } cases[] = {
      {"(a\\(b) ", "a(b", 6},
      {"(\\101)", "A", 6},
      {"(\\0053)", "\0053"s, 7},
      {"(a(b)c)", "a(b)c", 7},
      {"(\\n\\r\\t\\b\\f\\\\)", "\n\r\t\b\f\\", 14},
      {"(a\\\nb)", "ab", 6},
      {"(a\\\r\n\r\nb)", "ab", 9},
      {"(a\\qb)", "a\\qb", 6},
      {"(x)\n\r/K", "x", 3},
      {"(open", "open", 5},
      {"<4 8 6 9 7>", "Hip", 11},
      {"<41zz42>", "AB", 8},
      {"<>", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MemDoc m(c.in);
    m.prime();
    EXPECT_EQ(zpp_parseString(&m.doc), c.text);
    EXPECT_EQ(m.doc.lastError, 0);
    EXPECT_EQ(m.pos(), c.at);
  }
  // A string must start with '(' or '<'. Anything else gives an empty result and lastError 99.
  MemDoc bad("x");
  bad.prime();
  EXPECT_EQ(zpp_parseString(&bad.doc), "");
  EXPECT_EQ(bad.doc.lastError, 99);
  // " 414 " decodes 41 as 'A', then the lone 4 padded to 40 as '@'.
  EXPECT_EQ(zpp_decodeHexString(" 414 "), "A@");
}

TEST(Strings, CloseCheckLooksAtLfCrSlash) {
  // An unbalanced ")" followed by LF, CR, "/" ends the string there.
  MemDoc m("(a(b)\n\r/Next 1");
  m.prime();
  // The ")" at index 4 closes the string despite the unmatched inner "(", leaving the position at
  // 5.
  EXPECT_EQ(zpp_parseString(&m.doc), "a(b");
  EXPECT_EQ(m.pos(), 5);
  // Even an escaped ")" closes the string when LF, CR and '/' follow, and the backslash stays in
  // the text.
  MemDoc forced("(a\\)\n\r/Next 1");
  forced.prime();
  EXPECT_EQ(zpp_parseString(&forced.doc), "a\\");
  // Without that LF CR '/' sequence, "\)" is an escaped ")" and the string runs on to the final
  // ")".
  MemDoc plain("(a\\))");
  plain.prime();
  EXPECT_EQ(zpp_parseString(&plain.doc), "a)");
}

// Filter names lose their '/' and any array brackets, and are joined by single spaces. #44 is
// decoded to 'D'. A reference passes through unchanged, and empty stays empty.
TEST(StreamParameters, FilterLists) {
  struct Case {
    const char* raw;
    const char* list;
  } cases[] = {
      {"/FlateDecode", "FlateDecode"},
      {"[/FlateDecode]", "FlateDecode"},
      {"[ /FlateDecode ]", "FlateDecode"},
      {"[/FlateDecode /ASCIIHexDecode]", "FlateDecode ASCIIHexDecode"},
      {"/Flate#44ecode", "FlateDecode"},
      {"5 0 R", "5 0 R"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zpp_filterList(c.raw), c.list) << c.raw;
}

// Leading spaces and a leading CR are removed, but a leading LF stays. At the end, a final CR or a
// final CR LF pair is removed, while a space or an LF before it stays.
TEST(ObjectParser, TrimRawValues) {
  EXPECT_EQ(zpp_trimRawValue("  8 \n\r"), "8 \n");
  EXPECT_EQ(zpp_trimRawValue("\r\n 8"), "\n 8");
  EXPECT_EQ(zpp_trimRawValue("5 0 R \r\n"), "5 0 R ");
  EXPECT_EQ(zpp_trimRawValue("(x)"), "(x)");
}

}  // namespace
}  // namespace parser_test
}  // namespace zf::sdk
