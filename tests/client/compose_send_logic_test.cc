// Creating and sending from the compose window, the parts without a window
// or the SDK: the input checks and their texts, the recipients the SDK gets,
// the file list, the e-mail body from the template, the certificate
// failures, and saving a created file where the user says (extension,
// overwrite question, failed moves, another file system, cancel).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/compose/compose_logic.h"
#include "app/compose/compose_send_logic.h"
#include "app/temp_files.h"
#include "client_test_env.h"
#include "common/files.h"
#include "fake_sdk.h"
#include "full_file_system.h"
#include "seam_fakes.h"
#include "services/client_context.h"
#include "services/client_texts.h"
#include "services/private_folders.h"
#include "services/seams.h"
#include "services/settings.h"

namespace compose_send_logic_test {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The place text 510 (or 580) names: "... It is now located at <PATH>."
std::string PlaceNamed(const std::string& text) {
  const std::string lead = "It is now located at ";
  const size_t at = text.find(lead);
  if (at == std::string::npos) return std::string();
  const size_t end = text.find(".\n", at);
  const size_t stop = end != std::string::npos ? end : text.size() - 1;
  return text.substr(at + lead.size(), stop - at - lead.size());
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Records what the save requester was offered, too.
class Dialogs : public zc_test::RecordingDialogs {
 public:
  std::string SaveFile(const std::string& title, const std::string& path, const std::string& filter) override {
    offered.push_back({path, filter});
    return RecordingDialogs::SaveFile(title, path, filter);
  }
  std::vector<std::pair<std::string, std::string>> offered;
};

class ComposeSendLogic : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    zc::LoadClientCatalog("en");
    context.settings = zc::ClientSettings();
    zc::SetDialogs(&dialogs_);
  }
  void TearDown() override { zc::SetDialogs(nullptr); }

  // A created message file in a private folder, as composing leaves it.
  std::string Created(const std::string& content) {
    const std::string folder = zf::mkTempDir(zc::kSendFolderPrefix);
    EXPECT_FALSE(folder.empty());
    folders_.push_back(folder);
    const std::string path = folder + "zovafy_12_13.zgf";
    WriteTextFile(path, content);
    return path;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : dialogs_.shown) out.push_back(s.kind + ": " + s.text);
    return out;
  }

  ClientTestEnv env_;
  Dialogs dialogs_;
  std::vector<std::string> folders_;

  ~ComposeSendLogic() override {
    for (const std::string& f : folders_) zf::whackFile(f);
  }
};

