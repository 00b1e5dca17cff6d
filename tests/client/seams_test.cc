// The launcher starts programs from an argument vector: nothing a value holds
// is interpreted by a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/seams.h"
#include "temp_dir.h"

TEST(Launcher, EachValueArrivesAsOneArgument) {
  TempDir dir;
  const std::string marker = dir / "X";
  std::vector<std::string> values = {"a b", "\"q\"", "$(touch " + marker + ")", "-x", "`touch " + marker + "`",
                                     "'",   ""};
  std::vector<std::string> argv = {"printf", "%s\\n"};
  argv.insert(argv.end(), values.begin(), values.end());
  std::string out;
  ASSERT_EQ(zc::CurrentLauncher().Run(argv, &out), 0);
  std::string expected;
  for (const auto& v : values) expected += v + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(Launcher, EnvironmentGoesToTheChildOnly) {
  std::string out;
  ASSERT_EQ(zc::CurrentLauncher().Run({"sh", "-c", "printf %s \"$ZC_SEAM_PROBE\""}, &out, {"ZC_SEAM_PROBE=child"}), 0);
  EXPECT_EQ(out, "child");
  EXPECT_EQ(getenv("ZC_SEAM_PROBE"), nullptr);
}

TEST(Launcher, MissingProgramIsAnError) {
  std::string out = "untouched";
  EXPECT_EQ(zc::CurrentLauncher().Run({"zc-no-such-program-here"}, &out), -1);
  EXPECT_FALSE(zc::CurrentLauncher().Start({"zc-no-such-program-here"}));
  EXPECT_FALSE(zc::CurrentLauncher().Start({}));
}

// An opener's output keeps its end, however much came before; whether the
// kept part starts inside a line is told.
TEST(Launcher, AnOpenersOutputKeepsItsEnd) {
  const size_t limit = zc::kOpenerOutputLimit;
  // The end of `seq 1 9000000`: its last `limit` bytes and the byte before.
  std::string numbered;
  for (long n = 9000000 - 20000; n <= 9000000; ++n) numbered += std::to_string(n) + "\n";
  numbered.erase(0, numbered.size() - limit - 1);
  struct Row {
    const char* name;
    std::string script;
    std::string tail;  // what the kept output ends with
    size_t size;       // its whole size
    bool firstLineCut;
  } rows[] = {
      {"short", "printf 'one\\ntwo\\n'", "one\ntwo\n", 8, false},
      {"one long line", "head -c 300000 /dev/zero | tr '\\0' a; printf '\\nlast\\n' >&2", "a\nlast\n", limit, true},
      // Exactly the limit after a line end: the kept part starts a line.
      {"cut at a line start",
       "head -c 5000 /dev/zero | tr '\\0' a; echo; head -c " + std::to_string(limit - 4) +
           " /dev/zero | tr '\\0' b; echo end",
       "bend\n", limit, false},
      // Beyond 64 MiB (about 71 MB): still the very end, byte for byte.
      {"numbered lines past 64 MiB", "seq 1 9000000", numbered.substr(1), limit, numbered[0] != '\n'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const zc::OpenerEnd end = zc::CurrentLauncher().Open({"sh", "-c", r.script + "; exit 4"}, 60000);
    EXPECT_EQ(end.state, zc::OpenerEnd::State::kExited);
    EXPECT_EQ(end.code, 4);
    EXPECT_EQ(end.output.size(), r.size);
    ASSERT_GE(end.output.size(), r.tail.size());
    EXPECT_EQ(end.output.substr(end.output.size() - r.tail.size()), r.tail);
    EXPECT_EQ(end.firstLineCut, r.firstLineCut);
  }
}

// A program the opener left running (the viewer it started) may write to
// the same output long after: it is refused there without a signal, and
// what the opener said stays as it was.
TEST(Launcher, AViewerLeftRunningIsRefusedQuietly) {
  TempDir dir;
  const std::string status = dir / "viewer.status";
  const std::string script =
      "( sleep 0.3; head -c 1048576 /dev/zero; echo \"$?\" > '" + status + "' ) & echo 'opener: handed on'; exit 0";
  const zc::OpenerEnd end = zc::CurrentLauncher().Open({"sh", "-c", script}, 60000);
  EXPECT_EQ(end.state, zc::OpenerEnd::State::kExited);
  EXPECT_EQ(end.output, "opener: handed on\n");
  // A bound against a stuck run, not a measurement.
  std::string written;
  for (int i = 0; i < 3000 && written.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(status);
    std::getline(in, written);
  }
  // head's own failure (1), not a death by SIGPIPE (141).
  EXPECT_EQ(written, "1");
}

// The output file's size and the memory it holds, through our own
// descriptor of the one an opener writes to; false while there is none.
static bool OpenerOutputMemory(off_t* size, off_t* held) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    struct stat st;
    if (!ec && target.rfind("/memfd:opener-output", 0) == 0 && stat(entry.path().c_str(), &st) == 0) {
      *size = st.st_size;
      *held = st.st_blocks * 512;
      return true;
    }
  }
  return false;
}

// While the opener runs, its waiter frees old output when it writes and
// sleeps while it is quiet: no wake-up at intervals.
TEST(Launcher, AnOpenersWaiterWakesOnlyForItsWritesAndEnd) {
  TempDir dir;
  const std::string go = dir / "go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  const off_t flood = 8000000;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  zc::OpenerEnd end;
  const zc::OpenerEnd running = zc::CurrentLauncher().Open(
      {"sh", "-c", "head -c " + std::to_string(flood) + " /dev/zero; read line < '" + go + "'; echo \"$line\"; exit 3"},
      0, [&](const zc::OpenerEnd& e) {
        std::lock_guard<std::mutex> lock(mutex);
        end = e;
        done = true;
        ended.notify_all();
      });
  ASSERT_EQ(running.state, zc::OpenerEnd::State::kRunning);
  // Freed while it runs: only the last output, and the page it starts in,
  // stay. A bound against a stuck run, not a measurement.
  off_t size = 0;
  off_t held = flood;
  for (int i = 0; i < 3000 && (size < flood || held > off_t{zc::kOpenerOutputLimit} + 8192); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    OpenerOutputMemory(&size, &held);
  }
  EXPECT_EQ(size, flood);
  EXPECT_LE(held, off_t{zc::kOpenerOutputLimit} + 8192);
  // Quiet now, waiting for a line: the last write's wake-ups aside, none.
  const uint64_t quietFrom = zc::OpenerWaiterWakes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(zc::OpenerWaiterWakes() - quietFrom, 2u);
  {
    std::ofstream line(go);
    line << "the last line\n";
  }
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  EXPECT_EQ(end.state, zc::OpenerEnd::State::kExited);
  EXPECT_EQ(end.code, 3);
  EXPECT_EQ(end.output.size(), zc::kOpenerOutputLimit);
  EXPECT_EQ(end.output.substr(end.output.size() - 14), "the last line\n");
}
