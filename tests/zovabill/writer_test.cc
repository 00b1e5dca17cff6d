// The document digest, the data block as read back and the incremental
// update: its bytes, the rewritten Catalog and AcroForm, numbers and widths,
// and what the writer refuses. Outputs are read back by the reader and by
// qpdf.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "pdf_test_util.h"
#include "zovabill/digest.h"
#include "zovabill/document.h"
#include "zovabill/source.h"
#include "zovabill/writer.h"

namespace zf::sdk {
namespace writer_test {
namespace {

using test::LogCapture;
using test::PdfWriter;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// Hashes the bytes with SHA-1 through OpenSSL's EVP_Digest and spells the result in uppercase hex,
// two characters per byte, so a 20-byte digest becomes the 40 characters the writer's digest text
// is compared against.
std::string Sha1Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    // High nibble first: a byte 0xA9 gives 'A' then '9'.
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

// Zero-pads to the given width, e.g. Pad(15, 10) is "0000000015", the ten-digit offset field of a
// classic xref row.
std::string Pad(int64_t v, int digits) {
  char s[32];
  std::snprintf(s, sizeof s, "%0*lld", digits, static_cast<long long>(v));
  return s;
}

// A PDF on disk opened by the reader (default digest operations).
class OpenPdf {
 public:
  // The document is initialised only when both the parser and the file came up; otherwise code
  // stays -1, so every test checks code == 0 before touching doc.
  explicit OpenPdf(const std::string& path, const ZPPIOMethods* io = &SdkFileIOTable) {
    parser.io = io;
    init = ZPPInit(&parser);
    file = zpp_openFile(path);
    code = file != nullptr && init == 0 ? ZPPInitDoc(&doc, &parser, zpp_fileHandle(file)) : -1;
  }
  // Frees in the reverse order of setup: document, then file, then parser.
  ~OpenPdf() {
    ZPPFreeDoc(&doc);
    zpp_closeFile(file);
    ZPPFree(&parser);
  }
  ZPPParser parser;
  ZPPDoc doc;
  SdkFile* file = nullptr;
  int init = -1, code = -1;
};

// Writes input to disk, opens it and an empty output file.
class Writing {
 public:
  // Members are built in declaration order, out_ before in_; the comma expression in in_'s
  // initialiser writes in.pdf first and then yields its path, so the file exists when OpenPdf
  // opens it.
  Writing(const TempDir& dir, const std::string& input, const ZPPIOMethods* io = &SdkFileIOTable)
      : out_(dir.file("out.pdf")), in_((WriteFile(dir.file("in.pdf"), input), dir.file("in.pdf")), io) {
    // O_TRUNC empties out.pdf, so a refused hash leaves an empty output; handing the handle to the
    // writer makes both hashing and writing land in this file.
    output_ = zpp_adoptFile(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    in_.doc.writer.outHandle = zpp_fileHandle(output_);
  }
  ~Writing() { zpp_closeFile(output_); }
  int opened() const { return in_.code; }
  // The announced length is the byte count of the data-block text that write() must later match; a
  // length of 0 is refused with 99 by ZPPHash.
  int hash(int64_t length) {
    ZPPSetDigestLength(&in_.doc, length);
    return ZPPHash(&in_.doc);
  }
  int write(const std::string& zbd) { return ZPPWriteZBD(&in_.doc, zbd); }
  std::string output() const { return ReadFile(out_); }
  const std::string& path() const { return out_; }
  ZPPDoc& doc() { return in_.doc; }

 private:
  std::string out_;
  OpenPdf in_;
  SdkFile* output_ = nullptr;
};

// Results of one Make run; hash and write stay -1 for a step that was never reached.
struct Made {
  int hash = -1, write = -1;
  std::string out, digest;
  int64_t zbNum = 0, size = 0;
};

// Runs open, hash and write in that order, stopping at the first failure, and still collects the
// output and the reader's facts so a test can inspect a partial run.
Made Make(const TempDir& dir, const std::string& input, const std::string& zbd) {
  Writing w(dir, input);
  Made m;
  if (w.opened() != 0) return m;
  // The length is that of the text itself, e.g. 4 for "QUJD".
  m.hash = w.hash(static_cast<int64_t>(zbd.size()));
  if (m.hash == 0) m.write = w.write(zbd);
  m.out = w.output();
  // Read after the write, so this is the digest as the writer finished it.
  m.digest = w.doc().writer.digestText;
  m.zbNum = w.doc().facts.zbNum;
  m.size = w.doc().facts.size;
  return m;
}

// The digest over the file without the data-block text, found on its own.
std::string DigestWithout(const std::string& file, const std::string& zbd) {
  // rfind takes the last match, the block the writer appended after any earlier text that looks
  // alike.
  const size_t at = file.rfind("/Contents (" + zbd + ")");
  if (at == std::string::npos) return "not found";
  // "/Contents " is 10 characters, so open is the index of '('; the digest keeps everything up to
  // and including '(' and resumes at ')', e.g. "(QUJD)" is hashed as "()".
  const size_t open = at + 10;
  return Sha1Hex(file.substr(0, open + 1) + file.substr(open + 1 + zbd.size()));
}

// Catalog 1 (generation gen) with the entries, Pages 2 and the extra objects
// in one section of the kind asked for.
std::string Document(bool stream, const std::string& catalogEntries,
                     const std::vector<std::pair<int, std::string>>& extra = {}, const std::string& trailerEntries = "",
                     int gen = 0) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>", gen);
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  int last = 2;
  for (const auto& [num, body] : extra) {
    w.object(num, body);
    last = std::max(last, num);
  }
  // Root uses the Catalog's generation so a test can start from, say, generation 255.
  const std::string root = "/Root 1 " + std::to_string(gen) + " R ";
  if (!stream) {
    w.tail(w.classic("/Size " + std::to_string(last + 1) + " " + root + trailerEntries));
  } else {
    const int num = last + 1;
    // The stream takes the number one past the largest object, so /Size is two past it: extras 3
    // and 4 give stream 5 and /Size 6.
    w.tail(w.xrefStream(num, w.rowsInFile(), "/Size " + std::to_string(num + 1) + " " + root + trailerEntries));
  }
  return w.bytes();
}

// Returns the text after the last "startxref", the offset of the newest section, which an update
// must name as its /Prev.
std::string StartXref(const std::string& pdf) {
  const size_t at = pdf.rfind("startxref\n") + 10;
  return pdf.substr(at, pdf.find('\n', at) - at);
}

bool QpdfAccepts(const std::string& path, std::string* says) {
  // Both a zero exit status and no warning in qpdf's report are needed.
  return RunProgram({"qpdf", "--check", path}, says) == 0 && says->find("WARNING") == std::string::npos;
}

TEST(UpdateLayout, ClassicWithoutAcroFormByteForByte) {
  TempDir dir;
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const int64_t x = w.classic("/Size 3 /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]");
  w.tail(x);
  const std::string input = w.bytes();
  const Made m = Make(dir, input, "QUJD");
  ASSERT_EQ(m.hash, 0);
  ASSERT_EQ(m.write, 0);
  // The input must survive as an unchanged prefix: the update only appends.
  ASSERT_EQ(m.out.compare(0, input.size(), input), 0);

  const std::smatch id = [&] {
    std::smatch s;
    static const std::regex kId("<00112233445566778899AABBCCDDEEFF> <([0-9A-F]{32})>");
    // Searches only the appended part, where the rewritten trailer's ID keeps the first element
    // and carries a new 32-digit second one.
    std::regex_search(m.out.begin() + static_cast<std::ptrdiff_t>(input.size()), m.out.end(), s, kId);
    return s;
  }();
  ASSERT_EQ(id.size(), 2u);
  const int64_t base = static_cast<int64_t>(input.size());
  const std::string catalog =
      "1 1 obj\n<</AcroForm <</Fields [<<>>]/SigFlags 2>>\n/Pages 2 0 R\n/Type /Catalog\n>>\nendobj\n\n";
  // The update begins with "\n", so the Catalog sits one byte past the input and the data block
  // right after the Catalog.
  const int64_t zbAt = base + 1 + static_cast<int64_t>(catalog.size());
  const std::string block = "3 0 obj\n<</Type /ZovaBill\n/Contents (QUJD)\n>>\nendobj\n\n";
  const int64_t xrefAt = zbAt + static_cast<int64_t>(block.size());
  // The Catalog is rewritten as generation 1 with an inline AcroForm carrying /SigFlags 2, the
  // data block takes number 3 (the old /Size), each rewritten object gets its own one-row
  // subsection, /Size becomes 4, and keys appear in sorted order in both dictionaries.
  const std::string expected = "\n" + catalog + block +
                               "xref\n0 1 \n0000000000 65535 f \n"
                               "1 1 \n" +
                               Pad(base + 1, 10) +
                               " 00001 n \n"
                               "3 1 \n" +
                               Pad(zbAt, 10) +
                               " 00000 n \n"
                               "trailer\n<</ID [ <00112233445566778899AABBCCDDEEFF> <" +
                               id[1].str() +
                               "> ]\n"
                               "/Prev " +
                               std::to_string(x) +
                               "\n/Root 1 1 R\n/Size 4\n/ZovaBill 3 0 R\n>>\n"
                               "startxref\n" +
                               std::to_string(xrefAt) + "\n%%EOF\n";
  EXPECT_EQ(m.out.substr(input.size()), expected);
  // The digest covers the whole output, update included, with only the block's characters left
  // out.
  EXPECT_EQ(m.digest, DigestWithout(m.out, "QUJD"));
  EXPECT_EQ(m.digest.size(), 40u);

  OpenPdf back(dir.file("out.pdf"));
  ASSERT_EQ(back.code, 0);
  EXPECT_EQ(ZPPParseZBD(&back.doc), ZBD_VALID);
  EXPECT_EQ(ZPPGetHash(&back.doc), m.digest);
  EXPECT_EQ(ZPPGetZBD(&back.doc), "QUJD");
  std::string says;
  EXPECT_TRUE(QpdfAccepts(dir.file("out.pdf"), &says)) << says;
}

TEST(UpdateLayout, EachFormOfAcroFormInBothSectionKinds) {
  struct Case {
    const char* what;
    std::string catalogEntries;
    std::vector<std::pair<int, std::string>> extra;
    // Objects rewritten besides the data block and, for streams, the new xref stream object.
    int newObjects;      // besides the data block (and the stream)
    int64_t catalogGen;  // of the Root read back
    int64_t sigFlags;
    int64_t acroFormNum;
  };
  const std::vector<Case> cases = {
      {"no AcroForm", "", {}, 1, 1, 2, 0},
      {"AcroForm object with /SigFlags 1", "/AcroForm 3 0 R", {{3, "<< /Fields [] /SigFlags 1 >>"}}, 2, 1, 3, 3},
      {"AcroForm object without /SigFlags", "/AcroForm 3 0 R", {{3, "<< /Fields [] /DA (/Helv 0 Tf) >>"}}, 2, 1, 2, 3},
      {"AcroForm inside the Catalog", "/AcroForm << /Fields [] /SigFlags 1 >>", {}, 1, 1, 3, 0},
      {"signatures already append-only", "/AcroForm 3 0 R", {{3, "<< /Fields [] /SigFlags 3 >>"}}, 0, 0, 3, 3},
  };
  for (bool stream : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (stream ? ", stream" : ", classic"));
      TempDir dir;
      const std::string input = Document(stream, c.catalogEntries, c.extra);
      const std::string zbd = "eyJGb3JtYXQiOiJ6b3ZhYmlsbCJ9";
      const Made m = Make(dir, input, zbd);
      ASSERT_EQ(m.hash, 0);
      ASSERT_EQ(m.write, 0);
      EXPECT_EQ(m.out.compare(0, input.size(), input), 0);
      const std::string update = m.out.substr(input.size());
      int objects = 0;
      // Counts " obj\n" headers in the update; e.g. "no AcroForm" as a stream expects 1 + 1 + 1 =
      // 3.
      for (size_t at = 0; (at = update.find(" obj\n", at)) != std::string::npos; ++at) ++objects;
      EXPECT_EQ(objects, c.newObjects + 1 + (stream ? 1 : 0));
      // The update uses bare "\n" line ends even where the writer's input would accept others.
      EXPECT_THAT(update, testing::Not(testing::HasSubstr("\r")));
      EXPECT_EQ(m.digest, DigestWithout(m.out, zbd));

      OpenPdf back(dir.file("out.pdf"));
      ASSERT_EQ(back.code, 0);
      EXPECT_EQ(back.doc.facts.isXrefStream, stream ? 1 : 0);
      EXPECT_EQ(back.doc.facts.catalogNum, 1);
      EXPECT_EQ(back.doc.facts.catalogGen, c.catalogGen);
      EXPECT_EQ(back.doc.facts.sigFlags, c.sigFlags);
      EXPECT_EQ(back.doc.facts.appendOnly, 1);
      EXPECT_EQ(back.doc.facts.acroFormNum, c.acroFormNum);
      EXPECT_EQ(back.doc.facts.catalog.at("Pages"), "2 0 R");
      EXPECT_EQ(ZPPParseZBD(&back.doc), ZBD_VALID);
      EXPECT_EQ(back.doc.writer.digestText, m.digest);
      EXPECT_EQ(back.doc.facts.zbd, zbd);
      // The newest section's dictionary is the trailer for classic files and the stream dictionary
      // otherwise; it must chain to the input's section and name the block.
      const ZppDict& section = stream ? back.doc.facts.xrefStreamDict : back.doc.facts.trailer;
      EXPECT_EQ(section.at("Prev"), StartXref(input));
      EXPECT_EQ(section.at("ZovaBill"), std::to_string(m.zbNum) + " 0 R");
      if (stream) {
        // The new xref stream is written without a filter, as raw rows.
        EXPECT_EQ(section.count("Filter"), 0u);
        EXPECT_EQ(section.at("Type"), "/XRef");
      }
      std::string says;
      EXPECT_TRUE(QpdfAccepts(dir.file("out.pdf"), &says)) << says;
    }
  }
}

// The block takes one past the larger of /Size - 1 and the largest object found, here 25, so 26;
// in the stream case object 25 is the input's xref stream.
TEST(UpdateLayout, ObjectNumbersAndSize) {
  // /Size says 20, the largest object is 25.
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "classic");
    TempDir dir;
    PdfWriter w;
    w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    if (stream) {
      w.tail(w.xrefStream(25, w.rowsInFile(), "/Size 20 /Root 1 0 R"));
    } else {
      w.object(25, "<< /Unused true >>");
      w.tail(w.classic("/Size 20 /Root 1 0 R"));
    }
    const Made m = Make(dir, w.bytes(), "QQ==");
    ASSERT_EQ(m.write, 0);
    EXPECT_EQ(m.zbNum, 26);
    // Classic ends at /Size 27; the stream case also writes its xref stream as object 27, so /Size
    // is 28.
    EXPECT_EQ(m.size, stream ? 28 : 27);
    OpenPdf back(dir.file("out.pdf"));
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(back.doc.facts.size, m.size);
    EXPECT_EQ(back.doc.facts.zbNum, 26);
    EXPECT_EQ(ZPPParseZBD(&back.doc), ZBD_VALID);
  }
}