TEST_F(ComposeSendLogic, InputChecksStopAtTheFirstFailureWithItsText) {
  struct Case {
    const char* recipients;
    const char* copy;
    const char* subject;
    std::string shown;  // "" when accepted
  };
  const Case cases[] = {
      {"a@b.c,,;;", "", "Offer", ""},
      {"x@y.z, a@b.c", "", "Offer", ""},
      {"a@b.c", "c@d.e; f@g.h", "Offer", ""},
      {"a@b.c; nope", "also@bad", "Offer", "message: One or more e-mail addresses (nope also@bad) are not valid."},
      {"a@b.c", "Name <c@d.e>", "Offer", "message: One or more e-mail addresses (Name<c@d.e>) are not valid."},
      {"", "c@d.e", "Offer", "message: E-mail address of recipient is missing or invalid!"},
      {"   ", "", "Offer", "message: E-mail address of recipient is missing or invalid!"},
      {"a@b.c", "", "    ", "message: Please enter a subject for this e-mail."},
      {"bad", "", "", "message: One or more e-mail addresses (bad) are not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipients) + " | " + c.copy + " | " + c.subject);
    dialogs_.shown.clear();
    zc::ComposeFields f;
    f.recipients = c.recipients;
    f.copyRecipients = c.copy;
    f.subject = c.subject;
    EXPECT_EQ(zc::ComposeInputAccepted(f), c.shown.empty());
    if (c.shown.empty()) {
      EXPECT_TRUE(dialogs_.shown.empty());
    } else {
      ASSERT_EQ(Texts(), std::vector<std::string>{c.shown});
      EXPECT_EQ(dialogs_.shown[0].title, "zovafy client");
    }
  }
}

// The SDK gets the joined fields with ";" alone between addresses; the
// e-mail later gets the fields as typed.
TEST(ComposeRecipients, JoinedForTheCheckAndShortenedForTheSdk) {
  struct Case {
    const char* recipients;
    const char* copy;
    const char* all;
    const char* sdk;
  };
  const Case cases[] = {
      {"a@b.c", "", "a@b.c;", "a@b.c;"},
      {"x@y.z, a@b.c", "", "x@y.z, a@b.c;", "x@y.z;a@b.c;"},
      {"x@y.z, a@b.c", "c@d.e", "x@y.z, a@b.c;c@d.e", "x@y.z;a@b.c;c@d.e"},
      {"a@b.c,,;;", "", "a@b.c,,;;", "a@b.c;"},
      {" a@b.c ;; ", "c@d.e", " a@b.c ; ;c@d.e", "a@b.c;c@d.e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients);
    const std::string all = zc::ComposeAllRecipients(c.recipients, c.copy);
    EXPECT_EQ(all, c.all);
    EXPECT_EQ(zc::ComposeSdkRecipients(all), c.sdk);
  }
}

TEST(ComposeFileList, OneMemberPerRowInOrderAsValidJson) {
  EXPECT_EQ(zc::ComposeFileList({}), "{}");
  const std::vector<std::string> paths = {"/t/z \"quoted\".txt", "/t/a\\b ü €.pdf", "/t/tab\there", "/t/a.bin"};
  const std::string list = zc::ComposeFileList(paths);
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(list);
  std::vector<std::string> names;
  for (const auto& [name, value] : parsed.items()) {
    names.push_back(name);
    EXPECT_EQ(value, nlohmann::ordered_json::object());
  }
  EXPECT_EQ(names, paths);
}

TEST_F(ComposeSendLogic, MailBodyIsTheTemplateWithTheSendersNameAndAddress) {
  const std::string templ = env_.userFolder() + "zovafy_default_message.htm";
  struct Case {
    const char* comm;
    const char* expected;
  };
  const Case cases[] = {
      {"", "<p>Anna Example (anna@example.org) via anna@example.org, Anna Example</p>"},
      {"desk@example.org", "<p>Anna Example (desk@example.org) via desk@example.org, Anna Example</p>"},
  };
  WriteTextFile(templ, "<p>@SENDERNAME@ (@SENDERADDRESS@) via @SENDERADDRESS@, @SENDERNAME@</p>");
  zc::ClientSettings s;
  s.zovafySenderName = "Anna Example";
  s.senderAddress = "anna@example.org";
  for (const Case& c : cases) {
    s.zovafyCommAddress = c.comm;
    EXPECT_EQ(zc::ComposeMailBody(s), c.expected);
  }
  unlink(templ.c_str());
  EXPECT_EQ(zc::ComposeMailBody(s), "");
}

TEST(ComposeCertificateFailure, OnlyTheTwoCertificateTextsAtTheStart) {
  struct Case {
    const char* result;
    bool certificate;
  };
  const Case cases[] = {
      {"SSL peer certificate or SSH remote key was not OK Details(SSL certificate problem)", true},
      {"  Peer certificate cannot be authenticated with given CA certificates Details()", true},
      {"Login denied Details(SSL peer certificate or SSH remote key was not OK)", false},
      {"Requested SSL level failed Details()", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::IsCertificateFailure(c.result), c.certificate) << c.result;
}

TEST_F(ComposeSendLogic, SaveFileAsksUntilSavedOrCancelled) {
  const std::string out = env_ / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  WriteTextFile(out + "/taken.zgf", "old");
  WriteTextFile(out + "/empty.zgf", "");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<zc::Answer> answers;
    std::string saved;  // "" for a cancel
    std::vector<std::string> shown;
  };
  const std::string ask507 = "ask: The file taken.zgf already exists in the destination folder.\n\nOverwrite the file?";
  const Case cases[] = {
      {"name without extension", {out + "/Offer"}, {}, out + "/Offer.zgf", {"save: "}},
      {"name with another extension", {out + "/Offer.v2"}, {}, out + "/Offer.v2", {"save: "}},
      {"existing file: no, then yes",
       {out + "/taken.zgf", out + "/taken.zgf"},
       {zc::Answer::No, zc::Answer::Yes},
       out + "/taken.zgf",
       {"save: ", ask507, "save: ", ask507}},
      {"empty file is replaced without a question", {out + "/empty.zgf"}, {}, out + "/empty.zgf", {"save: "}},
      {"failed move, then another place",
       {out + "/missing/x.zgf", out + "/y.zgf"},
       {},
       out + "/y.zgf",
       {"save: ",
        "message: " + zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", out + "/missing/x.zgf", "REASON",
                                   std::strerror(ENOENT)),
        "save: "}},
      {"cancel",
       {},
       {},
       "",
       {"save: ", "message: The file zovafy_12_13.zgf could not get saved. It is now located at "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    dialogs_.offered.clear();
    dialogs_.paths.assign(c.paths.begin(), c.paths.end());
    dialogs_.answers.assign(c.answers.begin(), c.answers.end());
    const std::string created = Created(std::string("message ") + c.name);
    const std::string folder = created.substr(0, created.rfind('/') + 1);
    const std::string lastBefore = context.settings.lastSafePosition;

    EXPECT_EQ(zc::ComposeSaveFile(context, created), c.saved);
    std::vector<std::string> shown = Texts();
    ASSERT_EQ(shown.size(), c.shown.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].substr(0, c.shown[i].size()), c.shown[i]);
    ASSERT_FALSE(dialogs_.offered.empty());
    EXPECT_EQ(dialogs_.offered[0].first, lastBefore + "zovafy_12_13.zgf");
    EXPECT_EQ(dialogs_.offered[0].second, "zovafy (*.zgf)|*.zgf|All Files (*.*)|*.*");
    for (const auto& s : dialogs_.shown)
      if (s.kind == "save" || s.kind == "ask") {
        EXPECT_EQ(s.title, "Save zovafy-file");
      }
    if (c.saved.empty()) {
      EXPECT_THAT(shown.back(), testing::HasSubstr(created));
      EXPECT_EQ(ReadTextFile(created), std::string("message ") + c.name);
      // A registered message, kept there for the user: starts long after
      // leave it.
      const timeval past[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
      EXPECT_EQ(utimes(created.c_str(), past), 0);
      EXPECT_EQ(utimes(folder.c_str(), past), 0);
      zc::CleanupTempFilesIn(zf::getTempPath(), std::time(nullptr));
      EXPECT_EQ(ReadTextFile(created), std::string("message ") + c.name);
    } else {
      EXPECT_EQ(ReadTextFile(c.saved), std::string("message ") + c.name);
      EXPECT_FALSE(Exists(created));
      EXPECT_FALSE(Exists(folder)) << "the private folder stays behind";
      EXPECT_EQ(context.settings.lastSafePosition, out + "/");
    }
  }
}

// A save into a full file system says the system's reason beside the file,
// not that permissions are wrong; the message stays where it was, and the
// user may choose another place.
TEST_F(ComposeSendLogic, SaveFileIntoAFullFileSystemNamesTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string full = env_ / "full";
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  const FullFileSystem filled(full);
  ASSERT_TRUE(filled.Mounted());
  const std::string created = Created(std::string(256 * 1024, 'm'));
  dialogs_.paths = {full + "/saved.zgf", env_ / "elsewhere.zgf"};
  EXPECT_EQ(zc::ComposeSaveFile(context, created), env_ / "elsewhere.zgf");
  const std::vector<std::string> shown = Texts();
  ASSERT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);
  // Text 562 up to where the reason goes.
  const std::string told = zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", full + "/saved.zgf", "REASON", "\x01");
  EXPECT_EQ(shown[1].rfind("message: " + told.substr(0, told.find('\x01')), 0), 0u) << shown[1];
  EXPECT_THAT(shown[1], testing::HasSubstr(std::strerror(ENOSPC)));
  EXPECT_THAT(shown[1], testing::Not(testing::HasSubstr("permissions")));
  EXPECT_FALSE(Exists(full + "/saved.zgf"));
  EXPECT_EQ(ReadTextFile(env_ / "elsewhere.zgf"), std::string(256 * 1024, 'm'));
}

// /dev/shm is a file system of its own here: the move copies.
TEST_F(ComposeSendLogic, SaveFileMovesToAnotherFileSystem) {
  std::string target = "/dev/shm/zc_save_XXXXXX";
  if (mkdtemp(target.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  struct stat a {
  }, b{};
  const std::string created = Created("across");
  if (stat(target.c_str(), &a) != 0 || stat(created.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    zf::whackFile(target);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  dialogs_.paths = {target + "/across"};
  EXPECT_EQ(zc::ComposeSaveFile(context, created), target + "/across.zgf");
  EXPECT_EQ(ReadTextFile(target + "/across.zgf"), "across");
  EXPECT_FALSE(Exists(created));
  zf::whackFile(target);
}

// The SDK composes the message straight into "unsent/" under a working name
// of this compose's own; registered, it takes its transaction ids' name
// there, 0600, unless another message has that name: that one stays as it
// is and the new one keeps its working name. Where "unsent/" cannot be used
// (a file, a link, another user's folder), the message is made in a private
// folder of its own beside it; where the user folder takes none, in a
// private folder below the temporary folder, marked kept before the SDK
// writes. However old it gets, no later start's clean-up removes it, and a
// cancelled save names its place (below the temporary folder, with the
// warning that a restart empties it).
TEST_F(ComposeSendLogic, CreatedFileLivesWhereNoStartRemovesItNeverOverAnother) {
  const std::string home = env_.home();
  const std::string unsent = env_.userFolder() + "unsent";
  const std::string elsewhere = env_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: not possible here
    const char* made;               // "ids", "working", "own" or "temporary"
  };
  const Case cases[] = {
      {"unsent/ free", [] { return true; }, "ids"},
      {"the ids' name taken",
       [&] {
         mkdir(unsent.c_str(), 0700);
         WriteTextFile(unsent + "/zovafy_12_13.zgf", "another message");
         return true;
       },
       "working"},
      {"unsent/ is a file",
       [&] {
         WriteTextFile(unsent, "a file");
         return true;
       },
       "own"},
      {"unsent/ is a link to a folder of the user",
       [&] { return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), unsent.c_str()) == 0; }, "own"},
      {"unsent/ is a folder of another user",
       [&] { return geteuid() == 0 && mkdir(unsent.c_str(), 0700) == 0 && chown(unsent.c_str(), 65534, 65534) == 0; },
       "own"},
      {"the user folder takes no folder",
       [&] {
         WriteTextFile(env_ / "blocked", "");
         env_.Set("HOME", env_ / "blocked");
         return true;
       },
       "temporary"},
  };
  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("HOME", home);
    fs::remove_all(unsent);
    fs::remove_all(elsewhere);
    for (const auto& e : fs::directory_iterator(env_.userFolder()))
      if (e.path().filename().string().rfind(zc::kUnsentFolderPrefix, 0) == 0) fs::remove_all(e.path());
    if (!c.prepare()) continue;
    dialogs_.shown.clear();
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    fakesdk::state().composedContent = std::string("registered: ") + c.name;
    fakesdk::state().transactionIds = "12|13";
    // Kept from the moment it exists: the mark is there before the write.
    bool markedAtWrite = false;
    fakesdk::state().during = [&](const std::string& moment) {
      if (moment == "write")
        markedAtWrite = Exists(zf::FolderPart(fakesdk::state().composedPath) + zc::kKeptMessageMarker);
    };

    const std::string path = zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}");
    const std::string given = fakesdk::state().composedPath;
    const std::string made = c.made;
    ASSERT_EQ(ReadTextFile(path), std::string("registered: ") + c.name) << path;
    EXPECT_EQ(ModeOf(path), 0600u) << path;
    // The SDK writes through the folder's descriptor.
    EXPECT_EQ(given.rfind("/proc/self/fd/", 0), 0u) << given;
    EXPECT_EQ(zf::FilePart(given).rfind("zovafy_TNR_", 0), 0u) << given;
    const std::string folder = zf::FolderPart(path);
    if (made == "ids" || made == "working") {
      EXPECT_EQ(folder, unsent + "/");
      if (made == "ids") {
        EXPECT_EQ(zf::FilePart(path), "zovafy_12_13.zgf");
      } else {
        EXPECT_EQ(zf::FilePart(path), zf::FilePart(given));
        EXPECT_EQ(ReadTextFile(unsent + "/zovafy_12_13.zgf"), "another message");
      }
      continue;
    }
    EXPECT_EQ(zf::FilePart(path), "zovafy_12_13.zgf");
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere));
    if (made == "own") {
      EXPECT_EQ(zf::FolderPart(folder.substr(0, folder.size() - 1)), env_.userFolder()) << folder;
      EXPECT_EQ(zf::FilePart(folder.substr(0, folder.size() - 1)).rfind(zc::kUnsentFolderPrefix, 0), 0u) << folder;
    } else {
      folders_.push_back(folder);
      EXPECT_EQ(folder.rfind(zf::getTempPath() + zc::kSendFolderPrefix, 0), 0u) << folder;
      EXPECT_TRUE(markedAtWrite);
    }
    // The process that made it ends (its lock goes); starts hours later
    // leave it.
    zc::UnlockPrivateFolder(folder);
    const timeval past[2] = {{std::time(nullptr) - 5 * 3600, 0}, {std::time(nullptr) - 5 * 3600, 0}};
    EXPECT_EQ(utimes(path.c_str(), past), 0);
    EXPECT_EQ(utimes(folder.c_str(), past), 0);
    zc::CleanupTempFilesIn(zf::getTempPath(), std::time(nullptr));
    EXPECT_EQ(ReadTextFile(path), std::string("registered: ") + c.name) << path;
    // A cancelled save names that place.
    env_.Set("HOME", home);
    EXPECT_EQ(zc::ComposeSaveFile(context, path), "");
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[1].text,
              zc::LangVars(made == "own" ? 510 : 580, "FILE", "zovafy_12_13.zgf", "PATH", path));
    EXPECT_EQ(ReadTextFile(PlaceNamed(dialogs_.shown[1].text)), std::string("registered: ") + c.name);
  }
  env_.Set("HOME", home);
}

