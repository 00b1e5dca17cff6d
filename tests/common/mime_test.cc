/*
 * Tests the MIME helpers of common/mime.h: Q-encoding of header and body text with folding at 75
 * columns, cross-checked by decoding through Python's email.header, and date headers with the
 * local offset under a chosen TZ. It also covers message ids, boundaries, MD5, whitespace and
 * address-list normalizing, content-type lookup through a mimetype program on PATH, and mimeWrite
 * streaming a message block by block. ScopedEnv changes TZ or PATH for one scope and restores it
 * on exit, so each test leaves the environment as it found it.
 */
#include "common/mime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/process.h"

namespace zf {
namespace mime_test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Records whether the variable was set at all, so the destructor can unset it instead of leaving
  // an empty value behind.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
    // tzset re-reads TZ, so local-time conversions after this line use the new zone.
    tzset();
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
    tzset();
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Two lowercase digits per byte, high nibble first (0xC3 gives "c3"), the same form Python's
// bytes.hex() prints.
std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Decodes a header value with Python's email.header, one encoded word at a
// time so a UTF-8 sequence split between two words fails the strict decode.
// Gives the hex of the decoded UTF-8 text, or "error".
std::string PythonDecode(const std::string& encoded) {
  TempDir dir;
  // The value goes through a file rather than the command line, so its bytes reach Python
  // unquoted.
  std::ofstream(dir / "value", std::ios::binary) << encoded;
  const char* script = R"(
import re, sys, email.header
raw = open(sys.argv[1], 'rb').read().decode('ascii')
words = re.split(r'\r\n ', raw)
try:
    text = ''
    for w in words:
        for data, charset in email.header.decode_header(w):
            text += data.decode(charset or 'ascii') if isinstance(data, bytes) else data
    print(text.encode('utf-8').hex())
except Exception as e:
    print('error', e)
)";
  std::string out = RunProgramOutput(ZOVAFY_PYTHON, {"-c", script, dir / "value"}, "", "", true);
  return out;
}

