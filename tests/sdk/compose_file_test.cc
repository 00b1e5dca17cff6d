// The local half of composing: message-file header, parts zipped and
// encrypted in the working folder, the upload pack, and the temporary file
// that replaces the target only when complete. What is written is read back
// with the opener's own header checks and the crypto layer's decryption.
#include <archive.h>
#include <arpa/inet.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "common/errors.h"
#include "common/files.h"
#include "common/unique_fd.h"
#include "common/utf.h"
#include "crypto/ciphers.h"
#include "messages/compose.h"
#include "messages/message_header.h"
#include "messages/message_writer.h"
#include "messages/zip_writer.h"
#include "session/session.h"
#include "state/sdk_error.h"
#include "child_process.h"
#include "crypto_support.h"
#include "ext4_folder.h"
#include "fs_faults.h"
#include "made_folders.h"
#include "sdk_caught.h"
#include "temp_dir.h"

using namespace zf;
using namespace zf::sdk;
using zf::test::Caught;
using zf::test::kTestIV;
using zf::test::kTestKey;
using zf::test::ReadAll;
using zf::test::WriteBytes;

namespace compose_file_test {
namespace {

// Writes the message file; 0 with the result, or the code it threw.
int64_t Written(const MessageDraft& draft, MessageFileWriter& out, ComposedMessage* result) {
  try {
    *result = WriteMessageFile(draft, out);
  } catch (const SdkError& e) {
    return e.code;
  }
  return kOk;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Pattern(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Text-like, so that zipping shrinks it.
  for (auto& c : s) c = "abc def\n"[rng() % 8];
  return s;
}

// Members of a zip archive: name -> bytes.
std::map<std::string, std::string> Unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  // libarchive hands out names through the locale's character set.
  static const bool utf8Locale = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  EXPECT_TRUE(utf8Locale);
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    std::string data;
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    out[archive_entry_pathname_utf8(e)] = data;
  }
  archive_read_free(a);
  return out;
}

TEST(ComposeText, XorOfHexTexts) {
  struct Case {
    std::string a, b, want;
  } cases[] = {
      {"", "AB", "AB"},      {"AB", "", "AB"},   {"0F", "F0", "FF"},       {"ab", "AB", "00"}, {"1234", "F", "E234"},
      {"F", "1234", "E234"}, {"G1", "11", "10"}, {"ffff", "0000", "FFFF"}, {"12", "zz", "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " ^ " + c.b);
    EXPECT_EQ(xorHexStrings(c.a, c.b), c.want);
  }
}

TEST(ComposeText, MultipleAddresses) {
  EXPECT_FALSE(hasMultipleAddresses("a@x.de"));
  EXPECT_TRUE(hasMultipleAddresses("a@x.de;"));
  EXPECT_TRUE(hasMultipleAddresses("a@x.de,b@y.de"));
  EXPECT_FALSE(hasMultipleAddresses(""));
}

TEST(ComposeText, RecipientsNormalised) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a@x.de, b@y.de ,a@x.de", "a@x.de;b@y.de"},
      {";;a@x.de;;b@y.de;", "a@x.de;b@y.de"},
      {"a@x.de, ,b@y.de", "a@x.de;b@y.de"},
      {" ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string invalid;
    EXPECT_EQ(NormaliseRecipients(c.in, &invalid), c.want);
    EXPECT_EQ(invalid, "");
  }
  std::string invalid;
  NormaliseRecipients("a@x.de;x@", &invalid);
  EXPECT_EQ(invalid, "x@");
}

TEST(ComposeText, HtmlBodyDetection) {
  const std::string pad(300, 'x');
  struct Case {
    std::string body;
    bool html;
  } cases[] = {
      {"<html><body>hi</body></html>", true},
      {"<HTML><BODY>hi</BODY></HTML>", true},
      {"<html>hi</html>\n\n", true},
      {"<html>" + pad + "</html>", true},
      {pad + "<html></html>", false},  // opening tag after the first 200 characters
      {"<html>hi</html>" + std::string(20, ' '), false},
      {"plain text", false},
      // Counted in UTF-16 units: "<html" must end within the first 200.
      {Repeat("\xC3\xA4", 195) + "<html></html>", true},
      {Repeat("\xC3\xA4", 196) + "<html></html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(IsHtmlBody(c.body), c.html);
  }
}

TEST(ComposeText, ZipRuleByExtensionAndSize) {
  struct Case {
    std::string name;
    int64_t size;
    std::string ext;
    bool zip;
  } cases[] = {
      {"a.pdf", 249, "pdf", false},    {"a.pdf", 250, "pdf", true},   {"a.PDF", 250, "pdf", true},
      {"a.jpg", 5000, "jpg", false},   {"a.JPG", 5000, "jpg", false}, {"noext", 250, "", true},
      {"a.tar.gz", 9000, "gz", false}, {"dir.x/file", 300, "", true}, {"a.", 300, "", true},
      {"b.Docx", 300, "docx", false},  {"c.s7z", 300, "s7z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LowerExtension(c.name), c.ext);
    EXPECT_EQ(ShouldZipPart(c.size, LowerExtension(c.name)), c.zip);
  }
}

TEST(ComposeText, PartNames) {
  for (std::string ok : {"a.pdf", "Übersicht März.pdf", ".hidden", "a b", "noext"}) {
    EXPECT_TRUE(IsUsablePartName(ok)) << ok;
  }
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                          std::string("a|b"), std::string("a\nb"), std::string("a\tb"), std::string("a\x7F"),
                          std::string("a\xC2\x85"
                                      "b"),
                          std::string(256, 'n'), std::string("\xFF.pdf"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsUsablePartName(bad)) << bad;
  }
}

TEST(MessageHeader, LinesOrderAndOffsets) {
  MessageHeaderFields f{"zovamail", "a@x.de;b@y.de",          "Alice",  "alice@x.de",
                        "",         "cbc-aes-256|" + kTestIV, "Hello",  "ASCII",
                        "body.asc", "2024/01/02 03:04:05",    "2|K|..."};
  std::vector<MessagePart> parts = {
      {"AAAA", "asc", "A", 32, 10}, {"BBBB", "pdf", "EZA", 48, 300}, {"CCCC", "", "A", 16, 0}};
  const std::string want =
      "Type=zovamail\nRecipient=a@x.de;b@y.de\nSender=Alice\nSenderAddress=alice@x.de\nSenderInfo=\n"
      "Cipher=cbc-aes-256|" +
      kTestIV +
      "\nSubject=Hello\nBodyFormat=ASCII\nBodyFilename=body.asc\n"
      "CreationDate=2024/01/02 03:04:05\nCertificate=2|K|...\nFileCount=3\n"
      "Fcap_1=AAAA\nFext_1=asc\nFnam_1=part_0.asc\nFlag_1=A\nOffs_1=0\nLgth_1=32\nFsiz_1=10\n"
      "Fcap_2=BBBB\nFext_2=pdf\nFnam_2=part_1.pdf\nFlag_2=EZA\nOffs_2=32\nLgth_2=48\nFsiz_2=300\n"
      "Fcap_3=CCCC\nFext_3=\nFnam_3=part_2.\nFlag_3=A\nOffs_3=80\nLgth_3=16\nFsiz_3=0\n";
  EXPECT_EQ(FormatMessageHeader(f, parts), want);
}

TEST(MessageHeader, LineBreaksCannotForgeLines) {
  MessageHeaderFields f;
  f.type = "zovamail";
  f.subject = "Hi\nFileCount=99\r\nCertificate=forged";
  f.sender = "Eve\r\nBodyFilename=evil.htm";
  f.certificate = "2|real";
  const std::string h = FormatMessageHeader(f, {{"AA", "asc", "A", 16, 1}});
  const HeaderIndex idx(h);
  EXPECT_EQ(idx.Value("FileCount"), "1");
  EXPECT_EQ(idx.Value("Certificate"), "2|real");
  EXPECT_EQ(idx.Value("Subject"), "HiFileCount=99Certificate=forged");
  EXPECT_EQ(idx.Value("BodyFilename"), "");
  EXPECT_EQ(HeaderLineValue(std::string("a\0b\rc\nd", 7)), "abcd");
  EXPECT_EQ(HeaderLineValue("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(ZipWriter, MissingOrFolderSourceLeavesNoArchive) {
  TempDir dir;
  const std::string dest = dir / "x.zip";
  EXPECT_FALSE(ZipSingleFile(dir / "missing", "missing", dest));
  EXPECT_EQ(GetPathKind(dest), PathKind::kMissing);
  EXPECT_FALSE(ZipSingleFile(dir.path() + "/", "folder", dest));
  EXPECT_EQ(GetPathKind(dest), PathKind::kMissing);
}

TEST(MessageFileWriter, TargetFolderMustExist) {
  TempDir dir;
  MessageFileWriter w;
  EXPECT_FALSE(w.Create(dir / "nope/m.zgf"));
  EXPECT_FALSE(w.Create(dir.path() + "/"));  // a folder
  EXPECT_FALSE(w.Create(dir.path()));        // also without "/"
  EXPECT_FALSE(w.Create(""));
  EXPECT_TRUE(dir.list().empty());
}

TEST(MessageFileWriter, UncommittedLeavesOldFileAlone) {
  TempDir dir;
  const std::string target = dir / "m.zgf";
  WriteBytes(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    MessageFileWriter w;
    ASSERT_TRUE(w.Create(target));
    EXPECT_TRUE(w.Write("new"));
    EXPECT_TRUE(w.Finish());
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"m.zgf"});

  MessageFileWriter w;
  ASSERT_TRUE(w.Create(target));
  EXPECT_TRUE(w.Write("new"));
  EXPECT_FALSE(w.Commit());  // not finished
  EXPECT_TRUE(w.Finish());
  EXPECT_TRUE(w.Commit());
  EXPECT_EQ(ReadAll(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"m.zgf"});
}

// A finished message file held before its registration: always beside the
// target under a working name of its own, never at the target, whichever
// kind of file the folder's file system allows; mode 0600 and the target
// untouched. The next writer's sweep of the folder leaves it. A commit
// with the confirmed ids moves it to the target (new: the user's default
// mode; replaced: the old file's mode); a drop removes it, unless another
// file took its name meanwhile.
TEST(MessageFileWriter, HeldFileWaitsBesideTheTargetUntilConfirmed) {
  enum class End { kCommit, kDrop, kDropAfterAnotherTookTheName };
  for (const bool unnamed : {true, false}) {
    for (const bool taken : {false, true}) {
      for (const End end : {End::kCommit, End::kDrop, End::kDropAfterAnotherTookTheName}) {
        SCOPED_TRACE(std::string(unnamed ? "unnamed files" : "no unnamed files") + (taken ? ", target taken" : "") +
                     ", end " + std::to_string(static_cast<int>(end)));
        TempDir dir;
        if (!unnamed) {
          fs_faults::RefuseUnnamedFilesUnder(dir.path());
          ASSERT_TRUE(fs_faults::RefusesUnnamedFilesIn(dir.path()));
        }
        const std::string target = dir / "m.zgf";
        if (taken) {
          WriteBytes(target, "old");
          ::chmod(target.c_str(), 0640);
        }
        auto w = std::make_unique<MessageFileWriter>();
        ASSERT_TRUE(w->Create(target));
        EXPECT_TRUE(w->Write("new"));
        EXPECT_FALSE(w->Hold());  // not finished
        EXPECT_TRUE(w->Finish());
        ASSERT_TRUE(w->Hold());
        const std::string held = w->HeldPath();
        const std::string name = held.substr(held.rfind('/') + 1);
        EXPECT_EQ(name.rfind("zovafy_pending_", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("zovafy_pending_.zgf").size() + 10) << name;
        if (taken) {
          EXPECT_EQ(ReadAll(target), "old");
        } else {
          EXPECT_FALSE(std::filesystem::exists(target));
        }
        EXPECT_EQ(dir.list().size(), taken ? 2u : 1u);
        EXPECT_EQ(ReadAll(held), "new");
        struct stat st {};
        ASSERT_EQ(::stat(held.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The next writer into the folder, which first sweeps it.
        {
          MessageFileWriter next;
          ASSERT_TRUE(next.Create(dir / "next.zgf"));
        }
        EXPECT_EQ(ReadAll(held), "new");

        if (end == End::kCommit) {
          ASSERT_TRUE(w->Commit("12|13"));
          EXPECT_EQ(w->CommittedPath(), target);
          w.reset();
          EXPECT_EQ(dir.list(), std::vector<std::string>{"m.zgf"});
          EXPECT_EQ(ReadAll(target), "new");
          ASSERT_EQ(::stat(target.c_str(), &st), 0);
          const mode_t mask = ::umask(0);
          ::umask(mask);
          EXPECT_EQ(st.st_mode & 07777, taken ? 0640u : (0666u & ~mask));
        } else {
          if (end == End::kDropAfterAnotherTookTheName) {
            WriteBytes(dir / "other", "another file");
            ASSERT_EQ(::rename((dir / "other").c_str(), held.c_str()), 0);
          }
          w.reset();
          if (end == End::kDrop) {
            EXPECT_EQ(dir.list(), taken ? std::vector<std::string>{"m.zgf"} : std::vector<std::string>{});
          } else {
            EXPECT_EQ(ReadAll(held), "another file");
            EXPECT_EQ(dir.list().size(), taken ? 2u : 1u);
          }
          if (taken) {
            EXPECT_EQ(ReadAll(target), "old");
          }
        }
        fs_faults::RefuseUnnamedFilesUnder("");
      }
    }
  }
}

// On ext4, which gives the number of a removed file to the next file made
// in its folder: the file at the target when the writer began went
// meanwhile (another compose replaced it, and a third compose's message
// replaced that), and the newest message got its number. The writer held
// the file it noted from its start, so the newest message is not taken for
// it: it stays, and this message goes beside it.
TEST(MessageFileWriter, AFileThatGotTheNotedFilesNumberStays) {
  TempDir dir;
  const Ext4Folder ext4(dir.path());
  if (!ext4.Unavailable().empty()) GTEST_SKIP() << ext4.Unavailable();
  const std::string folder = ext4.path();
  const std::string target = folder + "/m.zgf";
  // A message of another compose put at the target.
  const auto another = [&](const std::string& content) {
    MessageFileWriter w;
    ASSERT_TRUE(w.Create(folder + "/other.zgf"));
    EXPECT_TRUE(w.Write(content));
    EXPECT_TRUE(w.Finish());
    ASSERT_TRUE(w.Commit());
    ASSERT_EQ(::rename((folder + "/other.zgf").c_str(), target.c_str()), 0);
  };
  // Rounds: the number comes again often, not always.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path());
    WriteBytes(target, "old");
    MessageFileWriter w;
    ASSERT_TRUE(w.Create(target));
    EXPECT_TRUE(w.Write("mine"));
    EXPECT_TRUE(w.Finish());
    ASSERT_TRUE(w.Hold());
    another("second");
    another("third");
    ASSERT_TRUE(w.Commit("7"));
    EXPECT_EQ(w.CommittedPath(), folder + "/m_7.zgf");
    EXPECT_EQ(ReadAll(folder + "/m_7.zgf"), "mine");
    EXPECT_EQ(ReadAll(target), "third");
  }
}

class WriteMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user folder (the key that marks the SDK's temporaries) is the
    // test's own.
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
    draft_.header = {"zovamail", "b@y.de", "Alice",    "alice@x.de",          "",    "cbc-aes-256|" + kTestIV,
                     "Subj",     "ASCII",  "body.asc", "2024/01/02 03:04:05", "2|PK"};
    draft_.cipher = "cbc-aes-256";
    draft_.key = kTestKey;
    draft_.iv = kTestIV;
    draft_.workFolder = work_.path() + "/";
  }
  // A source file in the test's own folder.
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = src_.path() + "/" + name;
    WriteBytes(path, bytes);
    originals_[name] = bytes;
    return path;
  }
  void Add(const std::string& path, const std::string& name, uint8_t upload = 0, uint8_t enforced = 0,
           uint8_t zovabill = 0, std::vector<std::string> meta = {}) {
    draft_.files.push_back(ComposeFileEntry{path, upload, enforced, zovabill, name, std::move(meta)});
  }
  // Writing the draft over an earlier m.zgf fails with code: the earlier
  // file stays as it was and nothing else is left beside it.
  void ExpectRefusedKeepingTheEarlierFile(int64_t code) {
    const std::string target = out_ / "m.zgf";
    WriteBytes(target, "old");
    {
      MessageFileWriter w;
      ASSERT_TRUE(w.Create(target));
      ComposedMessage result;
      EXPECT_EQ(Written(draft_, w, &result), code);
    }
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(out_.list(), std::vector<std::string>{"m.zgf"});
  }

  // A short body and a text of chunks for every deflate thread; the text.
  std::string BodyAndBigText(unsigned seed) {
    const std::string body = work_ / "body.asc";
    EXPECT_TRUE(SaveFile(body, "Hi", false));
    Add(body, "body.asc");
    const std::string data = Pattern(size_t{6} << 20, seed);
    Add(Source("big.txt", data), "big.txt");
    return data;
  }
  // Writes the draft over target in a child process, once limit() held
  // there (else the answer is -1); watch as RunInChild takes it.
  zf::test::ChildResult ComposeInChild(const std::string& target, const std::function<bool()>& limit,
                                       const std::function<void(pid_t)>& watch = nullptr) {
    ::unlink(target.c_str());
    return zf::test::RunInChild(
        1,
        [&]() -> std::vector<int64_t> {
          if (!limit()) return {-1};
          MessageFileWriter w;
          ComposedMessage result;
          int64_t rc = w.Create(target) ? Written(draft_, w, &result) : -2;
          if (rc == kOk && !w.Commit()) rc = -3;
          return {rc};
        },
        watch);
  }
  // The independent reader gets the text of BodyAndBigText back from the
  // message file, the only file beside it.
  void ExpectBigTextReadsBack(const std::string& target, const std::string& data) {
    TempDir parts;
    ASSERT_TRUE(zf::test::Run({ZOVAFY_PYTHON, ZGF_READER, target, kTestKey, "--parts", parts.path()}));
    EXPECT_TRUE(ReadAll(parts / "part_2") == data);
    EXPECT_EQ(out_.list(), std::vector<std::string>{"m.zgf"});
  }

  void TearDown() override {
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  TempDir work_{"compose-work-"};
  TempDir src_;
  TempDir out_;
  TempDir home_;
  std::optional<std::string> savedHome_;
  MessageDraft draft_;
  std::map<std::string, std::string> originals_;
};

TEST_F(WriteMessage, PartsDecryptToTheOriginalsAndHeaderPassesTheOpenerChecks) {
  const std::string body = "Hello Bob";
  const std::string bodyPath = work_ / "body.asc";
  ASSERT_TRUE(SaveFile(bodyPath, body, false));
  Add(bodyPath, "body.asc");
  Add(Source("empty.txt", ""), "empty.txt");
  Add(Source("small.pdf", Pattern(249, 1)), "small.pdf", 1, 0, 0, {"m1", "m2"});
  Add(Source("big.PDF", Pattern(250, 2)), "big.PDF");
  Add(Source("photo.jpg", Pattern(4000, 3)), "photo.jpg", 1, 0, 1);  // e-invoice: never packed
  Add(Source("Grüße – März.txt", Pattern(10000, 4)), "Grüße – März.txt", 1);
  Add(Source("noext", Pattern(300, 5)), "noext", 0, 1);

  const std::string target = out_ / "m.zgf";
  MessageFileWriter w;
  ASSERT_TRUE(w.Create(target));
  ComposedMessage result;
  ASSERT_EQ(Written(draft_, w, &result), kOk);
  ASSERT_TRUE(w.Commit());

  const std::string file = ReadAll(target);
  int64_t error = 0;
  EXPECT_EQ(result.containerHash, Caught(&error, [&] { return HashOfFile(target, "sha-256", 20); }));
  const int64_t end = FindHeaderTerminator(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  ASSERT_GT(end, 0);
  const std::string headerText = file.substr(0, end);
  const std::string payload = file.substr(end + 1);
  MessageCipher cipher;
  ASSERT_EQ(CodeOf([&] { cipher = CheckMessageHeader(headerText, payload.size()); }), kOk);
  EXPECT_EQ(cipher.name, "cbc-aes-256");
  EXPECT_EQ(cipher.iv, kTestIV);

  const HeaderIndex header(headerText);
  EXPECT_EQ(header.Value("FileCount"), "7");
  struct Want {
    std::string name, ext, flags;
  } want[] = {{"body.asc", "asc", "ZA"}, {"empty.txt", "txt", "A"}, {"small.pdf", "pdf", "A"},
              {"big.PDF", "pdf", "ZA"},  {"photo.jpg", "jpg", "A"}, {"Grüße – März.txt", "txt", "ZA"},
              {"noext", "", "EZA"}};
  // The body is short: zipped only from 250 bytes on.
  want[0].flags = "A";
  int64_t expectedOffset = 0;
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    const Want& w8 = want[n - 1];
    MessageEntry entry;
    ASSERT_EQ(CodeOf([&] { entry = ReadMessageEntry(header, n, payload.size()); }), kOk);
    EXPECT_EQ(entry.offset, expectedOffset);
    expectedOffset += entry.length;
    EXPECT_EQ(entry.extension, w8.ext);
    EXPECT_EQ(entry.plainName, "part_" + std::to_string(n - 1) + "." + w8.ext);
    EXPECT_EQ(entry.flags, w8.flags);
    EXPECT_EQ(Caught(&error, [&] { return DecryptString("cbc-aes-256", entry.encryptedName, kTestKey, kTestIV); }),
              w8.name);
    EXPECT_EQ(error, 0);

    const std::string encPath = out_ / "part.enc";
    const std::string plainPath = out_ / "part.plain";
    WriteBytes(encPath, payload.substr(entry.offset, entry.length));
    Caught(&error, [&] { return DecryptFile("cbc-aes-256", encPath, kTestKey, plainPath, kTestIV); });
    ASSERT_EQ(error, 0);
    std::string plain = ReadAll(plainPath);
    if (entry.flags.find('Z') != std::string::npos) {
      const auto members = Unzip(plain);
      ASSERT_EQ(members.size(), 1u);
      EXPECT_EQ(members.begin()->first, w8.name);
      plain = members.begin()->second;
    }
    const std::string original = n == 1 ? "\xEF\xBB\xBF" + body : originals_.at(w8.name);
    EXPECT_EQ(plain, original);
    EXPECT_EQ(entry.size, static_cast<int64_t>(original.size()));
  }
  EXPECT_EQ(expectedOffset, static_cast<int64_t>(payload.size()));

  // Upload pack: packed files only, numbered in packing order, in a file
  // without a name that the result holds.
  ASSERT_NE(result.pack, nullptr);
  EXPECT_EQ(result.packPath.rfind("/proc/self/fd/", 0), 0u) << result.packPath;
  const auto pack = Unzip(ReadAll(result.packPath));
  ASSERT_EQ(pack.size(), 2u);
  EXPECT_EQ(pack.at("f1-small.pdf"), originals_.at("small.pdf"));
  EXPECT_EQ(pack.at("f2-Grüße – März.txt"), originals_.at("Grüße – März.txt"));
  ASSERT_EQ(result.uploadEntries.size(), 2u);
  EXPECT_EQ(result.uploadEntries[0].displayName, "small.pdf");
  EXPECT_EQ(result.uploadEntries[0].meta, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(result.uploadEntries[1].displayName, "Grüße – März.txt");
  EXPECT_TRUE(result.uploadEntries[1].meta.empty());
  // Only the body the caller put there remains in the working folder.
  EXPECT_EQ(work_.list(), (std::vector<std::string>{"body.asc"}));
}

TEST_F(WriteMessage, PackWithOnlyEInvoiceFilesIsDropped) {
  Add(Source("inv.pdf", Pattern(300, 6)), "inv.pdf", 1, 0, 1);
  MessageFileWriter w;
  ASSERT_TRUE(w.Create(out_ / "m.zgf"));
  ComposedMessage result;
  ASSERT_EQ(Written(draft_, w, &result), kOk);
  EXPECT_EQ(result.packPath, "");
  EXPECT_EQ(result.pack, nullptr);
  EXPECT_TRUE(result.uploadEntries.empty());
  EXPECT_TRUE(work_.list().empty());
}

// Where the working folder's file system has no unnamed files, the pack
// is a file of that file system all the same (never memory, which would
// hold the attachments whole), whose name went as soon as it was made: read
// through /proc, and nothing of it is named in the working folder after.
TEST_F(WriteMessage, PackWithoutUnnamedFilesIsOnTheFolderWithoutAName) {
  Add(Source("small.pdf", Pattern(249, 1)), "small.pdf", 1);
  const zf::test::ChildResult child = zf::test::RunInChild(5, [&]() -> std::vector<int64_t> {
    fs_faults::RefuseUnnamedFilesUnder(work_.path());
    if (!fs_faults::RefusesUnnamedFilesIn(work_.path())) return {-1, -1, -1, -1, -1};
    MessageFileWriter w;
    ComposedMessage result;
    const int64_t rc = w.Create(out_ / "m.zgf") ? Written(draft_, w, &result) : -2;
    const bool unnamed = result.packPath.rfind("/proc/self/fd/", 0) == 0 && work_.list().empty();
    struct stat folder {};
    struct stat pack {};
    const bool onTheFolder = result.pack != nullptr && ::stat(work_.path().c_str(), &folder) == 0 &&
                             ::fstat(result.pack->Fd(), &pack) == 0 && S_ISREG(pack.st_mode) &&
                             pack.st_dev == folder.st_dev && pack.st_nlink == 0 && (pack.st_mode & 07777) == 0600;
    const auto members = Unzip(ReadAll(result.packPath));
    const bool packed = members.size() == 1 && members.count("f1-small.pdf") == 1 &&
                        members.at("f1-small.pdf") == originals_["small.pdf"];
    result.pack.reset();
    return {rc, unnamed ? 1 : 0, onTheFolder ? 1 : 0, packed ? 1 : 0, static_cast<int64_t>(work_.list().size())};
  });
  ASSERT_TRUE(child.exited) << child.Describe();
  EXPECT_EQ(child.answers, (std::vector<int64_t>{kOk, 1, 1, 1, 0}));
}

// Without /proc, which alone gives an unnamed file a path to be read
// through, the pack is a temporary named in the working folder, read
// through its name and removed with the result.
TEST_F(WriteMessage, PackWithoutProcIsNamedUntilDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc from a child needs root";
  Add(Source("small.pdf", Pattern(249, 1)), "small.pdf", 1);
  const zf::test::ChildResult child = zf::test::RunInChild(4, [&]() -> std::vector<int64_t> {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
      return {-1, -1, -1, -1};
    }
    MessageFileWriter w;
    ComposedMessage result;
    const int64_t rc = w.Create(out_ / "m.zgf") ? Written(draft_, w, &result) : -2;
    const bool named = result.packPath.rfind(work_ / ".zovafy-", 0) == 0 && work_.list().size() == 1;
    const auto pack = Unzip(ReadAll(result.packPath));
    const bool packed =
        pack.size() == 1 && pack.count("f1-small.pdf") == 1 && pack.at("f1-small.pdf") == originals_["small.pdf"];
    result.pack.reset();
    return {rc, named ? 1 : 0, packed ? 1 : 0, static_cast<int64_t>(work_.list().size())};
  });
  ASSERT_TRUE(child.exited) << child.Describe();
  EXPECT_EQ(child.answers, (std::vector<int64_t>{kOk, 1, 1, 0}));
}

TEST_F(WriteMessage, HeaderBeyondTheReadersLimitIsRefused) {
  // 60 parts whose encrypted 250-byte names fill more than 32 KB of header.
  for (int i = 0; i < 60; ++i) {
    std::string name = std::to_string(i) + std::string(240, 'n') + ".txt";
    Add(Source(name, "x"), name);
  }
  ExpectRefusedKeepingTheEarlierFile(kErrParameterLength);
}

// Data that grows when deflated, data that shrinks to almost nothing and a
// mix over many chunks: the independent reader gets every part back, and
// every zipped part passes unzip -t.
TEST_F(WriteMessage, StreamedPartsReadBackWithTheIndependentReader) {
  std::mt19937 rng(12);
  std::string noise(700000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::string mixed = noise.substr(0, 300000) + Pattern(900000, 13);
  const std::string bodyPath = work_ / "body.asc";
  ASSERT_TRUE(SaveFile(bodyPath, "Hi", false));
  Add(bodyPath, "body.asc");
  Add(Source("noise.bin", noise), "noise.bin");
  Add(Source("zeros.dat", std::string(2000000, '\0')), "zeros.dat");
  Add(Source("mixed.txt", mixed), "mixed.txt");
  const std::string target = out_ / "m.zgf";
  MessageFileWriter w;
  ASSERT_TRUE(w.Create(target));
  ComposedMessage result;
  ASSERT_EQ(Written(draft_, w, &result), kOk);
  ASSERT_TRUE(w.Commit());
  EXPECT_TRUE(work_.list() == std::vector<std::string>{"body.asc"});

  TempDir parts;
  ASSERT_TRUE(zf::test::Run({ZOVAFY_PYTHON, ZGF_READER, target, kTestKey, "--parts", parts.path()}));
  EXPECT_TRUE(ReadAll(parts / "part_2") == noise);
  EXPECT_TRUE(ReadAll(parts / "part_3") == std::string(2000000, '\0'));
  EXPECT_TRUE(ReadAll(parts / "part_4") == mixed);

  const std::string file = ReadAll(target);
  const int64_t end = FindHeaderTerminator(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  ASSERT_GT(end, 0);
  const HeaderIndex header(file.substr(0, end));
  const std::string payload = file.substr(end + 1);
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE(n);
    MessageEntry entry;
    ASSERT_EQ(CodeOf([&] { entry = ReadMessageEntry(header, n, payload.size()); }), kOk);
    EXPECT_EQ(entry.flags, "ZA");
    // The noise packs to about its size, the text to far less; the last
    // entry has no bound.
    const int64_t bound = n == 2   ? static_cast<int64_t>(noise.size() + 1000)
                          : n == 3 ? 20000
                                   : std::numeric_limits<int64_t>::max();
    EXPECT_LT(entry.length, bound);
    WriteBytes(out_ / "part.enc", payload.substr(entry.offset, entry.length));
    int64_t error = 0;
    Caught(&error, [&] { return DecryptFile("cbc-aes-256", out_ / "part.enc", kTestKey, out_ / "part.zip", kTestIV); });
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(zf::test::Run({"unzip", "-tqq", out_ / "part.zip"}));
  }
}

TEST_F(WriteMessage, UnreadableAttachmentLeavesNothingBehind) {
  const std::string bodyPath = work_ / "body.asc";
  ASSERT_TRUE(SaveFile(bodyPath, Pattern(5000, 14), false));
  Add(bodyPath, "body.asc");
  Add(Source("fine.txt", Pattern(300000, 15)), "fine.txt");
  const std::string folder = src_ / "folder.txt";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& bad : {src_ / "missing.txt", folder}) {
    SCOPED_TRACE(bad);
    draft_.files.resize(2);
    Add(bad, BaseName(bad));
    ExpectRefusedKeepingTheEarlierFile(kErrFileOpen);
    // No encrypted or plain copy of any part is left in the working folder.
    EXPECT_EQ(work_.list(), std::vector<std::string>{"body.asc"});
  }
}

// Composing where only a few threads may start (a user's process limit):
// the chunks are deflated and encrypted on the threads that did start, or on
// the calling thread. The process goes on, the message reads back, and
// nothing is left beside the target or in the working folder.
TEST_F(WriteMessage, FewThreadsStillCompose) {
  const std::string data = BodyAndBigText(16);
  const std::string target = out_ / "m.zgf";
  for (rlim_t extra : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(std::to_string(extra) + " threads");
    const zf::test::ChildResult child = ComposeInChild(target, [&] {
      return zf::test::LimitThreads(extra, {work_.path(), src_.path(), out_.path()});
    });
    ASSERT_TRUE(child.exited) << child.Describe();
    ASSERT_EQ(child.answers[0], kOk);
    ExpectBigTextReadsBack(target, data);
    EXPECT_EQ(work_.list(), std::vector<std::string>{"body.asc"});
  }
}

// Composing in an address space with little room (16 or 160 MB more than
// the process has; a thread may take a 64 MB allocator arena, and the rest
// of the process needs room too): a deflate or cipher thread that got none
// would end the process when it first touched its thread-local data, so
// only as many start as have room, here none. The calling thread does the
// work; the process goes on and the message reads back, zipped. (Not under
// the address sanitizer, which reserves its shadow memory up front.)
TEST_F(WriteMessage, SmallAddressSpaceStartsOnlyThreadsWithRoom) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
  const std::string data = BodyAndBigText(18);
  const std::string target = out_ / "m.zgf";
  for (rlim_t room : {rlim_t{16} << 20, rlim_t{160} << 20}) {
    SCOPED_TRACE(std::to_string(room >> 20) + " MB");
    size_t threads = 0;
    const zf::test::ChildResult child = ComposeInChild(
        target, [&] { return zf::test::LimitAddressSpace(room); },
        [&](pid_t pid) { threads = std::max(threads, zf::test::TasksOf(pid)); });
    ASSERT_TRUE(child.exited) << child.Describe();
    ASSERT_EQ(child.answers[0], kOk);
    EXPECT_EQ(threads, 1u) << "threads started without room for their arenas";
    ExpectBigTextReadsBack(target, data);
    EXPECT_LT(std::filesystem::file_size(target), data.size() / 2) << "not zipped";
  }
}

// A compose killed while it writes the message file leaves nothing beside
// the target, an earlier file there as it was, and nothing in the working
// folder, whether its file system has unnamed files or not: not the upload
// pack either, done by then, which holds the attachments marked for upload
// unencrypted.
TEST_F(WriteMessage, KilledComposeLeavesNothingBesideTheTarget) {
  // Random bytes under an extension never zipped: the message file is as
  // large as the input and takes a while to write.
  std::mt19937_64 rng(17);
  std::string noise(size_t{16} << 20, '\0');
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&noise[i], &v, 8);
  }
  Add(Source("ledger.txt", Pattern(200000, 23)), "ledger.txt", 1);
  Add(Source("noise.jpg", noise), "noise.jpg");
  const std::string target = out_ / "m.zgf";
  WriteBytes(target, "old");
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "working folder with unnamed files" : "working folder without unnamed files");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!unnamed) {
        fs_faults::RefuseUnnamedFilesUnder(work_.path());
        if (!fs_faults::RefusesUnnamedFilesIn(work_.path())) ::_exit(1);
      }
      MessageFileWriter w;
      ComposedMessage result;
      if (w.Create(target) && Written(draft_, w, &result) == kOk) w.Commit();
      ::_exit(0);
    }
    ASSERT_TRUE(zf::test::KillWhileWritingIn(pid, out_.path())) << "the compose ended before it wrote the message file";
    EXPECT_EQ(out_.list(), std::vector<std::string>{"m.zgf"});
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(work_.list(), std::vector<std::string>{});
  }
}