// Where "unsent/" cannot be used, the private folder of its own beside it is
// held while the compose runs: a start that comes (however much later)
// before the SDK writes leaves it, and the message is made there. A compose
// killed before that leaves the folder empty, and the next start removes
// it.
TEST_F(ComposeSendLogic, EmptyMessageFolderGoesOnlyOnceItsComposeHasEnded) {
  WriteTextFile(env_.userFolder() + "unsent", "a file");
  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  const auto OwnFolders = [this] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(env_.userFolder()))
      if (e.path().filename().string().rfind(zc::kUnsentFolderPrefix, 0) == 0) out.push_back(e.path());
    return out;
  };
  // Another start, in a process of its own, as if it came a week later.
  const auto LaterStart = [this] {
    std::fflush(nullptr);
    const pid_t start = fork();
    if (start == 0) {
      zc::RemoveEmptyUnsentFoldersIn(env_.userFolder(), std::time(nullptr) + 7 * 86400);
      _exit(0);
    }
    ASSERT_EQ(waitpid(start, nullptr, 0), start);
  };
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed before the write" : "running");
    for (const std::string& f : OwnFolders()) fs::remove_all(f);
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    fakesdk::state().composedContent = "registered";
    fakesdk::state().transactionIds = "12|13";
    if (!killed) {
      std::vector<std::string> atWrite;
      fakesdk::state().during = [&](const std::string& moment) {
        if (moment != "write") return;
        atWrite = OwnFolders();
        LaterStart();
      };
      const std::string path = zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}");
      EXPECT_EQ(atWrite.size(), 1u);
      EXPECT_EQ(ReadTextFile(path), "registered");
      EXPECT_EQ(OwnFolders(),
                std::vector<std::string>{zf::FolderPart(path).substr(0, zf::FolderPart(path).size() - 1)});
      // Removed with its file, not by a start.
      zc::DeleteCreatedFile(path);
      EXPECT_TRUE(OwnFolders().empty());
      continue;
    }
    std::fflush(nullptr);
    const pid_t compose = fork();
    if (compose == 0) {
      fakesdk::state().during = [](const std::string& moment) {
        if (moment == "write") raise(SIGKILL);
      };
      zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(compose, &status, 0), compose);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> left = OwnFolders();
    ASSERT_EQ(left.size(), 1u);
    // The next start, at once.
    zc::CleanupTempFiles();
    EXPECT_FALSE(Exists(left[0]));
  }
}

