// The MIME builder's output as a strict reader sees it: Python's email
// package (policy.strict) parses every message these tests build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/strings.h"
#include "services/mime_message.h"
#include "services/seams.h"
#include "temp_dir.h"

namespace mime_message_test {
namespace {

using nlohmann::json;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json Inspect(const std::string& path) {
  std::string out;
  int rc = zc::CurrentLauncher().Run({ZF_PYTHON, ZF_MIME_INSPECT, path}, &out);
  EXPECT_EQ(rc, 0) << out;
  return json::parse(out);
}

bool IsAsciiOnlyText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Decoded(const json& part) { return zf::Base64Decode(part.at("data").get<std::string>()); }

// The bytes mimeWrite hands out with a small, odd chunk size.
std::string StreamAll(zf::MimeStream& stream, int64_t chunk) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    int64_t n = zf::mimeWrite(buffer.data(), chunk, &stream);
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

// What a text part decodes to: the input with CRLF line ends, followed by
// the line ends that close the part (two in the outer part, where the next
// boundary line starts with a line end of its own; one inside the
// alternative).
std::string ExpectedText(const std::string& input, const std::string& closing = "\r\n\r\n") {
  std::string lf = zf::ReplaceString(input, "\r\n", "\n");
  return zf::ReplaceString(lf, "\n", "\r\n") + closing;
}

class MimeBuild : public ::testing::Test {
 protected:
  TempDir dir_{"zc_mime_"};
};

TEST_F(MimeBuild, PlainMessageWithAttachmentsParsesStrictly) {
  const std::string one = "\x7f";
  std::string fiftyFour;
  for (int i = 0; i < 54; ++i) fiftyFour += static_cast<char>(i * 37 + 11);
  WriteFile(dir_ / "one.bin", one);
  WriteFile(dir_ / "fifty-four.bin", fiftyFour);

  const std::string body =
      "Hello M\xc3\xbcller,\n"
      "a.b = c_d\r\n"
      "line with a trailing blank \n" +
      std::string(200, 'x') + "\n" + std::string(30, ' ') + "\xc3\xa4\xc3\xb6\xc3\xbc\xe2\x82\xac" +
      std::string(80, 'y') + "\n" +
      "lone\rcarriage return\n"
      ".\n"
      "last line without end";
  zc::MailMessage m;
  m.senderName = "J\xc3\xb6rg Sender";
  m.senderAddress = "sender@example.org";
  m.recipients = ";a@example.org;; b@example.org,";
  m.blindRecipients = "hidden@example.org";
  m.subject =
      "Gr\xc3\xbc\xc3\x9f"
      "e  aus\tK\xc3\xb6ln: eine sehr lange Betreffzeile, die umbrochen werden muss";
  m.body = body;
  m.date = 1700000000;
  m.fileList = dir_ / "one.bin" + "||" + dir_ / "fifty-four.bin";
  zc::MimeAttachment memory;
  memory.data = "in memory";
  memory.size = 9;
  memory.name = "note.txt";
  memory.contentType = "text/plain";
  m.attachments.push_back(memory);
  m.attachments.push_back(zc::MimeAttachment{});  // no data: skipped

  std::unique_ptr<zf::MimeStream> stream = zc::mimeCreate(m);
  ASSERT_TRUE(stream);
  EXPECT_EQ(m.recipients, "a@example.org, b@example.org");
  int64_t sum = stream->headerLength + stream->footerLength;
  for (const auto& a : stream->attachments) sum += a.length;
  EXPECT_EQ(sum, stream->totalSize);
  const std::string bytes = StreamAll(*stream, 7);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), stream->totalSize);
  EXPECT_EQ(stream->transmitted, stream->totalSize);
  EXPECT_THAT(bytes, testing::Not(testing::HasSubstr("hidden@example.org")));
  WriteFile(dir_ / "m.eml", bytes);