// A message file or working folder that cannot be written whole, its file
// system full or the process's file size limit reached: 70, and the log
// line names the file and the system's reason.
TEST_F(WriteMessage, AFailedWriteNamesTheFileAndTheReason) {
  // Random bytes under an extension never zipped: the payload is their
  // encryption, a whole block longer.
  std::mt19937_64 rng(19);
  std::string noise(1000000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  Add(Source("noise.jpg", noise), "noise.jpg");
  const rlim_t payload = noise.size() / 16 * 16 + 16;
  const std::string target = out_ / "m.zgf";
  const auto targetLine = [&](int error) {
    return "Error writing the zovafy file '" + target + "': " + std::strerror(error);
  };
  const auto workLine = [&](int error) {
    return "Error while crypting file noise.jpg to working folder (" + draft_.workFolder +
           "): " + std::strerror(error) + ". Abort creation of container. EC:70";
  };
  struct Case {
    const char* what;
    std::string full;  // the folder whose file system is full, else a file size limit
    rlim_t limit;
    std::string line;
  };
  const Case cases[] = {
      {"file size limit that the payload fits and the message file does not", "", payload + 1, targetLine(EFBIG)},
      {"full file system of the target", out_.path(), 0, targetLine(ENOSPC)},
      {"file size limit that the payload does not fit", "", payload / 2, workLine(EFBIG)},
      {"full working folder", work_.path(), 0, workLine(ENOSPC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A small file system of its own (tmpfs, mounted where only the child sees it).
    if (!c.full.empty() && ::geteuid() != 0) {
      std::cerr << "skipped without root: " << c.what << "\n";
      continue;
    }
    const zf::test::ChildResult child = zf::test::RunInChild(2, [&]() -> std::vector<int64_t> {
      if (!c.full.empty()) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", c.full.c_str(), "tmpfs", 0, "size=256k") != 0) {
          return {-1, -1};
        }
      } else {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.limit, c.limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return {-1, -1};
      }
      zf::test::LogCapture log;
      MessageFileWriter w;
      ComposedMessage result;
      const int64_t rc = w.Create(target) ? Written(draft_, w, &result) : -2;
      return {rc, static_cast<int64_t>(log.Count(c.line))};
    });
    ASSERT_TRUE(child.exited) << child.Describe();
    EXPECT_EQ(child.answers[0], kErrUserHome);
    EXPECT_EQ(child.answers[1], 1) << "no line: " << c.line;
    EXPECT_TRUE(out_.list().empty());
    EXPECT_TRUE(work_.list().empty());
  }
}

// A compose killed while it asks the provider for the obligatory
// attachments, its body written by then: the working folder it leaves holds
// nothing of the body. The provider is a socket here that takes the
// connection and never answers; the child is killed once it connected.
TEST(KilledCompose, LeavesNothingOfTheBody) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  TempDir home;
  TempDir out;
  std::random_device random;
  const std::string marker = "plain body " + std::to_string(random()) + std::to_string(random());
  std::string body;
  while (body.size() < 300000) body += marker + "\n";
  int made[2];
  ASSERT_EQ(::pipe(made), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(made[0]);
    made_folders::ReportTo(made[1]);
    ::setenv("HOME", home.path().c_str(), 1);
    SessionObj* session = zfNewSession("", "", "", "", "");
    session->providerURL = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    session->login.connected = 1;
    try {
      zfComposeContainer(session, out / "m.zgf", "", body, "bob@example.localhost", "Subject", "Alice", "",
                         "alice@example.localhost", 7, "");
    } catch (...) {
    }
    ::_exit(0);
  }
  ::close(made[1]);
  pollfd connection{listener.get(), POLLIN, 0};
  const bool connected = ::poll(&connection, 1, 60000) == 1;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string folders;
  char buffer[4096];
  for (ssize_t n; (n = ::read(made[0], buffer, sizeof buffer)) > 0;) folders.append(buffer, static_cast<size_t>(n));
  ::close(made[0]);
  ASSERT_TRUE(connected) << "the compose never asked the provider";
  ASSERT_TRUE(WIFSIGNALED(status));
  std::istringstream lines(folders);
  size_t work = 0;
  for (std::string folder; std::getline(lines, folder);) {
    if (BaseName(folder).rfind("zovafyEnc-", 0) != 0) continue;
    ++work;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
      if (e.is_regular_file()) {
        EXPECT_EQ(ReadAll(e.path()).find(marker), std::string::npos) << e.path();
      }
    }
    std::filesystem::remove_all(folder, ec);
  }
  EXPECT_EQ(work, 1u) << folders;
  EXPECT_TRUE(out.list().empty());
}

