// Start-up clean-up of stale temporary files: only the client's own files,
// only past their age, never links or folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/temp_files.h"
#include "client_test_env.h"
#include "common/files.h"
#include "services/folder_removal.h"
#include "services/private_folders.h"

namespace temp_files_test {
namespace {

constexpr std::time_t kNow = 1800000000;

void MakeFile(const std::string& path, std::time_t ageSeconds) {
  WriteTextFile(path, "x");
  utimbuf times{kNow - ageSeconds, kNow - ageSeconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file is never the clean-up's for its name alone: the client makes its
// files in private folders, and a file with a name like theirs in the
// temporary or the home folder is someone's own (an output of -M, say),
// whatever its age.
TEST(CleanupTempFiles, LeavesFilesThatOnlyHaveTheNameOfTheClientsFiles) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  const std::string home = env.home() + "/";
  const std::vector<std::pair<std::string, std::time_t>> files = {
      {tmp + "zovafyHeaderFile_1.htm", 2 * 86400},
      {home + "zovafyHeaderFile_3.htm", 2 * 86400},
      {tmp + "zovafy_TNR.zgf", 31 * 60},
      {tmp + "zovafy_12_13.zgf", 40 * 60},
      {tmp + "report.zgf", 3 * 86400},
      {home + "zovafy_old.zgf", 3 * 86400},
  };
  for (const auto& f : files) MakeFile(f.first, f.second);
  // A link and a folder with matching names stay, and so does the link's target.
  const std::string target = env / "target.txt";
  MakeFile(target, 3 * 86400);
  ASSERT_EQ(symlink(target.c_str(), (tmp + "zovafy_link.zgf").c_str()), 0);
  ASSERT_EQ(mkdir((tmp + "zovafyHeaderFile_dir.htm").c_str(), 0700), 0);

  zc::CleanupTempFilesIn(tmp, kNow);
  for (const auto& f : files) EXPECT_TRUE(Exists(f.first)) << f.first;
  EXPECT_TRUE(Exists(tmp + "zovafy_link.zgf"));
  EXPECT_TRUE(Exists(target));
  EXPECT_TRUE(Exists(tmp + "zovafyHeaderFile_dir.htm"));
}

// The compose window keeps each created message file in a private folder of
// its own: stale files go, and so does a stale folder left empty, but not
// a message kept there for the user (marked), nor a folder the client did
// not make (another name, open to others).
TEST(CleanupTempFiles, EmptiesAndRemovesStalePrivateMessageFolders) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::time_t>> files;  // name, age
    std::time_t folderAge;
    bool folderGone;
    std::vector<std::string> left;
    mode_t mode = 0700;
  } cases[] = {
      {"zovafy_send_old123", {{"zovafy_12_13.zgf", 40 * 60}}, 40 * 60, true, {}},
      {"zovafy_send_new456", {{"zovafy_14.zgf", 5 * 60}}, 5 * 60, false, {"zovafy_14.zgf"}},
      {"zovafy_send_busy78", {{"zovafy_15.zgf", 40 * 60}}, 5 * 60, false, {"zovafy_15.zgf"}},
      {"zovafy_send_mineAB", {{"zovafy_16.zgf", 40 * 60}, {"notes.txt", 40 * 60}}, 40 * 60, false, {"notes.txt"}},
      {"zovafy_send_emptyC", {}, 40 * 60, true, {}},
      // A message kept here for the user; once the user took it away, the
      // folder goes.
      {"zovafy_send_kept00",
       {{"zovafy_19.zgf", 40 * 60}, {".zovafy_kept", 40 * 60}},
       40 * 60,
       false,
       {"zovafy_19.zgf", ".zovafy_kept"}},
      {"zovafy_send_taken1", {{".zovafy_kept", 40 * 60}}, 40 * 60, true, {}},
      // Locked once by a process that has ended.
      {"zovafy_send_ended1", {{"zovafy_20.zgf", 40 * 60}, {".zovafy_locked", 40 * 60}}, 40 * 60, true, {}},
      // Not made by mkdtemp with the client's prefix, or open to others.
      {"zovafy_send_old", {{"zovafy_21.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_21.zgf"}},
      {"zovafy_send_old1234", {{"zovafy_22.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_22.zgf"}},
      {"zovafy_send_o.d123", {{"zovafy_23.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_23.zgf"}},
      {"zovafy_send_open12", {{"zovafy_24.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_24.zgf"}, 0755},
      {"other_send_old123", {{"zovafy_17.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_17.zgf"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(mkdir((tmp + c.folder).c_str(), 0700), 0);
    for (const auto& f : c.files) MakeFile(tmp + c.folder + "/" + f.first, f.second);
    ASSERT_EQ(chmod((tmp + c.folder).c_str(), c.mode), 0);
    utimbuf times{kNow - c.folderAge, kNow - c.folderAge};
    ASSERT_EQ(utime((tmp + c.folder).c_str(), &times), 0);
  }
  // A link with a folder's name is not followed.
  ASSERT_EQ(mkdir((env / "elsewhere").c_str(), 0700), 0);
  MakeFile(env / "elsewhere/zovafy_18.zgf", 40 * 60);
  ASSERT_EQ(symlink((env / "elsewhere").c_str(), (tmp + "zovafy_send_link00").c_str()), 0);

  zc::CleanupTempFilesIn(tmp, kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(Exists(tmp + c.folder), !c.folderGone);
    for (const auto& f : c.files) {
      const bool left = std::find(c.left.begin(), c.left.end(), f.first) != c.left.end();
      EXPECT_EQ(Exists(tmp + c.folder + "/" + f.first), left) << f.first;
    }
  }
  EXPECT_TRUE(Exists(env / "elsewhere/zovafy_18.zgf"));
}

TEST(CleanupTempFiles, DeletesStaleReaderFoldersWithTheirContent) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  struct Case {
    std::string name;
    std::time_t age;
    bool deleted;
    mode_t mode = 0700;
  } cases[] = {
      {"zovafyReader_old123", 2 * 86400, true},
      {"zovafyReader_new456", 3600, false},
      {"otherReader_old789", 2 * 86400, false},
      // Not a folder mkdtemp made with the reader's prefix.
      {"zovafyReader_old1234", 2 * 86400, false},
      {"zovafyReader_open12", 2 * 86400, false, 0755},
  };
  for (const Case& c : cases) {
    const std::string folder = tmp + c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    MakeFile(folder + "/zovafyBodyFile_abc.htm", c.age);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    utimbuf times{kNow - c.age, kNow - c.age};
    ASSERT_EQ(utime(folder.c_str(), &times), 0);
  }
  // A link with the name of a reader folder stays, and so does what it points at.
  const std::string target = env / "elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  MakeFile(target + "/keep.txt", 3 * 86400);
  ASSERT_EQ(symlink(target.c_str(), (tmp + "zovafyReader_link00").c_str()), 0);

  zc::CleanupTempFilesIn(tmp, kNow);
  for (const Case& c : cases) EXPECT_EQ(Exists(tmp + c.name), !c.deleted) << c.name;
  EXPECT_TRUE(Exists(tmp + "zovafyReader_link00"));
  EXPECT_TRUE(Exists(target + "/keep.txt"));
}

// The user folder's private message folders beside "unsent/": one that a
// compose ended before its message was made there (empty but for its lock
// mark, or never locked and 30 minutes old) goes; one with anything in it
// stays, and so does everything not made by mkdtemp with that name, of this
// user, 0700: "unsent/" itself, links and what they point at, files.
TEST(CleanupTempFiles, RemovesOnlyEmptyMessageFoldersBesideUnsent) {
  ClientTestEnv env;
  const std::string user = env / "user/";
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  const std::string mark = zc::kListedFolderMark;
  struct Case {
    std::string folder;
    std::vector<std::string> files;
    std::time_t age;
    bool gone;
    mode_t mode = 0700;
  } cases[] = {
      // Locked once by a process that has ended, however young.
      {"unsent_ended1", {mark}, 0, true},
      // Never locked (an older client's): once nobody changed it for 30 minutes.
      {"unsent_old123", {}, 40 * 60, true},
      {"unsent_new456", {}, 5 * 60, false},
      // A registered message, or anything else, in it.
      {"unsent_msg001", {mark, "zovafy_12_13.zgf"}, 5 * 3600, false},
      {"unsent_msg002", {"zovafy_TNR_77_abcdef.zgf"}, 5 * 3600, false},
      {"unsent_hidden", {mark, ".notes"}, 5 * 3600, false},
      {"unsent_sub001", {mark, "sub/"}, 5 * 3600, false},
      // Not one mkdtemp made with that name, or open to others.
      {"unsent", {}, 5 * 3600, false},
      {"unsent_old", {}, 5 * 3600, false},
      {"unsent_old1234", {}, 5 * 3600, false},
      {"unsent_o.d123", {mark}, 5 * 3600, false},
      {"other_old123", {mark}, 5 * 3600, false},
      {"unsent_open12", {mark}, 5 * 3600, false, 0755},
  };
  for (const Case& c : cases) {
    const std::string folder = user + c.folder;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& f : c.files) {
      if (f.back() == '/') {
        ASSERT_EQ(mkdir((folder + "/" + f).c_str(), 0700), 0);
      } else {
        MakeFile(folder + "/" + f, c.age);
      }
    }
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    utimbuf times{kNow - c.age, kNow - c.age};
    ASSERT_EQ(utime(folder.c_str(), &times), 0);
  }
  // A link with such a name to an empty folder, and a file with such a name.
  const std::string target = env / "elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  MakeFile(target + "/" + mark, 5 * 3600);
  ASSERT_EQ(symlink(target.c_str(), (user + "unsent_link00").c_str()), 0);
  MakeFile(user + "unsent_file01", 5 * 3600);
  // Another user's.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mkdir((user + "unsent_other1").c_str(), 0700), 0);
    ASSERT_EQ(chown((user + "unsent_other1").c_str(), 65534, 65534), 0);
  }

  zc::RemoveEmptyUnsentFoldersIn(user, kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(Exists(user + c.folder), !c.gone);
    for (const std::string& f : c.files) EXPECT_EQ(Exists(user + c.folder + "/" + f), !c.gone) << f;
  }
  EXPECT_TRUE(Exists(user + "unsent_link00"));
  EXPECT_TRUE(Exists(target + "/" + mark));
  EXPECT_TRUE(Exists(user + "unsent_file01"));
  if (root) {
    EXPECT_TRUE(Exists(user + "unsent_other1"));
  }
}

// What a child keeps in its private folder while it runs.
struct ChildFolder {
  const char* prefix;
  bool (*hold)(const std::string& folder);
  const char* file;  // none: it stays empty
  const char* content;
};
// A window's: listed for removal at its end, a decrypted page in it.
const ChildFolder kReaderChild{zc::kReaderFolderPrefix, zc::KeepPrivateFolder, "zovafyBodyFile_abc.htm",
                               "decrypted page"};
// The compose window's: locked while it runs, the registered message in it.
const ChildFolder kSendChild{zc::kSendFolderPrefix, zc::LockPrivateFolder, "zovafy_12_13.zgf", "registered message"};
// The compose window's beside "unsent/", before its message is made there.
const ChildFolder kUnsentChild{zc::kUnsentFolderPrefix, zc::LockPrivateFolder, nullptr, nullptr};

// A child that makes its private folder in `parent` as `kind` says, then
// waits to be killed. The folder's path.
std::string FolderOfAChild(const std::string& parent, pid_t* child, const ChildFolder& kind = kReaderChild) {
  int ends[2];
  if (pipe(ends) != 0) return std::string();
  std::fflush(nullptr);
  *child = fork();
  if (*child == 0) {
    close(ends[0]);
    std::string folder = parent + kind.prefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || !kind.hold(folder)) _exit(1);
    if (kind.file != nullptr) WriteTextFile(folder + "/" + kind.file, kind.content);
    if (write(ends[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) _exit(1);
    close(ends[1]);
    for (;;) pause();
  }
  close(ends[1]);
  std::string folder;
  char buf[512];
  for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) folder.append(buf, static_cast<size_t>(n));
  close(ends[0]);
  return folder;
}

// A reader or payment window ended by SIGKILL whose folder's guard did not
// start (or was killed with it) leaves its private folder: the next start
// removes it at once. The folder of a window that still runs stays,
// whatever its age; links and other users' folders are left alone.
TEST(CleanupTempFiles, RemovesPrivateFoldersWhoseProcessHasEnded) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  zc::SetFolderGuardPath(env / "no_guard_here");
  pid_t killed = -1, running = -1;
  const std::string gone = FolderOfAChild(tmp, &killed);
  const std::string kept = FolderOfAChild(tmp, &running);
  ASSERT_FALSE(gone.empty());
  ASSERT_FALSE(kept.empty());
  kill(killed, SIGKILL);
  ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
  EXPECT_EQ(ReadTextFile(gone + "/zovafyBodyFile_abc.htm"), "decrypted page");

  // Left behind the same way (listed by a process that has ended): a folder
  // of another user, and a folder that a link with a reader folder's name
  // points at.
  const std::string foreign = tmp + "zovafyReader_other";
  const std::string target = env / "elsewhere";
  const std::string link = tmp + "zovafyReader_link00";
  const bool root = geteuid() == 0;
  if (root) {
    for (const std::string& f : {foreign, target}) {
      ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
      WriteTextFile(f + "/" + zc::kListedFolderMark, "");
      WriteTextFile(f + "/zovafyBodyFile_abc.htm", "decrypted page");
    }
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  }

  zc::CleanupTempFilesIn(tmp, std::time(nullptr));
  EXPECT_FALSE(Exists(gone));
  EXPECT_EQ(ReadTextFile(kept + "/zovafyBodyFile_abc.htm"), "decrypted page");
  // A week later, while that window still runs.
  zc::CleanupTempFilesIn(tmp, std::time(nullptr) + 7 * 86400);
  EXPECT_EQ(ReadTextFile(kept + "/zovafyBodyFile_abc.htm"), "decrypted page");
  if (root) {
    EXPECT_TRUE(Exists(foreign + "/zovafyBodyFile_abc.htm"));
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists(target + "/zovafyBodyFile_abc.htm"));
  }

  // Once that window has ended too, its folder goes.
  kill(running, SIGKILL);
  ASSERT_EQ(waitpid(running, nullptr, 0), running);
  zc::CleanupTempFilesIn(tmp, std::time(nullptr));
  EXPECT_FALSE(Exists(kept));
}

// The message folder of a client that still runs (its message waits for the
// user's answer) stays, however old; once that client has ended, the folder
// goes when it is stale like any other.
TEST(CleanupTempFiles, KeepsTheMessageFolderOfARunningClient) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  pid_t child = -1;
  const std::string folder = FolderOfAChild(tmp, &child, kSendChild);
  ASSERT_FALSE(folder.empty());
  const std::string message = folder + "/zovafy_12_13.zgf";
  const std::time_t later = std::time(nullptr) + 40 * 60;
  zc::CleanupTempFilesIn(tmp, later);
  zc::CleanupTempFilesIn(tmp, later + 7 * 86400);
  EXPECT_EQ(ReadTextFile(message), "registered message");

  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  zc::CleanupTempFilesIn(tmp, std::time(nullptr));
  EXPECT_EQ(ReadTextFile(message), "registered message") << "gone before it is stale";
  zc::CleanupTempFilesIn(tmp, later);
  EXPECT_FALSE(Exists(folder));
}

// An empty message folder beside "unsent/" that a running compose holds
// (its message is about to be made there) stays, however old; once that
// compose has ended, a start removes it.
TEST(CleanupTempFiles, KeepsTheEmptyMessageFolderOfARunningCompose) {
  ClientTestEnv env;
  const std::string user = env / "user/";
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  pid_t child = -1;
  const std::string folder = FolderOfAChild(user, &child, kUnsentChild);
  ASSERT_FALSE(folder.empty());
  zc::RemoveEmptyUnsentFoldersIn(user, std::time(nullptr));
  zc::RemoveEmptyUnsentFoldersIn(user, std::time(nullptr) + 7 * 86400);
  EXPECT_TRUE(Exists(folder));

  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  zc::RemoveEmptyUnsentFoldersIn(user, std::time(nullptr));
  EXPECT_FALSE(Exists(folder));
}

// Lets time pass (a generous while) until the condition holds.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000 && !condition(); ++i) usleep(10000);
  return condition();
}

// Processes that a killed child leaves (its folders' guards) become this
// process's children, so that the test sees them end.
void AdoptOrphans() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Whether every child of this process has ended (within a generous while).
bool NoChildLeft() {
  return WaitUntil([] {
    const pid_t done = waitpid(-1, nullptr, WNOHANG);
    return done < 0 && errno == ECHILD;
  });
}

// A reader or payment window killed (SIGKILL, as the out-of-memory killer
// ends a process) cannot remove its folder of decrypted pages; the folder's
// guard does, soon after, and ends. A link in the folder goes, what it
// points at stays.
TEST(PrivateFolderGuard, RemovesTheFolderOfAKilledProcess) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  zc::SetFolderGuardPath(FOLDER_GUARD_PATH);
  AdoptOrphans();
  pid_t child = -1;
  const std::string folder = FolderOfAChild(tmp, &child);
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(mkdir((folder + "/zovafy_extract").c_str(), 0700), 0);
  WriteTextFile(folder + "/zovafy_extract/report.pdf", "decrypted attachment");
  const std::string outside = env / "outside.txt";
  WriteTextFile(outside, "not the window's");
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(folder); })) << folder;
  EXPECT_TRUE(NoChildLeft()) << "the guard still runs";
  EXPECT_EQ(ReadTextFile(outside), "not the window's");
}

