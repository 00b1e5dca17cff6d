#include "common/html.h"

#include <gtest/gtest.h>

#include "common/utf.h"

namespace zf {
namespace html_test {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(DecodeHTMLEntities, NamedReferencesInOrder) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"caf&eacute; &Eacute;COLE",
       "caf\xC3\xA9 \xC3\x89"
       "COLE"},
      {"caf&EACUTE; &eAcute;", "caf&EACUTE; &eAcute;"},       // letters match with case only
      {"&COPY; &Copy; &reg;", "\xC2\xA9 \xC2\xA9 \xC2\xAE"},  // any case
      {"&nbsp;|&NBSP;", " | "},                               // an ordinary space
      {"&mdash;", "-"},
      {"&bull;&trade;&oelig;", "\xC2\x95\xC2\x99\xC2\x9C"},
      {"&tilde;&brkbar;&iexcl;&divide;", "~\xC2\xA6\xC2\xA1\xC3\xB7"},
      {"&OSLASH; &Oslash; &oslash;", "\xC3\xB8 \xC3\x98 \xC3\xB8"},
      {"&quot;&QUOT;", "\"&QUOT;"},
      {"&Yen;&yen;&cent;&frac12;&Acute;", "\xC2\xA5\xC2\xA5\xC2\xA2\xC2\xBD\xC2\xB4"},
      {"&amp;nbsp;", " "},           // "&amp;" first, then "&nbsp;"
      {"&amp;eacute;", "&eacute;"},  // the letters were already done
      {"&AMP;", "&"},
      {"&times; &hellip; &euro;", "&times; &hellip; &euro;"},  // not on the list
      {"a & b &; &eacute", "a & b &; &eacute"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeHTMLEntities(c.in, 0), c.out);
  }
}

TEST(DecodeHTMLEntities, NumericAndAngleBrackets) {
  struct Case {
    std::string in;
    uint8_t flag;
    std::string out;
  } cases[] = {
      {"a &lt;b&gt; &#65;&#66;", 0, "a &lt;b&gt; AB"},
      {"a &lt;b&gt; &#65;&#66;", 1, "a <b> AB"},
      {"a &lt;b&gt;", 2, "a &lt;b&gt;"},  // only 1 turns it on
      {"&LT;", 1, "&LT;"},
      {"&amp;lt;", 1, "<"},
      {"&amp;#65;", 0, "A"},
      {"AT&#T", 0, "AT&#T"},
      {"A&#B is great; x", 0, "A&#B is great; x"},  // no text is lost
      {"&#;", 0, "&#;"},
      {"&#x;", 0, "&#x;"},
      {"&# 65;", 0, "&# 65;"},
      {"&#65", 0, "&#65"},
      {"&#x41;&#X42;&#x20AC;", 0, "AB\xE2\x82\xAC"},
      {"&#128512;", 0, "\xF0\x9F\x98\x80"},
      {"&#0065;", 0, "A"},
      {"&#0;", 0, kFffd},
      {"&#55296;", 0, kFffd},  // a surrogate
      {"&#1114112;", 0, kFffd},
      {"&#99999999999999999999;", 0, kFffd},
      {"&#x110000;", 0, kFffd},
      {"&#38;#65;", 0, "A"},  // goes on at the replaced "&"
      {"&#38;#38;#66;!", 0, "B!"},
      {"&#38;#x;", 0, "&#x;"},
      {"&#38;", 0, "&"},
      {"&#60;b&#62;", 0, "<b>"},
      {"&&##65;", 0, "&&##65;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeHTMLEntities(c.in, c.flag), c.out);
  }
}

TEST(DecodeHTMLEntities, BadInputGivesValidText) {
  const std::string huge = std::string(200000, 'x') + "&#65;" + std::string(200000, '&');
  const std::string out = DecodeHTMLEntities(huge, 1);
  EXPECT_EQ(out.size(), huge.size() - 4);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "&#65;";
  EXPECT_EQ(DecodeHTMLEntities(many, 0), std::string(100000, 'A'));
  EXPECT_EQ(DecodeHTMLEntities(std::string("a\0&#65;", 7), 0), std::string("a\0A", 3));
  EXPECT_EQ(DecodeHTMLEntities("\xFF&eacute;", 0), "\xFF\xC3\xA9");  // bytes kept as given
}

TEST(XMLEscape, EscapesEveryListedCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a <b> & 'q'", "a&#x20;&lt;b&gt;&#x20;&amp;&#x20;&#x27;q&#x27;"},
      {"\"\n\r\t", "&#x22;&#xa;&#xd;&#x9;"},
      {"&amp;", "&amp;amp;"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(XMLEscape(c.in), c.out);
  }
}

TEST(IsHTML, DocumentsAndTags) {
  struct Case {
    std::string in;
    int out;
  } cases[] = {
      {"<p>Hello</p>", 1},
      {"a<b and q>d", 1},
      {"x < y", 0},
      {"<br/>", 0},
      {"< p>", 1},
      {"<\tdiv\n", 1},
      {"<1p>", 0},
      {"plain text", 0},
      {"", 0},
      {"<HTML>" + std::string(300, '-') + "</HTML>", 1},
      {"<html" + std::string(300, '-') + "</html>", 1},
      {std::string(200, '-') + "<html" + std::string(10, '-') + "</html>", 0},  // past the first 200
      {"<html" + std::string(10, '-') + "</html>" + std::string(14, '-'), 0},   // not in the last 20
      {"<html" + std::string(10, '-') + "</html>" + std::string(13, '-'), 1},
      {RepeatString(99, "\xC3\xA9") + "<html-" + "</html>", 1},  // counted in UTF-16 units
      {std::string("\0<p>", 4), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(IsHTML(c.in), c.out);
  }
  // A tag at the very end of a long text is still found.
  EXPECT_EQ(IsHTML(std::string(5 << 20, '<') + "<p>"), 1);
  EXPECT_EQ(IsHTML(std::string(5 << 20, '<')), 0);
}

TEST(RepeatString, RepeatsCountTimes) {
  EXPECT_EQ(RepeatString(3, "ab"), "ababab");
  EXPECT_EQ(RepeatString(0, "ab"), "");
  EXPECT_EQ(RepeatString(-1, "ab"), "");
  EXPECT_EQ(RepeatString(1000000, ""), "");
  EXPECT_EQ(RepeatString(2, "\xC3\xA9"), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace html_test
}  // namespace zf