// A compose whose SDK call fails after the file was made there (its
// registration came in, then the user closed the connection window and the
// session went): the file stays where it was made, under its working name,
// in "unsent/" or in the private folder of its own, and no start removes it.
TEST_F(ComposeSendLogic, FileLeftByAFailedComposeStays) {
  const std::string home = env_.home();
  const std::string unsent = env_.userFolder() + "unsent";
  struct Case {
    const char* name;
    const char* unsentIs;  // "folder", "file" or "blocked" (the user folder takes none)
  };
  const Case cases[] = {{"in unsent/", "folder"}, {"in a folder of its own", "file"}, {"in /tmp", "blocked"}};
  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  // The message files of this user's places, with their folders.
  const auto Left = [&] {
    std::vector<std::string> out;
    std::vector<std::string> folders = {unsent};
    for (const std::string& parent : {env_.userFolder(), zf::getTempPath()})
      for (const auto& e : fs::directory_iterator(parent)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(zc::kUnsentFolderPrefix, 0) == 0 || name.rfind(zc::kSendFolderPrefix, 0) == 0)
          folders.push_back(e.path());
      }
    for (const std::string& folder : folders) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("zovafy_TNR_", 0) == 0) out.push_back(e.path());
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("HOME", home);
    fs::remove_all(unsent);
    const std::string kind = c.unsentIs;
    if (kind == "file") WriteTextFile(unsent, "a file");
    if (kind == "blocked") {
      WriteTextFile(env_ / "blocked", "");
      env_.Set("HOME", env_ / "blocked");
    }
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    fakesdk::state().composedContent = std::string("registered: ") + c.name;
    fakesdk::state().composeFailsAfterWrite = 77;
    EXPECT_EQ(zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}"), "");
    env_.Set("HOME", home);
    std::vector<std::string> left = Left();
    ASSERT_EQ(left.size(), 1u) << "the message file is gone";
    const std::string folder = zf::FolderPart(left[0]);
    if (kind == "blocked") folders_.push_back(folder);
    EXPECT_EQ(ReadTextFile(left[0]), std::string("registered: ") + c.name);
    // Starts a week later.
    zc::CleanupTempFilesIn(zf::getTempPath(), std::time(nullptr) + 7 * 86400);
    zc::RemoveEmptyUnsentFoldersIn(env_.userFolder(), std::time(nullptr) + 7 * 86400);
    EXPECT_EQ(Left(), left);
    EXPECT_EQ(ReadTextFile(left[0]), std::string("registered: ") + c.name);
    unlink(left[0].c_str());
  }
}