// The descriptors a process holds, number to target.
std::vector<std::pair<int, std::string>> DescriptorsOf(pid_t process) {
  std::vector<std::pair<int, std::string>> fds;
  const std::string folder = "/proc/" + std::to_string(process) + "/fd/";
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const ssize_t n = readlink((folder + std::to_string(fd)).c_str(), target, sizeof target);
    if (n > 0) fds.emplace_back(fd, std::string(target, static_cast<size_t>(n)));
  }
  return fds;
}

// The guard holds the folder and the end of its pipe, nothing else of the
// window's (no page, no other file or connection, no environment). A window
// that closes removes its folder itself and lets it go: the guard ends.
TEST(PrivateFolderGuard, HoldsOnlyItsFolderAndEndsWhenItIsLetGo) {
  ClientTestEnv env;
  zc::SetFolderGuardPath(FOLDER_GUARD_PATH);
  const std::string folder = zf::mkTempDir(zc::kReaderFolderPrefix);
  ASSERT_FALSE(folder.empty());
  const std::string page = folder + "zovafyBodyFile_abc.htm";
  WriteTextFile(page, "decrypted page");
  // A page the window has open (not to be closed on exec) when the guard starts.
  const int pageFd = open(page.c_str(), O_RDONLY);
  ASSERT_GE(pageFd, 0);
  ASSERT_TRUE(zc::KeepPrivateFolder(folder));
  close(pageFd);
  // The guard, this process's only child.
  const std::string self = std::to_string(getpid());
  const pid_t guard = std::atoi(ReadTextFile("/proc/" + self + "/task/" + self + "/children").c_str());
  ASSERT_GT(guard, 0);
  // Once it has set itself up (it may still be opening its folder).
  std::vector<std::pair<int, std::string>> fds = DescriptorsOf(guard);
  for (int i = 0; i < 1000 && fds.size() != 4u; ++i) {
    usleep(10000);
    fds = DescriptorsOf(guard);
  }
  ASSERT_EQ(fds.size(), 4u);
  EXPECT_EQ(fds[0].second.rfind("pipe:", 0), 0u) << fds[0].second;
  EXPECT_EQ(fds[1].second, "/dev/null");
  EXPECT_EQ(fds[2].second, "/dev/null");
  EXPECT_EQ(fds[3], std::make_pair(3, folder.substr(0, folder.size() - 1)));
  EXPECT_EQ(ReadTextFile("/proc/" + std::to_string(guard) + "/environ"), "");
  ASSERT_TRUE(zf::whackFile(folder));
  zc::ForgetPrivateFolder(folder);
  EXPECT_TRUE(NoChildLeft()) << "the guard still runs";
  EXPECT_FALSE(Exists(folder));
}