// mimeEncodeQ takes the text, the header mode and the columns already used on the line. Header
// mode wraps the text in an encoded word and writes a space as "_", body mode keeps spaces, "?"
// and line ends, and both escape "_", ".", "=" and control bytes. With 70 columns used, 70 + 10 +
// 6 + 2 would pass 75, so an empty word closes the first line.
TEST(MimeEncode, QTable) {
  struct Case {
    const char* name;
    std::string text;
    bool header;
    int64_t used;
    std::string expected;
  };
  const Case cases[] = {
      {"umlaut", "\xC3\xBC", true, 9, "=?UTF-8?Q?=C3=BC?="},
      {"header specials", "a b_c?d.e=f", true, 0, "=?UTF-8?Q?a_b=5Fc=3Fd=2Ee=3Df?="},
      {"body specials", "a b_c?d.e=f", false, 0, "a b=5Fc?d=2Ee=3Df"},
      {"body keeps line ends", "a\r\nb\nc", false, 0, "a\r\nb\nc"},
      {"header encodes line ends", "a\r\nb", true, 0, "=?UTF-8?Q?a=0D=0Ab?="},
      {"controls and DEL", std::string("\t\x01\x7F", 3), false, 0, "=09=01=7F"},
      {"U+0100", "\xC4\x80", true, 0, "=?UTF-8?Q?=C4=80?="},
      {"empty header", "", true, 0,
       "=?UTF-8?Q?"
       "?="},
      {"empty body", "", false, 0, ""},
      {"no room on the first line", "\xC3\xBC", true, 70,
       "=?UTF-8?Q?"
       "?=\r\n =?UTF-8?Q?=C3=BC?="},
      {"body soft break", std::string(80, 'a'), false, 0, std::string(72, 'a') + "=\r\n" + std::string(8, 'a')},
      {"body break restarts after a line end", std::string(70, 'a') + "\n" + std::string(74, 'b'), false, 0,
       std::string(70, 'a') + "\n" + std::string(73, 'b') + "=\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mimeEncodeQ(c.text, c.header, c.used), c.expected);
  }
}

// ASCII text without control bytes comes back unchanged; anything else becomes encoded words.
TEST(MimeEncode, HeaderEncodesOnlyWhatNeedsIt) {
  EXPECT_EQ(mimeEncodeHeader("Plain subject, no change?", 9), "Plain subject, no change?");
  EXPECT_EQ(mimeEncodeHeader("", 9), "");
  EXPECT_EQ(mimeEncodeHeader("\xC3\xBC", 9), "=?UTF-8?Q?=C3=BC?=");
  EXPECT_EQ(mimeEncodeHeader("\xE4\xB8\xAD", 9), "=?UTF-8?Q?=E4=B8=AD?=");
  // ASCII with a line break or another control character is encoded too,
  // so no header can be added through a value.
  for (std::string v : {std::string("Hi\r\nBcc: victim@example.com"), std::string("a\nb"), std::string("a\rb"),
                        std::string("tab\there"), std::string("nul\0x", 5)}) {
    SCOPED_TRACE(Hex(v));
    std::string e = mimeEncodeHeader(v, 9);
    EXPECT_EQ(e.rfind("=?UTF-8?Q?", 0), 0u) << e;
    // The explicit length 4 puts the NUL into the searched set, because a C-string literal would
    // end before it.
    EXPECT_EQ(e.find_first_of(std::string("\r\n\t\0", 4)), std::string::npos) << e;
  }
}

TEST(MimeEncode, FoldedWordsDecodeBackWithPython) {
  std::string mixed;
  // Cycles words with 2-, 3- and 4-byte sequences and the Q specials until 300 bytes, so folds
  // fall among multibyte sequences. PythonDecode decodes each word alone, so a sequence split
  // across two words shows up as an error.
  for (int i = 0; mixed.size() < 300; ++i)
    mixed += i % 3 == 0   ? "Gr\xC3\xBC\xC3\x9F"
                            "e "
             : i % 3 == 1 ? "\xE4\xB8\xAD\xE6\x96\x87? "
                          : "\xF0\x9F\x98\x80_x.y=z ";
  std::string emoji;
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string text;
    int64_t used;
  };
  const Case cases[] = {
      {"umlaut", "\xC3\xBC", 9},
      {"long mixed", mixed, 9},
      {"long mixed, wide prefix", mixed, 70},
      {"long mixed, no prefix", mixed, 0},
      {"all 4-byte", emoji, 10},
      {"line breaks", "Zeile 1\r\nZeile 2 \xC3\xA4\nBcc: x@example.com", 9},
      {"ASCII with CR", "a\rb", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string e = mimeEncodeHeader(c.text, c.used);
    // Every line fits 75 columns (the first one after the caller's prefix,
    // which may leave room for an empty word only), and only folds hold line
    // breaks.
    size_t start = 0;
    int64_t prefix = c.used;
    for (;;) {
      size_t end = e.find("\r\n", start);
      std::string line = e.substr(start, end == std::string::npos ? std::string::npos : end - start);
      EXPECT_LE(static_cast<int64_t>(line.size()) + prefix, std::max<int64_t>(75, prefix + 12)) << line;
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
      if (start > 0) {
        // Each continuation begins with a blank and a new encoded word, the "\r\n " form that
        // PythonDecode splits on.
        EXPECT_EQ(line.rfind(" =?UTF-8?Q?", 0), 0u) << line;
      }
      if (end == std::string::npos) break;
      start = end + 2;
      prefix = 0;
    }
    EXPECT_EQ(PythonDecode(e), Hex(c.text)) << e;
  }
}

TEST(MimeEncode, SequenceLengthsAndAscii) {
  // Continuation bytes 0x80 to 0xBF and the bytes 0xFE and 0xFF give 0, while 5- and 6-byte leads
  // are still counted.
  const std::pair<unsigned char, int> table[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2},
                                                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5},
                                                 {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
  for (auto [b, n] : table) EXPECT_EQ(mimeUTF8SequenceLength(b), n) << int(b);
  EXPECT_TRUE(mimeIsASCII(""));
  EXPECT_TRUE(mimeIsASCII("abc\x7F"));
  EXPECT_FALSE(mimeIsASCII("a\xC3\xBC"));
  EXPECT_EQ(mimePassThrough("x y"), "x y");
}

TEST(MimeEncode, BrokenUtf8StaysBoundedAndEncoded) {
  // Stray continuation bytes, a lead without its tail, 5- and 6-byte leads.
  std::string bad;
  // Forty repeats of six bytes give 240 bytes of broken input; the result's lines must stay within
  // 75 columns and hold only bytes below 0x80.
  for (int i = 0; i < 40; ++i)
    bad += std::string(
        "\x80\xC3"
        "a\xF8\xFD\xFF",
        6);
  std::string e = mimeEncodeQ(bad, true, 9);
  size_t start = 0;
  for (size_t end; (end = e.find("\r\n", start)) != std::string::npos; start = end + 2) EXPECT_LE(end - start, 75u);
  for (unsigned char c : e) EXPECT_LT(c, 0x80);
}

// timegm reads the fields as UTC whatever TZ says, so these instants stay fixed while the tests
// change the zone.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// The local time is written with the offset in force at that instant. In the spring gap, 00:59:59
// UTC gives 01:59:59 +0100 and one second later gives 03:00:00 +0200; in autumn the local hour 02
// occurs twice and only the offset tells the two apart.
TEST(MimeDate, LocalDateWithTheOffsetOfThatDate) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  struct Case {
    time_t date;
    const char* expected;
  };
  const Case cases[] = {
      {Utc(2026, 12, 10, 8, 5, 7), "Thu, 10 Dec 2026 09:05:07 +0100"},
      {Utc(2026, 7, 1, 10, 0, 0), "Wed, 01 Jul 2026 12:00:00 +0200"},
      // The spring change: 02:00 local becomes 03:00.
      {Utc(2026, 3, 29, 0, 59, 59), "Sun, 29 Mar 2026 01:59:59 +0100"},
      {Utc(2026, 3, 29, 1, 0, 0), "Sun, 29 Mar 2026 03:00:00 +0200"},
      // The autumn change: 03:00 local goes back to 02:00.
      {Utc(2026, 10, 25, 0, 59, 59), "Sun, 25 Oct 2026 02:59:59 +0200"},
      {Utc(2026, 10, 25, 1, 0, 0), "Sun, 25 Oct 2026 02:00:00 +0100"},
      {Utc(2000, 2, 29, 23, 0, 0), "Wed, 01 Mar 2000 00:00:00 +0100"},
      {Utc(1970, 1, 4, 0, 0, 0), "Sun, 04 Jan 1970 01:00:00 +0100"},
  };
  for (const Case& c : cases) EXPECT_EQ(mimeDateHeader(c.date), c.expected);
  EXPECT_TRUE(std::regex_match(
      mimeDateHeader(0),
      std::regex(
          R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4})")));
}

TEST(MimeDate, ZoneOffsets) {
  // POSIX TZ strings give the offset west of UTC, so "<+01>-1" is one hour east and yields +0100.
  const std::pair<const char*, const char*> zones[] = {{"UTC", "+0000"},
                                                       {"<+01>-1", "+0100"},
                                                       {"<-0330>3:30", "-0330"},
                                                       {"<+0545>-5:45", "+0545"},
                                                       {"<-10>10", "-1000"}};
  for (auto [zone, expected] : zones) {
    SCOPED_TRACE(zone);
    ScopedEnv tz("TZ", zone);
    EXPECT_EQ(mimeGetTimeZoneOffset(), expected);
    // Day, date and time with their blanks take 26 characters, as in "Thu, 10 Dec 2026 08:05:07 ",
    // so substr(26) is the offset alone.
    EXPECT_EQ(mimeDateHeader(Utc(2026, 12, 10, 8, 5, 7)).substr(26), expected);
  }
}

TEST(MimeIds, MessageIdAndBoundaryShapes) {
  const std::regex id(R"(zgf[A-Z]{34}zgf@[a-z0-9.-]+)");
  const std::regex boundary("[0-9a-f]{32}");
  std::string a = mimeGenerateMessageId(), b = mimeGenerateMessageId();
  EXPECT_TRUE(std::regex_match(a, id)) << a;
  EXPECT_NE(a, b);
  std::string x = mimeGenerateBoundary(), y = mimeGenerateBoundary();
  EXPECT_TRUE(std::regex_match(x, boundary)) << x;
  EXPECT_NE(x, y);
  // Every letter turns up: the draw covers A to Z.
  std::string letters;
  // substr(3, 34) takes the letters between the markers, so 50 ids give 1700 letters, among which
  // A to Z must all occur.
  for (int i = 0; i < 50; ++i) letters += mimeGenerateMessageId().substr(3, 34);
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_THAT(letters, testing::HasSubstr(std::string(1, c)));
}

TEST(MimeIds, Md5Vectors) {
  // These lengths sit at MD5's padding edge: 55 bytes leave room for the 0x80 pad byte and the
  // 8-byte length in one 64-byte block, while 56 need a second block.
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {std::string(1000, 'x'), "398533d48111e9f664b1f64cb10c4b63"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(Md5Hex(in), out) << in.size();
}

TEST(MimeNormalize, WhitespaceAndAddressLists) {
  // A run of blanks and control bytes becomes one space. DEL and multibyte text stay, and a single
  // leading or trailing blank is kept.
  const std::pair<std::string, std::string> blanks[] = {
      {"\t  x", " x"},   {"a\r\n\tb", "a b"},
      {"a b", "a b"},    {" a ", " a "},
      {"", ""},          {"\xC3\xBC\x01\xC3\xBC", "\xC3\xBC \xC3\xBC"},
      {"a\x7F", "a\x7F"}};
  for (const auto& [in, out] : blanks) EXPECT_EQ(mimeNormalizeWhitespace(in), out) << in;

  // Commas and semicolons become one ",", empty entries go and the outer blanks are trimmed. CR
  // and LF each turn into a space without collapsing, so "Bcc" stays text inside the list.
  const std::pair<std::string, std::string> lists[] = {
      {";a@x.de,,b@y.de;", "a@x.de,b@y.de"},
      {" a@x.de ; b@y.de ", "a@x.de , b@y.de"},
      {",,,a@x.de,,,,", "a@x.de"},
      {"", ""},
      {";;", ""},
      {"a@x.de", "a@x.de"},
      {"a@x.de\r\nBcc: c@z.de", "a@x.de  Bcc: c@z.de"},
  };
  for (const auto& [in, out] : lists) EXPECT_EQ(mimeNormalizeAddressList(in), out) << in;
}

// Puts a shell script named mimetype first on PATH; it writes each argument on its own line to
// args_ and prints "text/x-fake". args_ is declared after work_ because its initializer uses
// work_, and path_ is destroyed first, so PATH is restored before the folders go.
class ContentType : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteProgram("printf '%s\\n' \"$@\" > '" + args_ + "'\necho 'text/x-fake'\n");
    path_ = std::make_unique<ScopedEnv>("PATH", bin_.path() + ":" + std::string(std::getenv("PATH")));
  }
  void WriteProgram(const std::string& body) {
    std::string program = bin_ / "mimetype";
    std::ofstream(program) << "#!/bin/sh\n" << body;
    chmod(program.c_str(), 0755);
  }
  std::vector<std::string> Args() {
    std::vector<std::string> out;
    std::ifstream in(args_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  TempDir bin_;
  TempDir work_;
  std::string args_ = work_ / "args";
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(ContentType, OwnExtensionsWithCase) {
  EXPECT_EQ(mimeGetContentType("/x/msg.zgf"), "application/vnd.zovafy");
  EXPECT_EQ(mimeGetContentType("box.zqb"), "application/vnd.zovabox");
  EXPECT_EQ(mimeGetContentType("a.b/box.zgbx"), "application/vnd.zovabox");
  // args_ appears only when the script runs, so its absence shows no program was started for the
  // own extensions.
  EXPECT_FALSE(fs::exists(args_)) << "the program is not asked for own types";
  // Extension matching is case-sensitive and looks only at the last path part, so both "MSG.ZGF"
  // and "dir.zgf/file" go to the program.
  EXPECT_EQ(mimeGetContentType("MSG.ZGF"), "text/x-fake");
  EXPECT_EQ(Args(), (std::vector<std::string>{"-b", "--", "MSG.ZGF"}));
  EXPECT_EQ(mimeGetContentType("dir.zgf/file"), "text/x-fake");
}

// Each name must reach the program as one argument after "-b" and "--". Shell characters in it
// then run nothing, and "-rf" or "--version" is not read as an option.
TEST_F(ContentType, FileNameReachesTheProgramWhole) {
  const std::string names[] = {work_ / "a file with blanks.pdf",
                               work_ / "x$(touch pwned).pdf",
                               work_ / "x;touch pwned2",
                               work_ / "q\"uo'te`touch pwned3`.txt",
                               "-rf",
                               "--version"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mimeGetContentType(name), "text/x-fake");
    EXPECT_EQ(Args(), (std::vector<std::string>{"-b", "--", name}));
  }
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(fs::exists(work_ / f));
  }
}

// Trailing CR and LF are cut; empty output, or a control byte inside the output, gives
// application/octet-stream.
TEST_F(ContentType, ProgramOutputIsTrimmedOrReplaced) {
  WriteProgram("printf 'text/plain\\r\\n\\r\\n'\n");
  EXPECT_EQ(mimeGetContentType("a.txt"), "text/plain");
  WriteProgram("exit 0\n");
  EXPECT_EQ(mimeGetContentType("a.txt"), "application/octet-stream");
  WriteProgram("printf 'text/plain\\001\\nX-Evil: 1\\n'\n");
  EXPECT_EQ(mimeGetContentType("a.txt"), "application/octet-stream");
}

TEST(ContentTypeWithoutProgram, FallsBackToOctetStream) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  EXPECT_EQ(mimeGetContentType("a.pdf"), "application/octet-stream");
  EXPECT_EQ(mimeGetContentType("a.zgf"), "application/vnd.zovafy");
}

