// Start-up clean-up of stale temporary files: only the client's own files,
// only past their age, never links or folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/temp_files.h"
#include "client_test_env.h"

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

TEST(CleanupTempFiles, DeletesOnlyStaleFilesOfTheClient) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  const std::string home = env.home() + "/";
  struct Case {
    std::string path;
    std::time_t age;
    bool deleted;
  } cases[] = {
      {tmp + "zovafyHeaderFile_1.htm", 2 * 86400, true},
      {tmp + "zovafyHeaderFile_2.htm", 3600, false},
      {home + "zovafyHeaderFile_3.htm", 2 * 86400, true},
      {home + "zovafyHeaderFile_4.htm", 3600, false},
      {tmp + "zovafy_TNR.zgf", 31 * 60, true},
      {tmp + "zovafy_12_13.zgf", 20 * 60, false},
      // A message file of the user's own, whatever its age.
      {tmp + "report.zgf", 3 * 86400, false},
      {home + "zovafy_old.zgf", 3 * 86400, false},
      {tmp + "zovafyHeaderFile_5.html", 2 * 86400, false},
  };
  for (const Case& c : cases) MakeFile(c.path, c.age);
  // A link and a folder with matching names stay, and so does the link's target.
  const std::string target = env / "target.txt";
  MakeFile(target, 3 * 86400);
  ASSERT_EQ(symlink(target.c_str(), (tmp + "zovafy_link.zgf").c_str()), 0);
  ASSERT_EQ(mkdir((tmp + "zovafyHeaderFile_dir.htm").c_str(), 0700), 0);

  EXPECT_EQ(zc::CleanupTempFilesIn(tmp, home, kNow), 0);
  for (const Case& c : cases) EXPECT_EQ(Exists(c.path), !c.deleted) << c.path;
  EXPECT_TRUE(Exists(tmp + "zovafy_link.zgf"));
  EXPECT_TRUE(Exists(target));
  EXPECT_TRUE(Exists(tmp + "zovafyHeaderFile_dir.htm"));
}

// The compose window keeps each created message file in a private folder of
// its own: stale files go, and so does a stale folder left empty, but not
// a message that a failed sending kept there.
TEST(CleanupTempFiles, EmptiesAndRemovesStalePrivateMessageFolders) {
  ClientTestEnv env;
  const std::string tmp = env / "tmp/";
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::time_t>> files;  // name, age
    std::time_t folderAge;
    bool folderGone;
    std::vector<std::string> left;
  } cases[] = {
      {"zovafy_send_old", {{"zovafy_12_13.zgf", 40 * 60}}, 40 * 60, true, {}},
      {"zovafy_send_new", {{"zovafy_14.zgf", 5 * 60}}, 5 * 60, false, {"zovafy_14.zgf"}},
      {"zovafy_send_busy", {{"zovafy_15.zgf", 40 * 60}}, 5 * 60, false, {"zovafy_15.zgf"}},
      {"zovafy_send_mine", {{"zovafy_16.zgf", 40 * 60}, {"notes.txt", 40 * 60}}, 40 * 60, false, {"notes.txt"}},
      {"zovafy_send_empty", {}, 40 * 60, true, {}},
      // A failed sending kept its message here; once the user took it away,
      // the folder goes.
      {"zovafy_send_kept", {{"zovafy_19.zgf", 40 * 60}, {".zovafy_kept", 40 * 60}}, 40 * 60, false,
       {"zovafy_19.zgf", ".zovafy_kept"}},
      {"zovafy_send_taken", {{".zovafy_kept", 40 * 60}}, 40 * 60, true, {}},
      {"other_send_old", {{"zovafy_17.zgf", 40 * 60}}, 40 * 60, false, {"zovafy_17.zgf"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(mkdir((tmp + c.folder).c_str(), 0700), 0);
    for (const auto& f : c.files) MakeFile(tmp + c.folder + "/" + f.first, f.second);
    utimbuf times{kNow - c.folderAge, kNow - c.folderAge};
    ASSERT_EQ(utime((tmp + c.folder).c_str(), &times), 0);
  }
  // A link with a folder's name is not followed.
  ASSERT_EQ(mkdir((env / "elsewhere").c_str(), 0700), 0);
  MakeFile(env / "elsewhere/zovafy_18.zgf", 40 * 60);
  ASSERT_EQ(symlink((env / "elsewhere").c_str(), (tmp + "zovafy_send_link").c_str()), 0);

  EXPECT_EQ(zc::CleanupTempFilesIn(tmp, env.home() + "/", kNow), 0);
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
  } cases[] = {
      {"zovafyReader_old123", 2 * 86400, true},
      {"zovafyReader_new456", 3600, false},
      {"otherReader_old789", 2 * 86400, false},
  };
  for (const Case& c : cases) {
    const std::string folder = tmp + c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    MakeFile(folder + "/zovafyBodyFile_abc.htm", c.age);
    utimbuf times{kNow - c.age, kNow - c.age};
    ASSERT_EQ(utime(folder.c_str(), &times), 0);
  }
  // A link with the name of a reader folder stays, and so does what it points at.
  const std::string target = env / "elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  MakeFile(target + "/keep.txt", 3 * 86400);
  ASSERT_EQ(symlink(target.c_str(), (tmp + "zovafyReader_link00").c_str()), 0);

  EXPECT_EQ(zc::CleanupTempFilesIn(tmp, env.home() + "/", kNow), 0);
  for (const Case& c : cases) EXPECT_EQ(Exists(tmp + c.name), !c.deleted) << c.name;
  EXPECT_TRUE(Exists(tmp + "zovafyReader_link00"));
  EXPECT_TRUE(Exists(target + "/keep.txt"));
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
  EXPECT_EQ(zc::ListFiles(folder, "*.zgf", list), 0);  // no trailing "/"
  std::sort(list.begin() + 1, list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"kept", folder + "/a.zgf", folder + "/b.zgf"}));

  // A missing folder and a file in place of a folder add nothing.
  EXPECT_EQ(zc::ListFiles(env / "missing", "*", list), 0);
  EXPECT_EQ(zc::ListFiles(folder + "/c.txt", "*", list), 0);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(zc::CleanupTempFilesIn(env / "missing", env / "missing", kNow), 0);
}

}  // namespace
}  // namespace temp_files_test
