// The reader's attachments and replies against the fake SDK: size texts,
// the dangerous-extension rule, opening with retries, saving one and many
// with the overwrite question, the e-mail file, hostile attachment names
// through every place that writes a file, and both ways of replying.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/attachment_files.h"
#include "app/cmd_extract.h"
#include "app/command_line.h"
#include "app/reader/reader_attachments.h"
#include "app/reader/reader_message.h"
#include "app/reader/reader_pages.h"
#include "app/reader/reader_reply.h"
#include "common/files.h"
#include "common/strings.h"
#include "common/transport.h"
#include "fake_sdk.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/desktop.h"
#include "services/own_program.h"
#include "services/settings.h"
#include "support/reader_fake.h"
#include "support/window_test_env.h"

namespace reader_attachments_test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Read(const std::string& path) { return zf::LoadBinaryFile(path); }

// Every regular file below the folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() || it->is_symlink()) out.insert(fs::relative(it->path(), folder).string());
  return out;
}

// A save requester that takes the file it proposes unless a path was scripted.
class AcceptingDialogs : public zc_test::RecordingDialogs {
 public:
  std::string SaveFile(const std::string& title, const std::string& proposed, const std::string& pattern) override {
    const bool scripted = !paths.empty();
    std::string chosen = RecordingDialogs::SaveFile(title, proposed, pattern);
    return scripted || !acceptProposal ? chosen : proposed;
  }
  bool acceptProposal = true;  // false: an unscripted requester is cancelled
};

class ReaderActionsTest : public zc_test::ClientTestEnv {
 protected:
  ReaderActionsTest() {
    zc::SetDialogs(&ask);
    fakesdk::Reset();
    readerfake::UseSampleMessage();
    readerfake::Bind();
    zc::TempFileList().clear();
    base = zc_test::PrivateFolders::Get().tmp() + "/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::create_directories(base + "in");
    fs::create_directories(base + "sentinel");
    zf::SaveFile(base + "sentinel/keep", "keep", true);
    zc::ClientSettings& s = context.settings;
    s = zc::ClientSettings();
    s.language = "en";
    s.citateCharacter = ">";
    s.lastSafePosition = base + "in/";
    message.op = reinterpret_cast<ZfOp>(&readerfake::detail::op);
    message.values.subject = "Quarterly report <draft>";
    message.values.sender = "Erika Muster";
    message.values.senderAddress = "erika@example.localhost";
    message.values.creationDate = "2020/05/07 09:30:00";
    message.recipientsForDisplay = "alice@example.localhost,bob@example.localhost";
    message.pages.bodyPage = "<html><body><p>Hello Alice.</p></body></html>";
    message.pages.quoteSource = message.pages.bodyPage;
    UseFiles({{"report.pdf", "%PDF-1.4 report"}, {"chart.png", "PNG bytes"}, {"notes.txt", "some notes"}});
  }
  ~ReaderActionsTest() override { zc::DeleteReaderTempFiles(); }

  void UseFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    readerfake::Current().attachments.clear();
    message.files.clear();
    int64_t n = 1;
    for (const auto& [name, bytes] : files) {
      readerfake::Current().attachments[n] = bytes;
      message.files.push_back({n, name, "A", std::to_string(bytes.size())});
      ++n;
    }
  }
  static zc::AttachmentSelection Rows(const std::vector<int64_t>& rows) {
    zc::AttachmentSelection s;
    s.currentRow = rows.empty() ? -1 : rows.back();
    s.selectedRows = rows;
    return s;
  }
  std::vector<zc_test::RecordingDialogs::Shown> Shown(const std::string& kind) const {
    std::vector<zc_test::RecordingDialogs::Shown> out;
    for (const auto& s : ask.shown)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  std::vector<std::string> Extracted() const {
    std::vector<std::string> out;
    for (const std::string& c : readerfake::Current().calls)
      if (c.compare(0, 8, "extract|") == 0) out.push_back(c.substr(c.find('|', 8) + 1));
    return out;
  }
  static std::string IniPath() { return zf::GetAppDataDir() + "zovafy_client.ini"; }

  AcceptingDialogs ask;
  zc::ReaderMessage message;
  std::string base;
};