// The status texts the caller's progress record receives.
std::vector<std::string> g_statusTexts;
void RecordStatusText(int64_t, const uint16_t* text) {
  std::u16string units;
  for (; *text != 0; ++text) units.push_back(static_cast<char16_t>(*text));
  g_statusTexts.push_back(Utf16ToUtf8(units));
}
const ZfProgressCallbacks kRecordingCallbacks{nullptr, nullptr, &RecordStatusText, nullptr};

// The body is the first file a compose writes into its working folder.
// Where that folder takes no more of it (its file system full, or the
// process's file size limit reached), with unnamed files or without, the
// compose fails with 70, and the log line and the compose's last status
// text name the body's file and the system's reason. The full file system is a small one of its own (tmpfs
// over the temporary folder, mounted where only the child sees it).
TEST(ComposeBody, AFullWorkingFolderIsNamedWithTheReason) {
  TempDir home;
  TempDir out;
  const std::string body = Pattern(300000, 29);
  struct Case {
    const char* what;
    bool full;     // a full file system, else a file size limit
    bool unnamed;  // the working folder has unnamed files
    int error;
  };
  const Case cases[] = {
      {"file size limit, with unnamed files", false, true, EFBIG},
      {"file size limit, without unnamed files", false, false, EFBIG},
      {"full file system, with unnamed files", true, true, ENOSPC},
      {"full file system, without unnamed files", true, false, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.full && ::geteuid() != 0) {
      std::cerr << "skipped without root: " << c.what << "\n";
      continue;
    }
    const zf::test::ChildResult child = zf::test::RunInChild(3, [&]() -> std::vector<int64_t> {
      ::setenv("HOME", home.path().c_str(), 1);
      SessionObj* session = zfNewSession("", "", "", "", "");
      session->providerURL = "https://127.0.0.1:1/";
      session->login.connected = 1;
      session->progressCallbacks = &kRecordingCallbacks;
      if (c.full) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", getTempPath().c_str(), "tmpfs", 0, "size=64k") != 0) {
          return {-1, -1, -1};
        }
      } else {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return {-1, -1, -1};
      }
      if (!c.unnamed) {
        fs_faults::RefuseUnnamedFilesUnder(getTempPath() + "zovafyEnc-");
        if (!fs_faults::RefusesUnnamedFilesIn(getTempPath() + "zovafyEnc-probe")) return {-1, -1, -1};
      }
      zf::test::LogCapture log;
      int64_t rc = kOk;
      try {
        zfComposeContainer(session, out / "m.zgf", "", body, "bob@example.localhost", "Subject", "Alice", "",
                           "alice@example.localhost", 7, "");
      } catch (const SdkError& e) {
        rc = e.code;
      }
      const std::string last = g_statusTexts.empty() ? std::string() : g_statusTexts.back();
      const bool told = last.rfind(std::string("zovafy-file not written: ") + getTempPath() + "zovafyEnc-", 0) == 0 &&
                        last.size() > 30 &&
                        last.substr(last.size() - std::strlen(std::strerror(c.error)) - 11) ==
                            std::string("/body.asc: ") + std::strerror(c.error);
      return {rc, static_cast<int64_t>(log.Count("/body.asc': " + std::string(std::strerror(c.error)))), told ? 1 : 0};
    });
    ASSERT_TRUE(child.exited) << child.Describe();
    EXPECT_EQ(child.answers[0], kErrUserHome);
    EXPECT_EQ(child.answers[1], 1) << "no line names the reason: " << std::strerror(c.error);
    EXPECT_EQ(child.answers[2], 1) << "no status text names the body's file and the reason";
    EXPECT_TRUE(out.list().empty());
  }
}