TEST(UpdateLayout, StreamWidthsFitTheValuesWritten) {
  struct Case {
    const char* what;
    std::string input;
    std::string widths;
  };
  // A Catalog rewrite of 3,000 bytes right below 64 KiB pushes the data
  // block's offset past what two bytes hold, although input size, block and
  // a 2,048-byte margin stay below it.
  PdfWriter nearBoundary;
  nearBoundary.raw("%" + std::string(60000, 'p') + "\n");
  nearBoundary.object(1, "<< /Type /Catalog /Pages 2 0 R /Big (" + std::string(3000, 'x') + ") >>");
  nearBoundary.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  nearBoundary.tail(nearBoundary.xrefStream(3, nearBoundary.rowsInFile(), "/Size 4 /Root 1 0 R"));
  // Input, a 4-byte block and a 2,048-byte margin stay below 65536, so only the bytes actually
  // written can tell the writer that offsets need three bytes.
  ASSERT_LT(nearBoundary.size() + 4 + 2048, 65536);
  // An input whose rows have no generation field.
  PdfWriter noGen;
  noGen.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  noGen.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The trailing arguments give the input's widths [1 4 0]; the output must not copy them.
  noGen.tail(noGen.xrefStream(3, noGen.rowsInFile(), "/Size 4 /Root 1 0 R", 1, 4, 0));
  // A Catalog of generation 255 becomes 256.
  const std::string highGen = Document(true, "", {}, "", 255);
  const std::vector<Case> cases = {
      {"offsets past 64 KiB", nearBoundary.bytes(), "[1 3 1]"},
      {"input /W [1 4 0]", noGen.bytes(), "[1 2 1]"},
      {"generation 256", highGen, "[1 2 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Made m = Make(dir, c.input, "QUJD");
    ASSERT_EQ(m.write, 0);
    OpenPdf back(dir.file("out.pdf"));
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(back.doc.facts.xrefStreamDict.at("W"), c.widths);
    EXPECT_EQ(ZPPParseZBD(&back.doc), ZBD_VALID);
    EXPECT_EQ(back.doc.facts.zbd, "QUJD");
    EXPECT_EQ(back.doc.facts.catalog.count("AcroForm"), 1u);
    std::string says;
    EXPECT_TRUE(QpdfAccepts(dir.file("out.pdf"), &says)) << says;
  }
}

TEST(UpdateLayout, CatalogValuesAndNamesKeptAsWritten) {
  const std::string nul = std::string("(a\0b)", 5);
  const std::string longValue = "(" + std::string(100000, 'v') + ")";
  // An embedded NUL, a 100,000-character string, #-escaped names and a trailing comment test that
  // entries are copied as text rather than re-serialised.
  const std::string entries =
      "/WithNul " + nul + " /Long " + longValue + " /My#20Key /Value#20X /Noted 5 % a comment\n /Lang (de)";
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "classic");
    TempDir dir;
    const std::string input = Document(stream, entries);
    const Made m = Make(dir, input, "QUJD");
    ASSERT_EQ(m.write, 0);
    const std::string update = m.out.substr(input.size());
    // Each entry must appear byte for byte on its own line, the comment kept after its value.
    for (const std::string& line :
         {"/WithNul " + nul + "\n", "/Long " + longValue + "\n", std::string("/My#20Key /Value#20X\n"),
          std::string("/Noted 5 % a comment\n"), std::string("/Lang (de)\n")})
      EXPECT_THAT(update, testing::HasSubstr(line)) << line.substr(0, 40);
    OpenPdf in(dir.file("in.pdf"));
    OpenPdf back(dir.file("out.pdf"));
    ASSERT_EQ(back.code, 0);
    // Every Catalog key the reader saw in the input reads back with the same value text.
    for (const auto& [key, value] : in.doc.facts.catalog) EXPECT_EQ(back.doc.facts.catalog.at(key), value) << key;
  }
}