TEST(ReaderAttachmentTexts, FileSizes) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 B"},           {100, "100 B"},
      {1023, "1023 B"},     {1024, "1 KB"},
      {1536, "1.5 KB"},     {3000, "2.9 KB"},
      {1048576, "1 MB"},    {2.3 * 1048576, "2.3 MB"},
      {1073741824, "1 GB"}, {5.5 * 1073741824, "5.5 GB"},
  };
  for (const auto& [size, text] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(zc::FormatFileSize(size), text);
  }
}

TEST(ReaderAttachmentTexts, RetryNames) {
  const std::string longName = std::string(251, 'n') + ".pdf";  // 255 bytes
  struct Case {
    std::string path, extension;
    int64_t n;
    std::string expected;
  };
  const Case cases[] = {
      {"/f/a.pdf", "pdf", 1, "/f/a_1.pdf"},
      {"/f/a.pdf", "pdf", 10, "/f/a_10.pdf"},
      {"/f/README", "", 1, "/f/READM_1."},
      {"/f/" + longName, "pdf", 3, "/f/" + std::string(249, 'n') + "_3.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(zc::RetryAttachmentPath(c.path, c.extension, c.n), c.expected);
  }
}

TEST_F(ReaderActionsTest, OpenRefusesDangerousExtensionsOnly) {
  struct Case {
    const char* name;
    const char* refusedAs;  // nullptr: opened
  };
  const Case cases[] = {
      {"setup.EXE", "exe"},
      {"notes.exe.txt", nullptr},
      {"README", nullptr},
      {"install.Sh", "sh"},
      {"launcher.desktop", "desktop"},
      {".bashrc", nullptr},
      {"trailing.", nullptr},
      // As the desktop reads the name: trailing dots and blanks do not count.
      {"evil.desktop.", "desktop"},
      {"run.sh ", "sh"},
      {"setup.exe. .", "exe"},
      // Nor do Unicode's blanks, controls and invisible format characters.
      {"evil.desktop\u00A0", "desktop"},
      {"run.sh\u200B", "sh"},
      {"run.sh\u3000", "sh"},
      {"run.sh\u0085", "sh"},
      {"evil.desktop\u2060.\u00A0", "desktop"},
      {"setup.EXE\uFEFF", "exe"},
      {"evil.desktop\u202F\u205F\u1680", "desktop"},
      {"run.sh\u00AD", "sh"},
      {"run.sh\U000E0020", "sh"},
      {"evil.desktop\u200E", "desktop"},
      {"run.sh\u2028", "sh"},
      // An extension that still holds one is refused too.
      {"run.s\u200Bh", "s\u200Bh"},
      {"a.de\u00A0sktop", "de\u00A0sktop"},
      // Elsewhere in the name they change nothing.
      {"notes\u00A0final\u200B.txt", nullptr},
      {"Gr\u00fc\u00dfe.pdf", nullptr},
      // A plain space after a dot is ordinary text, not an extension.
      {"Dr. Smith CV", nullptr},
      {"report v1.2 final", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFiles({{c.name, "content"}});
    ask.shown.clear();
    launcher.started.clear();
    readerfake::Current().calls.clear();
    zc::DisplaySelectedFile(context, message, Rows({0}));
    const std::string path = zc::ReaderFolder() + c.name;
    if (c.refusedAs != nullptr) {
      ASSERT_EQ(Shown("status").size(), 1u);
      EXPECT_EQ(Shown("status")[0].text,
                zc::MessageDialogText(-1, zc::LangVars(504, "EXTENSION", c.refusedAs), "", ""));
      EXPECT_TRUE(Extracted().empty());
      EXPECT_TRUE(launcher.started.empty());
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_TRUE(ask.shown.empty());
      ASSERT_EQ(launcher.started.size(), 1u);
      EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", path}));
      EXPECT_EQ(Read(path), "content");
      EXPECT_EQ(Mode(path), 0600);
      const auto& listed = zc::TempFileList();
      EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end());
    }
  }
}

TEST_F(ReaderActionsTest, OpenTriesTenOtherNamesThenGivesUp) {
  // Without a current row: the hint to select a file first.
  zc::DisplaySelectedFile(context, message, Rows({}));
  ASSERT_EQ(Shown("message").size(), 1u);
  EXPECT_EQ(Shown("message")[0].text, zc::Lang(506));

  // A name held by something else (a folder here) opens as the first retry.
  const std::string folder = zc::ReaderFolder();
  fs::create_directories(folder + "report.pdf");
  zc::DisplaySelectedFile(context, message, Rows({0}));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], (std::vector<std::string>{"xdg-open", folder + "report_1.pdf"}));
  EXPECT_EQ(Read(folder + "report_1.pdf"), "%PDF-1.4 report");

  // An attachment that never extracts: eleven names, then text 505.
  readerfake::Current().attachments.erase(1);
  readerfake::Current().calls.clear();
  launcher.started.clear();
  ask.shown.clear();
  zc::DisplaySelectedFile(context, message, Rows({0}));
  std::vector<std::string> expected = {folder + "report.pdf"};
  for (int n = 1; n <= 10; ++n) expected.push_back(folder + "report_" + std::to_string(n) + ".pdf");
  EXPECT_EQ(Extracted(), expected);
  EXPECT_TRUE(launcher.started.empty());
  ASSERT_EQ(Shown("status").size(), 1u);
  EXPECT_EQ(Shown("status")[0].text, zc::MessageDialogText(-1, zc::Lang(505), "", ""));
}

