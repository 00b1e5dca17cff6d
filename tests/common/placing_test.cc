// Giving a finished file its place (common/placing.h): only the regular file
// that stood at the target when the work began is replaced, whatever came
// there meanwhile stays and the file goes beside it under a name of its
// own; a file that got the noted file's number on a file system that gives
// numbers again is not taken for it; placements at one target at once go
// one at a time and each name the file that holds their own content; a
// folder kept locked by another is placed into after a while; a file that
// cannot be given its place back is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/placing.h"
#include "common/unique_fd.h"
#include "ext4_folder.h"
#include "fs_faults.h"
#include "temp_dir.h"

namespace placing_test {
namespace {

using zf::Placement;
using zf::TargetSnapshot;

std::string ReadAll(const std::string& path) {
  std::string out;
  const zf::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[4096];
  ssize_t n;
  while (fd.valid() && (n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A new file made in the folder as the SDK makes its message: without a
// name first, then named (a regular file under `name`).
std::string MadeFile(const std::string& folder, const std::string& name, const std::string& content,
                     zf::UniqueFd* keep = nullptr) {
  zf::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid()) << folder;
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const std::string path = folder + "/" + name;
  EXPECT_EQ(::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd.get())).c_str(), AT_FDCWD, path.c_str(),
                     AT_SYMLINK_FOLLOW),
            0)
      << path;
  if (keep != nullptr) *keep = std::move(fd);
  return path;
}

std::vector<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return {names.begin(), names.end()};
}

