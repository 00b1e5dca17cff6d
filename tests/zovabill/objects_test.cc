// Indirect objects and streams: references into the file and into object
// streams, stream bodies, filters and decode parameters.
#include "zovabill/objects.h"
#include "zovabill/streams.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_test_util.h"

namespace zf::sdk {
namespace objects_test {
namespace {

using test::LogCapture;
using test::MemDoc;
using test::PdfWriter;
using Row = PdfWriter::Row;

// The Catalog names Pages 2 and AcroForm 3, and the AcroForm's SigFlags 1 is checked below. All
// three objects share one object stream.
const char kCatalog[] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>";
const char kPages[] = "<< /Type /Pages /Kids [] /Count 0 >>";
const char kAcroForm[] = "<< /Fields [] /SigFlags 1 >>";

// Catalog, Pages and AcroForm in one object stream (10) with a
// cross-reference stream (11).
std::string ObjStmFile(const std::string& header = std::string(), bool compress = true) {
  PdfWriter w;
  // With no header given, the writer lays out the object stream itself, compressed or not as
  // asked.
  if (header.empty()) {
    w.objectStream(10, {{1, kCatalog}, {2, kPages}, {3, kAcroForm}}, compress);
  } else {
    // Written by hand: the header as given, the objects after it.
    const std::string objects = std::string(kCatalog) + "\n" + kPages + "\n" + kAcroForm + "\n";
    // /First is the header's length, so the objects start right after the header. Offsets in the
    // header count from that point.
    w.stream(10, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + objects);
  }
  // Objects 1 to 3 are entries 0 to 2 of stream 10, and object 10 is a plain object at its file
  // offset. /Size 12 covers numbers 0 to 11.
  const int64_t x = w.xrefStream(11, {{1, 2, 10, 0}, {2, 2, 10, 1}, {3, 2, 10, 2}, {10, 1, (uint64_t)w.offset(10), 0}},
                                 "/Size 12 /Root 1 0 R");
  w.tail(x);
  return w.bytes();
}

TEST(ObjectStreams, ObjectsAreReadFromTheDecodedStreamOnce) {
  LogCapture log;
  MemDoc m(ObjStmFile());
  ASSERT_EQ(m.open(), 0) << log.all();
  EXPECT_EQ(m.doc.facts.catalog.at("Type"), "/Catalog");
  EXPECT_EQ(m.doc.facts.acroForm.at("SigFlags"), "1");
  EXPECT_EQ(m.doc.facts.sigFlags, 1);
  const ZPPXrefEntry* stream = m.doc.facts.xref.find(10, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->owned, 1);
  const ZppObjStmBody* body = m.doc.facts.xref.body(10);
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->data.empty());
  EXPECT_GT(body->first, 0);
  // The object stream was looked up in the file once, for the Catalog; the
  // AcroForm reused its decoded bytes.
  size_t reads = 0;
  // Counts each hit of the lookup line, stepping one byte past each match so that no hit is
  // counted twice.
  for (size_t at = 0; (at = log.all().find("before getXref [10_0]", at)) != std::string::npos; ++at) ++reads;
  EXPECT_EQ(reads, 1u) << log.all();
  // After reading from the decoded stream, the reader's input must be back on the file.
  EXPECT_EQ(m.doc.reader.current, &m.doc.reader.input);
}

TEST(ObjectStreams, HeaderWithLineEndsAndDoubleSpaces) {
  // Each length includes the "\n" that follows the object. Object 2 therefore starts at catalog
  // and object 3 at catalog + pages, counted from /First.
  const size_t catalog = std::string(kCatalog).size() + 1, pages = std::string(kPages).size() + 1;
  // The header mixes CRLF, double and triple spaces and a trailing space, all of which must read
  // as plain separators.
  const std::string header = "1 0\r\n2  " + std::to_string(catalog) + "\n3   " + std::to_string(catalog + pages) + " ";
  MemDoc m(ObjStmFile(header, false));
  ASSERT_EQ(m.open(), 0);
  EXPECT_EQ(m.doc.facts.catalog.at("Pages"), "2 0 R");
  EXPECT_EQ(m.doc.facts.acroForm.at("Fields"), "[]");
}

// "5 0 2 60 3 90" names object 5 where the table expects 1. "1 0 " has only one pair while object
// 2 needs entry 1. A huge offset or "x" leaves the object outside the stream.
TEST(ObjectStreams, HeaderMustNameTheObject) {
  struct Case {
    const char* what;
    std::string header;
    const char* logText;
  } cases[] = {
      {"another number", "5 0 2 60 3 90 ", "does't match xref entry"},
      {"header too short for the index", "1 0 ", "has no entry"},
      {"offset past the objects", "1 100000 2 1 3 2 ", "lies outside object stream"},
      {"offset not a number", "1 x 2 1 3 2 ", "lies outside object stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MemDoc m(ObjStmFile(c.header, false));
    EXPECT_EQ(m.open(), 99);
    EXPECT_TRUE(log.has(c.logText)) << log.all();
  }
  // A separate run checks the full message, with both the found and the expected reference.
  LogCapture log;
  MemDoc m(ObjStmFile("5 0 2 60 3 90 ", false));
  m.open();
  EXPECT_TRUE(log.has("found reference '5 0' does't match xref entry '1 0")) << log.all();
}

// /First 500 lies past the 24 bytes of data, so no object can start there.
TEST(ObjectStreams, FirstBeyondTheData) {
  PdfWriter w;
  w.stream(10, "/Type /ObjStm /N 1 /First 500", "1 0 << /Type /Catalog >>");
  const int64_t x = w.xrefStream(11, {{1, 2, 10, 0}, {10, 1, (uint64_t)w.offset(10), 0}}, "/Size 12 /Root 1 0 R");
  w.tail(x);
  LogCapture log;
  MemDoc m(w.bytes());
  EXPECT_EQ(m.open(), 99);
  EXPECT_TRUE(log.has("has /First 500 beyond")) << log.all();
}

TEST(References, WrongObjectAtTheOffset) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  // Object 7 is written as generation 1, while the table below claims generation 0.
  w.object(7, "<< /Type /ZovaBill >>", 1);  // written as generation 1
  std::string bytes = w.bytes();
  // The table claims generation 0 for object 7.
  const int64_t x = static_cast<int64_t>(bytes.size());
  char table[200];
  // Two subsections, "0 2" and "7 1". The "%%%%" becomes "%%" after formatting.
  std::snprintf(table, sizeof table,
                "xref\n0 2\n0000000000 65535 f \n%010lld 00000 n \n7 1\n%010lld 00000 n \n"
                "trailer\n<< /Size 8 /Root 1 0 R /ZovaBill 7 0 R >>\nstartxref\n%lld\n%%%%EOF\n",
                static_cast<long long>(w.offset(1)), static_cast<long long>(w.offset(7)), static_cast<long long>(x));
  bytes += table;
  LogCapture log;
  MemDoc m(bytes);
  EXPECT_EQ(m.open(), 99);
  EXPECT_TRUE(log.has("found reference '7 1' does't match xref entry '7 0")) << log.all();
  EXPECT_TRUE(log.has("failed parsing Zovabill the second time"));
}

TEST(References, PlaceIsRestoredAfterAFailure) {
  // Object 5 starts at offset 3, after "xx ", and its string never closes, so parsing it fails.
  MemDoc m("xx 5 0 obj << /A (unterminated >>\n");
  m.prime(1);
  m.doc.facts.xref.insert(5).first->offset = 3;
  m.doc.facts.xref.insert(6).first->objStm = 9;  // inside an object stream that is not there
  // The current key, context and position set here must all be the same after each failed lookup.
  m.doc.reader.currentKey = XrefKey{42, 0};
  m.doc.reader.context = kCtxCatalog;
  // Object 5 fails on its body, and object 6 fails because stream 9 has no entry.
  for (int64_t num : {5, 6}) {
    SCOPED_TRACE(num);
    EXPECT_EQ(zpp_parseReference(&m.doc, "Test", num, 0, 1), 99);
    EXPECT_EQ(m.doc.reader.current, &m.doc.reader.input);
    EXPECT_EQ(m.pos(), 1);
    EXPECT_EQ(m.doc.reader.currentKey.num, 42);
    EXPECT_EQ(m.doc.reader.context, kCtxCatalog);
  }
  // Missing objects fail only when they must exist.
  EXPECT_EQ(zpp_parseReference(&m.doc, "Test", 77, 0, 0), 0);
  EXPECT_EQ(zpp_parseReference(&m.doc, "Test", 77, 0, 1), 99);
  EXPECT_EQ(zpp_parseReference(&m.doc, "Test", 6, 0, 0), 0);
}

TEST(StreamBodies, LineEndAfterTheKeyword) {
  struct Case {
    std::string in;
    std::string body;
  } cases[] = {
      {"\r\nABC", "ABC"}, {"\nABC", "ABC"}, {"\rABC", "ABC"}, {"  \nABC", "ABC"}, {"ABC", "ABC"}, {"\r\rBC", "\rB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MemDoc m(c.in);
    m.prime();
    // The length is 3 for the "ABC" bodies and 2 otherwise.
    ASSERT_EQ(zpp_parseStream(&m.doc, 2 + (c.body == "ABC")), 0);
    EXPECT_EQ(std::string(m.doc.reader.streamData.begin(), m.doc.reader.streamData.end()), c.body);
  }
}

TEST(StreamBodies, LengthBeyondTheInputIsNotAllocated) {
  // Lengths 120, INT64_MAX and -1 all exceed or misname the 100 bytes that follow the "\n". Each
  // must fail with 99 rather than allocate that much.
  for (int64_t length : {int64_t{120}, INT64_MAX, int64_t{-1}}) {
    SCOPED_TRACE(length);
    LogCapture log;
    MemDoc m("\n" + std::string(100, 'x'));
    m.prime();
    EXPECT_EQ(zpp_parseStream(&m.doc, length), 99);
    EXPECT_TRUE(log.has("failed to read [" + std::to_string(length) + "] bytes of stream data. Only read [100]"))
        << log.all();
  }
}

// A cross-reference stream whose dictionary carries the filter and decode
// parameters given, over rows of /W [1 2 2] (five bytes).
std::string XrefStreamFile(const std::string& filterEntries, const std::string& rows) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  std::string data = rows;
  // The default row is a type byte of 1, object 1's offset in two bytes and generation 0 in two
  // bytes: five bytes for /W [1 2 2].
  if (data.empty()) data = std::string("\1", 1) + test::BigEndian(w.offset(1), 2) + test::BigEndian(0, 2);
  const int64_t x = w.size();
  // /Length here always matches the data given, so only the filter entries vary.
  w.raw("2 0 obj\n<< /Type /XRef /W [1 2 2] /Index [1 1] /Size 3 /Root 1 0 R " + filterEntries + " /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n");
  w.tail(x);
  return w.bytes();
}

TEST(StreamBodies, FiltersAndDecodeParameters) {
  // The probe writes the same first object as XrefStreamFile, so offset(1) matches the file under
  // test.
  PdfWriter probe;
  probe.object(1, "<< /Type /Catalog >>");
  const std::string row = std::string("\1", 1) + test::BigEndian(probe.offset(1), 2) + test::BigEndian(0, 2);
  struct Case {
    const char* what;
    std::string entries, rows;
    int code;
    const char* logText;
  } cases[] = {
      {"no filter", "", row, 0, nullptr},
      {"Flate as a name", "/Filter /FlateDecode", test::Deflate(row), 0, nullptr},
      {"Flate in an array with spaces", "/Filter [ /FlateDecode ]", test::Deflate(row), 0, nullptr},
      {"Flate twice", "/Filter [/FlateDecode /FlateDecode]", test::Deflate(test::Deflate(row)), 0, nullptr},
      {"PNG Up over 5 columns", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>",
       test::Deflate(test::PngUp(row, 5)), 0, nullptr},
      {"parameters in an array", "/Filter [/FlateDecode] /DecodeParms [<</Columns 5/Predictor 12>>]",
       test::Deflate(test::PngUp(row, 5)), 0, nullptr},
      {"unknown parameter is ignored", "/DecodeParms << /Predictor 1 /Early 1 >>", row, 0,
       "Ignoring unsupported DecodeParms parameter ["},
      {"another filter after Flate", "/Filter [/FlateDecode /ASCIIHexDecode]", test::Deflate(row), 99,
       "] is not supported"},
      {"unsupported filter", "/Filter /LZWDecode", row, 99, "] is not supported"},
      {"corrupt Flate data", "/Filter /FlateDecode", "not deflate data", 99, "failed inflating the stream"},
      {"predictor with Columns 0", "/DecodeParms << /Predictor 12 /Columns 0 >>", row, 99, "failed to decode "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    MemDoc m(XrefStreamFile(c.entries, c.rows));
    EXPECT_EQ(m.open(), c.code) << log.all();
    if (c.logText != nullptr) {
      EXPECT_TRUE(log.has(c.logText)) << log.all();
    }
    // The Catalog is checked only when opening succeeded.
    if (c.code == 0) {
      EXPECT_EQ(m.doc.facts.catalog.at("Type"), "/Catalog");
    }
  }
  // A separate run checks that the message names the unsupported codec.
  LogCapture log;
  MemDoc m(XrefStreamFile("/Filter /LZWDecode", row));
  m.open();
  EXPECT_TRUE(log.has("codec [LZWDecode] is not supported"));
}

}  // namespace
}  // namespace objects_test
}  // namespace zf::sdk