TEST_F(ReaderActionsTest, SaveOneProposesTheNameAddsTheExtensionAndAsksBeforeOverwriting) {
  fs::create_directories(base + "other");
  zf::SaveFile(base + "in/full.pdf", "old", true);
  zf::SaveFile(base + "in/empty.pdf", "", true);
  struct Case {
    const char* name;
    std::string chosen;               // "" cancels
    std::vector<zc::Answer> answers;  // to the overwrite question
    std::string written;              // "" writes nothing
    bool asked;
  };
  const Case cases[] = {
      {"typed without an extension", base + "other/copy", {}, base + "other/copy.pdf", false},
      {"typed with its own extension", base + "other/copy.txt", {}, base + "other/copy.txt", false},
      {"existing file, no", base + "in/full.pdf", {zc::Answer::No}, "", true},
      {"existing file, yes", base + "in/full.pdf", {zc::Answer::Yes}, base + "in/full.pdf", true},
      {"existing empty file", base + "in/empty.pdf", {}, base + "in/empty.pdf", false},
      {"cancelled", "", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.settings.lastSafePosition = base + "in/";
    fs::remove(IniPath());
    ask.shown.clear();
    ask.paths.clear();
    if (!c.chosen.empty()) ask.paths.push_back(c.chosen);
    ask.acceptProposal = false;
    ask.answers.assign(c.answers.begin(), c.answers.end());
    zc::SaveSelectedAttachments(context, message, Rows({0}));
    const auto saves = Shown("save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].title, zc::Lang(3));
    EXPECT_EQ(saves[0].text, "all files (*.*)|*.*");
    EXPECT_EQ(saves[0].details, base + "in/report.pdf");
    EXPECT_EQ(context.settings.lastSafePosition,
              c.chosen.empty() ? base + "in/" : c.chosen.substr(0, c.chosen.rfind('/') + 1));
    const auto asks = Shown("ask");
    EXPECT_EQ(asks.size(), c.asked ? 1u : 0u);
    if (c.asked && !asks.empty()) {
      EXPECT_EQ(asks[0].text, zc::LangVars(507, "FILE", "full.pdf"));
    }
    if (!c.written.empty()) {
      EXPECT_EQ(Read(c.written), "%PDF-1.4 report");
      fs::remove(c.written);
      if (c.written == base + "in/full.pdf") zf::SaveFile(base + "in/full.pdf", "old", true);
    } else {
      EXPECT_EQ(Read(base + "in/full.pdf"), "old");
    }
    // The settings are saved in every case, a cancelled requester included.
    EXPECT_TRUE(fs::exists(IniPath()));
  }
}

TEST_F(ReaderActionsTest, SaveOneThatCannotBeWrittenIsReported) {
  zf::SaveFile(base + "in/plain", "a file, not a folder", true);
  ask.paths = {base + "in/plain/report.pdf"};
  zc::SaveSelectedAttachments(context, message, Rows({0}));
  ASSERT_EQ(Shown("status").size(), 1u);
  EXPECT_TRUE(Has(Shown("status")[0].text, base + "in/plain/report.pdf")) << Shown("status")[0].text;
  EXPECT_EQ(Read(base + "in/plain"), "a file, not a folder");
}

// The proposal of the print dialog is written as proposed, however long
// the subject: its temporary name beside it fits the folder too.
TEST_F(ReaderActionsTest, PrintedPdfIsWrittenUnderTheProposedNameWhateverTheSubject) {
  const std::string out = base + "printed/";
  fs::create_directories(out);
  context.settings.lastSafePosition = out;
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";  // 300 bytes
  const size_t limit = zc::FileNameLimit(out);
  const std::vector<std::string> subjects = {"Quarterly report",
                                             std::string(243, 'a'),
                                             std::string(244, 'b'),
                                             std::string(300, 'c'),
                                             umlauts,
                                             "a/b\\c " + std::string(260, 'd')};
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject.substr(0, 12) + "... (" + std::to_string(subject.size()) + " bytes)");
    const std::string proposal = zc::PrintFileProposal(context.settings, subject);
    ASSERT_EQ(zf::FolderPart(proposal), out);
    const std::string name = zf::FilePart(proposal);
    EXPECT_LE(name.size() + zf::kReplacingNameExtra, limit) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    EXPECT_TRUE(zf::IsValidUtf8(name));
    EXPECT_TRUE(zc::SavePrintedPdf(context, "%PDF-1.4 printed", proposal));
    EXPECT_EQ(Read(proposal), "%PDF-1.4 printed");
    EXPECT_EQ(Mode(proposal), 0600);
  }
  EXPECT_TRUE(Shown("status").empty());
}