  json r = Inspect(dir_ / "m.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  EXPECT_TRUE(r["line_ends_ok"].get<bool>());
  EXPECT_LE(r["max_line"].get<int>(), 76);
  EXPECT_EQ(r["content_type"], "multipart/mixed");
  EXPECT_EQ(r["boundary"].get<std::string>().size(), 32u);
  EXPECT_EQ(r["preamble"], "This is a multipart message in MIME format.\r\n");
  EXPECT_EQ(r["headers"]["To"], json::array({"a@example.org, b@example.org"}));
  EXPECT_FALSE(r["headers"].contains("Cc"));
  EXPECT_FALSE(r["headers"].contains("Bcc"));
  EXPECT_EQ(r["headers"]["Reply-To"], json::array({"sender@example.org"}));
  EXPECT_EQ(r["headers"]["From"], json::array({"J\xc3\xb6rg Sender <sender@example.org>"}));
  EXPECT_EQ(r["headers"]["X-Mailer"], json::array({"zovafySMTPAgent"}));
  EXPECT_EQ(r["headers"]["Subject"][0], zf::ReplaceString(zf::ReplaceString(m.subject, "  ", " "), "\t", " "));
  const std::string rawSubject = r["raw_subject"];
  EXPECT_EQ(rawSubject.rfind("=?UTF-8?Q?", 0), 0u) << rawSubject;
  EXPECT_TRUE(IsAsciiOnlyText(rawSubject)) << rawSubject;
  const std::string messageId = r["headers"]["Message-Id"][0];
  EXPECT_TRUE(std::regex_match(messageId, std::regex("<zgf[A-Z]{34}zgf@[a-z0-9.-]+>"))) << messageId;

  const json& parts = r["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["content_type"], "text/plain");
  EXPECT_EQ(parts[0]["cte"], "quoted-printable");
  EXPECT_EQ(Decoded(parts[0]), ExpectedText(body));
  EXPECT_LE(parts[0]["max_line"].get<int>(), 76);

  struct Expect {
    const char* name;
    std::string data;
    std::vector<int> lineLengths;
  };
  const std::vector<Expect> attachments = {
      {"one.bin", one, {4}}, {"fifty-four.bin", fiftyFour, {72}}, {"note.txt", "in memory", {12}}};
  for (size_t i = 0; i < attachments.size(); ++i) {
    const json& p = parts[i + 1];
    SCOPED_TRACE(attachments[i].name);
    EXPECT_EQ(p["filename"], attachments[i].name);
    EXPECT_EQ(p["name"], attachments[i].name);
    EXPECT_EQ(p["disposition"], "attachment");
    EXPECT_EQ(p["cte"], "base64");
    EXPECT_EQ(p["size"], std::to_string(attachments[i].data.size()));
    EXPECT_EQ(Decoded(p), attachments[i].data);
    EXPECT_EQ(p["line_lengths"].get<std::vector<int>>(), attachments[i].lineLengths);
  }
  EXPECT_EQ(parts[3]["content_type"], "text/plain");
}

TEST_F(MimeBuild, HtmlBodyGoesWithAPlainAlternative) {
  const std::string html =
      "<html><head><title>t</title><script>alert(1)</script></head><body>"
      "<p>Gr&uuml;&szlig;e, price 5.00 = fair</p><p>Second paragraph</p></body></html>";
  zc::MailMessage m;
  m.senderAddress = "s@example.org";
  m.recipients = "r@example.org";
  m.copyRecipients = "c1@example.org;c2@example.org";
  m.replyName = "Reply Desk";
  m.replyAddress = "reply@example.org";
  m.subject = "plain subject";
  m.body = html;
  ASSERT_EQ(zc::mimeToFile(m, dir_ / "h.eml"), 0);

  json r = Inspect(dir_ / "h.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  EXPECT_EQ(r["structure"], json::array({"multipart/mixed", "multipart/alternative", "text/plain", "text/html"}));
  EXPECT_EQ(r["raw_subject"], "plain subject");
  EXPECT_EQ(r["headers"]["Cc"], json::array({"c1@example.org, c2@example.org"}));
  EXPECT_EQ(r["headers"]["Reply-To"], json::array({"Reply Desk <reply@example.org>"}));
  EXPECT_EQ(Decoded(r["parts"][1]), ExpectedText(html, "\r\n"));
  const std::string plain = Decoded(r["parts"][0]);
  EXPECT_THAT(plain, testing::HasSubstr("Gr\xc3\xbc\xc3\x9f"
                       "e, price 5.00 = fair"))
      << plain;
  EXPECT_LT(plain.find("fair"), plain.find("Second paragraph"));
  EXPECT_THAT(plain, testing::Not(testing::HasSubstr("<")));
  EXPECT_THAT(plain, testing::Not(testing::HasSubstr("alert"))) << plain;
  const std::string raw = ReadFile(dir_ / "h.eml");
  EXPECT_THAT(raw, testing::HasSubstr("boundary=\"second_" + r["boundary"].get<std::string>() + "\""));
  EXPECT_EQ(raw.find("--" + r["boundary"].get<std::string>() + "--"), raw.size() - 36);
}

TEST_F(MimeBuild, HtmlIsRecognisedOnlyNearTheStart) {
  struct Case {
    std::string body;
    const char* firstType;
  };
  const std::vector<Case> cases = {
      {std::string(120, ' ') + "<HTML><body>x</body></HTML>", "text/plain"},  // the alternative comes first
      {std::string(130, 'a') + "<html><body>x</body></html>", "text/plain"},
  };
  const std::vector<size_t> partCounts = {2, 1};
  for (size_t i = 0; i < cases.size(); ++i) {
    zc::MailMessage m;
    m.senderAddress = "s@example.org";
    m.recipients = "r@example.org";
    m.body = cases[i].body;
    const std::string path = dir_ / ("c" + std::to_string(i) + ".eml");
    ASSERT_EQ(zc::mimeToFile(m, path), 0);
    json r = Inspect(path);
    ASSERT_TRUE(r["error"].is_null()) << r["error"];
    EXPECT_EQ(r["parts"].size(), partCounts[i]) << i;
    EXPECT_EQ(r["parts"][0]["content_type"], cases[i].firstType);
  }
}

// Header values from outside cannot add headers or break a parameter.
TEST_F(MimeBuild, HeaderValuesCannotInjectHeaders) {
  WriteFile(dir_ / "a\"b\\c\r\nX-Evil: 1.txt", "1");
  WriteFile(dir_ / "\xc3\xa4rger \"zitat\".txt", "2");
  zc::MailMessage m;
  m.senderName = "Eve\r\nBcc: victim@example.org";
  m.senderAddress = "eve@example.org\r\nX-Evil: 2";
  m.replyName = "Doe, John";
  m.replyAddress = "john@example.org";
  m.recipients = "r@example.org\r\nBcc: victim2@example.org";
  m.subject = "Hi\r\n\r\nInjected body";
  m.body = "body";
  m.fileList = dir_ / "a\"b\\c\r\nX-Evil: 1.txt" + "|" + dir_ / "\xc3\xa4rger \"zitat\".txt";
  ASSERT_EQ(zc::mimeToFile(m, dir_ / "i.eml"), 0);

  json r = Inspect(dir_ / "i.eml");
  ASSERT_TRUE(r["error"].is_null()) << r["error"];
  EXPECT_TRUE(r["line_ends_ok"].get<bool>());
  EXPECT_FALSE(r["headers"].contains("Bcc"));
  EXPECT_FALSE(r["headers"].contains("X-Evil"));
  EXPECT_EQ(r["headers"]["From"].size(), 1u);
  EXPECT_EQ(r["headers"]["Subject"], json::array({"Hi Injected body"}));
  EXPECT_EQ(r["headers"]["Reply-To"], json::array({"\"Doe, John\" <john@example.org>"}));
  ASSERT_EQ(r["parts"].size(), 3u);
  EXPECT_EQ(r["parts"][1]["filename"], "a\"b\\c  X-Evil: 1.txt");
  EXPECT_EQ(r["parts"][2]["filename"], "\xc3\xa4rger \"zitat\".txt");
  EXPECT_EQ(Decoded(r["parts"][2]), "2");
}

// Without a name, From and Reply-To hold the address alone, never an empty
// name with two blanks before "<"; a name loses the blanks around it.
TEST_F(MimeBuild, MailboxWithoutANameIsTheAddressAlone) {
  struct Case {
    const char* name;
    std::string senderName, replyName, from, replyTo;
  };
  const Case cases[] = {
      {"no names", "", "", "s@example.org", "reply@example.org"},
      {"blank names", "  ", " \t", "s@example.org", "reply@example.org"},
      {"names", " Sam Sender ", "Desk", "Sam Sender <s@example.org>", "Desk <reply@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zc::MailMessage m;
    m.senderName = c.senderName;
    m.senderAddress = "s@example.org";
    m.replyName = c.replyName;
    m.replyAddress = "reply@example.org";
    m.recipients = "r@example.org";
    m.subject = "s";
    m.body = "b";
    ASSERT_EQ(zc::mimeToFile(m, dir_ / "n.eml"), 0);
    const std::string raw = ReadFile(dir_ / "n.eml");
    EXPECT_THAT(raw, testing::StartsWith("From: " + c.from + "\r\n"));
    EXPECT_THAT(raw, testing::HasSubstr("\r\nReply-To: " + c.replyTo + "\r\n"));
    EXPECT_THAT(raw, testing::Not(testing::HasSubstr(":  ")));
    const json r = Inspect(dir_ / "n.eml");
    ASSERT_TRUE(r["error"].is_null()) << r["error"];
    EXPECT_EQ(r["headers"]["From"], json::array({c.from}));
    EXPECT_EQ(r["headers"]["Reply-To"], json::array({c.replyTo}));
  }
}

TEST_F(MimeBuild, FileListBarsAndMissingFiles) {
  WriteFile(dir_ / "a", "A");
  WriteFile(dir_ / "b", "B");
  struct Case {
    std::string list;
    std::vector<std::string> attached;
  };
  const std::vector<Case> cases = {
      {dir_ / "a" + "||" + dir_ / "b", {"A", "B"}},  // two bars count as one
      {dir_ / "a" + "|||" + dir_ / "b", {"A"}},      // an empty entry ends the list
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    zc::MailMessage m;
    m.senderAddress = "s@example.org";
    m.recipients = "r@example.org";
    m.fileList = c.list;
    auto stream = zc::mimeCreate(m);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->attachments.size(), c.attached.size());
    for (size_t i = 0; i < c.attached.size(); ++i) {
      const std::string& block = stream->attachments[i].data;
      EXPECT_THAT(block, testing::HasSubstr(zf::Base64EncodeBytes(c.attached[i]) + "\r\n"));
    }
  }

  // A message is never built, sent or written with an attachment missing.
  zc::MailMessage m;
  m.senderAddress = "s@example.org";
  m.recipients = "r@example.org";
  m.fileList = dir_ / "a" + "|" + dir_ / "gone";
  EXPECT_FALSE(zc::mimeCreate(m));
  WriteFile(dir_ / "out.eml", "older file");
  EXPECT_EQ(zc::mimeToFile(m, dir_ / "out.eml"), 85);
  EXPECT_EQ(ReadFile(dir_ / "out.eml"), "older file");
  m.fileList = dir_.path();  // a folder is not a file
  EXPECT_FALSE(zc::mimeCreate(m));
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 3u);  // a, b, out.eml: no temporary left behind
}

TEST_F(MimeBuild, UnwritableTargetGives85) {
  zc::MailMessage m;
  m.senderAddress = "s@example.org";
  m.recipients = "r@example.org";
  EXPECT_EQ(zc::mimeToFile(m, dir_ / "no-such-folder/m.eml"), 85);
}

// A body and a 1 MiB attachment: streamed bytes equal the total whatever
// the chunk size the transfer asks for.
TEST_F(MimeBuild, StreamedBytesEqualTheTotalForEveryChunkSize) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  WriteFile(dir_ / "big.bin", big);
  for (int64_t chunk : {3, 4096, 1 << 20, 64 << 20}) {
    SCOPED_TRACE(chunk);
    zc::MailMessage m;
    m.senderAddress = "s@example.org";
    m.recipients = "r@example.org";
    m.body = std::string(5000, 'b');
    m.fileList = dir_ / "big.bin";
    std::vector<int64_t> percents;
    auto stream = zc::mimeCreate(m);
    ASSERT_TRUE(stream);
    stream->progressCallback = [&percents](int64_t p) { percents.push_back(p); };
    const int64_t total = stream->totalSize;
    EXPECT_EQ(static_cast<int64_t>(StreamAll(*stream, chunk).size()), total);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  }
}

// The content type comes from the "mimetype" program, started with an
// argument vector through the launcher seam.
TEST(MimeContentType, RealTypesFromTheMimetypeProgram) {
  TempDir dir("zc_mime_");
  WriteFile(dir / "report", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  WriteFile(dir / "picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 29));
  WriteFile(dir / "notes.txt", "just some words\n");
  WriteFile(dir / "-starts-with-dash.txt", "words\n");
  WriteFile(dir / "M.ZGF", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report", "application/pdf"},       {"picture", "image/png"},
      {"notes.txt", "text/plain"},         {"-starts-with-dash.txt", "text/plain"},
      {"M.ZGF", "application/vnd.zovafy"},
  };
  for (const auto& c : cases) EXPECT_EQ(zc::mimeGetContentType(dir / c.first), c.second) << c.first;
}

class RecordingLauncher : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>&, const std::vector<std::string>&) override { return false; }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>&, size_t) override {
    calls.push_back(argv);
    if (output != nullptr) *output = reply;
    return status;
  }
  std::vector<std::vector<std::string>> calls;
  std::string reply;
  int status = 0;
};

TEST(MimeContentType, ProgramOutputIsCheckedBeforeItGoesIntoAHeader) {
  RecordingLauncher launcher;
  zc::SetLauncher(&launcher);
  const std::string path = "/tmp/x $(touch y).bin";
  struct Case {
    std::string reply;
    int status;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"application/pdf\r\n", 0, "application/pdf"},
      {"", 0, "application/octet-stream"},
      {"text/plain\r\nX-Evil: 1\n", 0, "application/octet-stream"},
      {"image/png\n", 1, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    launcher.reply = c.reply;
    launcher.status = c.status;
    EXPECT_EQ(zc::mimeGetContentType(path), c.expected) << c.reply;
  }
  zc::SetLauncher(nullptr);
  ASSERT_FALSE(launcher.calls.empty());
  EXPECT_EQ(launcher.calls[0], (std::vector<std::string>{"mimetype", "-b", "--", path}));
  launcher.calls.clear();
  EXPECT_EQ(zc::mimeGetContentType("/any/where/m.zgbx"), "application/vnd.zovabox");
}

}  // namespace
}  // namespace mime_message_test