// The guard removes the folder only while it is the one its process made:
// a link or another folder put in its place stays after the process is
// killed, and so does what the link points at.
TEST(PrivateFolderGuard, LeavesWhatTookTheFoldersPlace) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  zc::SetFolderGuardPath(FOLDER_GUARD_PATH);
  AdoptOrphans();
  const std::string elsewhere = env / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  WriteTextFile(elsewhere + "/keep.txt", "kept");
  const struct Case {
    const char* name;
    std::function<bool(const std::string& path)> replace;
    bool link;
  } cases[] = {
      {"another folder",
       [](const std::string& path) {
         if (mkdir(path.c_str(), 0700) != 0) return false;
         WriteTextFile(path + "/keep.txt", "kept");
         return true;
       },
       false},
      {"a link to a folder", [&](const std::string& path) { return symlink(elsewhere.c_str(), path.c_str()) == 0; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t child = -1;
    const std::string folder = FolderOfAChild(tmp, &child);
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(rename(folder.c_str(), (folder + ".moved").c_str()), 0);
    ASSERT_TRUE(c.replace(folder));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(NoChildLeft()) << "the guard still runs";
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
    EXPECT_EQ(ReadTextFile(folder + "/keep.txt"), "kept");
  }
}

// What the guard takes away: the folder it holds with everything in it
// (links, never what they point at), and nothing that is not that folder
// any more: another folder or a file at its path, a link to it, a folder
// that is not this user's.
TEST(PrivateFolderGuard, RemovesOnlyTheFolderItHolds) {
  ClientTestEnv env;
  const std::string base = env / "guarded";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const std::string outside = env / "outside.txt";
  WriteTextFile(outside, "not the window's");
  const bool root = geteuid() == 0;
  const struct Case {
    const char* name;
    // Done to the folder `path` (held open) before the removal; false skips.
    std::function<bool(const std::string& path)> change;
    zc::GuardedRemoval result;
    bool pathKept;
  } cases[] = {
      {"still the folder", [](const std::string&) { return true; }, zc::GuardedRemoval::kRemoved, false},
      {"removed already", [](const std::string& p) { return zf::whackFile(p); }, zc::GuardedRemoval::kGone, false},
      {"another folder in its place",
       [](const std::string& p) {
         return rename(p.c_str(), (p + ".moved").c_str()) == 0 && mkdir(p.c_str(), 0700) == 0;
       },
       zc::GuardedRemoval::kReplaced, true},
      {"a link to it in its place",
       [](const std::string& p) {
         return rename(p.c_str(), (p + ".moved").c_str()) == 0 && symlink((p + ".moved").c_str(), p.c_str()) == 0;
       },
       zc::GuardedRemoval::kReplaced, true},
      {"a file in its place",
       [](const std::string& p) {
         if (rename(p.c_str(), (p + ".moved").c_str()) != 0) return false;
         WriteTextFile(p, "someone's file");
         return true;
       },
       zc::GuardedRemoval::kReplaced, true},
      {"given to another user", [root](const std::string& p) { return root && chown(p.c_str(), 65534, 65534) == 0; },
       zc::GuardedRemoval::kReplaced, true},
  };
  const int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "zovafyReader_" + std::to_string(++n);
    const std::string path = base + "/" + name;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + "/zovafy_extract").c_str(), 0700), 0);
    WriteTextFile(path + "/zovafyBodyFile_abc.htm", "decrypted page");
    WriteTextFile(path + "/zovafy_extract/report.pdf", "decrypted attachment");
    ASSERT_EQ(symlink(outside.c_str(), (path + "/link").c_str()), 0);
    const int held = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (!c.change(path)) {
      close(held);
      continue;
    }
    EXPECT_EQ(zc::RemoveHeldFolder(parent, name.c_str(), held, 2), c.result);
    close(held);
    EXPECT_EQ(Exists(path), c.pathKept);
    // A folder that is no longer at the path keeps what it holds.
    if (Exists(path + ".moved")) {
      EXPECT_EQ(ReadTextFile(path + ".moved/zovafyBodyFile_abc.htm"), "decrypted page");
    }
    if (c.result == zc::GuardedRemoval::kReplaced && !Exists(path + ".moved")) {
      EXPECT_EQ(ReadTextFile(path + "/zovafyBodyFile_abc.htm"), "decrypted page");
    }
  }
  close(parent);
  EXPECT_EQ(ReadTextFile(outside), "not the window's");
}

TEST(ListFiles, AppendsRegularFilesAndSurvivesAnUnreadableFolder) {
  ClientTestEnv env;
  const std::string folder = env / "list";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteTextFile(folder + "/a.zgf", "");
  WriteTextFile(folder + "/b.zgf", "");
  WriteTextFile(folder + "/.hidden.zgf", "");
  WriteTextFile(folder + "/c.txt", "");
  std::vector<std::string> list = {"kept"};
  zc::ListFiles(folder, "*.zgf", list);  // no trailing "/"
  std::sort(list.begin() + 1, list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"kept", folder + "/a.zgf", folder + "/b.zgf"}));

  // A missing folder and a file in place of a folder add nothing.
  zc::ListFiles(env / "missing", "*", list);
  zc::ListFiles(folder + "/c.txt", "*", list);
  EXPECT_EQ(list.size(), 3u);
  zc::CleanupTempFilesIn(env / "missing", kNow);
}

}  // namespace
}  // namespace temp_files_test