TEST(UpdateLayout, KeepsTheFirstIdElement) {
  struct Case {
    const char* what;
    std::string trailer;
    std::string first;  // empty: a new one
  };
  // The first element is kept exactly as written, escapes and nested parentheses included; an
  // empty first means a new one is made.
  const std::vector<Case> cases = {
      {"hex strings", "/ID [<AABBCCDD> <AABBCCDD>]", "<AABBCCDD>"},
      {"no spaces", "/ID[<00ff><00ff>]", "<00ff>"},
      {"literal strings with escapes", "/ID [ (a\\)b(c)) (x) ]", "(a\\)b(c))"},
      {"none", "", ""},
  };
  // The rewritten ID has the form "[ first <32 hex digits> ]".
  static const std::regex kNew("\\[ (.+) <([0-9A-F]{32})> \\]");
  for (bool stream : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (stream ? ", stream" : ", classic"));
      TempDir dir;
      const Made m = Make(dir, Document(stream, "", {}, c.trailer), "QUJD");
      ASSERT_EQ(m.write, 0);
      OpenPdf back(dir.file("out.pdf"));
      ASSERT_EQ(back.code, 0);
      const std::string id = (stream ? back.doc.facts.xrefStreamDict : back.doc.facts.trailer).at("ID");
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(id, parts, kNew)) << id;
      if (!c.first.empty()) {
        EXPECT_EQ(parts[1].str(), c.first);
      } else {
        EXPECT_TRUE(std::regex_match(parts[1].str(), std::regex("<[0-9A-F]{32}>"))) << id;
        // When the input had no ID, the new first element must differ from the new second one.
        EXPECT_NE(parts[1].str(), "<" + parts[2].str() + ">");
      }
    }
  }
}

