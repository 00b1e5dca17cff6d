// Input primitives of the PDF reader: memory streams, buffered files, bytes,
// tokens, lines, integers and conversions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "pdf_test_util.h"
#include "zovabill/tokenizer.h"

namespace zf::sdk {
namespace primitives_test {
namespace {

using test::LogCapture;
using test::MemDoc;
using namespace std::string_literals;

// ZPPInit needs seek, read and size; tell and write may be null at this point. A missing method
// gives 77 and the log line. Success sets ready and builds the three regexes, and ZPPFree clears
// both.
TEST(ParserInit, NeedsSeekReadAndSize) {
  ZPPIOMethods full;
  zpp_initMemIO(&full);
  struct Case {
    const char* what;
    ZPPIOMethods io;
    int code;
  } cases[] = {
      {"all five", full, 0},
      {"no tell", {full.seek, full.read, full.write, full.size, nullptr}, 0},
      {"no write", {full.seek, full.read, nullptr, full.size, full.tell}, 0},
      {"no size", {full.seek, full.read, full.write, nullptr, full.tell}, 77},
      {"no read", {full.seek, nullptr, full.write, full.size, full.tell}, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    ZPPParser parser;
    parser.io = &c.io;
    EXPECT_EQ(ZPPInit(&parser), c.code);
    EXPECT_EQ(parser.ready, c.code == 0 ? 1 : 0);
    EXPECT_EQ(log.has("One or more I/O methods aren't set"), c.code == 77);
    if (c.code == 0) {
      EXPECT_TRUE(parser.tailRegex && parser.xrefEntryRegex && parser.zbTypeRegex);
    }
    ZPPFree(&parser);
    EXPECT_EQ(parser.ready, 0);
    EXPECT_FALSE(parser.tailRegex);
  }
  // A parser with no I/O table also gets 77.
  ZPPParser none;
  EXPECT_EQ(ZPPInit(&none), 77);
}

// Opening a document needs tell even though ZPPInit accepted a table without it: the result is 77
// and doc.ready stays 0. A parser that was never initialised gives 99.
TEST(ParserInit, DocumentWithoutTellIsRefused) {
  ZPPIOMethods io;
  zpp_initMemIO(&io);
  io.tell = nullptr;
  ZPPParser parser;
  parser.io = &io;
  ASSERT_EQ(ZPPInit(&parser), 0);
  std::string bytes = "%PDF-1.4\n";
  ZPPMemStream* m = zpp_newMemStream(reinterpret_cast<unsigned char*>(&bytes[0]), 9);
  ZPPDoc doc;
  EXPECT_EQ(ZPPInitDoc(&doc, &parser, reinterpret_cast<intptr_t>(m)), 77);
  EXPECT_EQ(doc.ready, 0);
  zpp_freeMemStream(m);
  ZPPFree(&parser);
  ZPPParser notReady;
  EXPECT_EQ(ZPPInitDoc(&doc, &notReady, 0), 99);
}

// A null block or a zero size yields no stream. Reads and writes are clamped to the bytes left:
// from offset 3 a read of 8 gives 1, and from offset 1 a write of 4 stores 3 straight into the
// caller's block.
TEST(MemStream, ClampsToItsBlock) {
  unsigned char block[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(zpp_newMemStream(nullptr, 4), nullptr);
  EXPECT_EQ(zpp_newMemStream(block, 0), nullptr);
  ZPPMemStream* m = zpp_newMemStream(block, 4);
  ASSERT_NE(m, nullptr);
  const int64_t h = reinterpret_cast<intptr_t>(m);
  unsigned char out[8] = {};
  EXPECT_EQ(memIO_size(h), 4);
  memIO_seek(h, 3);
  EXPECT_EQ(memIO_read(h, out, 8), 1);
  EXPECT_EQ(out[0], 'd');
  EXPECT_EQ(memIO_tell(h), 4);
  EXPECT_EQ(memIO_read(h, out, 8), 0);
  // Seeking to the end (or past it) stands at the end: nothing more to read,
  // not the last byte again.
  memIO_seek(h, 4);
  EXPECT_EQ(memIO_tell(h), 4);
  EXPECT_EQ(memIO_read(h, out, 1), 0);
  memIO_seek(h, 100);
  EXPECT_EQ(memIO_tell(h), 4);
  memIO_seek(h, 1);
  EXPECT_EQ(memIO_write(h, "XYZW", 4), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "aXYZ");
  // A null stream does nothing.
  EXPECT_EQ(memIO_read(0, out, 1), 0);
  EXPECT_EQ(memIO_write(0, out, 1), 0);
  EXPECT_EQ(memIO_size(0), 0);
  EXPECT_EQ(memIO_tell(0), 0);
  memIO_seek(0, 1);
  EXPECT_EQ(zpp_freeMemStream(m), nullptr);
}

// peek does not move the position. At the end, both peek and read return -1 and stay at 2. An
// unread after that failed read still steps back one byte, to 'b'.
TEST(BytePrimitives, EndOfInput) {
  MemDoc m("ab");
  m.prime();
  EXPECT_EQ(zpp_peekByte(&m.doc), 'a');
  EXPECT_EQ(m.pos(), 0);
  EXPECT_EQ(zpp_readByte(&m.doc), 'a');
  EXPECT_EQ(zpp_readByte(&m.doc), 'b');
  EXPECT_TRUE(zpp_isEOF(&m.doc));
  EXPECT_EQ(zpp_peekByte(&m.doc), -1);
  EXPECT_EQ(m.pos(), 2);
  EXPECT_EQ(zpp_readByte(&m.doc), -1);
  EXPECT_EQ(m.pos(), 2);
  zpp_unreadByte(&m.doc);
  EXPECT_EQ(zpp_readByte(&m.doc), 'b');
}

TEST(CharacterTests, Classes) {
  // Tab, LF, CR and space count as delimiters with the brackets, but form feed, NUL and '%' do
  // not.
  for (int c : {'\t', '\n', '\r', ' ', '<', '>', '(', ')', '/', '[', ']'}) EXPECT_TRUE(zpp_isDelimiter(c)) << c;
  for (int c : {'a', '0', '%', '{', '\0', '\f'}) EXPECT_FALSE(zpp_isDelimiter(c)) << c;
  EXPECT_TRUE(zpp_isHexDigit('F') && zpp_isHexDigit('a') && zpp_isHexDigit('9'));
  EXPECT_FALSE(zpp_isHexDigit('g'));
  EXPECT_TRUE(zpp_isEOL('\n') && zpp_isEOL('\r'));
  EXPECT_FALSE(zpp_isEOL(' '));
}

// Skipping passes space, tab, CR, LF, form feed and NUL. It also passes comments through their
// line end. It stops in front of the first other byte. A comment with no line end runs to the end
// of input.
TEST(TextReaders, WhitespaceAndComments) {
  struct Case {
    std::string in;
    int64_t at;  // position after skipping
  } cases[] = {
      {"  \t\r\n\f\0x"s, 7}, {"% note\r\n/Key", 8}, {"%a\n%b\r  1", 8}, {"   ", 3}, {"% only a comment", 16}, {"x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MemDoc m(c.in);
    m.prime();
    zpp_skipWhitespace(&m.doc);
    EXPECT_EQ(m.pos(), c.at);
  }
}

// A token stops in front of a delimiter without consuming it, after skipping leading white space.
// A delimiter at the start gives an empty token with no error.
TEST(TextReaders, Tokens) {
  struct Case {
    std::string in;
    std::string token;
    int64_t at;
  } cases[] = {
      {"/Name", "", 0},                                    // a delimiter first: nothing consumed
      {"  obj<<", "obj", 5},                               // stops in front of the dictionary
      {"endobj\n", "endobj", 6}, {"stream", "stream", 6},  // the end of input ends it
      {"a\0b c"s, "a", 3},                                 // text ends at a NUL
      {"[1 2]", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    MemDoc m(c.in);
    m.prime();
    EXPECT_EQ(zpp_readToken(&m.doc), c.token);
    EXPECT_EQ(m.doc.lastError, 0);
    EXPECT_EQ(m.pos(), c.at);
  }
  // A 70000-byte token fails with lastError 99 instead of being returned.
  MemDoc huge(std::string(70000, 'x') + " y");
  huge.prime();
  EXPECT_EQ(zpp_readToken(&huge.doc), "");
  EXPECT_EQ(huge.doc.lastError, 99);
}

// A line is returned up to and including the first CR or LF. After CR, a following LF is left
// unread.
TEST(TextReaders, Lines) {
  struct Case {
    std::string in;
    std::string line;
    int64_t error;
    int64_t at;
    const char* logText;
  } cases[] = {
      {"abc\r\ndef", "abc\r", 0, 4, nullptr},  // of CR LF the LF stays
      {"abc\ndef", "abc\n", 0, 4, nullptr},
      {"\n", "\n", 0, 1, nullptr},
      {"last", "", 99, 4, "Unexpected End-of-File, expected line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    LogCapture log;
    MemDoc m(c.in);
    m.prime();
    EXPECT_EQ(zpp_readLine(&m.doc), c.line);
    EXPECT_EQ(m.doc.lastError, c.error);
    EXPECT_EQ(m.pos(), c.at);
    if (c.logText != nullptr) {
      EXPECT_TRUE(log.has(c.logText)) << log.all();
    }
  }
  // Starting at the end of input gives an empty line, lastError 99 and the log line.
  LogCapture log;
  MemDoc end("x\n");
  end.prime(2);
  EXPECT_EQ(zpp_readLine(&end.doc), "");
  EXPECT_EQ(end.doc.lastError, 99);
  EXPECT_TRUE(log.has("End-of-File, expected line"));
  // A 70000-byte line fails with lastError 99.
  MemDoc huge(std::string(70000, 'x') + "\n");
  huge.prime();
  EXPECT_EQ(zpp_readLine(&huge.doc), "");
  EXPECT_EQ(huge.doc.lastError, 99);
}

// Leading white space is skipped, and the delimiter after the digits is not consumed. A delimiter
// first, as in "<", gives 0 with no error and no movement. A letter after the digits, or a '+'
// sign, gives 99. INT64_MAX parses, but one more gives 99 after all its digits are consumed.
TEST(TextReaders, Integers) {
  struct Case {
    std::string in;
    int64_t value;
    int64_t error;
    int64_t at;
  } cases[] = {
      {"  123 ", 123, 0, 5},
      {"7\n", 7, 0, 1},
      {"<", 0, 0, 0},
      {"42", 42, 0, 2},
      {"12a ", 0, 99, 3},
      {"+5 ", 0, 99, 2},
      {"9223372036854775807 ", INT64_MAX, 0, 19},
      {"9223372036854775808 ", 0, 99, 19},
      {"99999999999999999999999999 ", 0, 99, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    LogCapture log;
    MemDoc m(c.in);
    m.prime();
    EXPECT_EQ(zpp_readNextInt(&m.doc), c.value);
    EXPECT_EQ(m.doc.lastError, c.error);
    EXPECT_EQ(m.pos(), c.at);
  }
  LogCapture log;
  MemDoc m("12a ");
  m.prime();
  zpp_readNextInt(&m.doc);
  // The offset reported is 3, the position after the 'a' (byte value 97) was read.
  EXPECT_TRUE(log.has("Expected an integer type, actual byte value='97' at byte offset:3")) << log.all();
}

// The cases read from offsets 0, 3 and 4. Reading stops at a NUL ("ab") and at the end of input:
// 10 bytes asked for from offset 4 give only "d".
TEST(TextReaders, StringsEndAtNul) {
  MemDoc m("ab\0cd"s);
  m.prime();
  EXPECT_EQ(zpp_readString(&m.doc, 5, 0, 0), "ab");
  EXPECT_EQ(zpp_readString(&m.doc, 2, 1, 3), "cd");
  EXPECT_EQ(zpp_readString(&m.doc, 10, 1, 4), "d");
}

TEST(Conversions, StrToIntBase) {
  struct Case {
    const char* text;
    int64_t base;
    int64_t value;
  } cases[] = {
      {"4A", 16, 74},   {"4a", 16, 74}, {"17x", 8, 15},
      {"9", 8, 0},      {"", 10, 0},    {"101", 2, 5},
      {"0012", 10, 12}, {" 1", 10, 0},  {"99999999999999999999", 10, INT64_MAX},
  };
  // Parsing takes leading digits valid in the base and stops at the first other byte. So "17x" in
  // base 8 gives 15, while "9" in base 8 and " 1" give 0. Overflow saturates at INT64_MAX.
  for (const Case& c : cases) EXPECT_EQ(zpp_strToIntBase(c.text, c.base), c.value) << c.text;
}

TEST(Conversions, HexAndBigEndian) {
  const unsigned char bytes[] = {10, 255};
  // Each byte becomes two upper-case hex digits followed by the separator, so a trailing separator
  // is left.
  EXPECT_EQ(zpp_bytesToHex(bytes, 2, " "), "0A FF ");
  EXPECT_EQ(zpp_bytesToHex(bytes, 0, " "), "");
  const unsigned char be[] = {0x01, 0x02, 0x03, 0xFF, 0, 0, 0, 0, 9};
  // The second argument is the count of bytes read big-endian from the start. 0 bytes gives 0, and
  // 8 bytes give 0x010203FF00000000.
  EXPECT_EQ(zpp_getBigEndian(be, 0), 0u);
  EXPECT_EQ(zpp_getBigEndian(be, 2), 0x0102u);
  EXPECT_EQ(zpp_getBigEndian(be, 4), 0x010203FFu);
  EXPECT_EQ(zpp_getBigEndian(be, 8), 0x010203FF00000000u);
}

// mkstemp creates a file with a unique name, the bytes are written in full, and the destructor
// unlinks it.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char t[] = "/tmp/zf_pdf_XXXXXX";
    const int fd = mkstemp(t);
    path_ = t;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SdkFile, ReadsThroughTheWindow) {
  std::string bytes(200000, '\0');
  // A fixed seed makes the 200000 random bytes the same on every run.
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  TempFile f(bytes);
  SdkFile* file = zpp_openFile(f.path());
  ASSERT_NE(file, nullptr);
  const int64_t h = zpp_fileHandle(file);
  // io is a reference, so it sees the methods that initFileIOMethods fills in on the next line.
  const ZPPIOMethods& io = SdkFileIOTable;
  initFileIOMethods();
  EXPECT_EQ(io.size(h), 200000);
  // Byte by byte across window boundaries, with seeks back.
  std::string got;
  unsigned char b;
  for (int64_t at = 65530; at < 65545; ++at) {
    io.seek(h, at);
    ASSERT_EQ(io.read(h, &b, 1), 1);
    got.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(got, bytes.substr(65530, 15));
  // A read larger than the window, and one crossing the end.
  std::string big(150000, '\0');
  io.seek(h, 1000);
  // A 150000-byte read from 1000 returns all of it and moves the position to 151000.
  EXPECT_EQ(io.read(h, &big[0], 150000), 150000);
  EXPECT_EQ(big, bytes.substr(1000, 150000));
  EXPECT_EQ(io.tell(h), 151000);
  io.seek(h, 199990);
  // From 199990 only 10 bytes remain. A second read, or any read past the end, returns 0.
  EXPECT_EQ(io.read(h, &big[0], 100), 10);
  EXPECT_EQ(io.read(h, &big[0], 100), 0);
  io.seek(h, 500000);
  EXPECT_EQ(io.read(h, &b, 1), 0);
  EXPECT_TRUE(zpp_closeFile(file));
  EXPECT_EQ(zpp_openFile("/nonexistent/x.pdf"), nullptr);
}

// A write after a read over the same bytes must change what later reads return. "ab" written at 2
// makes the file 01ab456789, so 4 bytes from 1 read "1ab4", and the position after writing is 4.
TEST(SdkFile, WriteReplacesWhatTheWindowHolds) {
  TempFile f("0123456789");
  const int fd = ::open(f.path().c_str(), O_RDWR);
  SdkFile* file = zpp_adoptFile(fd);
  const int64_t h = zpp_fileHandle(file);
  char buf[4] = {};
  fileIO_seek(h, 2);
  fileIO_read(h, buf, 2);
  fileIO_seek(h, 2);
  EXPECT_EQ(fileIO_write(h, "ab", 2), 2);
  EXPECT_EQ(fileIO_tell(h), 4);
  fileIO_seek(h, 1);
  fileIO_read(h, buf, 4);
  EXPECT_EQ(std::string(buf, 4), "1ab4");
  EXPECT_TRUE(zpp_closeFile(file));
}

}  // namespace
}  // namespace primitives_test
}  // namespace zf::sdk