// The name of its own beside the target: the target's stem (without its
// last extension), the ids ("|" between them, "/" and control characters
// made "_"), a number from the second on, the extension; a long stem is
// cut to the file systems' limit at a character's start. Without ids (a
// name that holds them already) only the number is added.
TEST(Placing, OwnNameBesideTheTarget) {
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\xC3\xA4";  // 260 bytes
  std::string kept;
  for (int i = 0; i < 124; ++i) kept += "\xC3\xA4";
  struct Case {
    std::string target, ids;
    int n;
    std::string want;
  } cases[] = {
      {"/x/m.zgf", "12|13", 1, "m_12_13.zgf"},
      {"/x/m.zgf", "12", 3, "m_12_3.zgf"},
      {"report", "7", 1, "report_7.zgf"},
      {"/x/a.b.zgf", "7", 1, "a.b_7.zgf"},
      {"/x/.zgf", "7", 1, ".zgf_7.zgf"},
      {"/x/m.zgf", "1/2\n3", 1, "m_1_2_3.zgf"},
      {"/x/" + umlauts + ".zgf", "7", 1, kept + "_7.zgf"},
      {"/x/f_12_34.zgf", "", 2, "f_12_34_2.zgf"},
      {"/x/f_12_34.zgf", "", 1, "f_12_34.zgf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.ids);
    EXPECT_EQ(zf::OwnNameBeside(c.target, c.ids, c.n, ".zgf"), c.want);
    EXPECT_LE(zf::OwnNameBeside(c.target, c.ids, c.n, ".zgf").size(), 255u);
  }
}

// The provider's ids in a file name or a text: control characters and the
// characters named become "_", "|" stays unless named.
TEST(Placing, IdsForText) {
  EXPECT_EQ(zf::IdsForText("12|34", "|/"), "12_34");
  EXPECT_EQ(zf::IdsForText("../a/b\n\x7F", "|/"), ".._a_b__");
  EXPECT_EQ(zf::IdsForText("1 2:3|4\t", " :"), "1_2_3|4_");
}

// One folder part for every caller: "./" for a bare name.
TEST(Placing, FolderOf) {
  EXPECT_EQ(zf::FolderOf("/x/m.zgf"), "/x/");
  EXPECT_EQ(zf::FolderOf("out/m.zgf"), "out/");
  EXPECT_EQ(zf::FolderOf("m.zgf"), "./");
  EXPECT_EQ(zf::FolderOf("/m.zgf"), "/");
}

// A working name nothing in the folder has, found through the folder's
// descriptor or its path; renames that replace nothing, also through a
// descriptor.
TEST(Placing, FreeWorkingNameAndMovesThatReplaceNothing) {
  TempDir dir;
  const zf::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const bool throughDescriptor : {true, false}) {
    const std::string name =
        throughDescriptor ? zf::FreeWorkingName(folder.get()) : zf::FreeWorkingName(AT_FDCWD, dir.path() + "/");
    EXPECT_EQ(name.rfind("zovafy_TNR_" + std::to_string(::getpid()) + "_", 0), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / name));
  }
  MadeFile(dir.path(), "a", "A");
  MadeFile(dir.path(), "b", "B");
  EXPECT_FALSE(zf::MoveNoReplace(folder.get(), "a", "b"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(zf::MoveNoReplace(folder.get(), "a", "c"));
  EXPECT_FALSE(zf::MoveNoReplace(dir / "c", dir / "b"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadAll(dir / "c"), "A");
}

// A held file takes the target's name only where that replaces nothing but
// the regular file that was there when its work began: a file (another
// registered message, a link, anything) that came to the target meanwhile
// stays, and the file gets a name of its own beside it, "m_<ids>.zgf",
// numbered on when that is taken. Also where the file system cannot swap
// two names, and when another file takes the target at the very moment of
// the swap (it is swapped back and stays).
TEST(Placing, ReplacesOnlyWhatWasThereAtTheStart) {
  struct Case {
    const char* name;
    bool before;                                        // "old" at the target when the work begins
    std::function<void(const std::string&)> meanwhile;  // before the placement
    std::string at;                                     // where the file is
    std::string target;                                 // what the target holds then ("" none)
    bool noExchange = false;                            // the file system cannot swap names
    std::function<void(const std::string&)> atSwap;     // runs at the swap itself
  };
  const auto another = [](const std::string& target) {
    MadeFile(zf::FolderOf(target).substr(0, zf::FolderOf(target).size() - 1), "other", "another message");
    ASSERT_EQ(::rename((zf::FolderOf(target) + "other").c_str(), target.c_str()), 0);
  };
  const auto link = [](const std::string& target) {
    ::unlink(target.c_str());
    ASSERT_EQ(::symlink("elsewhere", target.c_str()), 0);
  };
  const Case cases[] = {
      {"free target stays free", false, nullptr, "m.zgf", "new", false, nullptr},
      {"another message came to a free target", false, another, "m_12_13.zgf", "another message", false, nullptr},
      {"another message came, and so did its own name", false,
       [&](const std::string& target) {
         another(target);
         MadeFile(zf::FolderOf(target).substr(0, zf::FolderOf(target).size() - 1), "m_12_13.zgf", "a third");
       },
       "m_12_13_2.zgf", "another message", false, nullptr},
      {"a link came to a free target", false, link, "m_12_13.zgf", "<link>", false, nullptr},
      {"the old file stays", true, nullptr, "m.zgf", "new", false, nullptr},
      {"the old file was replaced by another", true, another, "m_12_13.zgf", "another message", false, nullptr},
      {"the old file was removed", true, [](const std::string& t) { ::unlink(t.c_str()); }, "m.zgf", "new", false,
       nullptr},
      {"the old file became a link", true, link, "m_12_13.zgf", "<link>", false, nullptr},
      {"no swap: the old file stays", true, nullptr, "m.zgf", "new", true, nullptr},
      {"no swap: the old file was replaced by another", true, another, "m_12_13.zgf", "another message", true, nullptr},
      {"another file takes the target at the swap", true, nullptr, "m_12_13.zgf", "another message", false, another},
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir / "m.zgf";
    if (c.before) {
      MadeFile(dir.path(), "m.zgf", "old");
      ::chmod(target.c_str(), 0640);
    }
    const TargetSnapshot before = TargetSnapshot::Of(target);
    zf::UniqueFd fd;
    const std::string held = MadeFile(dir.path(), "zovafy_pending_held.zgf", "new", &fd);
    if (c.meanwhile) c.meanwhile(target);
    if (c.noExchange) fs_faults::RefuseExchangesUnder(dir.path());
    if (c.atSwap) fs_faults::BeforeNextExchangeUnder(dir.path(), [&] { c.atSwap(target); });
    const Placement placed = zf::PlaceHeldFile(held, fd.get(), target, before, "12|13", 0666 & ~mask, true, ".zgf");
    fs_faults::RefuseExchangesUnder("");
    fs_faults::BeforeNextExchangeUnder("", nullptr);
    const std::string at = dir / c.at;
    EXPECT_EQ(placed.path, at);
    EXPECT_TRUE(placed.displaced.empty()) << placed.displaced;
    EXPECT_EQ(ReadAll(at), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    // A replaced file's mode; a new name the user's default.
    const bool replaced = c.before && c.at == "m.zgf" && c.meanwhile == nullptr;
    EXPECT_EQ(st.st_mode & 07777, replaced ? 0640u : (0666u & ~mask));
    if (c.target == "<link>") {
      EXPECT_TRUE(std::filesystem::is_symlink(target));
    } else {
      EXPECT_EQ(ReadAll(target), c.target);
    }
    // Nothing else is left: no held name, no copy of the old file.
    for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.find("zovafy_pending_"), std::string::npos);
    EXPECT_EQ(Names(dir.path()).size(), c.at == "m.zgf" ? 1u : c.at == "m_12_13_2.zgf" ? 3u : 2u);
  }
}

// On ext4 the number of a removed file goes to the next file made in its
// folder. The file noted at the target went during the work (another run
// replaced it and a third run's message replaced that; or the user removed
// it and wrote the target anew), and the next file made there is at the
// target now: it is not taken for the noted one. It stays, and the held
// file goes beside it.
TEST(Placing, AFileThatGotTheNotedFilesNumberStays) {
  TempDir dir;
  const Ext4Folder ext4(dir.path());
  if (!ext4.Unavailable().empty()) GTEST_SKIP() << ext4.Unavailable();
  const std::string folder = ext4.path();
  const std::string target = folder + "/m.zgf";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string atTarget;
  };
  const Case cases[] = {
      {"replaced by a second run's message, which a third run's replaced",
       [&] {
         ASSERT_EQ(::rename(MadeFile(folder, "second", "second run").c_str(), target.c_str()), 0);
         ASSERT_EQ(::rename(MadeFile(folder, "third", "third run").c_str(), target.c_str()), 0);
       },
       "third run"},
      {"removed by the user, who wrote the target anew",
       [&] {
         ASSERT_EQ(::unlink(target.c_str()), 0);
         MadeFile(folder, "m.zgf", "the user's new file");
       },
       "the user's new file"},
  };
  for (const Case& c : cases) {
    // Rounds: the number comes again often, not always.
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      std::filesystem::remove_all(folder);
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      MadeFile(folder, "m.zgf", "old");
      Placement placed;
      {
        const TargetSnapshot before = TargetSnapshot::Of(target);
        zf::UniqueFd fd;
        const std::string held = MadeFile(folder, "zovafy_pending_held.zgf", "mine", &fd);
        c.meanwhile();
        placed = zf::PlaceHeldFile(held, fd.get(), target, before, "7", 0644, true, ".zgf");
      }
      EXPECT_EQ(placed.path, folder + "/m_7.zgf");
      EXPECT_EQ(ReadAll(folder + "/m_7.zgf"), "mine");
      EXPECT_EQ(ReadAll(target), c.atTarget);
      EXPECT_EQ(Names(folder), (std::vector<std::string>{"m.zgf", "m_7.zgf"}));
    }
  }
}