TEST(UpdateLayout, EncryptedInputKeepsGenerations) {
  // Strings of an encrypted file are keyed by object number and generation.
  const std::string encrypt = "<< /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <00> /U <00> >>";
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "classic");
    TempDir dir;
    const std::string input = Document(stream, "/AcroForm 3 0 R", {{3, "<< /Fields [] /DA (x) >>"}, {4, encrypt}},
                                       "/Encrypt 4 0 R /ID [<01> <01>]");
    const Made m = Make(dir, input, "QUJD");
    ASSERT_EQ(m.write, 0);
    const std::string update = m.out.substr(input.size());
    // Encrypted input keeps the rewritten Catalog and AcroForm at generation 0 instead of the bump
    // to 1 seen in unencrypted files.
    EXPECT_THAT(update, testing::HasSubstr("3 0 obj\n"));
    EXPECT_THAT(update, testing::HasSubstr("1 0 obj\n"));
    OpenPdf back(dir.file("out.pdf"));
    ASSERT_EQ(back.code, 0);
    EXPECT_EQ(back.doc.facts.catalogGen, 0);
    EXPECT_EQ(back.doc.facts.acroFormGen, 0);
    // The AcroForm object had no /SigFlags, so it gains 2 and stays in object 3.
    EXPECT_EQ(back.doc.facts.sigFlags, 2);
    EXPECT_EQ(back.doc.facts.catalog.at("AcroForm"), "3 0 R");
  }
}

