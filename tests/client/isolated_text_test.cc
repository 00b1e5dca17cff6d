// Values among the client's own text: the balancing of a value's
// directional controls, the isolates around it in plain text and in HTML,
// and addresses as shown. How the isolated values lay out is checked where
// they are shown (reader_flow_test.cc with Qt's layout, reader_window_test.cc
// in the web engine and on paper).
#include <gtest/gtest.h>

#include <string>

#include "app/isolated_text.h"

namespace isolated_text_test {
namespace {

// The controls by their short names, to keep the table readable.
const std::string LRE = "\u202A", RLE = "\u202B", PDF = "\u202C", LRO = "\u202D", RLO = "\u202E";
const std::string LRI = "\u2066", RLI = "\u2067", FSI = "\u2068", PDI = "\u2069";
const std::string LRM = "\u200E", RLM = "\u200F", ALM = "\u061C";

// Nothing a value opens stays open after it, and nothing it closes reaches
// outside it; what is paired stays as it is.
TEST(IsolatedText, ControlsOfAValueArePairedInsideIt) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"nothing to pair", "Your Bank", "Your Bank"},
      {"an override left open", "Bank" + RLO + "x", "Bank" + RLO + "x" + PDF},
      {"an embedding left open", RLE + "x", RLE + "x" + PDF},
      {"an isolate left open", "x" + RLI + "y", "x" + RLI + "y" + PDI},
      {"open ones closed innermost first", LRE + RLI + RLO + "x", LRE + RLI + RLO + "x" + PDF + PDI + PDF},
      {"paired ones stay", LRO + "a" + PDF + FSI + "b" + PDI, LRO + "a" + PDF + FSI + "b" + PDI},
      {"a PDI that closes nothing of the value", "Bank" + PDI + RLO + "x", "Bank" + RLO + "x" + PDF},
      {"a PDF that closes nothing of the value", PDF + "x", "x"},
      {"a PDF reaches no embedding outside an isolate", RLE + FSI + PDF + "x" + PDI, RLE + FSI + "x" + PDI + PDF},
      {"a PDI closes the embeddings inside its isolate", RLI + RLO + "x" + PDI + "y",
       RLI + RLO + "x" + PDF + PDI + "y"},
      {"marks are no openers", RLM + "x" + LRM + ALM, RLM + "x" + LRM + ALM},
      {"a paragraph end closes everything", RLO + "a\u2029b" + RLI, RLO + "a" + PDF + "\u2029b" + RLI + PDI},
      {"invalid UTF-8 stays as it is", "\xFF" + RLO, "\xFF" + RLO + PDF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::BalancedBidiText(c.in), c.out);
  }
}