// Create takes the message from where the SDK says it put it (a name of
// its own beside the working name, when another file took that), and on a
// failure names, beside the catalog text, the file the SDK kept because no
// answer came (it may be registered already) or the file it could not write
// with the system's reason, each where the user finds it.
TEST_F(ComposeSendLogic, CreateNamesWhereTheSdkLeftTheMessageOrWhyNot) {
  const std::string unsent = env_.userFolder() + "unsent/";
  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  const std::string kept = "zovafy_pending_0a1b2c3d4e.zgf";
  struct Case {
    const char* name;
    std::string content, placedName, status;
    int64_t failure;
    const char* told;  // "", "kept" or "not written"
  };
  const Case cases[] = {
      {"saved under a name of its own", "registered", "zovafy_TNR_own_12_13.zgf", "", 0, ""},
      {"kept without an answer", "registered?", kept, "zovafy-file kept, registration not confirmed: <PATH>", 59,
       "kept"},
      {"not written", "", "", "zovafy-file not written: <PATH>: No space left on device", 70, "not written"},
      {"registered, kept under its pending name", "registered", kept,
       "zovafy-file registered, kept under its pending name: 12|13: <PATH>: Operation not permitted", 70, "registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(unsent);
    dialogs_.shown.clear();
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    fakesdk::state().composedContent = c.content;
    fakesdk::state().composedName = c.placedName;
    fakesdk::state().composeStatus = c.status;
    fakesdk::state().composeFailsAfterWrite = c.content.empty() ? 0 : c.failure;
    fakesdk::state().transactionIds = "12|13";
    const std::string path = zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}");
    const std::string told = c.told;
    if (told.empty()) {
      EXPECT_EQ(path, unsent + "zovafy_12_13.zgf");
      EXPECT_EQ(ReadTextFile(path), c.content);
      EXPECT_EQ(ModeOf(path), 0600u);
      EXPECT_TRUE(dialogs_.shown.empty());
      continue;
    }
    EXPECT_EQ(path, "");
    if (told == "registered") {
      // Registered: no code of the SDK's, which would speak of the user
      // folder; the ids, where the file is, why it has no other name.
      EXPECT_EQ(Texts(), std::vector<std::string>{"message: " + zc::LangVars(zc::Text::MessageRegisteredKept, "IDS",
                                                                             "12|13", "PATH", unsent + kept, "REASON",
                                                                             "Operation not permitted")});
      EXPECT_EQ(ReadTextFile(unsent + kept), c.content);
      continue;
    }
    ASSERT_EQ(dialogs_.shown.size(), 2u) << testing::PrintToString(Texts());
    if (told == "kept") {
      EXPECT_EQ(dialogs_.shown[1].text, zc::LangVars(zc::Text::MessageKeptUnconfirmed, "PATH", unsent + kept));
      EXPECT_EQ(ReadTextFile(unsent + kept), c.content);
    } else {
      const std::string given = zf::FilePart(fakesdk::state().composedPath);
      EXPECT_EQ(dialogs_.shown[1].text, zc::LangVars(zc::Text::FileNotWrittenBecause, "FILE", unsent + given, "REASON",
                                                     "No space left on device"));
    }
  }
}