TEST(Writer, RefusalsLeaveTheOutputAsItWas) {
  TempDir dir;
  const std::string plain = Document(false, "");
  {
    // One character more than announced: nothing after "/Contents (".
    Writing w(dir, plain);
    ASSERT_EQ(w.hash(4), 0);
    const std::string before = w.output();
    // After hashing, the output ends right before the block text, which is all write() has left to
    // supply.
    EXPECT_EQ(before.substr(before.size() - 11), "/Contents (");
    LogCapture log(kCrit);
    // Five characters where four were announced is refused with 77, logged, and nothing more is
    // written.
    EXPECT_EQ(w.write("QUJDR"), 77);
    EXPECT_TRUE(log.has("ZovaBill Digest length of 5 differs from previously provided length of 4"));
    EXPECT_EQ(w.output(), before);
  }
  {
    Writing w(dir, plain);
    LogCapture log(kCrit);
    // Hashing without a length fails with 99 and writes nothing.
    EXPECT_EQ(w.hash(0), 99);
    EXPECT_TRUE(log.has("ZovaBill Digest Length must be set before the document can be hashed"));
    EXPECT_EQ(w.output(), "");
  }
  {
    // The digest is finished once.
    Writing w(dir, plain);
    ASSERT_EQ(w.hash(4), 0);
    const std::string before = w.output();
    // A second hash is refused with 99 and leaves the output unchanged.
    EXPECT_EQ(w.hash(4), 99);
    EXPECT_EQ(w.output(), before);
  }
  {
    // Already an e-invoice PDF.
    const Made first = Make(dir, plain, "QUJD");
    ASSERT_EQ(first.write, 0);
    Writing w(dir, first.out);
    // The reader marks the file as already carrying a data block, and hashing it is refused with
    // 78.
    EXPECT_EQ(w.doc().facts.zbdPresent, 1);
    EXPECT_EQ(w.hash(4), 78);
    EXPECT_EQ(w.output(), "");
  }
  {
    ZPPDoc unparsed;
    // A document that was never initialised cannot be hashed.
    EXPECT_EQ(ZPPHash(&unparsed), 99);
  }
}

