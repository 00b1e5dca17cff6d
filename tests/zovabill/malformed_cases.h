// Damaged and hostile PDF files, each with the reader's code and the log line
// that names the fault (0: none checked). Shared by the reader's tests and
// those of the e-invoice layer, which feed the same files to making and
// checking an e-invoice.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace zf::sdk::test {
namespace malformed {

using Row = PdfWriter::Row;

// Formats a value as exactly ten zero-padded digits, e.g. 1234 gives "0000001234". This is the
// width of the "/Prev 0000000000" placeholder, so swapping one for the other moves no byte in the
// file.
inline std::string Pad10(int64_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%010lld", static_cast<long long>(v));
  return s;
}

// Builds the smallest file used here: Catalog 1 pointing at an empty Pages 2, a classic table, and
// a tail naming the offset that classic returned. The cases below cut, pad or edit this file.
inline std::string ClassicFile() {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const int64_t x = w.classic("/Size 3 /Root 1 0 R");
  w.tail(x);
  return w.bytes();
}

// A file whose cross-reference stream dictionary carries the entries given
// over the data given (rows for objects 1 and 2 unless data is passed).
inline std::string XrefStreamFile(const std::string& entries, std::string data = std::string(),
                                  bool patchLength = true) {
  // Objects 1 and 2 are written first, so their offsets are known before the default rows are
  // built.
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  if (data.empty()) {
    // Each default row is a type byte of 1, the object's offset in four big-endian bytes and a
    // two-byte zero. That is seven bytes per row for /W [1 4 2], and 14 bytes for both rows.
    for (int n : {1, 2}) data += std::string("\1", 1) + BigEndian(w.offset(n), 4) + BigEndian(0, 2);
  }
  // The size is taken before the raw write, so x is the offset of object 3, the cross-reference
  // stream itself. That offset is what tail is given.
  const int64_t x = w.size();
  // When patchLength is false, no /Length is added and the caller's entries must supply it. This
  // lets a case give a wrong, huge or indirect length.
  w.raw("3 0 obj\n<< /Type /XRef /Size 4 /Root 1 0 R " + entries +
        (patchLength ? " /Length " + std::to_string(data.size()) : std::string()) + " >>\nstream\n" + data +
        "\nendstream\nendobj\n");
  w.tail(x);
  return w.bytes();
}

// Object 1 holds the given text as the Catalog, under a classic table with /Size 2.
inline std::string WithObject(const std::string& catalog) {
  PdfWriter w;
  w.object(1, catalog);
  const int64_t x = w.classic("/Size 2 /Root 1 0 R");
  w.tail(x);
  return w.bytes();
}

// The trailer entries come wholly from the caller, so /Size and /Root can name anything.
inline std::string TrailerFile(const std::string& entries) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  const int64_t x = w.classic(entries);
  w.tail(x);
  return w.bytes();
}

// Two classic sections, each listing object 1. The first carries a placeholder /Prev, and the
// second points back at the first.
inline std::string LoopFile() {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog >>");
  const int64_t a = w.classic("/Size 2 /Root 1 0 R /Prev 0000000000", {1});
  const int64_t b = w.classic("/Size 2 /Root 1 0 R /Prev " + Pad10(a), {1});
  std::string bytes = w.bytes();
  // Once b's offset is known, the 16-byte "/Prev 0000000000" is replaced by a string of the same
  // width. Section a now points at b and b at a, and no offset shifts.
  bytes.replace(bytes.find("/Prev 0000000000"), 16, "/Prev " + Pad10(b));
  // The tail is written by hand so that startxref names section b, which is where the loop starts.
  return bytes + "startxref\n" + std::to_string(b) + "\n%%EOF\n";
}