// A link (to a folder open to everyone) swapped into "unsent/"'s place while
// the message is made, before the SDK writes or after, before the mode and
// the name are set: the file is made, made 0600 and renamed in the folder
// that was checked, now at the place the other folder took, and the path
// and the cancelled save's box name it there; nothing reaches the link's
// folder.
TEST_F(ComposeSendLogic, LinkSwappedInDuringCreateGetsNothing) {
  const std::string unsent = env_.userFolder() + "unsent";
  const std::string moved = env_.userFolder() + "unsent.moved";
  const std::string elsewhere = env_ / "elsewhere";
  context.settings.zovafyServer = "https://p.localhost/";
  context.settings.zovafyUsername = "alice";
  for (const char* moment : {"write", "ids"}) {
    SCOPED_TRACE(moment);
    fs::remove_all(unsent);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
    ASSERT_EQ(mkdir(unsent.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    dialogs_.shown.clear();
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    fakesdk::state().composedContent = std::string("registered at ") + moment;
    fakesdk::state().transactionIds = "12|13";
    fakesdk::state().during = [&](const std::string& now) {
      if (now != moment) return;
      ASSERT_EQ(rename(unsent.c_str(), moved.c_str()), 0);
      ASSERT_EQ(symlink(elsewhere.c_str(), unsent.c_str()), 0);
    };

    const std::string path = zc::ComposeCreateZGF(context, "Offer", "bob@example.org;", "Hello", 3, "{}");
    EXPECT_EQ(path, moved + "/zovafy_12_13.zgf");
    EXPECT_EQ(ReadTextFile(moved + "/zovafy_12_13.zgf"), std::string("registered at ") + moment);
    EXPECT_EQ(ModeOf(moved + "/zovafy_12_13.zgf"), 0600u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(moved)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"zovafy_12_13.zgf"});
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(zc::ComposeSaveFile(context, path), "");
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(PlaceNamed(dialogs_.shown[1].text), moved + "/zovafy_12_13.zgf") << dialogs_.shown[1].text;
  }
}

// After a sending the user gave up, the registered message is moved where the
// user says, or kept in the user folder, where no start-up clean-up reaches,
// and the user is told where; never deleted.
TEST_F(ComposeSendLogic, UnsentFileIsSavedOrKeptNeverLost) {
  const std::string out = env_ / "unsent";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool moved;
  };
  const Case cases[] = {
      {"saved", {out + "/kept.zgf"}, true},
      {"place cannot be written", {out + "/missing/kept.zgf"}, false},
      {"no place chosen", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    dialogs_.offered.clear();
    dialogs_.paths.assign(c.paths.begin(), c.paths.end());
    const std::string created = Created(c.name);
    zc::SaveUnsentFile(created);
    ASSERT_EQ(dialogs_.offered.size(), 1u);
    EXPECT_EQ(dialogs_.offered[0].first, "zovafy_12_13.zgf");
    EXPECT_EQ(dialogs_.offered[0].second, "zovafy file (*.zgf)|*.zgf");
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    EXPECT_EQ(dialogs_.shown[0].title, "Save zovafy-file");
    if (c.moved) {
      EXPECT_EQ(dialogs_.shown[1].text, "The zovafy file has been registered and saved successfully.");
      EXPECT_EQ(ReadTextFile(c.paths[0]), c.name);
      EXPECT_FALSE(Exists(created));
    } else {
      const std::string& text = dialogs_.shown[1].text;
      const std::string kept = PlaceNamed(text);
      EXPECT_EQ(text, zc::LangVars(510, "FILE", kept.substr(kept.rfind('/') + 1), "PATH", kept));
      EXPECT_EQ(kept.rfind(zf::GetAppDataDir() + "unsent/zovafy_12_13", 0), 0u) << kept;
      EXPECT_EQ(ReadTextFile(kept), c.name);
      EXPECT_FALSE(Exists(created));
      struct stat st {};
      ASSERT_EQ(lstat((zf::GetAppDataDir() + "unsent").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // Starts days later clear the temporary folder (a private one here),
      // not this one.
      const std::string temp = env_ / "temp";
      mkdir(temp.c_str(), 0700);
      zc::CleanupTempFilesIn(temp, std::time(nullptr) + 7 * 86400);
      EXPECT_EQ(ReadTextFile(kept), c.name);
    }
  }
}

// The user folder's "unsent" is used only when it is (or becomes) a folder of
// this user and nobody else's: made or tightened to 0700, the file 0600.
// Where no such place can be had, the file stays in its private folder in
// the temporary folder, the user is told that place, and the start-up
// clean-up leaves it there however old it gets.
TEST_F(ComposeSendLogic, UnsentFileGoesOnlyToAPrivateFolderAndIsNeverCleanedUp) {
  const std::string home = env_.home();
  const std::string unsent = env_.userFolder() + "unsent";
  const std::string elsewhere = env_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: not possible here
    bool moved;
  };
  const Case cases[] = {
      {"no unsent folder yet", [] { return true; }, true},
      {"unsent open to everyone", [&] { return mkdir(unsent.c_str(), 0700) == 0 && chmod(unsent.c_str(), 0777) == 0; },
       true},
      {"unsent is a file",
       [&] {
         WriteTextFile(unsent, "a file");
         return true;
       },
       false},
      {"unsent is a link to a folder of the user",
       [&] { return mkdir(elsewhere.c_str(), 0700) == 0 && symlink(elsewhere.c_str(), unsent.c_str()) == 0; }, false},
      {"unsent is a folder of another user",
       [&] { return geteuid() == 0 && mkdir(unsent.c_str(), 0700) == 0 && chown(unsent.c_str(), 65534, 65534) == 0; },
       false},
      {"unsent cannot be made",
       [&] {
         // A home whose user folder cannot be a folder.
         WriteTextFile(env_ / "blocked", "");
         env_.Set("HOME", env_ / "blocked");
         return true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("HOME", home);
    fs::remove_all(unsent);
    fs::remove_all(elsewhere);
    dialogs_.shown.clear();
    dialogs_.paths.clear();
    if (!c.prepare()) continue;
    // As composing leaves it: in a private folder below the temporary
    // folder, with the mode the umask gives.
    char tmpl[PATH_MAX];
    std::snprintf(tmpl, sizeof tmpl, "%s/%sXXXXXX", (env_ / "tmp").c_str(), zc::kSendFolderPrefix);
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    const std::string created = folder + "/zovafy_12_13.zgf";
    WriteTextFile(created, c.name);
    chmod(created.c_str(), 0644);

    zc::SaveUnsentFile(created);
    // The save requester (cancelled), then where the file is.
    ASSERT_EQ(dialogs_.shown.size(), 2u);
    const std::string& text = dialogs_.shown[1].text;
    const std::string kept = PlaceNamed(text);
    EXPECT_EQ(ReadTextFile(kept), c.name);
    struct stat st {};
    if (c.moved) {
      EXPECT_EQ(kept, unsent + "/zovafy_12_13.zgf");
      EXPECT_FALSE(Exists(created));
      ASSERT_EQ(lstat(unsent.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      ASSERT_EQ(lstat(kept.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      continue;
    }
    EXPECT_EQ(kept, created);
    // Below the temporary folder: the user learns that a restart empties it.
    EXPECT_EQ(text, zc::LangVars(580, "FILE", "zovafy_12_13.zgf", "PATH", created));
    EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere));
    // Starts long after the failed sending leave it where it is.
    const timeval past[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    EXPECT_EQ(utimes(created.c_str(), past), 0);
    EXPECT_EQ(utimes(folder.c_str(), past), 0);
    zc::CleanupTempFilesIn(env_ / "tmp", std::time(nullptr));
    EXPECT_EQ(ReadTextFile(created), c.name);
    zf::whackFile(folder);
  }
  env_.Set("HOME", home);
}

}  // namespace
}  // namespace compose_send_logic_test