// A place that is not written names why, and the folder the next requester
// starts in moves only with a written file.
TEST_F(ReaderActionsTest, PrintToARefusedPlaceNamesTheCauseAndKeepsTheLastFolder) {
  const std::string out = base + "out/";
  fs::create_directories(out + "folder.pdf");
  fs::create_directories(out + "locked");
  fs::create_symlink(base + "sentinel/keep", out + "link.pdf");
  ASSERT_EQ(mkfifo((out + "fifo.pdf").c_str(), 0600), 0);
  chmod((out + "locked").c_str(), 0500);
  struct Case {
    std::string path, cause;
    bool asRoot;  // root writes into a folder without write rights
  };
  const std::vector<Case> cases = {
      {out + "link.pdf", "There is a symbolic link in its place.", true},
      {out + "folder.pdf", "There is a folder in its place.", true},
      {out + "fifo.pdf", "There is no regular file in its place.", true},
      {out + "locked/message.pdf", "Permission denied.", false},
      {out + "missing/message.pdf", "No such file or directory.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (geteuid() == 0 && !c.asRoot) continue;
    ask.shown.clear();
    EXPECT_FALSE(zc::SavePrintedPdf(context, "%PDF-1.4 printed", c.path));
    ASSERT_EQ(Shown("status").size(), 1u);
    const std::string said = Shown("status")[0].text;
    EXPECT_TRUE(Has(said, zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", c.path, "REASON", c.cause))) << said;
    EXPECT_EQ(context.settings.lastSafePosition, base + "in/");
  }
  chmod((out + "locked").c_str(), 0700);
  EXPECT_EQ(Read(base + "sentinel/keep"), "keep");
  EXPECT_TRUE(fs::is_symlink(out + "link.pdf"));
  EXPECT_TRUE(fs::is_directory(out + "folder.pdf"));
  EXPECT_EQ(FilesBelow(out + "locked"), std::set<std::string>{});

  EXPECT_TRUE(zc::SavePrintedPdf(context, "%PDF-1.4 printed", out + "written.pdf"));
  EXPECT_EQ(context.settings.lastSafePosition, out);
}

TEST_F(ReaderActionsTest, SaveManyAsksOnlyForTheExistingFile) {
  fs::create_directories(base + "many");
  zf::SaveFile(base + "many/chart.png", "kept", true);
  ask.paths = {base + "many"};
  ask.answers = {zc::Answer::No};
  zc::SaveSelectedAttachments(context, message, Rows({0, 1, 2}));
  const auto folders = Shown("folder");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].title, zc::Lang(3));
  EXPECT_EQ(folders[0].details, base + "in/");
  const auto asks = Shown("ask");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].text, zc::LangVars(507, "FILE", "chart.png"));
  EXPECT_EQ(Read(base + "many/report.pdf"), "%PDF-1.4 report");
  EXPECT_EQ(Read(base + "many/chart.png"), "kept");
  EXPECT_EQ(Read(base + "many/notes.txt"), "some notes");
  EXPECT_EQ(context.settings.lastSafePosition, base + "many/");
  EXPECT_TRUE(Shown("status").empty());
}

