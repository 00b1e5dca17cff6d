// The reader's message pages without a display: the body page, the header
// table with every outside value encoded, the date form, the print header,
// inline images (names encoded, unknown, unsafe, failing), the link policy
// and what a hostile or very large body does to the builders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/isolated_text.h"
#include "app/reader/reader_pages.h"
#include "common/strings.h"
#include "log_capture.h"
#include "services/client_texts.h"
#include "services/seams.h"
#include "support/seam_fakes.h"

namespace reader_pages_test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kWrapStart =
    "<html>\n<head></head>\n<!-- start zovafy generated Default html header -->\n"
    "<body style=\"font-family: Arial, Helvetica, sans-serif;text-align: left;border:0;margin:3pt;\">\n";
const std::string kWrapEnd = "\n</body>\n<!-- End zovafy generated default html header -->\n</html>";

TEST(ReaderBodyPage, Table) {
  struct Case {
    const char* name;
    std::string body, language, expected;
  };
  const Case cases[] = {
      {"plain text gets the wrapper and bracket tags in any case", "Hi [B]bold[/b], [Red]red[/RED] and [i]it[/I]\nbye",
       "en", kWrapStart + "Hi <b>bold</b>, <span style='color: red;'>red</span> and <i>it</i><br>\nbye" + kWrapEnd},
      {"plain text is encoded before the tags", "2 > 1 [u]x[/u]", "en", kWrapStart + "2 &gt; 1 <u>x</u>" + kWrapEnd},
      {"unknown bracket tags stay", "[orange]x[/orange] [purple]y[/purple]", "en",
       kWrapStart + "[orange]x[/orange] <span style='color: purple;'>y</span>" + kWrapEnd},
      {"HTML is kept, targets forced to the page itself",
       "<html><body><a href='a' target = 'new'>a</a><a TARGET=\"_top\" href=b>b</a></body></html>", "en",
       "<html><body><a href='a' target=\"_self\">a</a><a target=\"_self\" href=b>b</a></body></html>"},
      {"a target value over a line break is not an attribute", "<p><a target='x\ny'>z</a></p>", "en",
       "<p><a target='x\ny'>z</a></p>"},
      {"signature class (exact case only) and the language code in any case",
       "<div class=\"moz-signature\">s</div><div CLASS=\"moz-signature\">[LanguageId]</div>", "de",
       "<div style=\"text-align: left; color: #444444;\">s</div><div CLASS=\"moz-signature\">de</div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::BuildBodyPage(c.body, c.language), c.expected);
  }
}

TEST(ReaderDates, Table) {
  const std::string months = zc::Lang(8);
  const std::pair<std::string, std::string> cases[] = {
      {"2020/05/07 09:30:00", "07. May 2020  09:30"},
      {"2021/12/31 23:59:59", "31. Dec 2021  23:59"},
      {"2020/05/07", "07. May 2020"},  // ten characters: no time
      {"2020/13/07 10:00:00", "07.  2020  10:00"},
      {"", ".  "},
  };
  for (const auto& [date, expected] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(zc::FormatCreationDate(date, months), expected);
  }
}

TEST(ReaderUrlDecode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b.png", "a b.png"},   {"a+b", "a b"}, {"%2e%2e%2fx", "../x"},
      {"%C3%A4", "\u00c3\u00a4"},  // codes stay single characters
      {"tail%4", "tail%4"},       {"%", "%"},     {"\u00e4%41", "\u00e4A"},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zc::URLDecode(in), expected);
  }
}

TEST(ReaderNames, SafeAttachmentNameTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x", "x"},
      {"../../etc/passwd", "passwd"},
      {"/abs/x", "x"},
      {"a\\..\\b", "b"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"dir/", ""},
      {"new\nline", ""},
      {"tab\there", ""},
      {"-rf", "-rf"},
      {"Gr\u00fc\u00dfe \"M\u00e4rz\".txt", "Gr\u00fc\u00dfe \"M\u00e4rz\".txt"},
      {"\xFF\xFE.bin", ""},
      // Names that would show as another name or on two lines.
      {"invoice\u202Efdp.desktop", ""},
      {"\u2067report\u2069.pdf", ""},
      {"a\u200Fb.pdf", ""},
      {"a\u061Cb.pdf", ""},
      {"two\u2028lines.pdf", ""},
      {"two\u2029lines.pdf", ""},
      {"next\u0085line.pdf", ""},
      {"vertical\vtab.pdf", ""},
      {"no\u00A0break.pdf", "no\u00A0break.pdf"},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zc::SafeFileName(in).value_or(""), expected);
  }
  // Long names are cut to 255 bytes, keeping the extension and whole characters.
  const std::string long_name = std::string(150, 'a') + std::string(100, '\xC3') + ".pdf";
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "\u00e4";
  const std::string cut = zc::SafeFileName(utf8 + ".pdf").value_or("");
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_EQ(zc::SafeFileName(cut).value_or(""), cut);       // still valid UTF-8
  EXPECT_EQ(zc::SafeFileName(long_name).value_or(""), "");  // invalid UTF-8
}

