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

// A text longer than the limit is cut there, before a whole character, and
// marked; the file and the callback get the same line. Ordinary lines, and
// texts of exactly the limit, stay as they are.
TEST(Logger, LongLinesAreCutAndMarked) {
  TempDir dir;
  const std::string path = dir / "long.log";
  Logger logger;
  ASSERT_EQ(Logger_Init(&logger, 3, path, true), 0);
  std::vector<std::string> seen;
  Logger_SetCallback(&logger, [&](const std::string& l) { seen.push_back(l); });
  const std::string mark(kLogCutMark);
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* what;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"ordinary", "proc(x.cc:1): " + std::string(2000, 'o'), "proc(x.cc:1): " + std::string(2000, 'o')},
      {"at the limit", std::string(kLogLineLimit, 'l'), std::string(kLogLineLimit, 'l')},
      {"one byte more", std::string(kLogLineLimit + 1, 'm'), std::string(kLogLineLimit, 'm') + mark},
      {"a character across the limit", std::string(kLogLineLimit - 1, 's') + euro + "tail",
       std::string(kLogLineLimit - 1, 's') + mark},
      {"a character ending at the limit", std::string(kLogLineLimit - 3, 'e') + euro + "tail",
       std::string(kLogLineLimit - 3, 'e') + euro + mark},
      {"8 MiB on one line", std::string(8 << 20, 'h'), std::string(kLogLineLimit, 'h') + mark},
  };
  for (const Case& c : cases) Logger_Write(&logger, kInfo, c.text);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const size_t at = seen[i].find(": INFO: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(seen[i].compare(at + 8, std::string::npos, cases[i].logged) == 0) << seen[i].size() - at - 8;
  }
  EXPECT_EQ(Lines(path), seen);
}

// The descriptors that name the file, found through /proc/self/fd.
int DescriptorsOn(const std::string& path) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == path) ++n;
  }
  return n;
}

// The file is opened at the first line and kept open for the following ones
// (one descriptor, not one per line, none left behind); a new path closes it
// and opens the new one, the empty path closes it.
TEST(Logger, FileStaysOpenUntilThePathChanges) {
  TempDir dir;
  const std::string first = dir / "first.log";
  const std::string second = dir / "second.log";
  {
    Logger logger;
    ASSERT_EQ(Logger_Init(&logger, 3, first, true), 0);
    EXPECT_EQ(DescriptorsOn(first), 0) << "nothing opened before the first line";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Logger_Write(&logger, kInfo, "to the first"), 0);
    EXPECT_EQ(DescriptorsOn(first), 1);
    // The same path set again keeps the file.
    Logger_SetFilePath(&logger, first);
    ASSERT_EQ(Logger_Write(&logger, kInfo, "still the first"), 0);
    EXPECT_EQ(DescriptorsOn(first), 1);
    Logger_SetFilePath(&logger, second);
    ASSERT_EQ(Logger_Write(&logger, kInfo, "to the second"), 0);
    EXPECT_EQ(DescriptorsOn(first), 0);
    EXPECT_EQ(DescriptorsOn(second), 1);
    Logger_SetFilePath(&logger, "");
    ASSERT_EQ(Logger_Write(&logger, kInfo, "nowhere"), 0);
    EXPECT_EQ(DescriptorsOn(second), 0);
    Logger_SetFilePath(&logger, second);
    ASSERT_EQ(Logger_Write(&logger, kInfo, "the second again"), 0);
    EXPECT_EQ(DescriptorsOn(second), 1);
  }
  EXPECT_EQ(DescriptorsOn(second), 0) << "the logger's end closes its file";
  EXPECT_EQ(Lines(first).size(), 101u);
  const std::vector<std::string> lines = Lines(second);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], testing::HasSubstr("the second again"));
  struct stat st;
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Logger, LoggableJsonSaysOnlyWhetherSecretMembersAreSet) {
  const struct {
    const char* what;
    std::string text;
    std::string logged;
  } cases[] = {
      {"top level", R"({"status":"OK","proxyPassword":"pp-1","user":"u"})",
       R"({"status":"OK","proxyPassword":"set","user":"u"})"},
      {"nested, any case", R"({"a":{"SMTPPASSWORD":"x"},"b":[{"apiToken":"t"},{"clientSecret":"s"}]})",
       R"({"a":{"SMTPPASSWORD":"set"},"b":[{"apiToken":"set"},{"clientSecret":"set"}]})"},
      {"other names", R"({"passHashHash":"h","webSessionId":"w","sessionKey":"k","keyId":1})",
       R"({"passHashHash":"set","webSessionId":"set","sessionKey":"set","keyId":"set"})"},
      {"empty values", R"({"password":"","key":null,"secret":{},"tokens":[ ]})",
       R"({"password":"empty","key":"empty","secret":"empty","tokens":"empty"})"},
      {"values of other types", R"({"sessionKey":12345,"keys":["a","b"],"apiKey":{"k":"v"},"token":false})",
       R"({"sessionKey":"set","keys":"set","apiKey":"set","token":"set"})"},
      {"blanks kept", "{ \"password\" :\n \"x\" , \"n\" : 1 }", "{ \"password\" :\n \"set\" , \"n\" : 1 }"},
      {"escapes in the value", R"({"password":"a\"b}\\","x":"y"})", R"({"password":"set","x":"y"})"},
      {"escapes in the name", R"({"pass\u0077ord":"x","\"key":"y"})", R"({"pass\u0077ord":"set","\"key":"set"})"},
      {"a secret word as a value", R"({"note":"password","list":["token"]})",
       R"({"note":"password","list":["token"]})"},
      {"cut short in the value", R"({"status":"OK","proxyPassword":"abc)", R"({"status":"OK","proxyPassword":"set")"},
      {"cut short in a container", R"({"keys":[{"a":"b"},)", R"({"keys":"set")"},
      {"not JSON", "<html>password: x</html>", "<html>password: x</html>"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggableJson(c.text), c.logged) << c.what;

  // Only what a line keeps is read; the logger cuts what is longer.
  const std::string big = R"({"logo":")" + std::string(4 << 20, 'A') + R"(","token":"t"})";
  EXPECT_EQ(LoggableJson(big), big.substr(0, kLogLineLimit + 1));
  const std::string early = R"({"token":"t","logo":")" + std::string(4 << 20, 'A') + R"("})";
  EXPECT_EQ(LoggableJson(early).substr(0, 21), R"({"token":"set","logo")");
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