TEST_F(ReaderActionsTest, EmlFileNameAndWorkingFolder) {
  // The e-mail file holds the decrypted message: 0600 whatever the umask.
  const mode_t umaskBefore = umask(022);
  zf::ResetUmaskCache();
  struct Case {
    std::string chosen, written;
  };
  const Case cases[] = {
      {base + "in/a.EML", base + "in/a.EML"},
      {base + "in/b.txt", base + "in/b.txt.eml"},
      {base + "in/c", base + "in/c.eml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    ask.shown.clear();
    ask.paths = {c.chosen};
    zc::SaveMessageAsEml(context, message);
    const auto saves = Shown("save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].title, zc::Lang(163));
    EXPECT_EQ(saves[0].text, "e-mail (*.eml)|*.eml");
    EXPECT_EQ(saves[0].details, base + "in/Quarterly report <draft>.eml");
    const std::string eml = Read(c.written);
    EXPECT_TRUE(Has(eml, "Subject: Quarterly report <draft>")) << eml.substr(0, 400);
    EXPECT_TRUE(Has(eml, "report.pdf"));
    EXPECT_EQ(Mode(c.written), 0600);
    EXPECT_TRUE(Shown("status").empty());
  }
  umask(umaskBefore);
  zf::ResetUmaskCache();
  // The attachments passed through the reader's own folder, emptied again.
  const std::string working = zc::ReaderFolder() + "zovafy_extract/";
  EXPECT_TRUE(fs::is_directory(working));
  EXPECT_TRUE(FilesBelow(working).empty());
  for (const std::string& path : Extracted()) EXPECT_EQ(path.compare(0, working.size(), working), 0) << path;

  // A subject with a path in it is proposed as one file name; characters
  // that would make it read as another name become blanks.
  const std::pair<std::string, std::string> subjects[] = {
      {"../up/and\naway", ".._up_and away.eml"},
      {"invoice\u202Efdp\u2028now", "invoice fdp now.eml"},
  };
  for (const auto& [subject, proposed] : subjects) {
    SCOPED_TRACE(subject);
    message.values.subject = subject;
    ask.shown.clear();
    ask.paths = {};
    zc::SaveMessageAsEml(context, message);
    ASSERT_EQ(Shown("save").size(), 1u);
    EXPECT_EQ(Shown("save")[0].details, base + "in/" + proposed);
  }
}

TEST_F(ReaderActionsTest, EmlWithoutAnAttachmentThatFailedSaysSo) {
  readerfake::Current().attachments.erase(2);
  ask.paths = {base + "in/m.eml"};
  zc::SaveMessageAsEml(context, message);
  const std::string eml = Read(base + "in/m.eml");
  EXPECT_TRUE(Has(eml, "report.pdf"));
  EXPECT_FALSE(Has(eml, "chart.png"));
  ASSERT_EQ(Shown("status").size(), 1u);
  EXPECT_TRUE(Has(Shown("status")[0].text, "chart.png"));
}

// Every place that writes an attachment under a name from the message keeps
// it inside its folder, and the desktop gets the path as one argument.
TEST_F(ReaderActionsTest, HostileNamesStayInsideTheirFolder) {
  const std::string names[] = {
      "../x",          "../../x",     "/abs/x", "a/b", "..", ".", "", "a\\..\\b", std::string(300, 'L') + ".txt",
      "new\nline.txt", "quo\"te.txt", "-rf"};
  const bool absBefore = fs::exists("/abs");
  const std::string readerFolder = zc::ReaderFolder();
  ASSERT_FALSE(readerFolder.empty());
  const auto parentOf = [](const std::string& path) { return fs::path(path).parent_path().string() + "/"; };
  const std::string tmp = zc_test::PrivateFolders::Get().tmp() + "/";
  const std::set<std::string> before = FilesBelow(tmp);
  int i = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE("name " + std::to_string(i) + ": " + name.substr(0, 40));
    const std::string bytes = "bytes of " + std::to_string(i++);
    const std::string target = base + "in/t" + std::to_string(i) + "/";
    fs::create_directories(target + "many");
    context.settings.lastSafePosition = target;
    UseFiles({{name, bytes}, {"second.txt", "2"}});
    launcher.started.clear();
    ask.shown.clear();

    // Inline image, referred to by its encoded name.
    std::string cid;
    for (unsigned char ch : name) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      cid += hex;
    }
    std::vector<std::string> inline_;
    zc::ReplaceInlineImages(
        "<img src=\"cid:" + cid + "@p\">", "1\t" + name + "\tA\t9", readerFolder,
        [&](int64_t n, const std::string& path) {
          return zc::rcExtractFile(context.customisation, message.op, n, path) == 1;
        },
        &inline_);
    for (const std::string& p : inline_) EXPECT_EQ(parentOf(p), readerFolder) << p;
    // Open, save one (as proposed), save many, the e-mail file.
    zc::DisplaySelectedFile(context, message, Rows({0}));
    ask.paths = {};
    zc::SaveSelectedAttachments(context, message, Rows({0}));
    ask.paths = {target + "many"};
    zc::SaveSelectedAttachments(context, message, Rows({0, 1}));
    ask.paths = {target + "message.eml"};
    zc::SaveMessageAsEml(context, message);

    std::vector<std::vector<std::string>> opened;
    for (const auto& argv : launcher.started)
      if (argv[0] != "mimetype") opened.push_back(argv);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].size(), 2u);
    EXPECT_EQ(opened[0][0], "xdg-open");
    EXPECT_EQ(parentOf(opened[0][1]), readerFolder);
    EXPECT_EQ(Read(opened[0][1]), bytes);
    const auto saves = Shown("save");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(parentOf(saves[0].details), target);
    EXPECT_EQ(Read(saves[0].details), bytes);
    std::set<std::string> expected = {fs::path(saves[0].details).filename().string(), "message.eml", "many/second.txt"};
    for (const std::string& f : FilesBelow(target + "many"))
      if (f != "second.txt") {
        EXPECT_EQ(Read(target + "many/" + f), bytes);
        expected.insert("many/" + f);
      }
    EXPECT_EQ(FilesBelow(target), expected);
    EXPECT_TRUE(Shown("status").empty());
  }
  // Nothing beside the folders written to.
  for (const std::string& f : FilesBelow(tmp)) {
    if (before.count(f) != 0) continue;
    const std::string path = tmp + f;
    EXPECT_TRUE(path.compare(0, base.size() + 3, base + "in/") == 0 || path == base + "sentinel/keep" ||
                path.compare(0, readerFolder.size(), readerFolder) == 0)
        << path;
  }
  EXPECT_EQ(Read(base + "sentinel/keep"), "keep");
  EXPECT_EQ(fs::exists("/abs"), absBefore);
}

