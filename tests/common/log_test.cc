#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "common/thread_name.h"

extern char** environ;

namespace zf {
namespace log_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

const std::regex kLine(
    R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})-(\d{4}) \[(\d+)\](:\[([^\]]+)\])?: (CRIT|WARN|INFO|FLOW|VERB): (.*))");

TEST(Logger, LineFormat) {
  Logger logger;
  ASSERT_EQ(Logger_Init(&logger, 5, "", true), 0);
  std::vector<std::string> seen;
  Logger_SetCallback(&logger, [&](const std::string& l) { seen.push_back(l); });
  Logger_Write(&logger, kInfo, "plain(x.cc:1): hello");
  std::thread t([&] {
    SetCurrentThreadName("main");
    Logger_Write(&logger, kCrit, "named");
  });
  t.join();
  ASSERT_EQ(seen.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(seen[0], m, kLine)) << seen[0];
  EXPECT_FALSE(m[9].matched) << "no thread part for an unnamed thread";
  EXPECT_EQ(m[11], "INFO");
  EXPECT_EQ(m[12], "plain(x.cc:1): hello");
  EXPECT_EQ(std::stol(m[8]), static_cast<long>(getpid()));
  EXPECT_LE(std::stoi(m[7]), 2047);
  ASSERT_TRUE(std::regex_match(seen[1], m, kLine)) << seen[1];
  EXPECT_EQ(m[10], "main");
  EXPECT_EQ(m[11], "CRIT");
}

TEST(Logger, LevelFilterAndChangeLines) {
  Logger logger;
  ASSERT_EQ(Logger_Init(&logger, 0, "", true), 0);
  EXPECT_EQ(Logger_Init(&logger, 0, "", true), 99) << "second init";
  std::vector<std::string> seen;
  Logger_SetCallback(&logger, [&](const std::string& l) { seen.push_back(l.substr(l.find("]: ") + 3)); });
  for (int lvl = 1; lvl <= 5; ++lvl) Logger_Write(&logger, lvl, "at level 0");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Logger_SetLevel(&logger, 5), 0);  // from 0: nothing about the change
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Logger_SetLevel(&logger, 3), 0);
  EXPECT_EQ(Logger_SetLevel(&logger, 5), 0);
  EXPECT_EQ(Logger_SetLevel(&logger, 6), 77);
  EXPECT_EQ(Logger_SetLevel(&logger, -1), 77);
  EXPECT_EQ(Logger_SetLevel(&logger, 0), 0);
  const std::vector<std::string> want = {"INFO: Changing log level to INFO", "INFO: Changing log level to VERB",
                                         "INFO: Changing log level to "};
  EXPECT_EQ(seen, want);
  seen.clear();
  Logger_SetLevel(&logger, 3);
  seen.clear();
  for (int lvl = 1; lvl <= 5; ++lvl) Logger_Write(&logger, lvl, "m");
  EXPECT_EQ(seen, (std::vector<std::string>{"CRIT: m", "WARN: m", "INFO: m"}));
}

TEST(Logger, UninitialisedRecordAndBadInit) {
  Logger logger;
  EXPECT_EQ(Logger_Write(&logger, 1, "x"), 99);
  EXPECT_EQ(Logger_SetLevel(&logger, 1), 99);
  EXPECT_EQ(Logger_SetFilePath(&logger, "x"), 99);
  EXPECT_EQ(Logger_LevelEnabled(&logger, 1), 0);
  EXPECT_EQ(Logger_LevelEnabled(nullptr, 1), 0);
  EXPECT_EQ(Logger_Init(&logger, 6, "", true), 77);
}

TEST(Logger, FileCreatedAppendedAndRefused) {
  TempDir dir;
  const std::string path = dir / "a.log";
  Logger logger;
  ASSERT_EQ(Logger_Init(&logger, 3, path, true), 0);
  EXPECT_EQ(Logger_Write(&logger, kInfo, "one"), 0);
  EXPECT_EQ(Logger_Write(&logger, kInfo, "two"), 0);
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], testing::HasSubstr(": INFO: two"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder, a missing folder and a symbolic link all fail with 69.
  const std::string link = dir / "link.log";
  ASSERT_EQ(symlink((dir / "victim").c_str(), link.c_str()), 0);
  for (const std::string& bad : {dir.path(), dir / "missing/x.log", link}) {
    SCOPED_TRACE(bad);
    Logger_SetFilePath(&logger, bad);
    EXPECT_EQ(Logger_Write(&logger, kInfo, "x"), 69);
  }
  EXPECT_FALSE(fs::exists(dir / "victim"));
  // The empty path stops file output; the callback still gets lines.
  int calls = 0;
  Logger_SetCallback(&logger, [&](const std::string&) { ++calls; });
  Logger_SetFilePath(&logger, "");
  EXPECT_EQ(Logger_Write(&logger, kInfo, "x"), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Logger_AppendToFile("x", "", nullptr), 77);
}

