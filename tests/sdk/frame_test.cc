#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "sdk_loader.h"
#include "temp_dir.h"
#include "text.h"

namespace frame_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    Sdk().zovafySetSingleByteEncoded(0);
    Sdk().zovafyLastError();
  }
  void TearDown() override { Sdk().zovafySetSingleByteEncoded(0); }
};

TEST_F(Frame, VersionInBothTextModes) {
  EXPECT_EQ(FromU16(Sdk().zovafyVersion()), "3.12.1-3462.x86_64");
  EXPECT_EQ(Sdk().zovafySetSingleByteEncoded(1), 0);
  EXPECT_EQ(FromU8(Sdk().zovafyVersion()), "3.12.1-3462.x86_64");
  // Any non-zero value selects UTF-8, also one beyond 32 bits.
  Sdk().zovafySetSingleByteEncoded(int64_t{1} << 40);
  EXPECT_EQ(FromU8(Sdk().zovafyVersion()), "3.12.1-3462.x86_64");
  Sdk().zovafySetSingleByteEncoded(0);
  EXPECT_EQ(FromU16(Sdk().zovafyVersion()), "3.12.1-3462.x86_64");
}

TEST_F(Frame, LogExportsLeaveLastErrorAlone) {
  EXPECT_EQ(Sdk().zovafySetLogLevel(9), 77);
  EXPECT_EQ(Sdk().zovafyLastError(), 0);
  EXPECT_EQ(Sdk().zovafyLastError(), 0);
}

TEST_F(Frame, SetLogLevelRange) {
  struct Case {
    int64_t level;
    int64_t result;
  } cases[] = {{0, 0},
               {5, 0},
               {3, 0},
               {6, 77},
               {-1, 77},
               {int64_t{1} << 32, 0} /* low 32 bits are 0 */,
               {(int64_t{1} << 32) + 6, 77},
               {int64_t{0xFFFFFFFF}, 77} /* -1 as 32-bit */};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(Sdk().zovafySetLogLevel(c.level), c.result);
  }
  Sdk().zovafySetLogLevel(0);
}

TEST_F(Frame, NullTextArgumentsAreEmptyTexts) {
  EXPECT_EQ(Sdk().zovafySetLogFilePath(nullptr), 0);
  EXPECT_EQ(Sdk().zovafySetCACertFile(nullptr), 0);
  Sdk().zovafySetSingleByteEncoded(1);
  EXPECT_EQ(Sdk().zovafySetLogFilePath(nullptr), 0);
  EXPECT_EQ(Sdk().zovafySetCACertFile(nullptr), 0);
  EXPECT_EQ(Sdk().zovafyLastError(), 0);
}

TEST_F(Frame, ResultTextIsPerThread) {
  const void* mine = Sdk().zovafyVersion();
  std::string other;
  std::thread t([&] {
    Sdk().zovafySetLogLevel(0);
    other = FromU16(Sdk().zovafyVersion());
  });
  t.join();
  EXPECT_EQ(other, "3.12.1-3462.x86_64");
  EXPECT_EQ(FromU16(mine), "3.12.1-3462.x86_64");
}

TEST_F(Frame, LogFileLinesAndBadPaths) {
  TempDir dir("zf_frame_");
  const std::string log = dir.path() + "/sdk.log";
  Sdk().zovafySetSingleByteEncoded(1);
  ASSERT_EQ(Sdk().zovafySetLogFilePath(log.c_str()), 0);
  ASSERT_EQ(Sdk().zovafySetLogLevel(3), 0);
  ASSERT_EQ(Sdk().zovafySetLogLevel(5), 0);  // "Changing log level to VERB" at INFO
  ASSERT_EQ(Sdk().zovafySetLogLevel(0), 0);  // "Changing log level to " at INFO
  const std::string text = ReadFile(log);
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}-\d{4} \[\d+\](:\[[^\]]+\])?: INFO: Changing log level to (VERB|)\n)");
  std::smatch m;
  std::string rest = text;
  int count = 0;
  while (std::regex_search(rest, m, line) && m.position(0) == 0) {
    ++count;
    rest = m.suffix();
  }
  EXPECT_EQ(count, 2) << text;
  EXPECT_TRUE(rest.empty()) << text;
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A missing folder, a folder and a symbolic link as log path: writes fail, nothing crashes.
  const std::string target = dir.path() + "/target";
  const std::string link = dir.path() + "/link.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& bad : {dir.path() + "/missing/x.log", dir.path(), link}) {
    EXPECT_EQ(Sdk().zovafySetLogFilePath(bad.c_str()), 0);
    EXPECT_EQ(Sdk().zovafySetLogLevel(3), 0);
    EXPECT_EQ(Sdk().zovafySetLogLevel(0), 0);
  }
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
  Sdk().zovafySetLogFilePath("");
  Sdk().zovafySetSingleByteEncoded(0);
}

TEST_F(Frame, FreedSessionIsRefusedNeverRead) {
  // Several, so that a record's memory is freed while others stay.
  std::vector<ZfSession> sessions;
  for (int i = 0; i < 4; ++i) {
    sessions.push_back(Sdk().zovafyNewSession(u"", u"", u"", u"", u""));
    ASSERT_NE(sessions.back(), nullptr);
  }
  for (ZfSession s : sessions) EXPECT_EQ(Sdk().zovafyFreeSession(s), 0);
  for (ZfSession s : sessions) {
    // A freed handle is neither a session nor the text of a path.
    EXPECT_EQ(FromU16(Sdk().zovafyGetIdentity(s)), "");
    EXPECT_EQ(Sdk().zovafyLastError(), 77);
    EXPECT_EQ(FromU16(Sdk().zovafyGetConfigCheckSum(s)), "");
    EXPECT_EQ(Sdk().zovafyLastError(), 77);
  }
  // The default identity and a live session still answer.
  EXPECT_THAT(FromU16(Sdk().zovafyGetIdentity(nullptr)), testing::HasSubstr("\"UserID\""));
  ZfSession live = Sdk().zovafyNewSession(u"", u"", u"", u"", u"");
  ASSERT_NE(live, nullptr);
  EXPECT_NE(FromU16(Sdk().zovafyGetIdentity(live)), "");
  EXPECT_EQ(Sdk().zovafyFreeSession(live), 0);
}

TEST_F(Frame, InvalidUtf16BecomesReplacementCharacter) {
  TempDir dir("zf_frame_");
  // An unpaired high surrogate in the path: the path becomes "<dir>/a\uFFFD.log".
  std::u16string path = U16(dir.path() + "/a");
  path.push_back(u'\xD800');
  path += u".log";
  ASSERT_EQ(Sdk().zovafySetLogFilePath(path.c_str()), 0);
  Sdk().zovafySetLogLevel(3);
  Sdk().zovafySetLogLevel(0);
  Sdk().zovafySetLogFilePath(u"");
  EXPECT_EQ(access((dir.path() + "/a\xEF\xBF\xBD.log").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace frame_test