// ---- replies ----

std::string Decoded(const std::string& base64) { return zf::Base64DecodeToString(base64, zf::TextFormat::kUtf8); }

TEST(ReaderReplyTexts, RemoveAddressFromList) {
  struct Case {
    const char *list, *address, *expected;
  };
  const Case cases[] = {
      {"A@x.org;B@x.org", "b@x.org", "a@x.org"},
      {"A@X.org;b@x.org", "c@x.org", "a@x.org,b@x.org"},  // lower case and "," even when nothing goes
      {"a@x.org;b@x.org", "", "a@x.org,b@x.org"},
      {"Bob <Bob@x.org>, a@x.org", "bob@x.org", "a@x.org"},
      {"bob@x.org,a@x.org,bob@x.org", "BOB@x.org", "a@x.org"},
      {"jimbob@x.org,bob@x.org", "bob@x.org", "jimbob@x.org"},  // another recipient stays
      {"bob@x.org", "bob@x.org", ""},
      {"", "bob@x.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " - " + c.address);
    EXPECT_EQ(zc::RemoveAddressFromList(c.list, c.address), c.expected);
  }
}

TEST(ReaderReplyTexts, EncodeMailtoText) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb", "a%0D%0Ab"},
      {"a\nb", "a%0D%0Ab"},
      {"a\r\nb", "a%0D%0Ab"},
      {"a\n\rb", "a%0D%0A%0D%0Ab"},
      {"\u00e4 &?=#,", "%C3%A4%20%26%3F%3D%23%2C"},
      {"-_.~Az09", "-_.~Az09"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(zc::EncodeMailtoText(text), expected);
  }
}