// N placements at one target at once, each having noted the same file
// there, all past their look at the target before any of them swaps: they
// go one at a time (the folder's lock), so one takes the target, the others
// go beside it, and each names the file that holds its own content.
TEST(Placing, PlacementsAtOneTargetEachNameTheirOwnFile) {
  constexpr int kRuns = 5;
  TempDir dir;
  const std::string target = dir / "m.zgf";
  MadeFile(dir.path(), "m.zgf", "old");
  std::vector<TargetSnapshot> before;
  std::vector<zf::UniqueFd> fds(kRuns);
  std::vector<std::string> held;
  for (int i = 0; i < kRuns; ++i) {
    before.push_back(TargetSnapshot::Of(target));
    held.push_back(MadeFile(dir.path(), "held" + std::to_string(i), "message " + std::to_string(i), &fds[i]));
  }
  fs_faults::GatherExchangesUnder(dir.path(), kRuns);
  std::vector<Placement> placed(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      placed[i] =
          zf::PlaceHeldFile(held[i], fds[i].get(), target, before[i], std::to_string(i + 1), 0644, true, ".zgf");
    });
  for (std::thread& t : runs) t.join();
  fs_faults::GatherExchangesUnder("", 0);
  std::set<std::string> told;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_FALSE(placed[i].path.empty()) << std::strerror(placed[i].error);
    EXPECT_EQ(ReadAll(placed[i].path), "message " + std::to_string(i)) << placed[i].path;
    EXPECT_TRUE(placed[i].displaced.empty()) << placed[i].displaced;
    if (placed[i].path != target) {
      EXPECT_EQ(placed[i].path, dir / ("m_" + std::to_string(i + 1) + ".zgf"));
    }
    told.insert(placed[i].path);
  }
  // One took the target; every name left is one told; the old file went.
  EXPECT_EQ(told.size(), static_cast<size_t>(kRuns));
  EXPECT_EQ(told.count(target), 1u);
  EXPECT_EQ(Names(dir.path()).size(), static_cast<size_t>(kRuns));
  for (const std::string& name : Names(dir.path())) EXPECT_EQ(told.count(dir / name), 1u) << name;
}