// Each compose holds its working folder for as long as it runs. The next
// compose removes the working folders that killed composes of this user
// left, never one whose compose still runs, nor one that holds what no
// compose made, nor another user's, nor one behind a link. The provider is
// a socket that takes each connection and never answers: a compose waits
// there, its working folder made (on a file system without unnamed files),
// until it is killed. One compose is killed before that, between making its
// body's file and dropping its name: the name it leaves goes with its
// folder.
TEST(KilledCompose, LeftWorkingFoldersGoWithTheNextCompose) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  TempDir home;
  TempDir out;
  std::vector<UniqueFd> connections;
  struct Composer {
    pid_t pid = -1;
    std::string folder;  // its working folder
  };
  // A compose in a child, waiting for the provider, or with stopAtScratch
  // stopped where its first scratch file's name would go.
  const auto start = [&](const std::string& name, bool stopAtScratch = false) {
    Composer c;
    int made[2];
    int stopped[2] = {-1, -1};
    if (::pipe2(made, O_CLOEXEC) != 0 || (stopAtScratch && ::pipe2(stopped, O_CLOEXEC) != 0)) return c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(made[0]);
      made_folders::ReportTo(made[1]);
      ::setenv("HOME", home.path().c_str(), 1);
      // Working folders without unnamed files.
      fs_faults::RefuseUnnamedFilesUnder(getTempPath() + "zovafyEnc-");
      if (stopAtScratch) fs_faults::StopUnlinksUnder(getTempPath() + "zovafyEnc-", stopped[1]);
      SessionObj* session = zfNewSession("", "", "", "", "");
      session->providerURL = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
      session->login.connected = 1;
      try {
        zfComposeContainer(session, out / name, "", "body", "bob@example.localhost", "Subject", "Alice", "",
                           "alice@example.localhost", 7, "");
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(made[1]);
    if (stopAtScratch) ::close(stopped[1]);
    pollfd waits[2] = {{listener.get(), POLLIN, 0}, {stopped[0], POLLIN, 0}};
    if (c.pid > 0 && ::poll(waits, stopAtScratch ? 2 : 1, 60000) >= 1 &&
        (waits[stopAtScratch ? 1 : 0].revents & POLLIN) != 0) {
      if (!stopAtScratch) connections.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      ::fcntl(made[0], F_SETFL, O_NONBLOCK);
      std::string folders;
      char buffer[4096];
      for (ssize_t n; (n = ::read(made[0], buffer, sizeof buffer)) > 0;) folders.append(buffer, static_cast<size_t>(n));
      std::istringstream lines(folders);
      for (std::string folder; std::getline(lines, folder);) {
        if (BaseName(folder).rfind("zovafyEnc-", 0) == 0) c.folder = folder;
      }
    }
    ::close(made[0]);
    if (stopAtScratch) ::close(stopped[0]);
    return c;
  };
  const auto end = [](const Composer& c) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
  };
  const auto exists = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  std::vector<std::string> removeAtEnd;

  const Composer killed = start("killed.zgf");
  const Composer killedAtScratch = start("scratch.zgf", true);
  ASSERT_FALSE(killedAtScratch.folder.empty()) << "a compose never came to drop a scratch file's name";
  removeAtEnd.push_back(killedAtScratch.folder);
  // Its mark and the body's file, still named (empty: nothing was written).
  std::vector<std::string> scratch;
  for (const auto& e : std::filesystem::directory_iterator(killedAtScratch.folder)) {
    if (e.path().filename() != ".zovafy_work") scratch.push_back(e.path().filename());
  }
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_EQ(scratch[0].rfind("scratch-", 0), 0u) << scratch[0];
  EXPECT_EQ(std::filesystem::file_size(killedAtScratch.folder + "/" + scratch[0]), 0u);
  // What the user put into a compose's folder is not the compose's.
  const Composer withUsersFile = start("users.zgf");
  // A link by a working folder's name to a killed compose's folder elsewhere.
  const Composer linked = start("linked.zgf");
  // Another user's.
  const Composer others = ::geteuid() == 0 ? start("others.zgf") : Composer{};
  for (const Composer* c : {&killed, &withUsersFile, &linked}) {
    ASSERT_FALSE(c->folder.empty()) << "a compose never came to the provider";
    removeAtEnd.push_back(c->folder);
  }
  WriteBytes(withUsersFile.folder + "/notes.txt", "the user's notes");
  const std::string moved = home / "moved";
  ASSERT_EQ(::rename(linked.folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), linked.folder.c_str()), 0);
  if (others.pid > 0) {
    ASSERT_FALSE(others.folder.empty());
    removeAtEnd.push_back(others.folder);
    for (const auto& e : std::filesystem::recursive_directory_iterator(others.folder)) {
      ASSERT_EQ(::lchown(e.path().c_str(), 3917, 3917), 0);
    }
    ASSERT_EQ(::chown(others.folder.c_str(), 3917, 3917), 0);
  }
  for (const Composer* c : {&killed, &killedAtScratch, &withUsersFile, &linked, &others}) {
    if (c->pid > 0) end(*c);
  }
  const Composer running = start("running.zgf");
  ASSERT_FALSE(running.folder.empty());
  removeAtEnd.push_back(running.folder);
  const auto movedEntries = std::distance(std::filesystem::directory_iterator(moved), {});

  // Unmarked folders of the working folders' form: an empty one long left
  // (an older version's) goes; a fresh empty one (a compose that has not
  // marked it yet) and an old one holding a file stay.
  const auto unmarked = [&](bool old, bool withFile) {
    std::string folder = getTempPath() + "zovafyEnc-XXXXXX";
    EXPECT_NE(::mkdtemp(folder.data()), nullptr) << folder;
    if (withFile) WriteBytes(folder + "/body.asc", "a body");
    if (old) {
      const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    }
    removeAtEnd.push_back(folder);
    return folder;
  };
  const std::string oldEmpty = unmarked(true, false);
  const std::string freshEmpty = unmarked(false, false);
  const std::string oldWithFile = unmarked(true, true);

  const Composer next = start("next.zgf");
  ASSERT_FALSE(next.folder.empty());
  EXPECT_FALSE(exists(oldEmpty));
  EXPECT_TRUE(exists(freshEmpty));
  EXPECT_EQ(ReadAll(oldWithFile + "/body.asc"), "a body");
  removeAtEnd.push_back(next.folder);
  EXPECT_FALSE(exists(killed.folder));
  EXPECT_FALSE(exists(killedAtScratch.folder));
  EXPECT_TRUE(exists(running.folder));
  EXPECT_EQ(ReadAll(withUsersFile.folder + "/notes.txt"), "the user's notes");
  EXPECT_TRUE(std::filesystem::is_symlink(linked.folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(moved), {}), movedEntries);
  if (others.pid > 0) {
    EXPECT_TRUE(exists(others.folder));
  }
  end(running);
  end(next);
  std::error_code ec;
  for (const std::string& folder : removeAtEnd) std::filesystem::remove_all(folder, ec);
  EXPECT_TRUE(out.list().empty());
}

TEST_F(WriteMessage, EncryptionFailureGivesTheCiphersCode) {
  Add(Source("a.txt", "abc"), "a.txt");
  draft_.key = "00";  // wrong length
  MessageFileWriter w;
  ASSERT_TRUE(w.Create(out_ / "m.zgf"));
  ComposedMessage result;
  EXPECT_NE(Written(draft_, w, &result), kOk);
}

}  // namespace
}  // namespace compose_file_test