// What stands at the log path when it is not a regular file of this user
// (a FIFO, a device, another user's file) is left alone: the first line turns
// the file output off, with one line on stderr.
TEST(Logger, OnlyARegularFileOfThisUserTakesLines) {
  TempDir dir;
  const std::string fifo = dir / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string foreign = dir / "foreign.log";
  { std::ofstream(foreign) << "someone else's\n"; }
  const bool chowned = ::chown(foreign.c_str(), 65534, 65534) == 0;

  struct Case {
    std::string path;
    bool reader;  // a FIFO with a process reading it
  };
  std::vector<Case> cases = {{fifo, true}, {"/dev/null", false}};
  if (chowned) cases.push_back({foreign, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int reader = c.reader ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const std::string errors = dir / "stderr.txt";
    const int saved = ::dup(2);
    const int errFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, 2);
    Logger logger;
    ASSERT_EQ(Logger_Init(&logger, 3, c.path, true), 0);
    const int64_t first = Logger_Write(&logger, kInfo, "one");
    const int64_t second = Logger_Write(&logger, kInfo, "two");
    ::dup2(saved, 2);
    ::close(saved);
    ::close(errFd);
    EXPECT_EQ(first, 69);
    EXPECT_EQ(second, 0) << "the file output is off";
    const std::vector<std::string> said = Lines(errors);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_THAT(said[0], testing::HasSubstr(c.path)) << said[0];
    if (reader >= 0) {
      char buf[64];
      EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
      ::close(reader);
    }
  }
  if (chowned)
    EXPECT_EQ(Lines(foreign), std::vector<std::string>{"someone else's"});
  else
    std::cout << "not run: a file of another user (needs root)\n";

  // A FIFO that nobody reads: the log call returns instead of waiting for a
  // reader (a child, so that a wait cannot hang the suite).
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(60);
    Logger logger;
    Logger_Init(&logger, 3, fifo, true);
    ::_exit(Logger_Write(&logger, kInfo, "x") == 69 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Logger, InitWithoutKeepDeletesOldFile) {
  TempDir dir;
  const std::string path = dir / "old.log";
  { std::ofstream(path) << "old content\n"; }
  Logger logger;
  ASSERT_EQ(Logger_Init(&logger, 3, path, false), 0);
  Logger_Write(&logger, kInfo, "new");
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("new"));
}

TEST(Logger, TwoProcessesAppendWholeLines) {
  TempDir dir;
  const std::string path = dir / "shared.log";
  const int kLines = 10000;
  std::vector<pid_t> pids;
  for (const char* tag : {"A", "B"}) {
    std::string n = std::to_string(kLines);
    const char* argv[] = {LOG_WRITER_PATH, path.c_str(), tag, n.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, LOG_WRITER_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int a = 0, b = 0;
  const std::regex body(R"(.*: INFO: ([AB]) line \d+x{40})");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, body)) << l;
    (m[1] == "A" ? a : b)++;
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
}

// Nothing derived from a secret (no length, no digest) may reach a log: a
// short digest lets a guessed password be confirmed offline.
TEST(Logger, RedactedSaysOnlyWhetherASecretIsSet) {
  EXPECT_EQ(Redacted("correct horse battery staple"), "set");
  EXPECT_EQ(Redacted("a"), Redacted("a much longer and different secret"));
  EXPECT_EQ(Redacted(""), "empty");
}

TEST(Logger, RedactedUrlPassword) {
  const std::string pw = Redacted("pw-1");
  const struct {
    const char* url;
    std::string logged;
  } cases[] = {
      {"http://user:pw-1@127.0.0.1:3128", "http://user:" + pw + "@127.0.0.1:3128"},
      {"user:pw-1@proxy.localhost:3128/", "user:" + pw + "@proxy.localhost:3128/"},
      {"https://:pw-1@h/x?y", "https://:" + pw + "@h/x?y"},
      {"socks5h://u:p:w@x@h", "socks5h://u:" + Redacted("p:w@x") + "@h"},
      {"http://user@h:1", "http://user@h:1"},
      {"127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://h:1/a:b@c", "http://h:1/a:b@c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrlPassword(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace log_test
}  // namespace zf