// Where another keeps the placing lock of the folder, a placement goes on
// without it after a while, with a warning, relying on its checks of the
// held files: it replaces the noted file. A lock on the folder itself (as
// a running client keeps on its private folders) does not hold it up.
TEST(Placing, AFolderKeptLockedByAnotherIsPlacedIntoWithAWarning) {
  for (const bool placingLock : {true, false}) {
    SCOPED_TRACE(placingLock ? "its placing lock kept by another" : "the folder itself locked by another");
    TempDir dir;
    const std::string target = dir / "m.zgf";
    MadeFile(dir.path(), "m.zgf", "old");
    const TargetSnapshot before = TargetSnapshot::Of(target);
    zf::UniqueFd fd;
    const std::string held = MadeFile(dir.path(), "zovafy_pending_held.zgf", "new", &fd);
    std::optional<zf::PlacingLock> kept;
    zf::UniqueFd locker;
    if (placingLock) {
      kept.emplace(dir.path());
      ASSERT_TRUE(kept->Held());
    } else {
      locker.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_EQ(::flock(locker.get(), LOCK_EX), 0);
    }
    std::vector<std::string> lines;
    zf::SetLogLevel(zf::kWarn);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [&](const std::string& l) { lines.push_back(l); });
    const Placement placed = zf::PlaceHeldFile(held, fd.get(), target, before, "7", 0644, true, ".zgf");
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(zf::kLogOff);
    EXPECT_EQ(placed.path, target);
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"m.zgf"});
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_EQ(all.find("stays locked by another; the file is placed there without the lock") != std::string::npos,
              placingLock)
        << all;
  }
}

// Another file takes the target at the moment of the swap, and the swap
// back fails (the folder refuses renames from then on): the held file
// stands at the target, and the other file, under the held name now, is
// told.
TEST(Placing, AFileThatCannotBeGivenItsPlaceBackIsTold) {
  TempDir dir;
  const std::string target = dir / "m.zgf";
  MadeFile(dir.path(), "m.zgf", "old");
  const TargetSnapshot before = TargetSnapshot::Of(target);
  zf::UniqueFd fd;
  const std::string held = MadeFile(dir.path(), "zovafy_pending_held.zgf", "new", &fd);
  fs_faults::BeforeNextExchangeUnder(dir.path(), [&] {
    MadeFile(dir.path(), "other", "another message");
    ASSERT_EQ(::rename((dir / "other").c_str(), target.c_str()), 0);
    fs_faults::FailRenamesInto(dir.path(), EPERM);
  });
  const Placement placed = zf::PlaceHeldFile(held, fd.get(), target, before, "7", 0644, true, ".zgf");
  fs_faults::FailRenamesInto("", 0);
  fs_faults::BeforeNextExchangeUnder("", nullptr);
  EXPECT_EQ(placed.path, target);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(placed.displaced, held);
  EXPECT_EQ(ReadAll(held), "another message");
}

// A placement that cannot rename keeps the held name, made private, and
// says why.
TEST(Placing, AFailedPlacementKeepsTheHeldNameAndSaysWhy) {
  TempDir dir;
  const std::string target = dir / "m.zgf";
  zf::UniqueFd fd;
  const std::string held = MadeFile(dir.path(), "zovafy_pending_held.zgf", "new", &fd);
  ::fchmod(fd.get(), 0644);
  fs_faults::FailRenamesInto(dir.path(), EPERM);
  const Placement placed =
      zf::PlaceHeldFile(held, fd.get(), target, TargetSnapshot::Nothing(), "7", 0644, true, ".zgf");
  fs_faults::FailRenamesInto("", 0);
  EXPECT_TRUE(placed.path.empty());
  EXPECT_EQ(placed.error, EPERM);
  EXPECT_EQ(ReadAll(held), "new");
  struct stat st {};
  ASSERT_EQ(::stat(held.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace placing_test