TEST_F(ReaderActionsTest, ReplyAllLeavesOutTheUsersOwnAddresses) {
  zc::ClientSettings& s = context.settings;
  s.senderAddress = "Alice@example.localhost";
  s.zovafyUsername = "alice";
  struct Case {
    const char *sender, *recipients, *expected;
  };
  const Case cases[] = {
      {"erika@example.localhost", "alice@example.localhost, bob@example.localhost",
       "erika@example.localhost,bob@example.localhost"},
      {"erika@example.localhost", "alice@example.localhost,erika@example.localhost", "erika@example.localhost"},
      {"Alice@Example.localhost", "alice@example.localhost", "Alice@Example.localhost"},  // nothing else left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    message.values.senderAddress = c.sender;
    message.recipientsForDisplay = c.recipients;
    EXPECT_EQ(zc::ReplyAllRecipients(context, message), c.expected);
  }
}

TEST_F(ReaderActionsTest, ReplyInTheClientStartsItselfWithBase64Values) {
  context.settings.smtpServer = "smtp.example.localhost";
  message.values.subject = "Say \"hi\" -M";
  message.values.senderAddress = "\"-M -o /tmp/x\"?cc=a@b&body=x,c@example.localhost";
  message.pages.quoteSource = "<html><style>p{}</style><p>Hello\nAlice</p></html>";
  zc::ReplyToMessage(context, message, "client", 0);
  ASSERT_EQ(launcher.started.size(), 1u);
  const std::vector<std::string>& argv = launcher.started[0];
  ASSERT_EQ(argv.size(), 9u);
  const std::string file = zc::ReaderFolder() + "replyTemp.txt";
  EXPECT_EQ(argv[0], zc::OwnProgramPath());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 4), (std::vector<std::string>{"-P", "-b", "-i"}));
  EXPECT_EQ(Decoded(argv[4]), file);
  EXPECT_EQ(argv[5], "-s");
  EXPECT_EQ(Decoded(argv[6]), "Re: Say #CM#hi#CM# -M");
  EXPECT_EQ(argv[7], "-r");
  EXPECT_EQ(Decoded(argv[8]), message.values.senderAddress);
  // The program reads every value back whole, none of them as an option.
  zc::ParamMap params;
  zc::ParseCommandLine(params, std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_EQ(params["M"], "");
  EXPECT_EQ(params["o"], "");
  context.parameters = params;
  EXPECT_EQ(zc::HandleComandlineParam(context.parameters, params["r"]), message.values.senderAddress);
  EXPECT_EQ(zc::HandleComandlineParam(context.parameters, params["i"]), file);
  context.parameters.Clear();
  // The quote: UTF-8 with a byte-order mark, each line cited, listed for deletion.
  const std::string quote = Read(file);
  EXPECT_EQ(quote.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_TRUE(Has(quote, "> Hello Alice")) << quote;
  EXPECT_FALSE(Has(quote, "p{}")) << quote;
  EXPECT_EQ(Mode(file), 0600);
  EXPECT_EQ(zc::TempFileList().back(), file);
}

TEST_F(ReaderActionsTest, ReplyInTheClientNeedsAMailAccount) {
  struct Case {
    const char* server;
    int64_t systemMailer;
    bool started;
  };
  const Case cases[] = {{"", 0, false}, {"", 1, true}, {"smtp.example.localhost", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + std::to_string(c.systemMailer));
    context.settings.smtpServer = c.server;
    context.settings.useSystemMailer = c.systemMailer;
    launcher.started.clear();
    ask.shown.clear();
    zc::OpenCreateReplyClient(context, "> quote", "Re: x", "erika@example.localhost");
    EXPECT_EQ(launcher.started.size(), c.started ? 1u : 0u);
    if (!c.started) {
      ASSERT_EQ(Shown("message").size(), 1u);
      EXPECT_EQ(Shown("message")[0].title, zc::Lang(1));
      EXPECT_EQ(Shown("message")[0].text, zc::Lang(205));
    }
  }
}

TEST_F(ReaderActionsTest, ReplyWithTheSystemMailerEncodesEveryPart) {
  message.values.subject = "Say \"hi\"";
  message.values.senderAddress = "a\"b?c&d=e,f@x.org";
  message.recipientsForDisplay = "Alice@example.localhost";
  context.settings.senderAddress = "alice@example.localhost";
  message.pages.quoteSource = "<p>One &amp; two?</p><p>Three</p>";
  zc::ReplyToMessage(context, message, "system", 0);
  zc::ReplyToMessage(context, message, "system", 1);
  ASSERT_EQ(launcher.started.size(), 2u);
  // Creator and everyone (the user's own address left out): the same address.
  const std::string start = "mailto:a%22b%3Fc%26d%3De,f@x.org?subject=Re%3A%20Say%20%22hi%22&body=";
  for (const auto& argv : launcher.started) {
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
    ASSERT_EQ(argv[1].compare(0, start.size(), start), 0) << argv[1];
    const std::string body = argv[1].substr(start.size());
    EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
              std::string::npos)
        << body;
    const std::string text = zc::URLDecode(body);
    EXPECT_TRUE(Has(text, "> One & two?\r\n")) << text;
    EXPECT_TRUE(Has(text, "> Three")) << text;
  }
}

}  // namespace
}  // namespace reader_attachments_test