// In plain text a value stands between FSI and PDI only where it could
// reorder the text around it: where it holds a directional control, or a
// right-to-left character outside the isolates it closes itself. Every
// other value stays byte for byte as it is, and a value that took marks
// once (a reply's subject) takes no more.
TEST(IsolatedText, PlainValuesTakeMarksOnlyWhereTheyNeedThem) {
  const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd", arabic = "\u0641\u0627\u062a\u0648\u0631\u0629";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "Quarterly report <draft>", "Quarterly report <draft>"},
      {"Latin with accents", "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42",
       "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 Rechnung 42"},
      {"other left-to-right scripts", "\u62a5\u544a \u0e14\u0e35 \u0416", "\u62a5\u544a \u0e14\u0e35 \u0416"},
      {"blanks and invisible characters", "a\u00a0\u3000b\u200bc\u2800", "a\u00a0\u3000b\u200bc\u2800"},
      {"an override", "Your Bank " + RLO, FSI + "Your Bank " + RLO + PDF + PDI},
      {"a paired override", LRO + "a" + PDF, FSI + LRO + "a" + PDF + PDI},
      {"a mark", "a" + LRM, FSI + "a" + LRM + PDI},
      {"Hebrew", hebrew + " 42", FSI + hebrew + " 42" + PDI},
      {"Arabic", "Rechnung " + arabic, FSI + "Rechnung " + arabic + PDI},
      {"Arabic digits", "Rechnung \u0664\u0662", FSI + "Rechnung \u0664\u0662" + PDI},
      {"right-to-left code points not yet assigned", "a\u07fb\U0001e8d7", FSI + "a\u07fb\U0001e8d7" + PDI},
      {"stray PDIs", "a" + PDI + PDI + "b", FSI + "ab" + PDI},
      {"an isolate left open", "a" + RLI + "b", FSI + "a" + RLI + "b" + PDI + PDI},
      {"isolates of its own", "Re: " + FSI + hebrew + PDI, "Re: " + FSI + hebrew + PDI},
      {"an override inside an isolate of its own", "x " + RLI + RLO + "y" + PDF + PDI,
       "x " + RLI + RLO + "y" + PDF + PDI},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::IsolatedText(c.in), c.out);
    EXPECT_EQ(zc::NeedsIsolating(c.in), c.in != c.out);
    // A reply of a reply: nothing nests.
    EXPECT_EQ(zc::IsolatedText("Re: " + zc::IsolatedText(c.in)), "Re: " + c.out);
    // In HTML the element isolates every value; the marks are the text's.
    EXPECT_EQ(zc::IsolatedHTML(c.in),
              c.in == c.out ? "<bdi>" + zc::IsolatesToHTML(c.in) + "</bdi>" : zc::IsolatesToHTML(c.out));
  }
}

// In HTML every isolate is an element too (the engine's print layout does
// not honour the characters alone), well formed whatever the text holds, and
// the value is encoded.
TEST(IsolatedText, HtmlIsolatesAreElements) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text", "a <b> & c", "a &lt;b&gt; & c"},
      {"first strong", FSI + "x" + PDI, "<bdi>" + FSI + "x" + PDI + "</bdi>"},
      {"left to right", LRI + "x" + PDI, "<bdi dir=\"ltr\">" + LRI + "x" + PDI + "</bdi>"},
      {"right to left", RLI + "x" + PDI, "<bdi dir=\"rtl\">" + RLI + "x" + PDI + "</bdi>"},
      {"nested", FSI + "a" + RLI + "<b>" + PDI + PDI,
       "<bdi>" + FSI + "a<bdi dir=\"rtl\">" + RLI + "&lt;b&gt;" + PDI + "</bdi>" + PDI + "</bdi>"},
      {"a PDI that closes nothing", "a" + PDI + "b", "ab"},
      {"an isolate left open", FSI + "a", "<bdi>" + FSI + "a" + PDI + "</bdi>"},
      {"blank pairs", FSI + "a  b" + PDI, "<bdi>" + FSI + "a&nbsp;&nbsp;b" + PDI + "</bdi>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zc::IsolatesToHTML(c.in), c.out);
  }
  EXPECT_EQ(zc::IsolatedHTML("Eve <img>"), "<bdi>Eve &lt;img&gt;</bdi>");
  EXPECT_EQ(zc::IsolatedHTML("Bank" + PDI + RLO), "<bdi>" + FSI + "Bank" + RLO + PDF + PDI + "</bdi>");
}

// An address shows the characters Reply uses, every directional control and
// mark visibly.
TEST(IsolatedText, AddressesShowTheirControls) {
  for (const std::string& control : {LRE, RLE, PDF, LRO, RLO, LRI, RLI, FSI, PDI, LRM, RLM, ALM}) {
    SCOPED_TRACE(control);
    EXPECT_EQ(zc::ShownAddress("pay" + control + "@bank.example"), "pay\uFFFD@bank.example");
  }
  // Other characters stay, the invalid byte too.
  EXPECT_EQ(zc::ShownAddress("m\u00fcller@x.example\u200B\xFF"), "m\u00fcller@x.example\u200B\xFF");
}

}  // namespace
}  // namespace isolated_text_test
