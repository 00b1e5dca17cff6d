// Cross-reference sections: the tail search, classic tables, streams, the
// /Prev chain and which section wins.
#include "zovabill/xref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pdf_test_util.h"

namespace zf::sdk {
namespace xref_test {
namespace {

using test::LogCapture;
using test::MemDoc;
using test::PdfWriter;
using Row = PdfWriter::Row;

int64_t OffsetOf(MemDoc& m, int64_t num) {
  const ZPPXrefEntry* e = m.doc.facts.xref.row(num);
  return e == nullptr ? -1 : e->offset;
}

TEST(Tail, MustLieInTheLast40Bytes) {
  // A table far enough in for a seven-digit startxref: the tail is then
  // "\nstartxref\n1234567\n%%EOF\r\n", 26 bytes.
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  w.raw("%" + std::string(1000000, 'p') + "\n");
  const int64_t x = w.classic("/Size 2 /Root 1 0 R");
  w.raw("startxref\n" + std::to_string(x) + "\n%%EOF\r\n");
  ASSERT_EQ(std::to_string(x).size(), 7u);
  {
    MemDoc m(w.bytes());
    ASSERT_EQ(m.open(), 0);
    EXPECT_EQ(m.doc.facts.startxref, x);
    EXPECT_EQ(m.doc.reader.position, x);
  }
  LogCapture log;
  MemDoc spaces(w.bytes() + std::string(30, ' '));
  EXPECT_EQ(spaces.open(), 99);
  EXPECT_TRUE(log.has("file has invalid trailer section"));
}

TEST(Tail, ShortFiles) {
  for (const std::string bytes : {"", "%PDF-1.4\n", "startxref\n0\n%%EOF\n", "\nstartxref\n0\n%%EOF"}) {
    SCOPED_TRACE(bytes);
    MemDoc m(bytes);
    EXPECT_EQ(m.open(), 99);
  }
}

TEST(ClassicTable, ObjectZeroWithCrLfAndFreeRows) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  w.object(2, "<< /Unused true >>");
  const int64_t x = w.size();
  char table[300];
  std::snprintf(table, sizeof table,
                "xref\r\n0 4\r\n0000000000 65535 f\r\n%010lld 00000 n\r\n0000000003 00001 f\r\n"
                "0000000000 00001 f\r\ntrailer\r\n<< /Size 4 /Root 1 0 R >>\r\n",
                static_cast<long long>(w.offset(1)));
  w.raw(table);
  w.tail(x);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(OffsetOf(m, 0), 0);
  EXPECT_EQ(OffsetOf(m, 1), w.offset(1));
  // A free row's first field is the next free number, never an offset.
  EXPECT_EQ(OffsetOf(m, 2), 0);
  EXPECT_EQ(m.doc.facts.maxObject, 3);
  EXPECT_EQ(m.doc.facts.trailerPos, static_cast<int64_t>(w.bytes().find("trailer")));
  EXPECT_EQ(m.doc.facts.isXrefStream, 0);
}

TEST(ClassicTable, RowsOfEveryLineEndAndCommentsBetween) {
  // Rows in the exact 20-byte form are read in blocks; any other form, and
  // what follows it, must come out the same.
  PdfWriter w;
  for (int n = 1; n <= 5; ++n) w.object(n, n == 1 ? "<< /Type /Catalog >>" : "<< /N " + std::to_string(n) + " >>");
  const int64_t x = w.size();
  char row[32];
  const auto entry = [&](int n, const char* end) {
    std::snprintf(row, sizeof row, "%010lld 00000 n%s", static_cast<long long>(w.offset(n)), end);
    return std::string(row);
  };
  w.raw("xref\n0 6\n0000000000 65535 f \n" + entry(1, " \n") + entry(2, "\n") + "% a comment\n" + entry(3, "\r\n") +
        entry(4, " \r") + "\n" + entry(5, " \n") + "trailer\n<< /Size 6 /Root 1 0 R >>\n");
  w.tail(x);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(OffsetOf(m, n), w.offset(n)) << n;
  EXPECT_EQ(m.doc.facts.maxObject, 5);
}

TEST(ClassicTable, MalformedRows) {
  struct Case {
    const char* what;
    std::string table;
    const char* logText;
  } cases[] = {
      {"nine offset digits", "xref\n0 2\n0000000000 65535 f \n000000015 00000 n \ntrailer\n<< >>\n",
       "invalid xref line: "},
      {"count beyond the rows", "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \ntrailer\n<< >>\n",
       "premature trailer section at byte: "},
      {"rows run into the tail", "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n", "invalid xref line: "},
      {"missing count", "xref\n0\ntrailer\n<< >>\n", "xref section lacks start count after start index"},
      {"something else after the rows", "xref\n0 1\n0000000000 65535 f \n/Size 1\n",
       "xref should be followed by trailer but got: "},
      {"an object after the rows", "xref\n0 1\n0000000000 65535 f \n7 0 obj\n",
       "xref should be followed by trailer but got: "},
      {"subsection start missing", "xref\n/0 1\n", "xref section lacks start index"},
      {"numbers out of range", "xref\n2147483647 2\n0000000000 65535 f \n", "xref subsection "},
      {"generation beyond five digits", "xref\n0 1\n0000000015 999999 n \ntrailer\n<< >>\n", "invalid xref line: "},
      {"trailer misspelt", "xref\n0 1\n0000000000 65535 f \ntrailor\n<< >>\n", "instead of trailer token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfWriter w;
    w.object(1, "<< /Type /Catalog >>");
    const int64_t x = w.size();
    w.raw(c.table);
    w.tail(x);
    LogCapture log;
    MemDoc m(w.bytes());
    EXPECT_EQ(m.open(), 99);
    EXPECT_TRUE(log.has(c.logText)) << log.all();
  }
}

// A classic base document: Catalog 1 (with a version mark), Pages 2, an
// object 3 only this section lists; returns the table's offset.
int64_t ClassicBase(PdfWriter& w) {
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (base) >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.object(3, "<< /Only (oldest) >>");
  const int64_t x = w.classic("/Size 4 /Root 1 0 R");
  w.tail(x);
  return x;
}

TEST(PrevChain, ClassicUpdatesAreAllRead) {
  PdfWriter w;
  const int64_t x0 = ClassicBase(w);
  // Update 1 rewrites the Catalog under the same number and generation.
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (one) >>");
  w.object(4, "<< /Added 1 >>");
  const int64_t x1 = w.classic("/Size 5 /Root 1 0 R /Prev " + std::to_string(x0), {1, 4}, false);
  w.tail(x1);
  // Update 2 adds an object only.
  w.object(5, "<< /Added 2 >>");
  const int64_t x2 = w.classic("/Size 6 /Root 1 0 R /Prev " + std::to_string(x1) + " /Info 5 0 R", {5}, false);
  w.tail(x2);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(one)");
  EXPECT_EQ(OffsetOf(m, 1), w.offset(1));
  EXPECT_NE(OffsetOf(m, 3), -1);  // listed only by the oldest table
  EXPECT_GT(OffsetOf(m, 3), 0);
  EXPECT_EQ(m.doc.facts.xref.size(), 6u);
  EXPECT_EQ(m.doc.facts.size, 6);
  EXPECT_EQ(m.doc.facts.maxObject, 5);
  // The trailer map is the newest trailer's.
  EXPECT_EQ(m.doc.facts.trailer.at("Prev"), std::to_string(x1));
  EXPECT_EQ(m.doc.facts.trailer.at("Info"), "5 0 R");
  EXPECT_EQ(m.doc.facts.startxref, x2);
  EXPECT_EQ(m.doc.facts.trailerPos, x2 + static_cast<int64_t>(w.bytes().substr(x2).find("trailer")));
}

TEST(PrevChain, StreamUpdatesTakeTheNewestRow) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (base) >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.object(3, "<< /Only (oldest) >>");
  const int64_t x0 = w.xrefStream(4, w.rowsInFile(), "/Size 5 /Root 1 0 R", 1, 4, 2, true, 7);
  w.tail(x0);
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (one) >>");
  const int64_t x1 =
      w.xrefStream(5, {{1, 1, (uint64_t)w.offset(1), 0}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(x0));
  w.tail(x1);
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (two) >>");
  const int64_t x2 =
      w.xrefStream(6, {{1, 1, (uint64_t)w.offset(1), 0}}, "/Size 7 /Root 1 0 R /Prev " + std::to_string(x1), 1, 3, 1);
  w.tail(x2);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(two)");
  EXPECT_EQ(OffsetOf(m, 1), w.offset(1));
  EXPECT_GT(OffsetOf(m, 3), 0);
  EXPECT_EQ(m.doc.facts.isXrefStream, 1);
  // Widths and dictionary are the newest stream's.
  EXPECT_EQ(m.doc.facts.w1, 1);
  EXPECT_EQ(m.doc.facts.w2, 3);
  EXPECT_EQ(m.doc.facts.w3, 1);
  EXPECT_EQ(m.doc.facts.xrefStreamDict.at("Prev"), std::to_string(x1));
  EXPECT_EQ(m.doc.facts.size, 7);
}

TEST(PrevChain, StreamWithoutIndexWalksFromZero) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  w.object(2, "<< /X 1 >>");
  // Rows for 0 (free), 1, 2 and the stream itself, /Index left out.
  const int64_t x =
      w.xrefStream(3, {{0, 0, 0, 65535}, {1, 1, (uint64_t)w.offset(1), 0}, {2, 1, (uint64_t)w.offset(2), 0}},
                   "/Size 4 /Root 1 0 R", 1, 4, 2, true, 0, false);
  w.tail(x);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(OffsetOf(m, 2), w.offset(2));
  EXPECT_EQ(OffsetOf(m, 3), x);
  EXPECT_EQ(m.doc.facts.maxObject, 3);
}

// A hybrid-reference section: the table's trailer names a cross-reference
// stream with /XRefStm, whose rows place the objects kept in an object stream
// (the Catalog 1 and the AcroForm 3 here). Rows written into the table,
// as "table" gives them after the free row 0, keep their place.
std::string HybridFile(const std::string& table, bool catalogInFile, const std::string& xrefStm = "") {
  PdfWriter w;
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  if (catalogInFile) w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (file) >>");
  w.objectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R /Rev (stream) /AcroForm 3 0 R >>"},
                      {3, "<< /Fields [] /SigFlags 1 >>"},
                      {5, "<< /Producer (stream) >>"}});
  const int64_t s = w.xrefStream(11, {{1, 2, 10, 0}, {3, 2, 10, 1}, {5, 2, 10, 2}}, "/Size 12");
  const int64_t x = w.size();
  auto row = [&](int num) {
    char text[24];
    std::snprintf(text, sizeof text, "%010lld 00000 n \n", static_cast<long long>(w.offset(num)));
    return std::string(text);
  };
  std::string rows = table;
  for (const std::string key : {"@10", "@11", "@1", "@2"}) {
    for (size_t at; (at = rows.find(key)) != std::string::npos;)
      rows.replace(at, key.size(), row(std::stoi(key.substr(1))));
  }
  w.raw("xref\n0 1\n0000000000 65535 f \n" + rows + "trailer\n<< /Size 12 /Root 1 0 R /XRefStm " +
        (xrefStm.empty() ? std::to_string(s) : xrefStm) + " >>\n");
  w.tail(x);
  return w.bytes();
}