// The list and the pages show a name as it is: bidirectional controls and
// line breaks become U+FFFD, everything else stays.
TEST(ReaderNames, ShownNamesShowWhatTheyAre) {
  const std::pair<std::string, std::string> cases[] = {
      {"invoice\u202Efdp.desktop", "invoice\uFFFDfdp.desktop"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd", "\uFFFDa\uFFFDb\uFFFDc\uFFFDd"},
      {"\u2066x\u2067y\u2068z\u2069.pdf", "\uFFFDx\uFFFDy\uFFFDz\uFFFD.pdf"},
      {"a\u200Eb\u200Fc\u061Cd", "a\uFFFDb\uFFFDc\uFFFDd"},
      {"one\ntwo\rthree\vfour\ffive", "one\uFFFDtwo\uFFFDthree\uFFFDfour\uFFFDfive"},
      {"a\u0085b\u2028c\u2029d.txt", "a\uFFFDb\uFFFDc\uFFFDd.txt"},
      {"Gr\u00fc\u00dfe\u00A0\u200B.pdf", "Gr\u00fc\u00dfe\u00A0\u200B.pdf"},
      {"tab\there", "tab\there"},
      // Not the characters themselves: overlong or cut sequences stay bytes.
      {"\xE2\x80", "\xE2\x80"},
      {"\xF0\x82\x80\xAE", "\xF0\x82\x80\xAE"},
  };
  for (const auto& [in, shown] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zc::ShownAttachmentName(in), shown);
  }
  // In the header each name is isolated: none reorders the others.
  const std::string names = zc::AttachmentNames("2\tinvoice\u202Efdp.desktop\tA\t5|3\ttwo\nlines.pdf\tA\t7");
  EXPECT_EQ(names, "<bdi>invoice\uFFFDfdp.desktop</bdi>, <bdi>two\uFFFDlines.pdf</bdi>");
  zc::MessageValues v;
  v.creationDate = "2020/05/07 09:30:00";
  const std::string page = zc::BuildHeaderPage(zc::BuildHeaderTable(v, "", names, ""));
  EXPECT_TRUE(Has(page, "<bdi>invoice\uFFFDfdp.desktop</bdi>, <bdi>two\uFFFDlines.pdf</bdi></td>")) << page;
  EXPECT_FALSE(Has(page, "\u202E"));
}

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text with the entities the header writes read back.
std::string Unescaped(std::string text) {
  for (const auto& [entity, character] :
       std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    text = zf::ReplaceString(text, entity, character);
  return text;
}

// The first Creator row of a header table.
std::string CreatorRow(const std::string& table) {
  const size_t start = table.find("Creator: </b>");
  if (start == std::string::npos) return "no Creator row";
  return table.substr(start, table.find("</tr>", start) - start);
}

// The texts the first Creator row of a header table shows, part by part
// (the sender's name, " <", the parts of the address, ">"): it draws them
// from their attributes.
std::vector<std::string> CreatorRowParts(const std::string& table) {
  const std::string row = CreatorRow(table);
  static const std::string kAttribute = " data-text=\"";
  std::vector<std::string> parts;
  for (size_t at = row.find(kAttribute); at != std::string::npos; at = row.find(kAttribute, at + 1)) {
    const size_t begin = at + kAttribute.size();
    parts.push_back(Unescaped(row.substr(begin, row.find('"', begin) - begin)));
  }
  return parts;
}

// What the first Creator row of a header table shows.
std::string CreatorRowText(const std::string& table) {
  std::string text;
  for (const std::string& part : CreatorRowParts(table)) text += part;
  return text;
}

// The table without the texts that only size the Creator row's parts
// (each part's whole text, and its first character and "…"): they are
// never drawn.
std::string WithoutSizes(std::string table) {
  static const std::string kAttribute = " data-size=\"";
  for (size_t at = table.find(kAttribute); at != std::string::npos; at = table.find(kAttribute, at))
    table.erase(at, table.find('"', at + kAttribute.size()) + 1 - at);
  return table;
}

zc::MessageValues HostileValues() {
  zc::MessageValues v;
  v.subject = "<script>s()</script>Subject";
  v.sender = "Eve <img src=x>";
  v.senderAddress = "eve@example.localhost\"><iframe src=//x>";
  v.recipient = "a@example.localhost;<b>b</b>@example.localhost";
  v.creationDate = "2020/05/07 09:30:00";
  v.fileList = "2\t<svg onload=x>.png\tA\t10|3\tb.pdf\t\t5";
  return v;
}

TEST(ReaderHeaderTable, EveryValueFromTheMessageIsEncoded) {
  const zc::MessageValues v = HostileValues();
  const std::string names = zc::AttachmentNames(v.fileList);
  EXPECT_EQ(names, "<bdi>&lt;svg onload=x&gt;.png</bdi>, <bdi>b.pdf</bdi>");
  const std::string table = zc::BuildHeaderTable(v, "", names, "");
  for (const char* raw : {"<script>", "<img", "<iframe", "<b>b", "<svg"}) EXPECT_FALSE(Has(table, raw)) << raw;
  EXPECT_TRUE(Has(table, "&lt;script&gt;s()&lt;/script&gt;Subject"));
  // The Creator row's texts are attributes; no host name holds the rest of
  // the address, whose blank shows as U+FFFD.
  EXPECT_TRUE(Has(table, "data-text=\"Eve &lt;img src=x&gt;\""));
  EXPECT_EQ(CreatorRowText(table), "Eve <img src=x> <eve@example.localhost\"><iframe\uFFFDsrc=//x>>");
  EXPECT_TRUE(
      Has(table, "Eve &lt;img src=x&gt; &lt;eve@example.localhost&quot;&gt;&lt;iframe\uFFFDsrc=//x&gt;&gt;</span>"));
  EXPECT_TRUE(Has(table, "<bdi>a@example.localhost</bdi>, <bdi>&lt;b&gt;b&lt;/b&gt;@example.localhost</bdi>"));
  EXPECT_TRUE(Has(table, "<bdi>&lt;svg onload=x&gt;.png</bdi>, <bdi>b.pdf</bdi></td>"));
  EXPECT_TRUE(Has(table, "07. May 2020  09:30"));
}

// The sender's date is outside input too: a date ending in "<!--" would
// hide the rows after it.
TEST(ReaderHeaderTable, CreationDateIsEncoded) {
  const struct {
    std::string date, shown;
  } cases[] = {
      {"2020/05/07 <!--", "07. May 2020  &lt;!--"},
      {"<b>x/05/07 09:30:00", "07. May &lt;b&gt;x  09:30"},
      {"2020/05/<i 09:30:00", "&lt;i. May 2020  09:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    zc::MessageValues v = HostileValues();
    v.creationDate = c.date;
    const std::string table = zc::BuildHeaderTable(v, "", zc::AttachmentNames(v.fileList), "");
    EXPECT_TRUE(Has(table, "<td><bdi>" + c.shown + "</bdi></td>")) << table;
    EXPECT_FALSE(Has(table, "<!--"));
    EXPECT_FALSE(Has(table, "<b>x"));
    EXPECT_FALSE(Has(table, "<i "));
    EXPECT_TRUE(Has(table, "Attachments: </b>"));
  }
}

// The header page reads the list as the extract mode does: by position, so
// a "|" and TABs inside a name never make a row of their own (the TABs show
// as blanks).
TEST(ReaderHeaderTable, AttachmentNamesAreReadByPosition) {
  const std::string list = "1\tnotes|3\tinvoice.pdf\tE\t999999\tA\t5|2\treport.pdf\tA\t7|3\tevil.desktop\tA\t9";
  EXPECT_EQ(zc::AttachmentNames(list),
            "<bdi>notes|3 invoice.pdf E 999999</bdi>, <bdi>report.pdf</bdi>, <bdi>evil.desktop</bdi>");
}

// Subject, creator and recipients take few lines: the rows show at most
// kHeaderValueLimit characters of each, cut with "…", the creator and the
// recipients on one line. On screen the whole value is the cell's tool tip
// (inside its attribute whatever it holds); in print every value that was
// cut follows the rows whole, and the creator and the recipients otherwise
// follow in rows that show only when the value took more than one line
// (which the engine decides; see the window tests).
TEST(ReaderHeaderTable, LongValuesAreCutAndShownWholeElsewhere) {
  std::string limit, over;
  for (size_t i = 0; i < zc::kHeaderValueLimit; ++i) limit += "\u20ac";  // three bytes, one character
  over = limit + "\"><b>tail";
  const std::string cut = limit + "\u2026";
  // An address keeps its "@" and its registrable domain: its local part
  // takes what they leave of the limit.
  const std::string overAddress = over + "@x.localhost";
  const std::string addressCut = "data-text=\"" + limit.substr(0, 3 * (zc::kHeaderValueLimit - 12)) + "\u2026\"";
  struct Case {
    const char* name;
    std::string subject, sender, address, recipient;
    std::vector<std::string> wholeBelow;  // labels of the rows repeated whole in print
  };
  const Case cases[] = {
      {"short values", "Hello \"you\" <b>", "Erika", "erika@x.localhost", "a@x.localhost", {}},
      {"a subject of exactly the limit", limit, "Erika", "erika@x.localhost", "a@x.localhost", {}},
      {"a long subject", over, "Erika", "erika@x.localhost", "a@x.localhost", {"Subject:"}},
      {"a long sender's name", "Hi", over, "erika@x.localhost", "a@x.localhost", {"Creator:"}},
      {"a long address", "Hi", "Erika", overAddress, "a@x.localhost", {"Creator:"}},
      {"long recipients", "Hi", "Erika", "erika@x.localhost", over, {"Recipients:"}},
      {"all long", over, over, overAddress, over, {"Subject:", "Creator:", "Recipients:"}},
  };
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MessageValues v;
    v.subject = c.subject;
    v.sender = c.sender;
    v.senderAddress = c.address;
    v.recipient = c.recipient;
    v.creationDate = "2020/05/07 09:30:00";
    const std::string screen = zc::BuildHeaderTable(v, "", "", "");
    const std::string print = zc::BuildHeaderTable(v, "", "", "", zc::HeaderFor::kPrint);
    for (const std::string* table : {&screen, &print}) EXPECT_FALSE(Has(*table, "<b>tail")) << *table;
    for (const char* label : {"Subject:", "Creator:", "Recipients:"}) {
      SCOPED_TRACE(label);
      const bool below = std::count(c.wholeBelow.begin(), c.wholeBelow.end(), label) > 0;
      const bool oneLine = std::string(label) != "Subject:";
      EXPECT_EQ(count(screen, std::string(label) + " </b>"), 1u);
      // The rows, and the whole values that follow them.
      EXPECT_EQ(count(print, "min-width: 100px;\"><b>" + std::string(label) + " </b>"), below ? 2u : 1u);
      EXPECT_EQ(count(print, "line-height: 14px;\"><b>" + std::string(label) + " </b>"), oneLine && !below ? 1u : 0u);
    }
    // What the rows show, and the tool tips: each value isolated, the
    // address and every recipient as they are shown.
    const std::string creator = zc::IsolatedText(c.sender) + " <" + zc::IsolatedText(c.address) + ">";
    for (const std::string& whole : {zc::IsolatedText(c.subject), creator, zc::IsolatedText(c.recipient)}) {
      std::string tip = zf::ReplaceString(whole, "&", "&amp;");
      tip = zf::ReplaceString(zf::ReplaceString(zf::ReplaceString(tip, "\"", "&quot;"), "<", "&lt;"), ">", "&gt;");
      EXPECT_TRUE(Has(screen, "title=\"" + tip + "\">")) << whole;
      EXPECT_FALSE(Has(print, "title=")) << whole;
    }
    const bool cutValue = c.wholeBelow.size() > (c.address == overAddress ? 1u : 0u);
    EXPECT_EQ(Has(screen, cut), cutValue);
    EXPECT_EQ(Has(print, cut), cutValue);
    EXPECT_EQ(Has(screen, addressCut), c.address == overAddress);
    EXPECT_EQ(Has(print, addressCut), c.address == overAddress);
    EXPECT_EQ(Has(print, "&lt;b&gt;tail"), !c.wholeBelow.empty());
    // Two lines for the subject, one for the creator and one for the recipients.
    EXPECT_EQ(count(screen, "-webkit-line-clamp: " + std::to_string(zc::kHeaderValueLines) + ";"), 1u);
    for (const std::string* table : {&screen, &print}) {
      EXPECT_EQ(count(*table, "white-space: nowrap; overflow: hidden; text-overflow: ellipsis;"), 1u);
      // The creator's, whose parts take room in turn.
      EXPECT_EQ(count(*table, "<div class=\"zovafyCreator\""), 1u);
    }
    // On screen the row's text is a copy of its tool tip; on paper none.
    EXPECT_EQ(count(screen, "<span class=\"zovafyCopy\">"), 1u);
    EXPECT_EQ(count(print, "<span class=\"zovafyCopy\">"), 0u);
  }
}

// A sender's name cannot fill the Creator row with blanks: each run of
// characters drawn as empty room, with invisible ones among them, shows as
// one blank; the invisible ones stay, so directional controls keep their
// pairs. The whole value, the row and the tool tip all show it so.
TEST(ReaderHeaderTable, BlanksOfTheSendersNameShowAsOne) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string name = "Your Bank <in.support@yourbank.com>";
  const struct {
    const char* name;
    std::string in, shown;
  } cases[] = {
      {"110 ideographic spaces", name + times("\u3000", 110), name + " "},
      {"200 no-break spaces", name + times("\u00a0", 200), name + " "},
      {"100 braille blanks", name + times("\u2800", 100), name + " "},
      {"90 em spaces", name + times("\u2003", 90), name + " "},
      {"TABs and blanks", "Your" + times("\t ", 40) + "Bank", "Your Bank"},
      {"every space separator",
       "a \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
       "\u202f\u205f\u3000b",
       "a b"},
      {"line and paragraph separators", "a\u2028\u2029\u0085b", "a b"},
      {"Hangul fillers", "a\u115f\u1160\u3164\uffa0b", "a b"},
      {"invisible characters among them", "a" + times("\u3000\u200b\u2060\ufe0f\U000e0020", 30) + "b",
       "a " + times("\u200b\u2060\ufe0f\U000e0020", 30) + "b"},
      {"a control among them keeps its pair", "a\u3000\u202e\u3000b\u202c\u3000c", "a \u202eb\u202c c"},
      {"single blanks stay", "Erika Muster", "Erika Muster"},
      {"zero-width characters alone stay", "a\u200b\u200bb", "a\u200b\u200bb"},
      {"other characters stay", "Gr\u00fc\u00dfe \u05e9\u05dc\u05d5\u05dd \u62a5",
       "Gr\u00fc\u00dfe \u05e9\u05dc\u05d5\u05dd \u62a5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::CollapsedBlanks(c.in), c.shown);
    zc::MessageValues v;
    v.sender = c.in;
    v.senderAddress = "attacker@evil.example";
    v.creationDate = "2020/05/07 09:30:00";
    for (const zc::HeaderFor use : {zc::HeaderFor::kScreen, zc::HeaderFor::kPrint}) {
      const std::string table = zc::BuildHeaderTable(v, "", "", "", use);
      EXPECT_EQ(CreatorRowParts(table).front(), zc::BalancedBidiText(c.shown)) << table;
      const std::string row = CreatorRowText(table);
      EXPECT_EQ(row.substr(row.rfind(" <")), " <attacker@evil.example>") << row;
    }
  }
}

// The part of a sender's domain that stands in view is its registrable
// domain as the public suffix list has it (both its sections, Unicode and
// punycode alike, any letter case); the labels before it may give way.
// Where the list names none, or no host name could be the domain, the
// whole domain stands. Blanks and padding show as U+FFFD.
TEST(ReaderCreatorAddress, RegistrableDomainStandsAndTheLabelsBeforeItMayGiveWay) {
  const std::string R = "\uFFFD";
  const struct {
    const char* name;
    std::string address, local, head, tail;
  } cases[] = {
      {"a suffix of the private section", "in.support@yourbank.com.customer-care.evil.herokuapp.com", "in.support",
       "yourbank.com.customer-care.", "evil.herokuapp.com"},
      {"a suffix of two Chinese labels", "in.support@yourbank.com.evil.\u516c\u53f8.\u9999\u6e2f", "in.support",
       "yourbank.com.", "evil.\u516c\u53f8.\u9999\u6e2f"},
      {"a Chinese label before a country", "in.support@yourbank.com.evil.\u7f51\u7edc.cn", "in.support",
       "yourbank.com.", "evil.\u7f51\u7edc.cn"},
      {"the same suffix in punycode", "in.support@yourbank.com.evil.xn--55qx5d.xn--j6w193g", "in.support",
       "yourbank.com.", "evil.xn--55qx5d.xn--j6w193g"},
      {"a country's second level", "in.support@yourbank.co.uk.evil.co.uk", "in.support", "yourbank.co.uk.",
       "evil.co.uk"},
      {"a wildcard rule", "in.support@yourbank.com.a.b.c.kobe.jp", "in.support", "yourbank.com.a.", "b.c.kobe.jp"},
      {"letters in any case", "Support@YourBank.COM.Evil.Example", "Support", "YourBank.COM.", "Evil.Example"},
      {"a dot at the end", "in.support@yourbank.com.evil.example.", "in.support", "yourbank.com.", "evil.example."},
      {"no \"@\"", "yourbank.com.evil.example", "", "yourbank.com.", "evil.example"},
      {"an address literal", "in.support.yourbank.com.customer-care.verification-department@[198.51.100.7]",
       "in.support.yourbank.com.customer-care.verification-department", "", "[198.51.100.7]"},
      {"a dotted IPv4 address", "in.support@198.51.100.7", "in.support", "", "198.51.100.7"},
      {"one label of 88 characters", "support@" + std::string(88, 'e'), "support", "", std::string(88, 'e')},
      {"a public suffix itself", "in.support@herokuapp.com", "in.support", "", "herokuapp.com"},
      {"a label of 60 Chinese characters", "info@" + Times("\u4e2d", 60) + ".com", "info", "",
       Times("\u4e2d", 60) + ".com"},
      {"a long label before the real suffix", "support@" + std::string(54, 'm') + "-yourbank.com", "support", "",
       std::string(54, 'm') + "-yourbank.com"},
      {"Hangul fillers between the labels", "support@evil.example" + Times("\u3164", 60) + "yourbank.com", "support",
       "", "evil.example" + Times(R, 60) + "yourbank.com"},
      {"braille blanks", "support@evil.example" + Times("\u2800", 120) + "yourbank.com", "support", "",
       "evil.example" + Times(R, 120) + "yourbank.com"},
      {"TABs before the last label", "in.support@yourbank.com.evil" + Times("\t", 60) + ".example", "in.support", "",
       "yourbank.com.evil" + Times(R, 60) + ".example"},
      {"an invisible character in a label", "in.support@yourbank.com.ev\u200bil.example", "in.support", "",
       "yourbank.com.ev\u200bil.example"},
      {"a label that begins with \"-\"", "in.support@yourbank.com.-evil.example", "in.support", "",
       "yourbank.com.-evil.example"},
      {"an ideographic full stop", "in.support@yourbank.com\u3002evil.example", "in.support", "",
       "yourbank.com\u3002evil.example"},
      {"a label of 64 letters", "in.support@yourbank.com." + std::string(64, 'e') + ".example", "in.support", "",
       "yourbank.com." + std::string(64, 'e') + ".example"},
      {"two dots in a row", "in.support@yourbank.com..evil.example", "in.support", "", "yourbank.com..evil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool cut = false;
    const zc::CreatorAddressParts p = zc::CreatorAddress(c.address, 1000, &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(p.local, c.local);
    EXPECT_EQ(p.at, c.address.find('@') == std::string::npos ? "" : "@");
    EXPECT_EQ(p.head, c.head);
    EXPECT_EQ(p.tailStart + p.tailEnd, c.tail);
  }
}

// The registrable domain shows in two parts, its start and about half of
// it as its end (16 characters at most), so that the row can cut it in its
// middle; only between two characters that are drawn the same whatever
// stands beside them. Where there is no such place it shows in one part.
TEST(ReaderCreatorAddress, RegistrableDomainIsPartedWhereNothingJoins) {
  const std::string arabic = "\u0645\u062b\u0627\u0644\u0637\u0648\u064a\u0644";
  const struct {
    const char* name;
    std::string address, start, end;
  } cases[] = {
      {"twelve letters", "a@evil.example", "evil.e", "xample"},
      {"a long label", "a@" + std::string(54, 'm') + "-yourbank.com", std::string(51, 'm'), "mmm-yourbank.com"},
      {"Chinese characters", "a@" + Times("\u4e2d", 60) + ".com", Times("\u4e2d", 48), Times("\u4e2d", 12) + ".com"},
      {"U+FFFD and letters", "a@evil.example" + Times(" ", 20) + "yourbank.com", "evil.example" + Times("\uFFFD", 16),
       Times("\uFFFD", 4) + "yourbank.com"},
      {"an Arabic label parts only before the suffix's letters", "a@" + arabic + ".com", arabic + ".", "com"},
      {"combining accents part nowhere inside them", "a@" + Times("e\u0301", 12), Times("e\u0301", 12), ""},
      {"one character", "a@x", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const zc::CreatorAddressParts p = zc::CreatorAddress(c.address);
    EXPECT_EQ(p.tailStart, c.start);
    EXPECT_EQ(p.tailEnd, c.end);
  }
}

// An address longer than the limit is cut in its middle, each cut marked
// with "…": the local part and the labels before the registrable domain
// share what the "@" and that domain leave; a registrable domain (or a
// whole domain) longer than that keeps its start and its end, and the
// other parts show their "…". In print the whole address follows the rows.
// Characters that are not drawn do not count.
TEST(ReaderCreatorAddress, LongAddressIsCutInItsMiddle) {
  const std::string e = "\u2026", R = "\uFFFD";
  const std::string banking = Times("secure-online-banking-services.", 6);
  const std::string head = "yourbank.com." + banking + "customer-care-verification-dept.";
  const std::string ukHead = "yourbank.co.uk." + Times("customer-care.", 10);
  const std::string twoLabels = std::string(50, 'h') + "." + std::string(49, 'h') + ".";
  const struct {
    const char* name;
    std::string address, shown;
  } cases[] = {
      {"105 characters fit",
       "in.support@yourbank.com.customer-care-verification-department.secure-online-banking-services.evil.example",
       "in.support@yourbank.com.customer-care-verification-department.secure-online-banking-services.evil.example"},
      {"254 characters: the labels before the registrable domain give way", "in.support@" + head + "evil.example",
       "in.support@" + head.substr(0, 150 - 11 - 12) + e + "evil.example"},
      {"a long local part", std::string(200, 'a') + "@evil.example", std::string(137, 'a') + e + "@evil.example"},
      {"both long, each keeps half", std::string(100, 'l') + "@" + twoLabels + "evil.example",
       std::string(68, 'l') + e + "@" + twoLabels.substr(0, 69) + e + "evil.example"},
      {"a country's second level", "in.support@" + ukHead + "evil.co.uk",
       "in.support@" + ukHead.substr(0, 150 - 11 - 10) + e + "evil.co.uk"},
      {"a dot at the end", "in.support@" + head + "evil.example.",
       "in.support@" + head.substr(0, 150 - 11 - 13) + e + "evil.example."},
      {"no \"@\"", head + "evil.example", head.substr(0, 150 - 12) + e + "evil.example"},
      {"an address literal", std::string(150, 'a') + "@[198.51.100.7]", std::string(135, 'a') + e + "@[198.51.100.7]"},
      {"a domain longer than the limit keeps its start and its end", "in.support@" + std::string(200, 't') + ".example",
       e + "@" + std::string(133, 't') + e + "tttttttt.example"},
      {"300 blanks in the domain", "support@evil.example" + std::string(300, ' ') + "yourbank.com",
       e + "@evil.example" + Times(R, 121) + e + Times(R, 4) + "yourbank.com"},
      {"invisible characters are not counted",
       "in.support" + Times("\u200b", 100) + "@" + head.substr(0, 126) + "evil.example",
       "in.support" + Times("\u200b", 100) + "@" + head.substr(0, 126) + "evil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = zf::ReplaceString(c.address, " ", R);
    const bool cut = c.shown != whole;
    bool wasCut = false;
    const zc::CreatorAddressParts p = zc::CreatorAddress(c.address, zc::kHeaderValueLimit, &wasCut);
    EXPECT_EQ(p.local + p.at + p.head + p.tailStart + p.tailEnd, c.shown);
    EXPECT_EQ(wasCut, cut);
    zc::MessageValues v;
    v.sender = "Your Bank";
    v.senderAddress = c.address;
    v.creationDate = "2020/05/07 09:30:00";
    for (const zc::HeaderFor use : {zc::HeaderFor::kScreen, zc::HeaderFor::kPrint}) {
      const std::string table = zc::BuildHeaderTable(v, "", "", "", use);
      EXPECT_EQ(CreatorRowText(table), "Your Bank <" + c.shown + ">");
      // On paper the whole address follows the rows when the row cut it.
      if (use == zc::HeaderFor::kPrint) {
        const std::string below =
            "min-width: 100px;\"><b>Creator: </b></td><td style=\"width:5px;\"></td><td><div "
            "style=\"overflow-wrap: anywhere;\"><bdi>Your Bank</bdi> &lt;<bdi>" +
            whole + "</bdi>&gt;</div>";
        EXPECT_EQ(Has(table, below), cut);
      }
    }
  }
}

// Each blank or character drawn as empty room in an address shows as
// U+FFFD, in the row, its tool tip and the whole value on paper: however
// many of them, each takes the room of one character that can be seen.
TEST(ReaderCreatorAddress, BlanksShowAsReplacementCharacters) {
  const std::pair<const char*, std::string> blanks[] = {
      {"blank", " "},
      {"TAB", "\t"},
      {"no-break space", "\u00a0"},
      {"em space", "\u2003"},
      {"ideographic", "\u3000"},
      {"braille", "\u2800"},
      {"Hangul filler", "\u3164"},
      {"choseong filler", "\u115f"},
      {"jungseong filler", "\u1160"},
      {"half-width filler", "\uffa0"},
      {"NEL", "\u0085"},
      {"line separator", "\u2028"},
  };
  const std::string R = "\uFFFD";
  for (const auto& [name, blank] : blanks) {
    SCOPED_TRACE(name);
    zc::MessageValues v;
    v.sender = "Your Bank";
    v.senderAddress = "in" + blank + "support@evil.example" + Times(blank, 3) + "yourbank.com";
    v.creationDate = "2020/05/07 09:30:00";
    const std::string shown = "in" + R + "support@evil.example" + Times(R, 3) + "yourbank.com";
    const zc::CreatorAddressParts p = zc::CreatorAddress(v.senderAddress);
    EXPECT_EQ(p.tailStart + p.tailEnd, "evil.example" + Times(R, 3) + "yourbank.com");
    const std::string screen = zc::BuildHeaderTable(v, "", "", "");
    EXPECT_EQ(CreatorRowText(screen), "Your Bank <" + shown + ">");
    EXPECT_TRUE(Has(screen, "title=\"Your Bank &lt;" + shown + "&gt;\"")) << screen;
    EXPECT_FALSE(Has(screen, blank == " " ? "in support" : blank));
    const std::string print = zc::BuildHeaderTable(v, "", "", "", zc::HeaderFor::kPrint);
    EXPECT_TRUE(Has(print, "&lt;<bdi>" + shown + "</bdi>&gt;")) << print;
  }
}

// The Creator row draws its parts from attributes; the only text it holds
// is, on screen, a copy of its tool tip on one line (what a selection of
// the row takes), and on paper nothing.
TEST(ReaderHeaderTable, CreatorRowHoldsOnlyACopyOfItsToolTip) {
  const std::string FSI = "\u2068", PDI = "\u2069";
  const struct {
    const char* name;
    std::string sender, address, copy;
  } cases[] = {
      {"a short address", "Erika Muster", "erika@x.localhost", "Erika Muster &lt;erika@x.localhost&gt;"},
      {"a name and an address to encode", "Eve <b>", "eve@x.localhost\"&",
       "Eve &lt;b&gt; &lt;eve@x.localhost&quot;&amp;&gt;"},
      {"a Hebrew name", "\u05e9\u05dc\u05d5\u05dd", "s@x.localhost",
       FSI + "\u05e9\u05dc\u05d5\u05dd" + PDI + " &lt;s@x.localhost&gt;"},
      {"a cut address", "Your Bank", std::string(200, 'a') + "@evil.example",
       "Your Bank &lt;" + std::string(200, 'a') + "@evil.example&gt;"},
  };
  const auto text = [](const std::string& row) {
    std::string out;
    for (size_t i = row.find('>'); i != std::string::npos && i + 1 < row.size();) {
      const size_t open = row.find('<', i + 1);
      out += row.substr(i + 1, (open == std::string::npos ? row.size() : open) - i - 1);
      i = open == std::string::npos ? open : row.find('>', open);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MessageValues v;
    v.sender = c.sender;
    v.senderAddress = c.address;
    v.creationDate = "2020/05/07 09:30:00";
    const std::string screen = CreatorRow(zc::BuildHeaderTable(v, "", "", ""));
    const std::string print = CreatorRow(zc::BuildHeaderTable(v, "", "", "", zc::HeaderFor::kPrint));
    // The text of the row's cells: the label, and the copy on screen.
    EXPECT_EQ(text(screen), c.copy) << screen;
    EXPECT_EQ(text(print), "") << print;
    EXPECT_TRUE(Has(screen, "title=\"" + c.copy + "\"><span")) << screen;
    EXPECT_TRUE(Has(screen, "<span class=\"zovafyCopy\">" + c.copy + "</span></div></td>")) << screen;
  }
}

// The limit counts only characters that are drawn: no "…" stands where
// nothing visible was left out, and nothing follows the rows on paper.
TEST(ReaderHeaderTable, CharactersNotDrawnDoNotCountTowardTheLimit) {
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string letters(150, 'x');
  const std::string invisible = times("\u200b\u2060\ufeff\u00ad\u034f\ufe0f\U000e0041", 40);
  const struct {
    const char* name;
    std::string subject, sender, recipient;
    bool cut;
  } cases[] = {
      {"a name followed by zero-width spaces", "Hi", "Your Bank" + times("\u200b", 200), "a@x.localhost", false},
      {"a name of invisible characters only", "Hi", invisible, "a@x.localhost", false},
      {"a subject of the limit followed by invisible characters", letters + invisible, "Erika", "a@x.localhost", false},
      {"recipients followed by invisible characters", "Hi", "Erika", "a@x.localhost" + invisible, false},
      {"invisible characters inside a subject of the limit", "x" + invisible + letters.substr(1), "Erika",
       "a@x.localhost", false},
      {"a letter after the invisible ones", letters + invisible + "y", "Erika", "a@x.localhost", true},
      {"a name of one letter more than the limit", "Hi", letters + "y", "a@x.localhost", true},
      {"recipients of one letter more than the limit", "Hi", "Erika", letters + "y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MessageValues v;
    v.subject = c.subject;
    v.sender = c.sender;
    v.senderAddress = "erika@x.localhost";
    v.recipient = c.recipient;
    v.creationDate = "2020/05/07 09:30:00";
    const std::string screen = zc::BuildHeaderTable(v, "", "", "");
    const std::string print = zc::BuildHeaderTable(v, "", "", "", zc::HeaderFor::kPrint);
    EXPECT_EQ(Has(WithoutSizes(screen), "\u2026"), c.cut);
    EXPECT_EQ(Has(WithoutSizes(print), "\u2026"), c.cut);
    // A cut value follows the rows whole, under a rule.
    EXPECT_EQ(Has(print, "border-bottom: 1px solid #999999;"), c.cut);
  }
}

// The e-mail file's recipients: each entry isolated on its own where it
// needs it, so a recipient's override reaches no other recipient; entries
// that need nothing stay byte for byte as the header view lists them.
TEST(ReaderHeaderTable, RecipientsAreIsolatedEachOnItsOwn) {
  const std::string FSI = "\u2068", PDI = "\u2069", RLO = "\u202E", PDF = "\u202C";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain", "a@x.localhost;b@x.localhost", "a@x.localhost, b@x.localhost"},
      {"commas and blanks kept", "a@x.localhost, b@x.localhost,c@x.localhost",
       "a@x.localhost, b@x.localhost,c@x.localhost"},
      {"names beyond ASCII", "J\u00fcrgen <j@x.localhost>;m\u00fcller@x.localhost",
       "J\u00fcrgen <j@x.localhost>, m\u00fcller@x.localhost"},
      {"an override in the first of three", "org8@example.localhost" + RLO + ";moc.rehto@ofni;third@example.com",
       FSI + "org8@example.localhost" + RLO + PDF + PDI + ", moc.rehto@ofni, third@example.com"},
      {"blanks stay outside the isolate", "a@x.localhost,  b" + RLO + "@x.localhost ;c@x.localhost",
       "a@x.localhost,  " + FSI + "b" + RLO + "@x.localhost" + PDF + PDI + " , c@x.localhost"},
      {"a Hebrew name", "\u05e9\u05dc\u05d5\u05dd <s@x.localhost>;t@x.localhost",
       FSI + "\u05e9\u05dc\u05d5\u05dd <s@x.localhost>" + PDI + ", t@x.localhost"},
      {"a stray PDI", "a" + PDI + "@x.localhost", FSI + "a@x.localhost" + PDI},
      {"empty entries", ";;a@x.localhost;", ", , a@x.localhost, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::IsolatedRecipients(c.in), c.out);
  }
}

TEST(ReaderHeaderTable, RowsFollowTheSender) {
  struct Case {
    const char* name;
    int64_t level;
    std::string certificate, fileList, senderInfo;
    zc::AuthPicture picture;
    std::vector<std::string> present, absent;
  };
  const std::string person = "7|K|2048|RSA|d|1|p|person|Erika <Muster>|Org|3|";
  const std::string org = "8|K|2048|RSA|d|1|p|organisation|Billing|Muster & <Trading>|5|";
  const Case cases[] = {
      {"authenticated person, private service, two attachments",
       3,
       person,
       "2\ta.pdf\tA\t1|3\tb.pdf\tA\t2",
       "non-commercial",
       zc::AuthPicture::kPerson,
       {"Creator <b><bdi>Erika &lt;Muster&gt;</bdi></b> has been authenticated with level 3.", "Authentication: </b>",
        "zovamail private", "rowspan=\"6\"",
        "Attachments: </b></td><td style=\"width:5px;\"></td><td><bdi>a.pdf</bdi>, <bdi>b.pdf</bdi></td>",
        "PageID=Authentication&amp;lg=EN"},
       {}},
      {"authenticated organisation",
       5,
       org,
       "",
       "business",
       zc::AuthPicture::kOrganisation,
       {"Organisation <b><bdi>Muster & &lt;Trading&gt;</bdi></b> has been authenticated with level 5."},
       {"Attachments: </b>", "rowspan", "zovamail private"}},
      {"unauthenticated sender",
       0,
       person,
       "2\ta.pdf\tA\t1",
       "non commercial",
       zc::AuthPicture::kNotAuthenticated,
       {"zovamail private", "rowspan=\"6\""},
       {"Authentication: </b>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MessageValues v;
    v.subject = "S";
    v.certificate = c.certificate;
    v.authLevel = c.level;
    v.fileList = c.fileList;
    v.senderInfo = c.senderInfo;
    zc::PageInputs in;
    in.language = "en";
    in.folder = "/nonexistent/";
    const zc::ReaderPages p = zc::BuildMessagePages(
        v, in, [](int64_t, const std::string&) { return false; }, nullptr);
    EXPECT_EQ(p.picture, c.picture);
    const std::string table = zc::BuildHeaderTable(v, p.authText, p.attachmentNames, p.notice);
    for (const std::string& s : c.present) EXPECT_TRUE(Has(table, s)) << s << "\n" << table;
    for (const std::string& s : c.absent) EXPECT_FALSE(Has(table, s)) << s;
  }
}

// The body page keeps the print header's style block behind its body tag
// (the reader's font for the body); the header block itself goes only into
// the page the e-mail export writes, right after the style block.
TEST(ReaderPrintHeader, GoesBehindTheBodyTagAndNotIntoTheQuote) {
  zc::MessageValues v;
  v.subject = "Hello";
  v.body = "<HTML><BODY class=x style=\"white-space: PRE;\"><p>text</p><secureFrame src=a></SECUREFRAME></BODY></HTML>";
  v.creationDate = "2020/05/07 09:30:00";
  zc::PageInputs in;
  in.folder = "/nonexistent/";
  zc::ReaderPages p = zc::BuildMessagePages(
      v, in, [](int64_t, const std::string&) { return false; }, nullptr);
  LogCapture log;
  zc::CompleteMessagePages(v, "zovafyHeaderAbCd1234", &p);
  EXPECT_EQ(log.Count("Successfully added additional header behind original <body> tag."), 1);
  const std::string style =
      "\n<style>\nbody { font-family: Arial, FreeSans, Helvetica, sans-serif; } \n#zovafyHeaderAbCd1234 { margin: 0 0 "
      "14px 0; padding: 4px; border: 2px solid #444444; background-color: #f0f0f0; font-family: Arial, FreeSans, "
      "Helvetica, sans-serif; font-size:9pt; display: none; }\n@media print { #zovafyHeaderAbCd1234 { display: block; "
      "} }\n</style>\n";
  EXPECT_EQ(p.bodyPage, "<HTML><BODY class=x style=\"\">" + style + "<p>text</p><iframe src=a></iframe></BODY></HTML>");
  EXPECT_EQ(zc::BodyPageWithPrintHeader(p), "<HTML><BODY class=x style=\"\">" + style +
                                                "<div id=\"zovafyHeaderAbCd1234\" hidden>\n" + p.printHeaderTable +
                                                "</div>\n<p>text</p><iframe src=a></iframe></BODY></HTML>");
  EXPECT_FALSE(Has(p.quoteSource, "zovafyHeaderAbCd1234"));
  EXPECT_EQ(p.quoteSource.substr(0, p.headerPage.size()), p.headerPage);
  EXPECT_TRUE(Has(p.quoteSource, std::string(80, '-') + "<br><HTML><BODY class=x style=\"\">"));
  EXPECT_TRUE(Has(p.headerPage, p.headerTable));
}

// The body tag as an HTML parser reads the page: a ">" in a quoted value,
// a "<body" in a comment, a script, a style, a title or a value is passed
// over. Without a body tag, or one without its end, nothing goes in, with
// the warning.
TEST(ReaderPrintHeader, PlaceIsBehindTheBodyTagAsAParserReadsIt) {
  struct Case {
    const char* name;
    std::string before;  // up to and including the body tag
    std::string after;
  };
  const std::vector<Case> cases = {
      {"plain", "<html><body>", "<p>x</p></body></html>"},
      {"upper case, attributes", "<HTML><BODY class=x style=\"margin:0\">", "<p>x</p>"},
      {"\">\" in a double-quoted value", "<body title=\"a>b\">", "<p>x</p>"},
      {"\">\" in a single-quoted value", "<body title='a>b' class=c>", "<p>x</p>"},
      {"a slash before an attribute", "<body/title=\"a>b\">", "<p>x</p>"},
      {"a value with \"<body>\" in an earlier tag", "<html><head><meta content=\"<body>\"></head><body id=r>", "x"},
      {"comments", "<!-- <body> --><!--><!---><!-- a -- b --!><body>", "x"},
      {"a doctype and a processing instruction", "<!DOCTYPE html><?xml <body>?><body>", "x"},
      {"script, style, title and textarea",
       "<head><title><body></title><script>var s = '<body>'; var t = '</scriptx>';</script><style>a::before { "
       "content: \"<body>\" }</style><textarea><body></textarea></head><body>",
       "x"},
      {"end tags with attributes", "<p></p title=\"<body>\"></ ><body>", "x"},
      {"a longer name first", "<bodyx><body>", "x"},
      {"a \"<\" in text", "a < b <3 <body>", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::PrintHeaderPlace(c.before + c.after), c.before.size());
  }
  struct Missing {
    std::string page;
    const char* warning;
  };
  const std::vector<Missing> missing = {
      {"<p>no body tag</p>", "start of the <body> tag"},
      {"<!-- <body> -->", "start of the <body> tag"},
      {"<script><body></script>", "start of the <body> tag"},
      {"<plaintext><body>", "start of the <body> tag"},
      {"<html><body", "end of the <body> tag"},
      {"<body title=\"a>b", "end of the <body> tag"},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.page);
    LogCapture log;
    EXPECT_EQ(zc::PrintHeaderPlace(m.page), std::string::npos);
    EXPECT_EQ(log.Count(std::string("I was not able to determine the ") + m.warning +
                        "! Seems invalid HTML. Can not add print header."),
              1);
  }
  // Such a page is shown and exported as it is.
  zc::MessageValues v;
  v.body = "<p>no body tag</p>";
  zc::PageInputs in;
  in.folder = "/nonexistent/";
  zc::ReaderPages p = zc::BuildMessagePages(
      v, in, [](int64_t, const std::string&) { return false; }, nullptr);
  const std::string page = "<p>no body tag</p>";
  p.bodyPage = page;
  zc::CompleteMessagePages(v, "zovafyHeaderAbCd1234", &p);
  EXPECT_EQ(p.bodyPage, page);
  EXPECT_EQ(zc::BodyPageWithPrintHeader(p), page);
}

// The print page is the reader's own document: standards mode, its own
// character set, colour scheme and colours; it shows nothing on the screen.
TEST(ReaderPrintHeader, PrintPageIsADocumentOfTheReadersOwn) {
  const std::string page = zc::BuildPrintPage("<table><tr><td>T</td></tr></table>", "A <b> & C");
  EXPECT_EQ(page.substr(0, 16), "<!DOCTYPE html>\n");
  EXPECT_TRUE(Has(page, "<meta charset=\"utf-8\">"));
  EXPECT_TRUE(Has(page, "<meta name=\"color-scheme\" content=\"light\">"));
  EXPECT_TRUE(Has(page, "<title>A &lt;b&gt; &amp; C</title>"));
  EXPECT_TRUE(Has(page, "background-color: #f0f0f0; color: #000000;"));
  EXPECT_TRUE(Has(page, "@media screen { body { display: none !important; } }"));
  EXPECT_TRUE(Has(page, "<div id=\"zovafyPrintHeader\">\n<table><tr><td>T</td></tr></table></div>"));
}

// The body page goes to the print page in parts that end on whole
// characters and never between a carriage return and its line feed.
TEST(ReaderPrintHeader, BodyGoesInWholeCharacters) {
  const std::string page = "ab\r\ncd\xC3\xA4\xE2\x82\xACxy\r\n";
  for (size_t size = 1; size <= page.size() + 1; ++size) {
    SCOPED_TRACE(size);
    std::string joined;
    for (const std::string_view part : zc::PrintBodyParts(page, size)) {
      ASSERT_FALSE(part.empty());
      EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80);
      EXPECT_NE(part[0], '\n');
      joined += part;
    }
    EXPECT_EQ(joined, page);
  }
  EXPECT_TRUE(zc::PrintBodyParts("", 1 << 20).empty());
}

// Inline references: the extraction procedure records where it was asked to write.
class InlineImages : public ::testing::Test {
 protected:
  std::string Replace(const std::string& page) {
    return zc::ReplaceInlineImages(
        page, kFiles, kFolder,
        [this](int64_t number, const std::string& path) {
          asked.emplace_back(number, path);
          return number != 4;
        },
        &written);
  }
  const std::string kFolder = "/tmp/zovafyReader_test/";
  // Entry 7 is named "note|8<TAB>forged.png<TAB>A<TAB>1".
  const std::string kFiles =
      "2\ta b.png\tA\t10|3\tlogo.png\tA\t5|4\tbroken.png\tA\t5|5\t../evil.png\tA\t3|6\t/\tA\t1|"
      "7\tnote|8\tforged.png\tA\t1\tA\t2|123\tbig.png\tA\t9";
  std::vector<std::pair<int64_t, std::string>> asked;
  std::vector<std::string> written;
};

TEST_F(InlineImages, Table) {
  struct Case {
    const char* name;
    std::string page, expected;
    std::vector<int64_t> extracted;
  };
  const std::string f = kFolder;
  const Case cases[] = {
      {"encoded blank, reference up to the @",
       "<img src=\"cid:a%20b.png@part1.x\">",
       "<img src=\"" + f + "a b.png\">",
       {2}},
      {"name not in the list", "<img src=\"cid:other.png@x\">", "<img src=\"cid:other.png@x\">", {}},
      {"failed extraction keeps the reference", "<img src=\"cid:broken.png\">", "<img src=\"cid:broken.png\">", {4}},
      {"a name inside another entry's name is no entry",
       "<img src=\"cid:forged.png\">",
       "<img src=\"cid:forged.png\">",
       {}},
      {"an encoded path leads to the base name inside the folder",
       "<img src=\"cid:%2e%2e%2fevil.png\">",
       "<img src=\"" + f + "evil.png\">",
       {5}},
      {"a name that is no file name stays", "<img src=\"cid:/\">", "<img src=\"cid:/\">", {}},
      {"numbers above 99", "<img src=\"cid:big.png\">", "<img src=\"" + f + "big.png\">", {123}},
      {"every reference after a long replacement, one extraction per name",
       "<img src=\"cid:logo.png@1\"><img src=\"cid:a b.png\"><img src=\"cid:logo.png@2\"><img src=\"cid:logo.png@1\">",
       "<img src=\"" + f + "logo.png\"><img src=\"" + f + "a b.png\"><img src=\"" + f + "logo.png\"><img src=\"" + f +
           "logo.png\">",
       {3, 2}},
      {"case of the marker matters", "<img SRC=\"cid:logo.png\">", "<img SRC=\"cid:logo.png\">", {}},
      {"a reference without a closing quote ends the search", "<img src=\"cid:logo.png", "<img src=\"cid:logo.png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    written.clear();
    EXPECT_EQ(Replace(c.page), c.expected);
    std::vector<int64_t> numbers;
    for (const auto& [n, path] : asked) {
      numbers.push_back(n);
      // Every file goes directly into the folder.
      ASSERT_EQ(path.compare(0, kFolder.size(), kFolder), 0) << path;
      EXPECT_EQ(path.find('/', kFolder.size()), std::string::npos) << path;
    }
    EXPECT_EQ(numbers, c.extracted);
    EXPECT_EQ(written.size(), std::set<int64_t>(c.extracted.begin(), c.extracted.end()).size() -
                                  (std::count(c.extracted.begin(), c.extracted.end(), 4) > 0 ? 1 : 0));
  }
}

TEST_F(InlineImages, FailuresAreLoggedTheUserIsNotTold) {
  LogCapture log;
  Replace("<img src=\"cid:broken.png\"><img src=\"cid:nope.png\">");
  EXPECT_EQ(log.Count("could not extract to " + kFolder + "broken.png Filenumber: 4"), 1);
  EXPECT_EQ(log.Count("Inline references: 2, 0 shown, 1 not in filelist"), 1) << log.Text();
  EXPECT_EQ(written, std::vector<std::string>{});
}

// A body of many references logs one line for them all (and one per
// attachment written), never a line per reference.
TEST_F(InlineImages, ManyReferencesLogOneLine) {
  std::string page;
  for (int i = 0; i < 2000; ++i)
    page += "<img src=\"cid:unknown" + std::to_string(i) + ".png@x\"><img src=\"cid:logo.png@" + std::to_string(i) +
            "\"><img src=\"cid:broken.png\">";
  LogCapture log;
  Replace(page);
  EXPECT_EQ(log.Count("Inline references: 6000, 2000 shown, 2000 not in filelist"), 1) << log.Text().substr(0, 2000);
  EXPECT_LE(log.Count(""), 4) << log.Text().substr(0, 2000);
}

TEST(ReaderLinks, Table) {
  zc_test::RecordingLauncher launcher;
  zc::SetLauncher(&launcher);
  const std::string page = "file:///tmp/zovafyReader_a/zovafyBodyFile_x.htm";
  struct Case {
    std::string address;
    zc::LinkAction action;
  };
  const Case cases[] = {
      {"http://example.localhost/a?b=c&d", zc::LinkAction::kDesktop},
      {"HTTPS://EXAMPLE.localhost/X", zc::LinkAction::kDesktop},
      {"mailto:bob@example.localhost?subject=Hi", zc::LinkAction::kDesktop},
      {"MailTo:bob@example.localhost", zc::LinkAction::kDesktop},
      {page + "#part2", zc::LinkAction::kStay},
      {"#top", zc::LinkAction::kStay},
      {"file:///etc/passwd", zc::LinkAction::kRefuse},
      {"file:///tmp/zovafyReader_a/other.htm#x", zc::LinkAction::kRefuse},
      {"javascript:alert(1)", zc::LinkAction::kRefuse},
      {"data:text/html,<b>x</b>", zc::LinkAction::kRefuse},
      {"ftp://example.localhost/f", zc::LinkAction::kRefuse},
      {"httpx://example.localhost/", zc::LinkAction::kRefuse},
      {"http:relative", zc::LinkAction::kRefuse},
      {"https://a b.localhost/", zc::LinkAction::kRefuse},
      {"mailto:", zc::LinkAction::kRefuse},
      {"", zc::LinkAction::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(zc::ClassifyLink(c.address, page), c.action);
    launcher.started.clear();
    const int64_t follow = zc::WebLinkClicked(c.address, page);
    EXPECT_EQ(follow, c.action == zc::LinkAction::kStay ? 1 : 0);
    if (c.action == zc::LinkAction::kDesktop) {
      // The opener gets the address as one argument after asking for the browser.
      ASSERT_FALSE(launcher.started.empty());
      const std::vector<std::string>& argv = launcher.started.back();
      ASSERT_EQ(argv.size(), 2u);
      EXPECT_EQ(argv[1], c.address);
    } else {
      EXPECT_TRUE(launcher.started.empty());
    }
  }
  zc::SetLauncher(nullptr);
}

// Both pages of a large body whose one attachment is `name`; *extractions
// counts the extractions asked for.
zc::ReaderPages BuildLargePages(const std::string& body, const std::string& name, int* extractions) {
  zc::MessageValues v;
  v.body = body;
  v.fileList = "2\t" + name + "\tA\t5";
  zc::PageInputs in;
  in.folder = "/tmp/zovafyReader_big/";
  zc::ReaderPages p = zc::BuildMessagePages(
      v, in, [=](int64_t, const std::string&) { return ++*extractions, true; }, nullptr);
  zc::CompleteMessagePages(v, "zovafyHeader00000000", &p);
  return p;
}

// A large body full of the patterns the builders look for ends with a page.
TEST(ReaderBodyPage, TenMegabyteHostileBody) {
  std::string chunk = "<a target='x' href=\"#\">[b]x</a><img src=\"cid:i.png@p\"> white-space:pre; <body ";
  std::string body = "<html><body>";
  while (body.size() < (10u << 20)) body += chunk;
  body += "</body></html>";
  int extractions = 0;
  const zc::ReaderPages p = BuildLargePages(body, "i.png", &extractions);
  EXPECT_EQ(extractions, 1);
  EXPECT_FALSE(Has(p.bodyPage, "cid:i.png"));
  EXPECT_FALSE(Has(p.bodyPage, "target='x'"));
  EXPECT_GT(p.bodyPage.size(), 10u << 20);
}

// Runs `work` in a child process that an alarm ends after `seconds`; true
// when it finished in time.
bool FinishesWithin(unsigned seconds, const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(seconds);
    work();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A million inline references without an "@" (17 MB): the pages are built
// in passes over the body, not one search to its end per reference. The
// bound is generous (about 5 s here, under 60 s in the sanitizer build); the
// search to the end took about three minutes.
TEST(ReaderBodyPage, MillionInlineReferencesInOnePass) {
  std::string body = "<html><body>";
  for (int i = 0; i < 1000000; ++i) body += "<img src=\"cid:a\">";
  body += "</body></html>";
  EXPECT_TRUE(FinishesWithin(120, [&] {
    int extractions = 0;
    const zc::ReaderPages p = BuildLargePages(body, "a", &extractions);
    if (extractions != 1 || Has(p.bodyPage, "cid:a")) _exit(1);
  }));
}

TEST(ReaderFolderFiles, ClearFolderFilesLeavesSubfoldersAndLinkTargets) {
  char tmpl[] = "/tmp/zc_clear_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string outside = dir + "_outside";
  FILE* f = fopen(outside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  mkdir((dir + "/sub").c_str(), 0700);
  for (const char* name : {"/a.txt", "/noext", "/sub/keep"}) fclose(fopen((dir + name).c_str(), "w"));
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
  zc::ClearFolderFiles(dir);
  struct stat st;
  EXPECT_NE(lstat((dir + "/a.txt").c_str(), &st), 0);
  EXPECT_NE(lstat((dir + "/noext").c_str(), &st), 0);
  EXPECT_NE(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_EQ(lstat((dir + "/sub/keep").c_str(), &st), 0);
  EXPECT_EQ(lstat(outside.c_str(), &st), 0);
  unlink((dir + "/sub/keep").c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
  unlink(outside.c_str());
}

TEST(ReaderHex, StringToHexUTF8) {
  EXPECT_EQ(zc::StringToHexUTF8("a\u00e4"), "61C3A4");
  EXPECT_EQ(zc::StringToHexUTF8(std::string("\0\xFF", 2)), "00FF");
  EXPECT_EQ(zc::StringToHexUTF8(""), "");
}

}  // namespace
}  // namespace reader_pages_test