// Write budget in bytes; FaultyWrite clips each write to what remains, so once it reaches 0 every
// write comes back short.
std::atomic<int64_t> gWriteBudget{-1};  // bytes the output takes before failing; -1 no limit
std::atomic<bool> gShortReads{false};

int64_t FaultyWrite(int64_t handle, const void* bytes, int64_t count) {
  int64_t budget = gWriteBudget.load();
  if (budget >= 0) {
    if (count > budget) count = budget;
    // E.g. a budget of 100000 and a write of 65536 passes in full and leaves 34464.
    gWriteBudget = budget - count;
  }
  return fileIO_write(handle, bytes, count);
}

int64_t FaultyRead(int64_t handle, void* bytes, int64_t count) {
  const int64_t n = fileIO_read(handle, bytes, count);
  // Any read of more than one byte reports one byte fewer, as if the input were shorter than its
  // size says.
  return gShortReads && n > 1 ? n - 1 : n;
}

TEST(Writer, FailedReadOrWriteIsAFailure) {
  // Seek, size and tell stay the plain file functions; only reading and writing are faulty.
  const ZPPIOMethods faulty = {fileIO_seek, FaultyRead, FaultyWrite, fileIO_size, fileIO_tell};
  // The 200,000-byte padding object makes copying the input long enough for a 100,000-byte budget
  // to run out midway.
  const std::string input = Document(false, "", {{3, "<< /Pad (" + std::string(200000, 'p') + ") >>"}});
  struct Case {
    const char* what;
    int64_t budget;
    bool shortReads;
    int hash, write;
  };
  const std::vector<Case> cases = {
      {"disk full while copying", 100000, false, 99, -1},
      {"disk full in the update", static_cast<int64_t>(input.size()) + 3, false, 99, -1},
      {"disk full after the digest", static_cast<int64_t>(input.size()) + 200, false, 0, 99},
      {"input shorter than it said", -1, true, 99, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Writing w(dir, input, &faulty);
    ASSERT_EQ(w.opened(), 0);
    // Faults are switched on only after Writing has opened the input, so opening reads it fully;
    // they are reset before the next case.
    gWriteBudget = c.budget;
    gShortReads = c.shortReads;
    const int hash = w.hash(4);
    const int write = hash == 0 ? w.write("QUJD") : -1;
    gWriteBudget = -1;
    gShortReads = false;
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(write, c.write);
  }
}

TEST(DataBlock, StatusOfEachForm) {
  struct Case {
    const char* what;
    // For empty object3 the trailer names no data block.
    std::string object3;  // empty: the trailer names no data block
    int status;
    std::string zbd;
  };
  const std::vector<Case> cases = {
      {"no /ZovaBill", "", ZBD_NONE, ""},
      {"another /Type", "<< /Type /Catalog /Contents (abc) >>", ZBD_CORRUPT, ""},
      {"/Type with white space", "<< /Type  /ZovaBill  /Contents (abc) >>", ZBD_VALID, "abc"},
      {"no /Contents", "<< /Type /ZovaBill >>", ZBD_CORRUPT, ""},
      {"empty block", "<< /Type /ZovaBill /Contents () >>", ZBD_VALID, ""},
      {"hex string", "<< /Type /ZovaBill /Contents <616263> >>", ZBD_CORRUPT, ""},
      {"indirect /Contents", "<< /Type /ZovaBill /Contents 2 0 R >>", ZBD_CORRUPT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input =
        c.object3.empty() ? Document(false, "") : Document(false, "", {{3, c.object3}}, "/ZovaBill 3 0 R");
    WriteFile(dir.file("in.pdf"), input);
    LogCapture log;
    OpenPdf pdf(dir.file("in.pdf"));
    ASSERT_EQ(pdf.code, 0);
    // Before ZPPParseZBD, ZPPGetHash yields "" and sets lastError to 99; parsing clears it to 0.
    EXPECT_EQ(ZPPGetHash(&pdf.doc), "");
    EXPECT_EQ(pdf.doc.lastError, 99);
    EXPECT_EQ(ZPPParseZBD(&pdf.doc), c.status);
    EXPECT_EQ(pdf.doc.lastError, 0);
    EXPECT_TRUE(log.has(std::string("verification status: ") + zpp_statusText(c.status) + " ZovaBill document"));
    if (c.status == ZBD_VALID) {
      EXPECT_EQ(ZPPGetZBD(&pdf.doc), c.zbd);
      EXPECT_EQ(pdf.doc.lastError, 0);
      // For the empty block DigestWithout removes nothing, so the digest is that of the whole
      // file.
      EXPECT_EQ(ZPPGetHash(&pdf.doc), DigestWithout(input, c.zbd));
    } else {
      EXPECT_EQ(ZPPGetZBD(&pdf.doc), "");
      EXPECT_EQ(pdf.doc.lastError, 99);
      EXPECT_EQ(ZPPGetHash(&pdf.doc), "");
    }
    // When the object claims another type, the log names the type it found.
    EXPECT_TRUE(c.object3.find("/Catalog") == std::string::npos ||
                log.has("object type is not /ZovaBill but [/Catalog]"));
  }
}

TEST(DataBlock, InsideAnObjectStreamIsCorrupt) {
  // Its offsets are those of the decoded stream, not of the file.
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.objectStream(4, {{3, "<< /Type /ZovaBill /Contents (abc) >>"}});
  std::vector<PdfWriter::Row> rows = w.rowsInFile();
  // Object 3 is listed as compressed in object stream 4 at index 0, so its dictionary is still
  // found.
  rows.push_back({3, 2, 4, 0});
  w.tail(w.xrefStream(5, rows, "/Size 6 /Root 1 0 R /ZovaBill 3 0 R"));
  TempDir dir;
  WriteFile(dir.file("in.pdf"), w.bytes());
  OpenPdf pdf(dir.file("in.pdf"));
  ASSERT_EQ(pdf.code, 0);
  ASSERT_EQ(pdf.doc.facts.zbObject.count("Contents"), 1u);
  // Found, but rejected as corrupt.
  EXPECT_EQ(ZPPParseZBD(&pdf.doc), ZBD_CORRUPT);
}

TEST(DataBlock, DigestCoversEverythingButTheBlockText) {
  PdfWriter w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.raw("%before\n");
  w.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.object(3, "<< /Type /ZovaBill /Contents (abc) >>");
  w.raw("%after\n");
  w.tail(w.classic("/Size 4 /Root 1 0 R /ZovaBill 3 0 R"));
  const std::string original = w.bytes();
  const auto digestOf = [](const std::string& bytes) {
    TempDir dir;
    WriteFile(dir.file("in.pdf"), bytes);
    OpenPdf pdf(dir.file("in.pdf"));
    if (pdf.code != 0 || ZPPParseZBD(&pdf.doc) != ZBD_VALID) return std::string("unreadable");
    return ZPPGetHash(&pdf.doc);
  };
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string s = original;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string d0 = digestOf(original);
  EXPECT_EQ(d0, DigestWithout(original, "abc"));
  EXPECT_NE(digestOf(changed("%before", "%befor3")), d0);
  EXPECT_NE(digestOf(changed("%after", "%afte3")), d0);
  // Removing one '>' after the block text changes the bytes hashed after it.
  EXPECT_NE(digestOf(changed("/Contents (abc) >>", "/Contents (abc)  >")), d0);
  // A same-length change inside the block text leaves the digest unchanged.
  EXPECT_EQ(digestOf(changed("(abc)", "(abd)")), d0);
}

TEST(DataBlock, UnparsedDocumentAndStatusTexts) {
  ZPPDoc unparsed;
  // Parsing an uninitialised document reports no block and sets lastError to 99.
  EXPECT_EQ(ZPPParseZBD(&unparsed), ZBD_NONE);
  EXPECT_EQ(unparsed.lastError, 99);
  const std::vector<std::pair<int, std::string>> texts = {{20, "no"},
                                                          {21, "corrupt"},
                                                          {22, "invalid"},
                                                          {23, "valid"},
                                                          {19, "invalid ZovaBill document code"},
                                                          {24, "invalid ZovaBill document code"}};
  // Codes 20 to 23 have texts; 19 and 24, just outside the range, fall back to the error text.
  for (const auto& [code, text] : texts) EXPECT_EQ(zpp_statusText(code), text) << code;
}

TEST(DefaultDigest, Sha1) {
  const std::string million(1000000, 'a');
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {million, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  for (const auto& [text, hex] : vectors) {
    // The -1 argument is passed as given; a zero handle means the digest could not be started.
    const int64_t h = zpp_defaultDigestStart(-1);
    ASSERT_NE(h, 0);
    // Uneven pieces cross the 64-byte blocks at every place.
    for (size_t at = 0; at < text.size(); at += 999)
      EXPECT_EQ(
          zpp_defaultDigestUpdate(h, text.data() + at, static_cast<int64_t>(std::min<size_t>(999, text.size() - at))),
          1);
    // Finishing yields the digest as uppercase hex.
    EXPECT_EQ(zpp_defaultDigestFinish(h), hex);
    // Released: the handle is no longer valid.
    EXPECT_EQ(zpp_defaultDigestUpdate(h, "x", 1), 0);
    EXPECT_EQ(zpp_defaultDigestFinish(h), "");
  }
}

}  // namespace
}  // namespace writer_test
}  // namespace zf::sdk