TEST(Hybrid, StreamRowsJoinTheirSection) {
  const std::string freeRow = "0000000000 00000 f \n";
  struct Case {
    const char* what;
    std::string table;
    bool catalogInFile;
    const char* rev;
    int64_t sigFlags;
  };
  const Case cases[] = {
      {"objects left out of the table",
       "2 1\n@2"
       "10 2\n@10@11",
       false, "(stream)", 1},
      {"objects free in the table", "1 3\n" + freeRow + "@2" + freeRow + "5 1\n" + freeRow + "10 2\n@10@11", false,
       "(stream)", 1},
      {"a row in the table wins over the stream's",
       "1 2\n@1@2"
       "10 2\n@10@11",
       true, "(file)", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDoc m(HybridFile(c.table, c.catalogInFile));
    ASSERT_EQ(m.open(), 0);
    EXPECT_EQ(m.doc.facts.catalog.at("Rev"), c.rev);
    EXPECT_EQ(m.doc.facts.sigFlags, c.sigFlags);
    EXPECT_EQ(m.doc.facts.xref.row(5)->objStm, 10);
    EXPECT_EQ(m.doc.facts.xref.row(1)->objStm, c.catalogInFile ? 0 : 10);
    // The table's trailer stays the section's dictionary; the writer goes on
    // with a classic section.
    EXPECT_EQ(m.doc.facts.trailer.count("XRefStm"), 1u);
    EXPECT_EQ(m.doc.facts.isXrefStream, 0);
  }
}

TEST(Hybrid, OnlyItsOwnSectionsFreeRowsAreFilled) {
  // An update frees object 5: the older section's stream row does not bring
  // it back.
  PdfWriter w(
      HybridFile("2 1\n@2"
                 "10 2\n@10@11",
                 false));
  const std::string older = w.bytes();
  const int64_t x0 = std::stoll(older.substr(older.rfind("startxref\n") + 10));
  const int64_t x1 = w.size();
  w.raw("xref\n5 1\n0000000000 00001 f \ntrailer\n<< /Size 12 /Root 1 0 R /Prev " + std::to_string(x0) + " >>\n");
  w.tail(x1);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  const ZPPXrefEntry* e = m.doc.facts.xref.row(5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->objStm, 0);
  EXPECT_EQ(e->offset, 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(stream)");
}

TEST(Hybrid, AStreamThatCannotBeReadAddsNothing) {
  for (const std::string at : {"99999999", "12", "x"}) {
    SCOPED_TRACE(at);
    // The Catalog is in the table: the file still opens.
    MemDoc withCatalog(
        HybridFile("1 2\n@1@2"
                   "10 2\n@10@11",
                   true, at));
    EXPECT_EQ(withCatalog.open(), 0);
    EXPECT_EQ(withCatalog.doc.facts.catalog.at("Rev"), "(file)");
    // Only the stream names it: the Catalog is missing.
    MemDoc without(
        HybridFile("2 1\n@2"
                   "10 2\n@10@11",
                   false, at));
    EXPECT_EQ(without.open(), 99);
  }
}

TEST(PrevChain, NewerRowReplacesTheWholeEntry) {
  // The Catalog starts in an object stream and is rewritten in the file by an
  // update: the update's copy counts, not the old one in the stream.
  PdfWriter w;
  w.objectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R /Rev (stream) >>"}, {2, "<< /Type /Pages >>"}});
  const int64_t x0 =
      w.xrefStream(11, {{1, 2, 10, 0}, {2, 2, 10, 1}, {10, 1, (uint64_t)w.offset(10), 0}}, "/Size 12 /Root 1 0 R");
  w.tail(x0);
  w.object(1, "<< /Type /Catalog /Pages 2 0 R /Rev (file) /AcroForm 13 0 R >>");
  w.object(13, "<< /Fields [] /SigFlags 3 >>");
  const int64_t x1 = w.xrefStream(12, {{1, 1, (uint64_t)w.offset(1), 0}, {13, 1, (uint64_t)w.offset(13), 0}},
                                  "/Root 1 0 R /Size 14 /Prev " + std::to_string(x0));
  w.tail(x1);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(file)");
  const ZPPXrefEntry* e = m.doc.facts.xref.row(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->objStm, 0);
  EXPECT_EQ(m.doc.facts.appendOnly, 1);
  // Object 2 still comes from the stream.
  EXPECT_EQ(m.doc.facts.xref.row(2)->objStm, 10);
}

TEST(PrevChain, FreeRowHidesOlderRows) {
  PdfWriter w;
  const int64_t x0 = ClassicBase(w);
  const int64_t x1 = w.size();
  w.raw("xref\n3 1\n0000000000 00001 f \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(x0) + " >>\n");
  w.tail(x1);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(OffsetOf(m, 3), 0);
}

TEST(PrevChain, RootComesFromTheNewestSection) {
  // The update renumbers the Catalog and writes /Root before /Prev; the older
  // dictionary's /Root must not win.
  PdfWriter w;
  const int64_t x0 = ClassicBase(w);
  w.object(20, "<< /Type /Catalog /Pages 2 0 R /Rev (renumbered) >>");
  const int64_t x1 = w.classic("/Root 20 0 R /Size 21 /Prev " + std::to_string(x0), {20}, false);
  w.tail(x1);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalogNum, 20);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(renumbered)");
  EXPECT_EQ(m.doc.facts.trailer.at("Root"), "20 0 R");

  // Without a /Root in the newest trailer the older one is used, and its
  // text joins the newest trailer's entries.
  PdfWriter v;
  const int64_t y0 = ClassicBase(v);
  v.object(5, "<< /X 1 >>");
  const int64_t y1 = v.classic("/Size 6 /Prev " + std::to_string(y0), {5}, false);
  v.tail(y1);
  MemDoc n(v.bytes());
  ASSERT_EQ(n.open(), 0);
  EXPECT_EQ(n.doc.facts.catalogNum, 1);
  EXPECT_EQ(n.doc.facts.trailer.at("Root"), "1 0 R");
  EXPECT_EQ(n.doc.facts.catalog.at("Rev"), "(base)");
}

TEST(PrevChain, DataBlockReferenceAndSizeAcrossSections) {
  PdfWriter w;
  const int64_t x0 = ClassicBase(w);
  w.object(7, "<< /Type /ZovaBill /Contents (QUJD) >>");
  const int64_t x1 = w.classic("/Size 8 /Root 1 0 R /ZovaBill 7 0 R /Prev " + std::to_string(x0), {7}, false);
  w.tail(x1);
  w.object(8, "<< /Y 1 >>");
  const int64_t x2 = w.classic("/Size 9 /Root 1 0 R /Prev " + std::to_string(x1), {8}, false);
  w.tail(x2);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.zbdPresent, 1);
  EXPECT_EQ(m.doc.facts.zbNum, 7);
  EXPECT_EQ(m.doc.facts.zbObject.at("Contents"), "(QUJD)");
  EXPECT_EQ(m.doc.facts.contentsPos,
            w.offset(7) + static_cast<int64_t>(std::string("7 0 obj\n<< /Type /ZovaBill /Contents ").size()));
  EXPECT_EQ(m.doc.facts.contentsLength, 6);
  EXPECT_EQ(m.doc.facts.size, 9);
}

TEST(PrevChain, MixedKinds) {
  // A classic update on top of a cross-reference stream file.
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Rev (base) >>");
  w.object(2, "<< /Z 1 >>");
  const int64_t x0 = w.xrefStream(3, w.rowsInFile(), "/Size 4 /Root 1 0 R");
  w.tail(x0);
  w.object(1, "<< /Type /Catalog /Rev (classic) >>");
  const int64_t x1 = w.classic("/Size 4 /Root 1 0 R /Prev " + std::to_string(x0), {1}, false);
  w.tail(x1);
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(classic)");
  EXPECT_EQ(OffsetOf(m, 2), w.offset(2));
  EXPECT_EQ(m.doc.facts.isXrefStream, 0);
  EXPECT_TRUE(m.doc.facts.xrefStreamDict.empty());
}

TEST(PrevChain, LoopsAreFound) {
  struct Case {
    const char* what;
    bool stream;
    bool selfLoop;
  } cases[] = {
      {"classic section naming itself", false, true},
      {"two classic sections naming each other", false, false},
      {"stream naming itself", true, true},
      {"two streams naming each other", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfWriter w;
    w.object(1, "<< /Type /Catalog >>");
    // Offsets are written with ten digits so a section's length does not
    // depend on the /Prev it names.
    auto section = [&](int num, int64_t prev) {
      char p[16];
      std::snprintf(p, sizeof p, "%010lld", static_cast<long long>(prev));
      const std::string entries = std::string("/Size 9 /Root 1 0 R /Prev ") + p;
      return c.stream ? w.xrefStream(num, {{1, 1, (uint64_t)w.offset(1), 0}}, entries) : w.classic(entries, {1});
    };
    int64_t last;
    if (c.selfLoop) {
      last = section(5, w.size());
    } else {
      const int64_t a = section(5, 0);
      const int64_t b = section(6, a);
      // Point the first section at the second.
      std::string bytes = w.bytes();
      char to[32];
      std::snprintf(to, sizeof to, "/Prev %010lld", static_cast<long long>(b));
      bytes.replace(bytes.find("/Prev 0000000000"), std::strlen(to), to);
      w = PdfWriter(bytes);
      last = b;
    }
    w.tail(last);
    LogCapture log;
    MemDoc m(w.bytes());
    EXPECT_EQ(m.open(), 99);
    EXPECT_TRUE(log.has("the /Prev chain loops")) << log.all();
  }
}

TEST(PrevChain, LongChainsOpen) {
  PdfWriter w;
  int64_t prev = ClassicBase(w);
  for (int i = 0; i < 3000; ++i) {
    w.object(4 + i, "<< /N " + std::to_string(i) + " >>");
    prev = w.classic("/Size " + std::to_string(5 + i) + " /Root 1 0 R /Prev " + std::to_string(prev), {4 + i}, false);
    w.tail(prev);
  }
  MemDoc m(w.bytes());
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.xref.size(), 3004u);
  EXPECT_EQ(m.doc.facts.catalog.at("Rev"), "(base)");
}

}  // namespace
}  // namespace xref_test
}  // namespace zf::sdk
