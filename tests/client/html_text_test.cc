// The body conversions: plain text to HTML, HTML to text, element and tag
// removal, reply quoting. The hand-written scanners are checked against the
// regular expressions they stand for.
#include <gtest/gtest.h>
#include <pcre.h>

#include <random>
#include <string>
#include <vector>

#include "common/html.h"
#include "common/utf.h"
#include "log_capture.h"
#include "services/html_text.h"
#include "services/seams.h"

namespace html_text_test {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(EncodeHTMLEntities, Table) {
  const Case cases[] = {
      {"CRLF is one break", "a\r\nb", "a<br>\nb"},
      {"lone CR and LF", "a\rb\nc", "a<br>\nb<br>\nc"},
      {"CR CRLF LF", "\r\r\n\n", "<br>\n<br>\n<br>\n"},
      {"angle brackets, ampersand and quotes", "x < y & z > \"q\" 'r'", "x &lt; y & z &gt; \"q\" 'r'"},
      {"three blanks", "a   b", "a&nbsp;&nbsp; b"},
      {"four blanks", "a    b", "a&nbsp;&nbsp;&nbsp;&nbsp;b"},
      {"one blank", " ", " "},
      {"tab", "\tx", "<span style='white-space:pre'>\t</span>x"},
      {"copyright and registered", "\u00a9\u00ae", "&copy;&reg;"},
      {"letters, times and divide", "\u00c4\u00d7\u00e4\u00f7\u00ff", "&Auml;\u00d7&auml;&divide;&yuml;"},
      {"symbols", "\u00a2\u00a8\u00aa\u00ab\u00af\u00bf", "&cent;&uml;&ordf;&laquo;&macr;&iquest;"},
      {"characters that stay", "\u00a0\u00a1\u00ac\u00ad\u20ac\U0001F600", "\u00a0\u00a1\u00ac\u00ad\u20ac\U0001F600"},
      {"invalid UTF-8 copied", "\xC3(\xFF\xC2", "\xC3(\xFF\xC2"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::EncodeHTMLEntities(c.input), c.expected);
  }
}

// Every name written must be one a reader decodes back to the same character.
TEST(EncodeHTMLEntities, EveryLatin1NameDecodesBack) {
  for (char32_t cp = 0xA0; cp <= 0xFF; ++cp) {
    std::string ch;
    zf::AppendUtf8(ch, cp);
    const std::string encoded = zc::EncodeHTMLEntities(ch);
    SCOPED_TRACE(encoded);
    const bool kept = cp == 0xA0 || cp == 0xA1 || cp == 0xAC || cp == 0xAD || cp == 0xD7;
    EXPECT_EQ(encoded[0] == '&', !kept);
    EXPECT_EQ(zf::DecodeHTMLEntities(encoded, 1), ch);
  }
}

TEST(HTMLToText, Table) {
  const Case cases[] = {
      {"paragraphs kept apart by an empty line", "<p>one</p><p>two</p>", "one\n\ntwo\n"},
      {"source line ends and indentation start no line",
       "<body>\n  <p>Hello,</p>\n  <p>you have\n  mail.</p>\n</body>\n", "Hello,\n\nyou have mail.\n"},
      {"a break inside a paragraph", "<p>Kind regards<br>\n Anna</p>", "Kind regards\nAnna\n"},
      {"table cells separated by blanks", "<table><tr><td>a</td><td>b</td></tr></table>", "a b \n"},
      {"list items", "<ul><li>x</li><li>y</li></ul>", "\n* x\n* y\n"},
      {"breaks in any case", "A<br>B<BR/>C", "A\nB\nC"},
      {"escaped tag stays visible", "a &lt;b&gt; c", "a <b> c"},
      {"head dropped", "<html><head><title>T</title></head><body>x</body></html>", "x"},
      {"comments removed, an unclosed one stays", "a<!-- <b>hidden</b> -->b<!-- open", "ab<!-- open"},
      {"link address written out", "<a href=\"http://x.test/a\">site</a>", "site (http://x.test/a) "},
      {"single quotes and https", "see <a href='https://x.test/?q=1'>here</a>.", "see here (https://x.test/?q=1) ."},
      {"two links on one line: first address after the last",
       "<a href=\"http://a.test\">A</a> and <a href=\"http://b.test\">B</a>", "A and B (http://a.test) "},
      {"links on separate lines", "<a href=\"http://a.test\">A</a><br><a href=\"http://b.test\">B</a>",
       "A (http://a.test) \nB (http://b.test) "},
      {"the same link twice gets its address once each",
       "<a href=\"http://a.test\">A</a><br><a href=\"http://a.test\">A</a>", "A (http://a.test) \nA (http://a.test) "},
      {"mailto link has no address added", "<a href=\"mailto:a@b.test\">mail</a>", "mail"},
      {"line ends become blanks", "one\r\ntwo\nthree\rfour", "one two three four"},
      {"entities decoded", "&auml;&amp;&nbsp;x", "\u00e4& x"},
      {"blanks and tabs collapse", "a \t  b", "a b"},
      {"unterminated tag kept", "text <b unterminated", "text <b unterminated"},
      {"empty angle brackets kept", "a<>b", "a<>b"},
      {"invalid UTF-8 passes", "\xFF<b>x</b>", "\xFFx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::HTMLToText(c.input), c.expected);
  }
}

// All matches of a PCRE expression, left to right: (begin, end, group 2).
std::vector<zc::detail::LinkMatch> PcreMatches(const char* pattern, const std::string& subject) {
  const char* error = nullptr;
  int offset = 0;
  pcre* re = pcre_compile(pattern, 0, &error, &offset, nullptr);
  EXPECT_NE(re, nullptr) << error;
  std::vector<zc::detail::LinkMatch> out;
  int ov[30];
  int at = 0;
  for (;;) {
    const int rc = pcre_exec(re, nullptr, subject.data(), static_cast<int>(subject.size()), at, 0, ov, 30);
    if (rc == PCRE_ERROR_NOMATCH) break;
    EXPECT_GT(rc, 0) << "pcre error " << rc;
    if (rc <= 0) break;
    std::string group2 = rc > 2 && ov[4] >= 0 ? subject.substr(ov[4], ov[5] - ov[4]) : std::string();
    out.push_back({static_cast<size_t>(ov[0]), static_cast<size_t>(ov[1]), group2});
    at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  pcre_free(re);
  return out;
}

std::string RandomMarkup(std::mt19937& rng) {
  static const char* kPieces[] = {"href", "=", " ",    "\n",  "\"", "'",  "http://", "https://", "x",
                                  ">",    "<", "</a>", "<a ", "s",  "\t", "h",       "\r",       "/"};
  std::uniform_int_distribution<size_t> count(0, 14), piece(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string s;
  for (size_t n = count(rng); n > 0; --n) s += kPieces[piece(rng)];
  return s;
}

// Links as they appear in bodies, each part left out or disturbed now and then.
std::string RandomLinks(std::mt19937& rng) {
  static const char* kSpace[] = {"", " ", "\t", "\n", "\r", "\f", "\v", "  "};
  static const char* kNoise[] = {"", "x", ">", "<", "'", "\"", "\n", "</a>", " ", "a>"};
  std::uniform_int_distribution<int> percent(0, 99), links(1, 3);
  std::uniform_int_distribution<size_t> space(0, 7), noise(0, 9);
  auto maybe = [&](const std::string& part) { return percent(rng) < 85 ? part : std::string(); };
  std::string s = kNoise[noise(rng)];
  for (int n = links(rng); n > 0; --n) {
    const std::string quote = percent(rng) < 50 ? "\"" : "'";
    s += maybe("href") + kSpace[space(rng)] + maybe("=") + kSpace[space(rng)] + maybe(quote) +
         maybe(percent(rng) < 50 ? "http" : "https") + maybe("://") + kNoise[noise(rng)] + maybe("h") +
         kNoise[noise(rng)] + maybe(quote) + kNoise[noise(rng)] + maybe(">") + kNoise[noise(rng)] + maybe("</a>") +
         kNoise[noise(rng)];
  }
  return s;
}

TEST(HTMLToText, LinkScannerAgreesWithTheExpression) {
  const char* kLink = "href\\s*=\\s*(['\"])(https?:\\/\\/.+?)\\1.*>(.*)<\\/a>";
  std::vector<std::string> inputs = {
      "<a href=\"http://a\">A</a> x <a href='http://b'>B</a>",
      "href = 'http://a'>x</a> href=\"https://b\">y</a>\nhref=\"http://c\"\n>z</a>",
      "href=\"http://\"\">x</a>",
      "href=\"http://a'>x</a>\"",
      "href=\n\"http://a\">x</a>",
      "href=\"http://x\"</a>",
  };
  std::mt19937 rng(20240611);
  for (int i = 0; i < 30000; ++i) inputs.push_back(RandomMarkup(rng));
  for (int i = 0; i < 30000; ++i) inputs.push_back(RandomLinks(rng));
  size_t matched = 0;
  for (const std::string& input : inputs) {
    const auto expected = PcreMatches(kLink, input);
    const auto got = zc::detail::FindLinkMatches(input);
    matched += expected.empty() ? 0 : 1;
    ASSERT_EQ(got.size(), expected.size()) << "input: [" << input << "]";
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].begin, expected[k].begin) << "input: [" << input << "]";
      EXPECT_EQ(got[k].end, expected[k].end) << "input: [" << input << "]";
      EXPECT_EQ(got[k].address, expected[k].address) << "input: [" << input << "]";
    }
  }
  // The inputs must exercise matches, not only failures.
  EXPECT_GT(matched, inputs.size() / 10);
}

TEST(HTMLToText, TagStripperAgreesWithTheExpression) {
  std::mt19937 rng(7);
  for (int i = 0; i < 60000; ++i) {
    const std::string input = i % 2 ? RandomMarkup(rng) : RandomLinks(rng);
    std::string expected;
    size_t done = 0;
    for (const auto& m : PcreMatches("<[^>]+>", input)) {
      expected += input.substr(done, m.begin - done);
      done = m.end;
    }
    expected += input.substr(done);
    ASSERT_EQ(zc::detail::StripTags(input), expected) << "input: [" << input << "]";
  }
}

TEST(RemoveHTMLTags, Table) {
  struct Row {
    const char* name;
    std::string html, tags, elements, expected;
  };
  const Row rows[] = {
      {"element with its content", "a<script>alert(1)</script>b", "", "script", "ab"},
      {"an opening without closing stays", "a<script src=x>b", "", "script", "a<script src=x>b"},
      {"the tag list then removes it", "a<script src=x>b", "script", "script", "ab"},
      {"any letter case", "a<SCRIPT>x</Script>b", "", "script", "ab"},
      {"every equal element, then the next", "<style>a</style>x<STYLE>a</STYLE>y<style>b</style>", "", "style", "xy"},
      {"an opening joined by a removal is found again", "<scr<script>x</script>ipt>y</script>z", "", "script", "z"},
      {"names match as prefixes", "<frameset cols=2>y</frameset>", "frame", "", "y"},
      {"outgoing-mail lists",
       "<p>hi<script>x()</script><object data=a>o</object><iframe src=b></iframe><applet code=c>"
       "</applet></p>",
       "applet|script|object|iframe", "script|noframes|noscript|object|iframe", "<p>hi</p>"},
      {"reply lists", "<xml>meta</xml><style>p{}</style>text", "", "xml|style|script|frame|noframe", "text"},
      {"unterminated listed tag ends the text", "a<applet code=x", "applet", "", "a"},
      {"unterminated closing tag ends the text", "a<b>c</iframe", "iframe", "", "a<b>c"},
      {"empty lists", "<script>x</script>", "", "", "<script>x</script>"},
      {"empty names skipped", "<script>x</script>", "||", "|", "<script>x</script>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zc::RemoveHTMLTags(r.html, r.tags, r.elements), r.expected);
  }
}

// The one-pass removal must give exactly what the described steps give.
TEST(RemoveHTMLTags, AgreesWithTheDescribedSteps) {
  static const char* kPieces[] = {"<s",  "s>",   "</s", "<", ">",   "S",    "x",    "<ab",
                                  "ab>", "</ab", "a",   "b", "<S>", "</S>", "<ab>", "</ab>"};
  static const char* kLists[] = {"", "s", "ab", "s|ab", "ab|s", "a"};
  std::mt19937 rng(4242);
  std::uniform_int_distribution<size_t> count(0, 16), piece(0, sizeof kPieces / sizeof kPieces[0] - 1),
      list(0, sizeof kLists / sizeof kLists[0] - 1);
  for (int i = 0; i < 60000; ++i) {
    std::string html;
    for (size_t n = count(rng); n > 0; --n) html += kPieces[piece(rng)];
    const char* tags = kLists[list(rng)];
    const char* elements = kLists[list(rng)];
    ASSERT_EQ(zc::RemoveHTMLTags(html, tags, elements), zc::detail::RemoveHTMLTagsAsDescribed(html, tags, elements))
        << "html [" << html << "] tags [" << tags << "] elements [" << elements << "]";
  }
}

// Nested openings with ever new texts would make the described steps
// quadratic; such a body still ends, with the one-pass result.
TEST(RemoveHTMLTags, NestedBodyEnds) {
  std::string html, expected;
  for (int i = 0; i < 40000; ++i) {
    html += "<style>" + std::to_string(i);
    // Each span runs from an opening to the "style>" of the next one.
    if (i % 2 == 1) expected += std::to_string(i);
  }
  html += "<style>";
  expected += "<style>";
  EXPECT_TRUE(zc::RemoveHTMLTags(html, "", "style") == expected);
}

TEST(MakeZitat, Table) {
  struct Row {
    const char* name;
    std::string text;
    int64_t width;
    std::string expected;
  };
  const std::string x113(113, 'x');
  const Row rows[] = {
      {"one line without line end", "abc", 113, "\r> abc"},
      {"CRLF", "a\r\nb", 113, "\r> a\r> b"},
      {"last line end adds no line", "a\nb\n", 113, "\r> a\r> b"},
      {"empty line", "a\n\nb", 113, "\r> a\r> \r> b"},
      {"only a line end", "\n", 113, "\r> "},
      {"empty text", "", 113, ""},
      {"113 characters stay whole", x113, 113, "\r> " + x113},
      {"114 characters wrap", x113 + "y", 113, "\r> " + x113 + "\r> y"},
      {"wrap after a blank", "aaaaaaaaaa bbbbbbbbbbbbbbbbbbbb", 20, "\r> aaaaaaaaaa \r> bbbbbbbbbbbbbbbbbbbb"},
      {"the latest of the first occurrences wins", "aaaaaa-bbb cc-dddddddddd", 20, "\r> aaaaaa-bbb \r> cc-dddddddddd"},
      {"break characters before the window are ignored", "a bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 20,
       "\r> a bbbbbbbbbbbbbbbbbb\r> bbbbbbbbbbbbbbbb"},
      {"width below 1 still ends", "abc", 0, "\r> a\r> b\r> c"},
      {"invalid UTF-8 as replacement characters",
       "a\xFF\xC3"
       "b",
       113, "\r> a\uFFFD\uFFFDb"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zc::MakeZitat(r.text, "> ", r.width), r.expected);
  }
  // Widths count characters, not bytes.
  EXPECT_EQ(zc::MakeZitat("\u00e4\u00e4\u00e4\u00e4\u00e4", "> ", 3), "\r> \u00e4\u00e4\u00e4\r> \u00e4\u00e4");
}

// Wrapping neither loses nor doubles a character, keeps pieces within the
// width and never parts a surrogate pair.
TEST(MakeZitat, WrappedPiecesRebuildTheLine) {
  const std::u16string alphabet = u"ab -:|/\\\u00e4\U0001F600";
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> len(0, 400), pick(0, alphabet.size() - 1);
  for (int64_t width : {1, 2, 5, 15, 16, 40, 113}) {
    for (int round = 0; round < 200; ++round) {
      std::u16string line;
      for (size_t n = len(rng); n > 0; --n) {
        const size_t k = pick(rng);
        line += alphabet[k];
        if (alphabet[k] >= 0xD800 && alphabet[k] <= 0xDBFF)
          line += alphabet[k + 1];
        else if (alphabet[k] >= 0xDC00 && alphabet[k] <= 0xDFFF)
          line.pop_back();
      }
      const std::string text = zf::Utf16ToUtf8(line);
      const std::string quoted = zc::MakeZitat(text, "> ", width);
      ASSERT_TRUE(zf::IsValidUtf8(quoted));
      std::string rebuilt;
      size_t at = 0;
      while (at < quoted.size()) {
        ASSERT_EQ(quoted.compare(at, 3, "\r> "), 0);
        size_t next = quoted.find('\r', at + 3);
        if (next == std::string::npos) next = quoted.size();
        const std::string piece = quoted.substr(at + 3, next - at - 3);
        EXPECT_LE(zf::Utf16Length(piece), static_cast<size_t>(std::max<int64_t>(width, 2)));
        rebuilt += piece;
        at = next;
      }
      ASSERT_EQ(rebuilt, text) << "width " << width;
    }
  }
}

TEST(MakeZitat, LongPrefixOnManyShortLinesIsComplete) {
  const std::string prefix(40000, '>');
  std::string text, expected;
  for (int i = 0; i < 100; ++i) {
    text += "x\n";
    expected += "\r" + prefix + "x";
  }
  EXPECT_EQ(zc::MakeZitat(text, prefix, 113), expected);
}

class FixedClock : public zc::Clock {
 public:
  int64_t NowMs() override { return now_ += 7; }
  void SleepMs(int64_t) override {}

 private:
  int64_t now_ = 0;
};

TEST(MakeZitat, LogsHowLongItTook) {
  FixedClock clock;
  zc::SetClock(&clock);
  LogCapture log;
  zc::MakeZitat("a", "> ", 113);
  zc::SetClock(nullptr);
  EXPECT_EQ(log.Count("VERB: MakeZitat(html_text.cc:"), 1) << log.Text();
  EXPECT_EQ(log.Count("): MakeZitat needed 7ms"), 1) << log.Text();
}

}  // namespace
}  // namespace html_text_test
