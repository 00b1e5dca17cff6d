// The create and extract modes on the fake SDK (compose, open and extract
// replaced per test): what reaches the SDK, the names files get, where
// attachments may go, moves across file systems, the administrator's switch
// and the charset of an HTML body.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/attachment_files.h"
#include "app/cmd_create.h"
#include "app/cmd_extract.h"
#include "app/cmd_get_config.h"
#include "app/command_line.h"
#include "app/compose/compose_send_logic.h"
#include "app/window_procedures.h"
#include "client_test_env.h"
#include "common/files.h"
#include "common/strings.h"
#include "common/utf.h"
#include "fake_sdk.h"
#include "fs_faults.h"
#include "log_capture.h"
#include "seam_fakes.h"
#include "services/client_context.h"
#include "services/admin_file.h"
#include "services/client_texts.h"
#include "services/sdk_binding.h"
#include "services/settings.h"

namespace create_extract_test {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder on another file system than `near` (the tmpfs of /dev/shm), or
// "" when there is none.
std::string OtherFileSystemFolder(const std::string& near) {
  struct stat a {
  }, b{};
  if (stat(near.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
  char tmpl[] = "/dev/shm/zc_other_fs_XXXXXX";
  return mkdtemp(tmpl) != nullptr ? tmpl : "";
}

// ---------------------------------------------------------------------------
// SetHtmlCharset

struct CharsetCase {
  const char* name;
  std::string html;
  std::string expected;  // "" = unchanged
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
class HtmlCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(HtmlCharset, ReplacesOnlyTheMetaTagsCharset) {
  const CharsetCase& c = GetParam();
  EXPECT_EQ(zc::SetHtmlCharset(c.html, "UTF-8"), c.expected.empty() ? c.html : c.expected);
}

const std::string kHead = "<html><head>";
const std::string kTail = "</head><body>Grüße</body></html>";
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlCharset,
    ::testing::Values(
        CharsetCase{"quoted_content_keeps_its_closing_quote",
                    kHead + "<meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\">" + kTail,
                    kHead + "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">" + kTail},
        CharsetCase{"letter_case_of_tag_and_attribute_ignored",
                    kHead + "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;CHARSET=windows-1252\" />" + kTail,
                    kHead + "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html;charset=UTF-8\" />" + kTail},
        CharsetCase{"a_semicolon_after_the_charset_ends_it",
                    kHead + "<meta http-equiv=\"content-type\" content=\"text/html; charset=latin1; x=y\">" + kTail,
                    kHead + "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8; x=y\">" + kTail},
        CharsetCase{"tag_without_charset", kHead + "<meta http-equiv=\"content-type\" content=\"text/html\">" + kTail,
                    ""},
        CharsetCase{"charset_without_quote_or_semicolon_after_it",
                    kHead + "<meta http-equiv=\"content-type\" content='text/html; charset=latin1'>" + kTail, ""},
        CharsetCase{"html_without_the_meta_tag", kHead + "<meta charset=\"latin1\">" + kTail, ""},
        CharsetCase{"unterminated_tag", kHead + "<meta http-equiv=\"content-type\" charset=\"x\"", ""},
        CharsetCase{"plain_text", "content-type: text/plain; charset=latin1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// IsSendDenied

struct AdminCase {
  const char* name;
  const char* content;  // nullptr: no file; "<dir>": a folder
  int64_t denied;
};
void PrintTo(const AdminCase& c, std::ostream* os) { *os << c.name; }
class SendDenied : public ::testing::TestWithParam<AdminCase> {};

TEST_P(SendDenied, ReadsDenySendOutsideAnyGroup) {
  ClientTestEnv env;
  const std::string path = env / "zovafy.conf";
  const std::string saved = zc::AdministratorFilePath();
  zc::AdministratorFilePath() = path;
  const AdminCase& c = GetParam();
  if (c.content != nullptr && std::string(c.content) == "<dir>")
    mkdir(path.c_str(), 0700);
  else if (c.content != nullptr)
    WriteTextFile(path, c.content);
  EXPECT_EQ(zc::IsSendDenied(), c.denied);
  zc::AdministratorFilePath() = saved;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendDenied,
    ::testing::Values(AdminCase{"no_file", nullptr, 0}, AdminCase{"empty_file", "", 0},
                      AdminCase{"deny", "DenySend=1\n", 1}, AdminCase{"allow", "DenySend = 0\n", 0},
                      AdminCase{"any_other_number_denies", "\xEF\xBB\xBF denysend = 7\r\n", 1},
                      AdminCase{"not_a_number_is_zero", "DenySend=yes\n", 0},
                      AdminCase{"inside_a_group_does_not_count", "[GUI]\nDenySend=1\n", 0},
                      AdminCase{"before_a_group", "DenyUpdateCheck=1\nDenySend=1\n[GUI]\nDenySend=0\n", 1},
                      AdminCase{"a_longer_key_is_another_key", "DenySendMail=1\n", 0},
                      AdminCase{"a_folder_cannot_be_read", "<dir>", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The message file's name

struct OutputCase {
  const char* name;
  std::string out;
  std::string ids;
  std::string compose;
  std::string final;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
class OutputPath : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputPath, PutsTheIdsOnlyWhereThePlaceholdersWere) {
  const OutputCase& c = GetParam();
  const zc::CreateOutputPath path(c.out);
  EXPECT_EQ(path.FinalPath("TID"), c.compose);
  EXPECT_EQ(path.FinalPath(c.ids), c.final);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPath,
    ::testing::Values(OutputCase{"one_id", "/tmp/out_#id.zgf", "1234", "/tmp/out_TID.zgf", "/tmp/out_1234.zgf"},
                      OutputCase{"two_ids", "/tmp/out_#id.zgf", "12_34", "/tmp/out_TID.zgf", "/tmp/out_12_34.zgf"},
                      OutputCase{"legacy_placeholder", "out_TNR.zgf", "7", "out_TID.zgf", "out_7.zgf"},
                      OutputCase{"no_placeholder", "/tmp/plain.zgf", "7", "/tmp/plain.zgf", "/tmp/plain.zgf"},
                      // "TID" the caller wrote, in the folder or the name, stays.
                      OutputCase{"tid_in_folder_and_name", "/home/u/TIDY/TID_#id.zgf", "9", "/home/u/TIDY/TID_TID.zgf",
                                 "/home/u/TIDY/TID_9.zgf"},
                      OutputCase{"placeholder_in_folder_is_a_folder_name", "/x/#id/m_#id.zgf", "5", "/x/#id/m_TID.zgf",
                                 "/x/#id/m_5.zgf"},
                      OutputCase{"ids_cannot_name_a_folder", "o_#id.zgf", "../a/b\n", "o_TID.zgf", "o_.._a_b_.zgf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recipients, CommasBecomeSemicolonsAndBlanksGo) {
  EXPECT_EQ(zc::NormaliseRecipients("  a@x.org, b@y.org ,c@z.org  "), "a@x.org;b@y.org;c@z.org");
  EXPECT_EQ(zc::NormaliseRecipients("a@x.org;b@y.org"), "a@x.org;b@y.org");
}

// ---------------------------------------------------------------------------
// The attachment list and the names of attachment files

struct ListCase {
  const char* name;
  std::string list;
  std::vector<std::pair<int64_t, std::string>> entries;  // number, name
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
class FileList : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileList, KeepsSeparatorsInsideNames) {
  std::vector<std::pair<int64_t, std::string>> got;
  for (const zc::FileListEntry& e : zc::SplitFileList(GetParam().list)) got.emplace_back(e.number, e.name);
  EXPECT_EQ(got, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileList,
    ::testing::Values(ListCase{"empty", "", {}},
                      ListCase{"two", "2\ta.pdf\tZA\t100|3\tb c.txt\tA\t5", {{2, "a.pdf"}, {3, "b c.txt"}}},
                      ListCase{"bar_in_name", "2\ta|b\tZA\t1|3\tc\tA\t2", {{2, "a|b"}, {3, "c"}}},
                      ListCase{"bar_and_digits_in_name", "2\tx|9\ty\tZA\t1|3\tc\tA\t2", {{2, "x|9\ty"}, {3, "c"}}},
                      ListCase{"tab_in_name", "2\ta\tb\tZA\t1|3\tc\tA\t2", {{2, "a\tb"}, {3, "c"}}},
                      ListCase{"empty_name_and_flags", "2\t\t\t0", {{2, ""}}},
                      ListCase{"a_number_that_does_not_grow_is_no_boundary", "5\ta|3\tb\tA\t1", {{5, "a|3\tb"}}},
                      ListCase{"no_number", "x\ta\tA\t1", {}}, ListCase{"too_few_fields", "2\ta", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The name the command-line extraction writes an attachment under.
std::string ExtractedName(const std::string& sent, int64_t number) {
  zc::FileListEntry entry;
  entry.number = number;
  entry.name = sent;
  return zc::AttachmentFileName(entry, zc::ExtractionNameRule(255));
}

struct NameCase {
  const char* name;
  std::string sent;
  std::string safe;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class AttachmentName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AttachmentName, StaysInsideTheFolder) { EXPECT_EQ(ExtractedName(GetParam().sent, 4), GetParam().safe); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentName,
    ::testing::Values(NameCase{"plain", "Übersicht €.pdf", "Übersicht €.pdf"}, NameCase{"bar", "a|b", "a|b"},
                      NameCase{"leading_dot", ".profile", ".profile"}, NameCase{"empty", "", "attachment_4"},
                      NameCase{"dot", ".", "attachment_4"}, NameCase{"dot_dot", "..", "attachment_4"},
                      NameCase{"parent", "../evil", "attachment_4"}, NameCase{"absolute", "/abs", "attachment_4"},
                      NameCase{"inner_slash", "a/b", "attachment_4"}, NameCase{"line_feed", "a\nb", "attachment_4"},
                      NameCase{"tab", "a\tb", "attachment_4"}, NameCase{"delete_char", "a\x7f", "attachment_4"},
                      NameCase{"right_to_left_override", "invoice\u202Efdp.desktop", "attachment_4"},
                      NameCase{"isolates", "\u2067report\u2069.pdf", "attachment_4"},
                      NameCase{"marks", "a\u200E\u200F\u061C.pdf", "attachment_4"},
                      NameCase{"line_separators", "a\u2028b\u2029.pdf", "attachment_4"},
                      NameCase{"next_line", "a\u0085b.pdf", "attachment_4"},
                      NameCase{"vertical_tab", "a\vb.pdf", "attachment_4"},
                      NameCase{"no_break_space", "a\u00A0b.pdf", "a\u00A0b.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttachmentName, LongNamesAreCutAtACharacterKeepingTheExtension) {
  // 150 two-byte characters: 300 bytes.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "ä";
  const std::string cut = ExtractedName(umlauts + ".pdf", 1);
  EXPECT_EQ(cut.size(), 254u);  // 125 characters and ".pdf": no half character
  EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");
  EXPECT_TRUE(zf::IsValidUtf8(cut));
  EXPECT_EQ(ExtractedName(std::string(300, 'x'), 1), std::string(255, 'x'));
  // Numbered names stay within the limit too.
  const std::string numbered = zc::NumberedName(std::string(255, 'y'), 999, 255);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 5), "_999.");
  // A folder with short names (14 bytes): an extension as long as the limit
  // is cut with the rest, never past it.
  zc::FileListEntry entry;
  entry.name = "report." + std::string(20, 'e');
  entry.number = 1;
  EXPECT_EQ(zc::AttachmentFileName(entry, zc::ExtractionNameRule(14)), "report.eeeeeee");
}

TEST(AttachmentName, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(zc::NumberedName("a.pdf", 1, 255), "a_1.pdf");
  EXPECT_EQ(zc::NumberedName("a.tar.gz", 2, 255), "a.tar_2.gz");
  EXPECT_EQ(zc::NumberedName("README", 1, 255), "README_1.");
}

TEST(AttachmentPath, AnythingOfTheNameIsTakenLinksIncluded) {
  ClientTestEnv env;
  const std::string folder = env / "out/";
  mkdir(folder.c_str(), 0700);
  WriteTextFile(folder + "a.pdf", "");  // empty, still there
  mkdir((folder + "a_1.pdf").c_str(), 0700);
  ASSERT_EQ(symlink("/nonexistent/target", (folder + "a_2.pdf").c_str()), 0);
  ASSERT_EQ(symlink((env / "elsewhere").c_str(), (folder + "b.pdf").c_str()), 0);
  std::string path;
  ASSERT_TRUE(zc::FreeAttachmentPath(folder, "a.pdf", 255, &path));
  EXPECT_EQ(path, folder + "a_3.pdf");
  ASSERT_TRUE(zc::FreeAttachmentPath(folder, "b.pdf", 255, &path));
  EXPECT_EQ(path, folder + "b_1.pdf");
  ASSERT_TRUE(zc::FreeAttachmentPath(folder, "c.pdf", 255, &path));
  EXPECT_EQ(path, folder + "c.pdf");

  WriteTextFile(folder + "z", "");
  for (int i = 1; i <= 999; ++i) WriteTextFile(folder + "z_" + std::to_string(i) + ".", "");
  EXPECT_FALSE(zc::FreeAttachmentPath(folder, "z", 255, &path));
}

// ---------------------------------------------------------------------------
// Moving a finished file

TEST(MoveFile, AcrossFileSystemsTheCopyReplacesTheTargetAndTheSourceGoes) {
  ClientTestEnv env;
  const std::string other = OtherFileSystemFolder(env.root());
  if (other.empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
  const std::string source = env / "plain.bin";
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteTextFile(source, bytes);
  chmod(source.c_str(), 0640);
  // A link at the target is replaced, its target left alone.
  WriteTextFile(env / "victim", "unchanged");
  ASSERT_EQ(symlink((env / "victim").c_str(), (other + "/a.bin").c_str()), 0);

  std::string why;
  EXPECT_TRUE(zc::MoveFileTo(source, other + "/a.bin", &why)) << why;
  EXPECT_EQ(ReadTextFile(other + "/a.bin"), bytes);
  EXPECT_FALSE(Exists(source));
  EXPECT_EQ(ReadTextFile(env / "victim"), "unchanged");
  struct stat st {};
  ASSERT_EQ(lstat((other + "/a.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(other), std::vector<std::string>{"a.bin"});  // no copy left beside it

  // A target folder that is gone: nothing is written, the source stays.
  WriteTextFile(source, "again");
  EXPECT_FALSE(zc::MoveFileTo(source, other + "/gone/a.bin", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadTextFile(source), "again");
  fs::remove_all(other);
}

// ---------------------------------------------------------------------------
// The modes on the fake SDK

// What the replaced exports saw and answer.
struct Script {
  std::string composePath, list, body, recipients, subject, sender, comm;
  int64_t days = -1;
  bool composed = false;
  bool composeFails = false;
  std::string ids = "1234";
  std::string fileList;
  std::string bodyText = "<html><body>Language [LanguageId]</body></html>";
  std::map<std::string, std::string> headers;
  std::vector<std::pair<int64_t, std::string>> extracted;  // number, path
  bool extractFails = false;
  bool opened = false;
  std::string openedFile;
  // Compose or open ends as when the user closed the connection window
  // while the SDK waited.
  bool closedWhileWaiting = false;
  // The same during the extraction of the attachment with this number.
  int64_t closedWhileExtracting = 0;
  // The compose's last status text through the client's progress record,
  // "<PATH>" replaced by the path written (or given, when it fails); and
  // the name in that folder the message is written under instead of the
  // given one (another file took that meanwhile).
  std::string status;
  std::string placedName;
  // Runs while the compose waits for the provider (another run's file
  // taking -o, the folder becoming immutable).
  std::function<void()> whileRegistering;
  // Runs once the message is written, with its path.
  std::function<void(const std::string&)> afterWrite;
};
Script gScript;
thread_local std::u16string tText;

ZfText Text(const std::string& s) {
  tText = zf::Utf8ToUtf16(s);
  return tText.c_str();
}
std::string U8(ZfText t) { return t ? zf::Utf16zToUtf8(static_cast<const char16_t*>(t)) : std::string(); }
int gOp;

// What the progress window does when it is closed during a wait: the running
// mode's session is freed (ending the call that waits) and marked cancelled.
bool CloseConnectionWindow() {
  zc::ClientContext* ctx = zc::ProgressContext();
  if (!gScript.closedWhileWaiting || ctx == nullptr) return false;
  ctx->connectionCancelled = true;
  zc::sdk::zovafyFreeSession(std::exchange(ctx->session, nullptr));
  return true;
}

void ReplaceMessageExports() {
  namespace sdk = zc::sdk;
  sdk::zovafyComposeZovamail = [](ZfSession, ZfText path, ZfText list, ZfText body, ZfText rcpt, ZfText subject,
                                  ZfText sender, ZfText comm, int64_t days) -> ZfOp {
    Script& s = gScript;
    s.composed = true;
    s.composePath = U8(path), s.list = U8(list), s.body = U8(body), s.recipients = U8(rcpt);
    s.subject = U8(subject), s.sender = U8(sender), s.comm = U8(comm), s.days = days;
    const std::string placed =
        s.placedName.empty() ? s.composePath : s.composePath.substr(0, s.composePath.rfind('/') + 1) + s.placedName;
    // What the SDK tells the client at the compose's end.
    const auto tell = [&s](const std::string& at) {
      std::string text = s.status;
      if (text.empty()) return;
      if (const size_t p = text.find("<PATH>"); p != std::string::npos) text.replace(p, 6, at);
      const std::u16string units = zf::Utf8ToUtf16(text);
      zc::ClientProgressCallbacks()->statusText(0, reinterpret_cast<const uint16_t*>(units.c_str()));
    };
    if (s.whileRegistering) s.whileRegistering();
    if (s.composeFails || CloseConnectionWindow()) {
      tell(placed);
      return nullptr;
    }
    // Like the SDK: written beside the target, then renamed over it.
    WriteTextFile(placed + ".part", "message");
    std::rename((placed + ".part").c_str(), placed.c_str());
    if (s.afterWrite) s.afterWrite(placed);
    tell(placed);
    return reinterpret_cast<ZfOp>(&gOp);
  };
  sdk::zovafyGetTransactionIds = [](ZfOp) -> ZfText { return Text(gScript.ids); };
  sdk::zovafyDecryptContainer = [](ZfSession, ZfText file) -> ZfOp {
    gScript.opened = true;
    gScript.openedFile = U8(file);
    if (CloseConnectionWindow()) return nullptr;
    return reinterpret_cast<ZfOp>(&gOp);
  };
  sdk::zovafyParseBody = [](ZfOp) -> ZfText { return Text(gScript.bodyText); };
  sdk::zovafyParseHeader = [](ZfOp, ZfText name) -> ZfText { return Text(gScript.headers[U8(name)]); };
  sdk::zovafyParseFileList = [](ZfOp) -> ZfText { return Text(gScript.fileList); };
  sdk::zovafyParseExtractFile = [](ZfOp, int64_t n, ZfText destination) -> int64_t {
    const std::string path = U8(destination);
    gScript.extracted.emplace_back(n, path);
    if (n == gScript.closedWhileExtracting) {
      gScript.closedWhileWaiting = true;
      if (CloseConnectionWindow()) return 0;
    }
    if (gScript.extractFails) return 0;
    WriteTextFile(path, "content " + std::to_string(n));
    return 1;
  };
}

class Modes : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    gScript = Script{};
    ReplaceMessageExports();
    zc::SetDialogs(&dialogs_);
    savedAdmin_ = zc::AdministratorFilePath();
    zc::AdministratorFilePath() = env_ / "zovafy.conf";
    NewRun();
    context.customisation = zc::CustomisationPreferences{};
    context.settings = zc::ClientSettings{};
    context.settings.zovafyUsername = "alice";
    context.settings.zovafyServer = "https://provider.localhost";
    context.settings.language = "en";
    mkdir((env_ / "out").c_str(), 0700);
  }
  void TearDown() override {
    zc::SetDialogs(nullptr);
    zc::AdministratorFilePath() = savedAdmin_;
    NewRun();
    fakesdk::BindFakeSdk();
  }
  // A run of its own: its command line from scratch, nothing noted of it.
  void NewRun() {
    context.parameters.Clear();
    context.createTarget.reset();
  }
  void Params(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [k, v] : values) context.parameters.Set(k, v);
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& d : dialogs_.shown) out.push_back(d.text);
    return out;
  }
  static std::string Dialog(int64_t code, const std::string& v1 = "") {
    return zc::MessageDialogText(code, "", v1, "");
  }
  bool Called(const std::string& name) const {
    for (const std::string& c : fakesdk::CallNames())
      if (c == name) return true;
    return false;
  }

  ClientTestEnv env_;
  zc_test::RecordingDialogs dialogs_;
  std::string savedAdmin_;
};

TEST_F(Modes, CreateHandsTheSdkTheNormalisedValuesAndRenamesTheFile) {
  WriteTextFile(env_ / "body.htm",
                "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=latin1\"></head>"
                "<body>Hi</body></html>");
  // With -b every text value is Base64; the attachment list is the
  // program's own JSON and is not decoded again.
  auto b64 = [](const std::string& s) { return zf::Base64EncodeBytes(s); };
  Params({{"b", "1"},
          {"o", b64(env_ / "out/m_#id.zgf")},
          {"i", b64(env_ / "body.htm")},
          {"s", b64("Say #CM#hi#CM#")},
          {"r", b64(" a@x.org, b@y.org ")},
          {"d", "7"},
          {"list", "{\"/tmp/a.txt\":{}}"}});
  gScript.ids = "12|34";
  EXPECT_EQ(zc::zovafyCommandlineCreate(context), 0);
  EXPECT_TRUE(dialogs_.shown.empty()) << Shown()[0];
  // A working name of the run's own beside -o, reached through the folder
  // -o named when the run began.
  EXPECT_EQ(zf::FilePart(gScript.composePath).rfind("zovafy_TNR_", 0), 0u) << gScript.composePath;
  struct stat given {};
  struct stat folder {};
  ASSERT_EQ(stat(zf::FolderPart(gScript.composePath).c_str(), &given), 0) << gScript.composePath;
  ASSERT_EQ(stat((env_ / "out").c_str(), &folder), 0);
  EXPECT_TRUE(given.st_dev == folder.st_dev && given.st_ino == folder.st_ino) << gScript.composePath;
  EXPECT_EQ(gScript.list, "{\"/tmp/a.txt\":{}}");
  EXPECT_EQ(gScript.recipients, "a@x.org;b@y.org");
  EXPECT_EQ(gScript.subject, "Say \"hi\"");
  EXPECT_EQ(gScript.sender, "alice");  // no sender name set anywhere: the user
  EXPECT_EQ(gScript.days, 7);
  EXPECT_THAT(gScript.body, testing::HasSubstr("charset=UTF-8\"")) << gScript.body;
  EXPECT_EQ(Names(env_ / "out"), std::vector<std::string>{"m_12_34.zgf"});
  EXPECT_TRUE(Called("zovafyLogout"));
}

// The registered message cannot take its final name: it stays under its
// working name, and the run says that it is registered, with its ids,
// where it is and the system's reason: renames into its folder fail
// meanwhile (as in one that became immutable); or what the SDK named is no
// message file any more (gone, or a FIFO in its place).
TEST_F(Modes, CreateReportsAFailedRenameAndKeepsTheFile) {
  const std::string out = env_ / "out";
  WriteTextFile(env_ / "body.txt", "plain body");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> afterWrite;
    std::string reason;
    bool kept;  // the message is still there under its working name
  };
  const Case cases[] = {
      {"renames fail", [&](const std::string&) { fs_faults::FailRenamesInto(out, EPERM); }, std::strerror(EPERM), true},
      {"the file went", [](const std::string& path) { unlink(path.c_str()); }, std::strerror(ENOENT), false},
      {"a FIFO took its name",
       [](const std::string& path) {
         unlink(path.c_str());
         mkfifo(path.c_str(), 0600);
       },
       "not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    mkdir(out.c_str(), 0700);
    dialogs_.shown.clear();
    gScript = Script{};
    NewRun();
    Params({{"o", out + "/m_#id.zgf"}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
    gScript.ids = "12|34";
    gScript.status = "zovafy-file saved: <PATH>";
    gScript.afterWrite = c.afterWrite;
    const int64_t result = zc::zovafyCommandlineCreate(context);
    fs_faults::FailRenamesInto("", 0);
    EXPECT_EQ(result, 85);
    const std::string working = zf::FilePart(gScript.composePath);
    EXPECT_EQ(Shown(), std::vector<std::string>{zc::LangVars(zc::Text::MessageRegisteredKept, "IDS", "12|34", "PATH",
                                                             out + "/" + working, "REASON", c.reason)});
    if (c.kept) {
      EXPECT_EQ(Names(out), std::vector<std::string>{working});
      EXPECT_EQ(ReadTextFile(out + "/" + working), "message");
    }
  }
}

// The folder -o named is moved while the provider answers: the message is
// made and placed in that folder all the same, and whatever the run says
// names the file where it is now (the final name of an -o with #id taken
// there, the message beside it; the file kept under its working name).
TEST_F(Modes, CreateNamesTheFileWhereItsFolderIsNow) {
  WriteTextFile(env_ / "body.txt", "plain body");
  const std::string out = env_ / "out", moved = env_ / "moved";
  struct Case {
    const char* name;
    std::string status;
    bool fails;
  };
  const Case cases[] = {
      {"the final name taken", "zovafy-file saved: <PATH>", false},
      {"registered, kept under its pending name",
       "zovafy-file registered, kept under its pending name: 1234: <PATH>: Read-only file system", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(moved);
    mkdir(out.c_str(), 0700);
    WriteTextFile(out + "/f_1234.zgf", "there before");
    dialogs_.shown.clear();
    gScript = Script{};
    NewRun();
    Params({{"o", out + "/f_#id.zgf"}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
    gScript.status = c.status;
    gScript.composeFails = c.fails;
    // The folder moves; a compose that fails has kept its file there.
    gScript.whileRegistering = [&] {
      ASSERT_EQ(rename(out.c_str(), moved.c_str()), 0);
      if (c.fails) WriteTextFile(gScript.composePath, "message");
    };
    static int64_t code;
    code = c.fails ? 70 : 0;
    zc::sdk::zovafyLastError = []() -> int64_t { return code; };
    const int64_t result = zc::zovafyCommandlineCreate(context);
    EXPECT_FALSE(Exists(out));
    const std::string working = zf::FilePart(gScript.composePath);
    if (c.fails) {
      EXPECT_EQ(result, 85);
      EXPECT_EQ(Shown(),
                std::vector<std::string>{zc::LangVars(zc::Text::MessageRegisteredKept, "IDS", "1234", "PATH",
                                                      moved + "/" + working, "REASON", "Read-only file system")});
      EXPECT_EQ(ReadTextFile(moved + "/" + working), "message");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Shown(),
                std::vector<std::string>{zc::LangVars(zc::Text::MessageSavedBesideExisting, "TARGET",
                                                      moved + "/f_1234.zgf", "PATH", moved + "/f_1234_2.zgf")});
      EXPECT_EQ(ReadTextFile(moved + "/f_1234_2.zgf"), "message");
      EXPECT_EQ(ReadTextFile(moved + "/f_1234.zgf"), "there before");
    }
  }
}

// Another file takes -o at the moment the message takes its place, and the
// folder refuses the swap back: the message stands at -o, and the run says
// where the other file is now (under the message's working name).
TEST_F(Modes, CreateNamesAFileThatCouldNotBeGivenItsPlaceBack) {
  WriteTextFile(env_ / "body.txt", "plain body");
  const std::string out = env_ / "out";
  WriteTextFile(out + "/m.zgf", "old");
  Params({{"o", out + "/m.zgf"}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
  gScript.status = "zovafy-file saved: <PATH>";
  gScript.afterWrite = [&](const std::string&) {
    fs_faults::BeforeNextExchangeUnder("/", [&] {
      WriteTextFile(out + "/other", "another file");
      ASSERT_EQ(rename((out + "/other").c_str(), (out + "/m.zgf").c_str()), 0);
      fs_faults::FailRenamesInto(out, EPERM);
    });
  };
  const int64_t result = zc::zovafyCommandlineCreate(context);
  fs_faults::FailRenamesInto("", 0);
  fs_faults::BeforeNextExchangeUnder("", nullptr);
  EXPECT_EQ(result, 0);
  const std::string working = out + "/" + zf::FilePart(gScript.composePath);
  EXPECT_EQ(ReadTextFile(out + "/m.zgf"), "message");
  EXPECT_EQ(ReadTextFile(working), "another file");
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         zc::LangVars(zc::Text::OtherFileDisplaced, "TARGET", out + "/m.zgf", "PATH", working)});
}

// What may stand where a mode writes its file: nothing or a regular file.
// A FIFO, a link (also to a device) or a folder stays as it is.
struct PlantCase {
  const char* name;
  std::string kind;  // "fifo", "link", "device link", "folder", "file" or "" (nothing)
};
const PlantCase kPlants[] = {{"fifo", "fifo"},
                             {"device (a copy of /dev/null, made when running as root)", "device"},
                             {"link to a file", "link"},
                             {"link to a device", "device link"},
                             {"folder", "folder"},
                             {"regular file", "file"},
                             {"nothing", ""}};

// Device nodes can be made by root only; the case is left out otherwise.
bool Skipped(const PlantCase& c) { return c.kind == "device" && geteuid() != 0; }

void Plant(const std::string& kind, const std::string& path, const std::string& victim) {
  int rc = 0;
  if (kind == "fifo") rc = mkfifo(path.c_str(), 0600);
  if (kind == "device") rc = mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
  if (kind == "link") rc = symlink(victim.c_str(), path.c_str());
  if (kind == "device link") rc = symlink("/dev/null", path.c_str());
  if (kind == "folder") rc = mkdir(path.c_str(), 0700);
  if (kind == "file") WriteTextFile(path, "old");
  ASSERT_EQ(rc, 0) << kind << " at " << path;
}

// The planted thing is still there, of its kind.
void ExpectUnchanged(const std::string& kind, const std::string& path, const std::string& victim) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  const bool sameKind = kind == "fifo"     ? S_ISFIFO(st.st_mode)
                        : kind == "device" ? S_ISCHR(st.st_mode)
                        : kind == "folder" ? S_ISDIR(st.st_mode)
                                           : S_ISLNK(st.st_mode);
  EXPECT_TRUE(sameKind) << kind << " at " << path;
  EXPECT_EQ(ReadTextFile(victim), "unchanged");
}

TEST_F(Modes, GetConfigurationReplacesOnlyNothingOrARegularFile) {
  const std::string out = env_ / "out/", victim = env_ / "victim";
  WriteTextFile(victim, "unchanged");
  fakesdk::state().configuration = "{\"zovafyServer\":\"https://provider.localhost\"}";
  int i = 0;
  for (const PlantCase& c : kPlants) {
    if (Skipped(c)) continue;
    SCOPED_TRACE(c.name);
    const std::string target = out + "config" + std::to_string(i++) + ".json";
    Plant(c.kind, target, victim);
    dialogs_.shown.clear();
    NewRun();
    Params({{"U", "https://provider.localhost"}, {"o", target}});
    const int64_t result = zc::zovafyCommandlineGetConfiguration(context);
    if (c.kind.empty() || c.kind == "file") {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(dialogs_.shown.empty());
      EXPECT_EQ(ReadTextFile(target), "\xEF\xBB\xBF" + fakesdk::state().configuration);
    } else {
      EXPECT_EQ(result, 69);
      ASSERT_EQ(dialogs_.shown.size(), 1u);
      EXPECT_EQ(dialogs_.shown[0].text, zc::MessageDialogText(69, "", "", ""));
      ExpectUnchanged(c.kind, target, victim);
    }
  }
}

// What stood at -o when the run began may be replaced only when it is a
// regular file; anything else there is refused before anything is
// registered. A name with "#id" is known only once the message is
// registered: whatever stands there then stays, and the message goes
// beside it under a name of its own. The "TID" name of older versions is
// not used.
TEST_F(Modes, CreateReplacesOnlyNothingOrARegularFile) {
  const std::string out = env_ / "out/", victim = env_ / "victim";
  WriteTextFile(victim, "unchanged");
  WriteTextFile(env_ / "body.txt", "plain body");
  const struct {
    const char* name;
    std::string o, planted;
    bool checked;       // refused before composing unless nothing or a file
    std::string final;  // the message's name when it is registered
  } places[] = {
      {"-o itself", "m.zgf", "m.zgf", true, "m.zgf"},
      {"the TID name of an -o with #id", "t_#id.zgf", "t_TID.zgf", false, "t_1234.zgf"},
      {"the final name", "f_#id.zgf", "f_1234.zgf", false, "f_1234.zgf"},
  };
  for (const auto& place : places) {
    for (const PlantCase& c : kPlants) {
      if (Skipped(c)) continue;
      SCOPED_TRACE(std::string(place.name) + ": " + c.name);
      fs::remove_all(out);
      mkdir(out.c_str(), 0700);
      Plant(c.kind, out + place.planted, victim);
      dialogs_.shown.clear();
      gScript = Script{};
      NewRun();
      Params({{"o", out + place.o}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
      const int64_t result = zc::zovafyCommandlineCreate(context);
      const bool free = c.kind.empty() || (c.kind == "file" && place.checked);
      if (place.checked && !free && c.kind != "file") {
        EXPECT_EQ(result, 85);
        EXPECT_EQ(Shown(), std::vector<std::string>{Dialog(85, out + place.o)});
        EXPECT_FALSE(gScript.composed);
        ExpectUnchanged(c.kind, out + place.planted, victim);
        continue;
      }
      EXPECT_EQ(result, 0);
      // Beside a final name that was there: numbered, the ids not twice.
      const bool beside = !c.kind.empty() && place.planted == place.final && !place.checked;
      const std::string written = beside ? "f_1234_2.zgf" : place.final;
      EXPECT_EQ(ReadTextFile(out + written), "message");
      if (beside) {
        EXPECT_EQ(Shown(), std::vector<std::string>{zc::LangVars(zc::Text::MessageSavedBesideExisting, "TARGET",
                                                                 out + place.final, "PATH", out + written)});
      } else {
        EXPECT_TRUE(dialogs_.shown.empty()) << Shown()[0];
      }
      if (c.kind == "file" && !place.checked) {
        EXPECT_EQ(ReadTextFile(out + place.planted), "old");
      } else if (!c.kind.empty() && c.kind != "file") {
        ExpectUnchanged(c.kind, out + place.planted, victim);
      }
    }
  }
}

// Every result file holds decrypted content: 0600 also outside the
// temporary folder, whatever the umask.
TEST_F(Modes, ExtractResultsArePrivateOutsideTheTemporaryFolder) {
  char tmpl[] = "zc_extract_results_XXXXXX";  // in the build tree
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string out = fs::absolute(tmpl).string();
  const mode_t umaskBefore = umask(022);
  zf::ResetUmaskCache();
  gScript.fileList = "2\ta.pdf\tA\t1";
  WriteTextFile(env_ / "m.zgf", "x");
  Params({{"i", env_ / "m.zgf"}, {"o", out}});
  EXPECT_EQ(zc::zovafyCommandlineExtract(context), 1);
  umask(umaskBefore);
  zf::ResetUmaskCache();
  int results = 0;
  for (const std::string& name : Names(out)) {
    if (name.rfind("_r_", 0) != 0) continue;
    ++results;
    struct stat st {};
    ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(results, 6);
  fs::remove_all(out);
}

// The SDK's 70 ("cannot write") is about the target the user named, not the
// home folder: the dialog and the log name the folder and why.
TEST_F(Modes, CreateIntoAFolderThatCannotBeWrittenNamesTheFolder) {
  WriteTextFile(env_ / "body.txt", "plain body");
  WriteTextFile(env_ / "plain-file", "");
  struct Case {
    const char* name;
    std::string folder, reason;
  } cases[] = {
      {"missing folder", env_ / "missing/", "No such file or directory"},
      {"a file in its place", env_ / "plain-file/", "Not a directory"},
  };
  zc::sdk::zovafyLastError = []() -> int64_t { return 70; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    gScript.composeFails = true;
    NewRun();
    Params({{"o", c.folder + "m_#id.zgf"}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
    LogCapture log;
    EXPECT_EQ(zc::zovafyCommandlineCreate(context), 85);
    EXPECT_EQ(Shown(), std::vector<std::string>{Dialog(85, c.folder)});
    EXPECT_EQ(log.Count("Cannot write the message file into " + c.folder + ": " + c.reason), 1) << log.Text();
    EXPECT_TRUE(Called("zovafyLogout"));
  }
}

// What the SDK says at the compose's end reaches the user: a message that
// cannot take -o (another run's message came there meanwhile, which stays)
// is named beside it; with "#id" it gets its final name from wherever the
// SDK put it; a message kept under its working name because no answer came
// is named with the warning that it may be registered already; a
// registered message that could not take a name is named as registered,
// with its ids and the reason, and no code of the SDK's is shown; a file
// that could not be written is named (-o as given) with the system's
// reason. Each beside the catalog text of the failure.
TEST_F(Modes, CreateSaysWhereTheMessageIsOrWhyNot) {
  WriteTextFile(env_ / "body.txt", "plain body");
  const std::string out = env_ / "out/";
  struct Case {
    const char* name;
    std::string o, status, placedName;
    int64_t failure;  // the SDK's code, 0: the compose succeeds
    int64_t result;
    std::vector<std::string> shown;
    std::string file;      // where the message is then ("" none)
    bool anotherAtTarget;  // another run's message takes -o while this one registers
  };
  const std::string kept = "zovafy_pending_0a1b2c3d4e.zgf";
  const Case cases[] = {
      {"another message came to -o",
       out + "m.zgf",
       "zovafy-file saved: <PATH>",
       "",
       0,
       0,
       {zc::LangVars(zc::Text::MessageSavedBeside, "TARGET", out + "m.zgf", "PATH", out + "m_1234.zgf")},
       "m_1234.zgf",
       true},
      {"saved beside its working name, then its final name",
       out + "m_#id.zgf",
       "zovafy-file saved: <PATH>",
       "zovafy_TNR_1_abcdef_1234.zgf",
       0,
       0,
       {},
       "m_1234.zgf",
       false},
      {"kept without an answer",
       out + "m_#id.zgf",
       "zovafy-file kept, registration not confirmed: <PATH>",
       kept,
       59,
       59,
       {Dialog(59), zc::LangVars(zc::Text::MessageKeptUnconfirmed, "PATH", out + kept)},
       "",
       false},
      {"registered, kept under its pending name",
       out + "m_#id.zgf",
       "zovafy-file registered, kept under its pending name: 12|34: <PATH>: Read-only file system",
       kept,
       70,
       85,
       {zc::LangVars(zc::Text::MessageRegisteredKept, "IDS", "12|34", "PATH", out + kept, "REASON",
                     "Read-only file system")},
       "",
       false},
      {"not written",
       out + "m_#id.zgf",
       "zovafy-file not written: <PATH>: No space left on device",
       "",
       70,
       70,
       {Dialog(70),
        zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", out + "m_#id.zgf", "REASON", "No space left on device")},
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    mkdir(out.c_str(), 0700);
    dialogs_.shown.clear();
    gScript.status = c.status;
    gScript.placedName = c.placedName;
    gScript.composeFails = c.failure != 0;
    gScript.whileRegistering = nullptr;
    if (c.anotherAtTarget) gScript.whileRegistering = [&] { WriteTextFile(out + "m.zgf", "another message"); };
    const int64_t failure = c.failure;
    static int64_t code;
    code = failure;
    zc::sdk::zovafyLastError = []() -> int64_t { return code; };
    NewRun();
    Params({{"o", c.o}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"d", "3"}});
    EXPECT_EQ(zc::zovafyCommandlineCreate(context), c.result);
    EXPECT_EQ(Shown(), c.shown);
    if (!c.file.empty()) {
      EXPECT_EQ(ReadTextFile(out + c.file), "message");
    }
    if (c.anotherAtTarget) {
      EXPECT_EQ(ReadTextFile(out + "m.zgf"), "another message");
    }
  }
}

TEST_F(Modes, CreateRefusesWithoutAskingTheSdk) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* admin;
    std::vector<std::string> shown;
    int64_t result;
  };
  const std::vector<std::pair<std::string, std::string>> all = {
      {"o", env_ / "out/m_#id.zgf"}, {"i", env_ / "body.txt"}, {"s", "S"}, {"r", "a@x.org"}, {"list", "{}"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    auto p = all;
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
  };
  const std::string refusal =
      "You are not allowed to send zovamails.\n\nAll zovamail creation is blocked by your IT administrator.";
  const std::vector<std::string> badDays = {Dialog(77),
                                            "Option -d needs a whole number of days from 0 to 9223372036854775807."};
  const std::vector<Case> cases = {
      {"missing_days", all, nullptr, {Dialog(64), "Option -d needs a value."}, 64},
      {"deny_send", with({{"d", "3"}}), "DenySend=1\n", {refusal}, 999},
      {"deny_send_and_missing_days", all, "DenySend=1\n", {Dialog(64), "Option -d needs a value."}, 64},
      // Days that are no whole number the SDK carries: never read as 0 or
      // wrapped into another number.
      {"days_not_a_number", with({{"d", "abc"}}), nullptr, badDays, 77},
      {"days_beyond_int64", with({{"d", "99999999999999999999"}}), nullptr, badDays, 77},
      {"days_one_beyond_int64", with({{"d", "9223372036854775808"}}), nullptr, badDays, 77},
      {"days_negative", with({{"d", "-3"}}), nullptr, badDays, 77},
      {"days_with_plus", with({{"d", "+3"}}), nullptr, badDays, 77},
      {"days_with_blank", with({{"d", " 3"}}), nullptr, badDays, 77},
      {"days_with_fraction", with({{"d", "3.5"}}), nullptr, badDays, 77},
      {"days_hexadecimal", with({{"d", "$10"}}), nullptr, badDays, 77},
      // -b decodes no -d: Base64 of "3" is no number of days.
      {"days_in_base64", with({{"b", "1"}, {"d", "Mw=="}}), nullptr, badDays, 77},
      {"deny_send_and_bad_days", with({{"d", "abc"}}), "DenySend=1\n", badDays, 77},
  };
  WriteTextFile(env_ / "body.txt", "body");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    dialogs_.shown.clear();
    NewRun();
    Params(c.params);
    unlink(zc::AdministratorFilePath().c_str());
    if (c.admin != nullptr) WriteTextFile(zc::AdministratorFilePath(), c.admin);
    EXPECT_EQ(zc::zovafyCommandlineCreate(context), c.result);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_TRUE(fakesdk::CallNames().empty()) << fakesdk::CallNames()[0];
    EXPECT_TRUE(Names(env_ / "out").empty());
  }
}

TEST_F(Modes, CreateWithoutBodyLogsOutAndNamesTheFile) {
  Params({{"o", env_ / "out/m.zgf"},
          {"i", env_ / "missing.txt"},
          {"s", "S"},
          {"r", "a@x.org"},
          {"d", "3"},
          {"list", "{}"}});
  EXPECT_EQ(zc::zovafyCommandlineCreate(context), 60);
  EXPECT_EQ(Shown(), std::vector<std::string>{Dialog(60, env_ / "missing.txt")});
  EXPECT_FALSE(gScript.composed);
  EXPECT_TRUE(Called("zovafyLogout"));
}

// The user closed the connection window while the SDK composed or opened
// the message: the window freed the session, and the mode (create, extract,
// the compose window's send) neither logs it out afterwards nor shows a box.
TEST_F(Modes, AClosedConnectionWindowEndsTheSessionOnce) {
  WriteTextFile(env_ / "body.txt", "Hello");
  WriteTextFile(env_ / "m.zgf", "x");
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"create",
       [&] {
         Params({{"o", env_ / "out/m.zgf"},
                 {"i", env_ / "body.txt"},
                 {"s", "S"},
                 {"r", "a@x.org"},
                 {"d", "3"},
                 {"list", "{}"}});
         zc::zovafyCommandlineCreate(context);
       }},
      {"extract",
       [&] {
         Params({{"i", env_ / "m.zgf"}, {"o", env_ / "out"}});
         EXPECT_EQ(zc::zovafyCommandlineExtract(context), 0);
       }},
      {"compose window's send",
       [&] { EXPECT_EQ(zc::ComposeCreateZGF(context, "S", "a@x.org", "Hello", 3, "{}"), ""); }},
      // Closed while the first of three attachments is extracted: the rest
      // are not tried on a freed session, nor is the op cleaned up.
      {"extract, during an attachment",
       [&] {
         gScript.fileList = "2\ta.pdf\tA\t1|3\tb.pdf\tA\t1|4\tc.pdf\tA\t1";
         gScript.closedWhileExtracting = 2;
         static int cleanups;
         cleanups = 0;
         zc::sdk::zovafyCleanup = [](ZfOp) -> int64_t { return ++cleanups, 1; };
         Params({{"i", env_ / "m.zgf"}, {"o", env_ / "out"}});
         EXPECT_EQ(zc::zovafyCommandlineExtract(context), 0);
         EXPECT_EQ(gScript.extracted.size(), 1u);
         EXPECT_EQ(cleanups, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    dialogs_.shown.clear();
    NewRun();
    gScript.closedWhileWaiting = c.name != std::string("extract, during an attachment");
    c.run();
    const std::vector<std::string> calls = fakesdk::CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "zovafyLogin"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "zovafyFreeSession"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "zovafyLogout"), 0) << testing::PrintToString(calls);
    EXPECT_TRUE(dialogs_.shown.empty()) << Shown()[0];
    EXPECT_EQ(context.session, nullptr);
  }
}

TEST_F(Modes, ExtractWritesResultsAndAttachmentsInsideTheFolder) {
  gScript.headers = {{"Subject", "Grüße"},       {"SenderAddress", ""},          {"Sender", "Ann"},
                     {"Recipient", "bob@x.org"}, {"CreationDate", "2024-01-02"}, {"Type", ""}};
  gScript.fileList = "2\ta.pdf\tZA\t1|3\ta.pdf\tZA\t1|4\t../evil\tA\t1|5\t/abs\tA\t1|6\ta|b\tA\t1|7\t\tA\t1|8\t" +
                     std::string(300, 'n') + ".txt\tA\t1|9\t_r_Subject.asc\tA\t1";
  // Names already in the folder: a file and a link to a file outside.
  const std::string out = env_ / "out";
  WriteTextFile(env_ / "sentinel", "unchanged");
  ASSERT_EQ(symlink((env_ / "sentinel").c_str(), (out + "/a.pdf").c_str()), 0);
  Params({{"i", env_ / "m.zgf"}, {"o", out}});  // no trailing "/"
  WriteTextFile(env_ / "m.zgf", "x");

  EXPECT_EQ(zc::zovafyCommandlineExtract(context), 1);
  EXPECT_TRUE(dialogs_.shown.empty()) << Shown()[0];
  EXPECT_EQ(ReadTextFile(env_ / "sentinel"), "unchanged");
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(ReadTextFile(out + "/_r_Body.html"), bom + "<html><body>Language en</body></html>");
  EXPECT_EQ(ReadTextFile(out + "/_r_Subject.asc"), bom + "Grüße");
  EXPECT_EQ(ReadTextFile(out + "/_r_Sender.asc"), bom + "Ann");
  EXPECT_EQ(ReadTextFile(out + "/_r_Type.asc"), bom + "zovamail");
  const std::map<int64_t, std::string> expected = {{2, out + "/a_1.pdf"},
                                                   {3, out + "/a_2.pdf"},
                                                   {4, out + "/attachment_4"},
                                                   {5, out + "/attachment_5"},
                                                   {6, out + "/a|b"},
                                                   {7, out + "/attachment_7"},
                                                   {8, out + "/" + std::string(251, 'n') + ".txt"},
                                                   {9, out + "/_r_Subject_1.asc"}};
  std::map<int64_t, std::string> got(gScript.extracted.begin(), gScript.extracted.end());
  EXPECT_EQ(got, expected);
  for (const auto& [n, path] : expected) EXPECT_EQ(ReadTextFile(path), "content " + std::to_string(n));
  EXPECT_EQ(Names(env_.root()), (std::vector<std::string>{"home", "m.zgf", "out", "run", "sentinel", "tmp"}));
}

TEST_F(Modes, ExtractThroughAnAdditionalTemporaryFolderLeavesNoPlaintext) {
  const std::string temp = env_ / "additional/";
  mkdir(temp.c_str(), 0700);
  context.customisation.AdditionalTemp = temp;
  const std::string other = OtherFileSystemFolder(env_.root());
  const std::string out = other.empty() ? env_ / "out" : other;

  // Extracted there first, then moved (across file systems when /dev/shm
  // is one of its own).
  EXPECT_EQ(zc::rcExtractFile(context.customisation, reinterpret_cast<ZfOp>(&gOp), 2, out + "/a.pdf"), 1);
  ASSERT_EQ(gScript.extracted.size(), 1u);
  EXPECT_EQ(gScript.extracted[0].first, 2);
  EXPECT_EQ(gScript.extracted[0].second.rfind(temp, 0), 0u) << gScript.extracted[0].second;
  EXPECT_EQ(ReadTextFile(out + "/a.pdf"), "content 2");
  EXPECT_TRUE(Names(temp).empty());

  // The move fails: dialog 83, nothing left in either place.
  EXPECT_EQ(zc::rcExtractFile(context.customisation, reinterpret_cast<ZfOp>(&gOp), 3, out + "/gone/b.pdf"), 0);
  EXPECT_EQ(Shown(), std::vector<std::string>{Dialog(83, "b.pdf")});
  EXPECT_TRUE(Names(temp).empty());

  // The extraction fails: no dialog, nothing left.
  gScript.extractFails = true;
  EXPECT_EQ(zc::rcExtractFile(context.customisation, reinterpret_cast<ZfOp>(&gOp), 4, out + "/c.pdf"), 0);
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(Names(temp).empty());
  EXPECT_FALSE(Exists(out + "/c.pdf"));
  if (!other.empty()) fs::remove_all(other);
}

TEST_F(Modes, ExtractRefusesBadInputBeforeTheProvider) {
  WriteTextFile(env_ / "empty.zgf", "");
  mkdir((env_ / "folder.zgf").c_str(), 0700);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"no_file", {{"o", env_ / "out"}}, {Dialog(2), "Option -i needs a value."}},
      {"no_folder", {{"i", env_ / "empty.zgf"}}, {Dialog(2), "Option -o needs a value."}},
      {"missing_file", {{"i", env_ / "missing.zgf"}, {"o", env_ / "out"}}, {Dialog(60, env_ / "missing.zgf")}},
      {"empty_file", {{"i", env_ / "empty.zgf"}, {"o", env_ / "out"}}, {Dialog(60, env_ / "empty.zgf")}},
      {"a_folder",
       {{"i", env_ / "folder.zgf"}, {"o", env_ / "out"}},
       {Dialog(60, env_ / "folder.zgf"), env_ / "folder.zgf" + " is a folder, not a file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    dialogs_.shown.clear();
    NewRun();
    Params(c.params);
    EXPECT_EQ(zc::zovafyCommandlineExtract(context), 0);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_TRUE(fakesdk::CallNames().empty());
  }
}

TEST_F(Modes, ExtractIntoAFolderThatIsNotThereWritesNothing) {
  gScript.fileList = "2\ta.pdf\tA\t1";
  WriteTextFile(env_ / "m.zgf", "x");
  WriteTextFile(env_ / "afile", "");
  // The second box says why the folder takes nothing.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {env_ / "missing", "The folder " + env_ / "missing" + " does not exist."},
      {env_ / "afile", env_ / "afile" + " is not a folder."}};
  for (const auto& [folder, cause] : folders) {
    SCOPED_TRACE(folder);
    dialogs_.shown.clear();
    gScript.extracted.clear();
    NewRun();
    Params({{"i", env_ / "m.zgf"}, {"o", folder}});
    EXPECT_EQ(zc::zovafyCommandlineExtract(context), 0);
    EXPECT_EQ(
        Shown(),
        (std::vector<std::string>{
            zc::MessageDialogText(-1, "can not open file " + folder + "/_r_Body.html for output.", "", ""), cause}));
    EXPECT_TRUE(gScript.extracted.empty());
  }
  EXPECT_EQ(ReadTextFile(env_ / "afile"), "");
}

}  // namespace
}  // namespace create_extract_test