// Object stream 10 holds one object under the caller's entries. The rows say object 1 is entry 0
// of stream 10 (type 2), and that object 10 lies in the file at its offset (type 1).
inline std::string ObjStmFile(const std::string& streamEntries, const std::string& data) {
  PdfWriter w;
  w.stream(10, "/Type /ObjStm /N 1 " + streamEntries, data);
  const int64_t x = w.xrefStream(11, {{1, 2, 10, 0}, {10, 1, (uint64_t)w.offset(10), 0}}, "/Size 12 /Root 1 0 R");
  w.tail(x);
  return w.bytes();
}

// code is what ZPPInitDoc must return. logText is a substring expected in the warning log, and a
// null logText means no log check.
struct Case {
  const char* what;
  std::string bytes;
  int code;
  const char* logText;
};

inline std::vector<Case> Cases() {
  const std::string good = ClassicFile();
  // Two rows that both claim offset 15 under /W [1 4 2], 14 bytes in all. They are used where the
  // case itself sets /Length.
  const std::string rows = [] {
    std::string r;
    for (int n = 0; n < 2; ++n) r += std::string("\1", 1) + BigEndian(15, 4) + BigEndian(0, 2);
    return r;
  }();
  std::string wrongOffset = good;
  {
    // Object 1's row names object 2's offset.
    const size_t row1 = wrongOffset.find("00000 n \n") - 11;
    const size_t row2 = wrongOffset.find("00000 n \n", row1 + 12) - 11;
    // Copies object 2's offset over object 1's, so object 1's row leads to the wrong object.
    wrongOffset.replace(row1, 10, wrongOffset.substr(row2, 10));
  }
  std::string beyond = good;
  // The first in-use row now claims offset 99999999, which is far past the file's end.
  beyond.replace(beyond.find("00000 n \n") - 11, 10, "0099999999");
  // 200000 opening and closing brackets nest arrays far beyond any depth limit.
  const std::string deepArrays =
      "<< /Type /Catalog /Deep " + std::string(200000, '[') + std::string(200000, ']') + " >>";
  std::string deepDicts = "<< /Type /Catalog /Deep ";
  // 100000 nested dictionaries, each holding the next under /A, with 1 at the core.
  for (int i = 0; i < 100000; ++i) deepDicts += "<</A ";
  deepDicts += "1";
  for (int i = 0; i < 100000; ++i) deepDicts += ">>";
  deepDicts += " >>";

  // Most cases end in 99. The indirect /Length case ends in 64 with no log check, and the inflate
  // bomb ends in 68. The bomb is 80 << 20 = 83,886,080 zero bytes deflated. "truncated before
  // %%EOF" drops the last six bytes. "startxref two bytes off" points two bytes into "xref\n0 ",
  // so the reader does not find the keyword at that offset.
  return {
      {"empty file", "", 99, "file has invalid trailer section"},
      {"header only", "%PDF-1.4\n", 99, "file has invalid trailer section"},
      {"truncated at half", good.substr(0, good.size() / 2), 99, "file has invalid trailer section"},
      {"truncated before %%EOF", good.substr(0, good.size() - 6), 99, "file has invalid trailer section"},
      {"spaces after %%EOF", good + std::string(30, ' '), 99, "file has invalid trailer section"},
      {"NUL bytes after %%EOF", good + std::string(64, '\0'), 99, "file has invalid trailer section"},
      {"garbage after %%EOF", good + "garbage\n", 99, "file has invalid trailer section"},
      {"startxref past the end", good.substr(0, good.rfind("startxref")) + "startxref\n999999\n%%EOF\n", 99,
       "lies outside the file"},
      {"startxref of 20 digits", good.substr(0, good.rfind("startxref")) + "startxref\n99999999999999999999\n%%EOF\n",
       99, "xref offset not found"},
      {"startxref two bytes off",
       good.substr(0, good.rfind("startxref")) + "startxref\n" + std::to_string(good.find("xref\n0 ") + 2) +
           "\n%%EOF\n",
       99, "failed reading idx for cross reference stream: "},
      {"cyclic /Prev", LoopFile(), 99, "the /Prev chain loops"},
      {"row names another object", wrongOffset, 99, "does't match xref entry"},
      {"row points past the end", beyond, 99, "does't match xref entry"},
      {"/Root names a missing object", TrailerFile("/Size 2 /Root 5 0 R"), 99, "could not find obj for xref "},
      {"deeply nested arrays", WithObject(deepArrays), 99, "objects nested deeper than "},
      {"deeply nested dictionaries", WithObject(deepDicts), 99, "objects nested deeper than "},
      {"/Size too large for any integer", TrailerFile("/Size 99999999999999999999999 /Root 1 0 R"), 99,
       "number out of range before offset "},
      {"huge /Length", XrefStreamFile("/W [1 4 2] /Index [1 2] /Length 9223372036854775807", rows, false), 99,
       "bytes of stream data. Only read"},
      {"/Length past the end", XrefStreamFile("/W [1 4 2] /Index [1 2] /Length 120", rows, false), 99,
       "bytes of stream data. Only read"},
      {"indirect /Length", XrefStreamFile("/W [1 4 2] /Index [1 2] /Length 9 0 R", rows, false), 64, nullptr},
      {"inflate bomb", XrefStreamFile("/W [1 4 2] /Filter /FlateDecode", Deflate(std::string(80 << 20, '\0'))), 68,
       "failed inflating the stream"},
      {"/W wider than 8 bytes", XrefStreamFile("/W [1 20 2] /Index [1 2]"), 99, "invalid /W ["},
      {"/W of zero bytes over billions of rows", XrefStreamFile("/W [0 0 0] /Index [0 4000000000]"), 99,
       "invalid /W ["},
      {"/W with two widths", XrefStreamFile("/W [1 4] /Index [1 2]"), 99, "invalid /W ["},
      {"/W negative", XrefStreamFile("/W [1 -4 2] /Index [1 2]"), 99, "invalid /W ["},
      {"/Index asking for more rows than the data", XrefStreamFile("/W [1 4 2] /Index [1 2000000]"), 99,
       "bytes of the stream hold"},
      {"/Index with huge numbers", XrefStreamFile("/W [1 4 2] /Index [9999999999 2]"), 99,
       "] names objects out of range"},
      {"more rows than the file can describe",
       XrefStreamFile("/W [0 0 1] /Index [0 2000000] /Filter /FlateDecode", Deflate(std::string(2000000, '\0'))), 99,
       "cross-reference rows"},
      {"/Index not numbers", XrefStreamFile("/W [1 4 2] /Index [a b]"), 99, "invalid /Index ["},
      {"predictor with /Columns 0",
       XrefStreamFile("/W [1 4 2] /Index [1 2] /DecodeParms << /Predictor 12 /Columns 0 >>"), 99,
       "predictor parameters out of range: colors ["},
      {"TIFF predictor with 16 bits",
       XrefStreamFile("/W [1 4 2] /Index [1 2] /DecodeParms << /Predictor 2 /BitsPerComponent 16 /Columns 7 >>"), 99,
       "TIFF-Predictor with "},
      {"predictor with /Colors 0",
       XrefStreamFile("/W [1 4 2] /Index [1 2] /DecodeParms << /Predictor 11 /Colors 0 /Columns 7 >>"), 99,
       "predictor parameters out of range: colors ["},
      {"predictor with huge /Columns",
       XrefStreamFile("/W [1 4 2] /Index [1 2] /DecodeParms << /Predictor 12 /Columns 9999999999999 >>"), 99,
       "predictor parameters out of range: colors ["},
      {"object stream /First past its data", ObjStmFile("/First 9999", "1 0 << /Type /Catalog >>"), 99, "beyond its"},
      {"object stream header too short", ObjStmFile("/First 2", "1 << /Type /Catalog >>"), 99, "has no entry"},
      {"object stream without data", ObjStmFile("/First 4", ""), 99, "has no decoded data"},
  };
}

}  // namespace malformed
}  // namespace zf::sdk::test