// The block's memory went back: nothing beyond what an empty string holds.
bool Released(const std::string& block) { return block.empty() && block.capacity() == std::string().capacity(); }

// Header, one attachment per part and footer make up the stream, with totalSize their sum. The
// callback appends each reported percentage to progress.
MimeStream MakeStream(std::vector<std::string> parts, std::vector<int64_t>* progress) {
  MimeStream s;
  s.headerData = "From: a\r\nTo: b\r\n\r\nbody\r\n";
  s.headerLength = static_cast<int64_t>(s.headerData.size());
  s.footerData = "\r\n--B--";
  s.footerLength = static_cast<int64_t>(s.footerData.size());
  s.totalSize = s.headerLength + s.footerLength;
  for (std::string& p : parts) {
    MimeAttachment a;
    a.length = static_cast<int64_t>(p.size());
    a.size = a.length;
    a.data = std::move(p);
    s.totalSize += a.length;
    s.attachments.push_back(std::move(a));
  }
  if (progress) s.progressCallback = [progress](int64_t p) { progress->push_back(p); };
  return s;
}

TEST(MimeWrite, StreamsEveryBlockInOrderAndReleasesIt) {
  std::vector<int64_t> progress;
  const std::string att1 = "--B\r\npart one " + std::string(30, '1') + "\r\n";
  const std::string att2 = "--B\r\npart two\r\n";
  MimeStream s = MakeStream({att1, att2}, &progress);
  const std::string expected = s.headerData + att1 + att2 + s.footerData;
  const std::vector<size_t> blocks = {s.headerData.size(), att1.size(), att2.size(), s.footerData.size()};
  std::string sent;
  std::vector<int64_t> chunks;
  char buf[7];
  // The 7-byte buffer forces many calls, and once part is past 0 the header's memory must already
  // be released.
  for (int64_t n; (n = mimeWrite(buf, sizeof buf, &s)) > 0;) {
    ASSERT_LE(n, 7);
    sent.append(buf, n);
    chunks.push_back(n);
    if (s.part > 0) {
      EXPECT_TRUE(Released(s.headerData));
    }
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(s.transmitted, s.totalSize);
  EXPECT_EQ(static_cast<int64_t>(sent.size()), s.totalSize);
  EXPECT_EQ(s.part, 3);
  // One block per call: the chunk ends fall on every block end.
  size_t pos = 0, block = 0, blockEnd = blocks[0];
  // pos may reach a block end but never pass it: the 24-byte header goes out as 7, 7, 7 and 3,
  // never as a fourth 7.
  for (int64_t n : chunks) {
    pos += n;
    EXPECT_LE(pos, blockEnd);
    if (pos == blockEnd && ++block < blocks.size()) blockEnd += blocks[block];
  }
  EXPECT_TRUE(Released(s.headerData));
  EXPECT_TRUE(Released(s.footerData));
  for (const auto& a : s.attachments) EXPECT_TRUE(Released(a.data));
  ASSERT_EQ(progress.size(), chunks.size());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(mimeWrite(buf, sizeof buf, &s), 0);
  EXPECT_EQ(mimeWrite(buf, sizeof buf, &s), 0);
}

TEST(MimeWrite, EmptyPartListSendsHeaderThenTrailer) {
  MimeStream s = MakeStream({}, nullptr);
  const std::string header = s.headerData;
  std::vector<char> buf(1000);
  // Even with room for 1000 bytes, one call sends only the header, and the footer needs a second
  // call.
  int64_t n = mimeWrite(buf.data(), 1000, &s);
  EXPECT_EQ(std::string(buf.data(), n), header);
  n = mimeWrite(buf.data(), 1000, &s);
  EXPECT_EQ(std::string(buf.data(), n), "\r\n--B--");
  EXPECT_EQ(mimeWrite(buf.data(), 1000, &s), 0);
}

// Empty attachments are passed over without returning 0, which a caller would read as the end. A
// length of 1000 over 3 bytes of data sends just those 3 bytes.
TEST(MimeWrite, EmptyOrShortBlocksNeverEndTheMessageEarly) {
  MimeStream s = MakeStream({"", "abc", ""}, nullptr);
  s.attachments[1].length = 1000;  // more than the block holds
  std::string sent;
  char buf[64];
  for (int64_t n; (n = mimeWrite(buf, sizeof buf, &s)) > 0;) sent.append(buf, n);
  EXPECT_EQ(sent, "From: a\r\nTo: b\r\n\r\nbody\r\nabc\r\n--B--");
}

TEST(MimeWrite, NoRoomOrNoStream) {
  MimeStream s = MakeStream({"x"}, nullptr);
  char buf[4];
  EXPECT_EQ(mimeWrite(buf, 0, &s), 0);
  EXPECT_EQ(mimeWrite(buf, -3, &s), 0);
  EXPECT_EQ(mimeWrite(nullptr, 4, &s), 0);
  EXPECT_EQ(mimeWrite(buf, 4, nullptr), 0);
  EXPECT_EQ(s.transmitted, 0);
  EXPECT_EQ(s.part, 0);
}

TEST(MimeWrite, TransferReadCallback) {
  MimeStream s = MakeStream({"attachment"}, nullptr);
  std::string sent;
  char buf[15];
  // The call is bounded by size times count, 3 * 5 = 15 bytes here.
  for (size_t n; (n = _mimeCb_read(buf, 3, 5, &s)) > 0;) {
    ASSERT_LE(n, 15u);
    sent.append(buf, n);
  }
  EXPECT_EQ(static_cast<int64_t>(sent.size()), s.totalSize);
  MimeStream t = MakeStream({}, nullptr);
  std::vector<char> big(100);
  // size * count beyond the address range: bounded by what the stream holds.
  EXPECT_EQ(_mimeCb_read(big.data(), SIZE_MAX / 2, 4, &t), t.headerData.size());
  EXPECT_EQ(_mimeCb_read(big.data(), 0, 4, &t), 0u);
}

// The caller's callback receives the second count as a rounded percentage of the first, capped at
// 100: 1 of 3 gives 33, 2 of 3 gives 67, 25 of 10 gives 100 and 5 of 1000 gives 1. A null callback
// or a zero first count reports nothing and returns true.
TEST(MimeProgress, Percentages) {
  std::vector<int64_t> seen;
  MimeProgressProc proc = [&](int64_t p) { seen.push_back(p); };
  EXPECT_TRUE(mimeProgress(nullptr, 100, 5));
  EXPECT_TRUE(mimeProgress(proc, 0, 5));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(mimeProgress(proc, 200, 50));
  mimeProgress(proc, 3, 1);
  mimeProgress(proc, 3, 2);
  mimeProgress(proc, 10, 25);
  mimeProgress(proc, 1000, 5);
  EXPECT_EQ(seen, (std::vector<int64_t>{25, 33, 67, 100, 1}));
}

}  // namespace
}  // namespace mime_test
}  // namespace zf
