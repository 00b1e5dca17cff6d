#include "services/seams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace zc {
namespace {

// The child's environment: ours plus `extra`, where an extra entry replaces
// ours of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Where a child's standard error goes: ours, or where its output goes.
enum class ErrorsTo { kOurs, kOutput };

// `stdoutFd` -1 keeps ours; kNowhere is /dev/null.
constexpr int kNowhere = -2;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int stdoutFd,
            const std::string& workingFolder = std::string(), ErrorsTo errors = ErrorsTo::kOurs) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> cargs = CStrings(args);
  std::vector<char*> cenv = CStrings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stdoutFd == kNowhere) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors == ErrorsTo::kOutput && stdoutFd != -1) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Nothing else of ours (the web engine's sockets, message files): a viewer
  // an opener starts outlives us and would keep them, and the processes at
  // their other ends, alive. Last, after the standard descriptors are set.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever we ignore.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// An unnamed file in memory for an opener's output (a pipe without a reader
// would end a viewer that outlives us with a signal). It has no size limit:
// the write position it shares with the opener only grows (a seek of ours
// could be undone by a write in flight), so a limit would refuse the end of
// a long output, the reason written last. While the opener runs, all but
// its last output is dropped from memory (DropOldOutput): that bounds what
// it holds. -1 when there is none.
constexpr off_t kOutputPage = 4096;
// The waiter's pause while nothing is written: also how long a burst after
// a quiet spell grows in memory before it is freed.
constexpr int64_t kQuietPauseMs = 10;

int OpenerOutputFile() {
  const int fd = memfd_create("opener-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Frees what lies a page or more before the last kOpenerOutputLimit bytes
// written (the shared file position tells how much); `dropped` is where the
// last call stopped. Returns the position.
off_t DropOldOutput(int fd, off_t* dropped) {
  const off_t written = lseek(fd, 0, SEEK_CUR);
  const off_t keep = static_cast<off_t>(kOpenerOutputLimit) + kOutputPage;
  if (written <= keep) return written;
  const off_t end = (written - keep) / kOutputPage * kOutputPage;
  if (end <= *dropped) return written;
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, *dropped, end - *dropped) == 0) *dropped = end;
  return written;
}

// The last kOpenerOutputLimit bytes written to it, and whether that cut a
// line short.
void WrittenTo(int fd, OpenerEnd* end) {
  const off_t written = lseek(fd, 0, SEEK_CUR);
  if (written <= 0) return;
  const off_t limit = static_cast<off_t>(kOpenerOutputLimit);
  const off_t from = written > limit ? written - limit : 0;
  // One byte more: the one before tells whether a line starts there.
  const off_t readFrom = from > 0 ? from - 1 : 0;
  std::string out(static_cast<size_t>(written - readFrom), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pread(fd, out.data() + done, out.size() - done, readFrom + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  if (from > 0 && !out.empty()) {
    end->firstLineCut = out[0] != '\n' && out[0] != '\r';
    out.erase(0, 1);
  }
  end->output = std::move(out);
}

// Waits for the opener to end, keeping the memory of its output small: at
// once again while it writes, more slowly while it is quiet.
pid_t WaitForOpener(pid_t pid, int output, int* status) {
  off_t dropped = 0;
  off_t seen = 0;
  int64_t pauseMs = 1;
  for (;;) {
    const pid_t reaped = waitpid(pid, status, output >= 0 ? WNOHANG : 0);
    if (reaped != 0 && !(reaped < 0 && errno == EINTR)) return reaped;
    if (reaped != 0) continue;
    const off_t written = DropOldOutput(output, &dropped);
    pauseMs = written != seen ? 1 : std::min<int64_t>(pauseMs * 2, kQuietPauseMs);
    seen = written;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// Frees the output and refuses whatever a program it started (the viewer)
// still writes there, without a signal. It stops growing first, so the
// punch frees all of it.
void CloseOpenerOutput(int fd) {
  fcntl(fd, F_ADD_SEALS, F_SEAL_GROW);
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size);
  fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL);
  close(fd);
}

// An opener's end as its waiter and the caller share it.
struct OpenerWait {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool callerGone = false;
  OpenerEnd end;
};

class ProcessLauncher : public Launcher {
 public:
  OpenerEnd Open(const std::vector<std::string>& argv, int64_t waitMs,
                 std::function<void(const OpenerEnd&)> later) override {
    const int output = OpenerOutputFile();
    const pid_t pid = Spawn(argv, {}, output >= 0 ? output : kNowhere, std::string(), ErrorsTo::kOutput);
    if (pid < 0) {
      if (output >= 0) close(output);
      return {};
    }
    auto wait = std::make_shared<OpenerWait>();
    std::thread([pid, output, wait, later = std::move(later)] {
      int status = 0;
      const pid_t reaped = WaitForOpener(pid, output, &status);
      OpenerEnd end;
      end.state = OpenerEnd::State::kExited;
      // Reaped by someone else (children ignored): nothing known, nothing told.
      if (reaped == pid && WIFSIGNALED(status)) {
        end.state = OpenerEnd::State::kSignalled;
        end.code = WTERMSIG(status);
      } else if (reaped == pid && WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
      }
      if (output >= 0) {
        WrittenTo(output, &end);
        CloseOpenerOutput(output);
      }
      bool late;
      {
        std::lock_guard<std::mutex> lock(wait->mutex);
        wait->end = end;
        wait->done = true;
        late = wait->callerGone;
      }
      wait->ended.notify_all();
      if (late && later) later(end);
    }).detach();
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (wait->ended.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(waitMs, 0)),
                             [&wait] { return wait->done; }))
      return std::move(wait->end);
    wait->callerGone = true;
    OpenerEnd running;
    running.state = OpenerEnd::State::kRunning;
    return running;
  }

  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) override {
    return StartIn(argv, std::string(), env);
  }

  bool StartIn(const std::vector<std::string>& argv, const std::string& workingFolder,
               const std::vector<std::string>& env) override {
    pid_t pid = Spawn(argv, env, -1, workingFolder);
    if (pid < 0) return false;
    // Reap it in the background so no zombie stays behind.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }

  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
          size_t maxOutput) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = Spawn(argv, env, fds[1]);
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return -1;
    }
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t room = maxOutput > out.size() ? maxOutput - out.size() : 0;
      out.append(buf, std::min(static_cast<size_t>(n), room));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (output != nullptr) *output = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Without a window system: one line on stderr, the default answer.
class ConsoleDialogs : public Dialogs {
 public:
  void Message(const std::string& title, const std::string& text, DialogIcon) override { Line(title, text); }
  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>&, Answer defaultAnswer,
             DialogIcon) override {
    Line(title, text);
    return defaultAnswer;
  }
  std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string Folder(const std::string&, const std::string&) override { return {}; }
  std::string Input(const std::string&, const std::string&, const std::string&, bool, bool* ok) override {
    if (ok != nullptr) *ok = false;
    return {};
  }

 private:
  static void Line(const std::string& title, const std::string& text) {
    std::string flat = text;
    for (char& c : flat)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s: %s\n", title.c_str(), flat.c_str());
    std::fflush(stderr);
  }
};

class SteadyClock : public Clock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

ProcessLauncher gProcessLauncher;
ConsoleDialogs gConsoleDialogs;
SteadyClock gSteadyClock;
std::atomic<Launcher*> gLauncher{nullptr};
std::atomic<Dialogs*> gDialogs{nullptr};
std::atomic<Clock*> gClock{nullptr};

}  // namespace

Launcher& CurrentLauncher() {
  Launcher* l = gLauncher.load();
  return l != nullptr ? *l : gProcessLauncher;
}
Dialogs& CurrentDialogs() {
  Dialogs* d = gDialogs.load();
  return d != nullptr ? *d : gConsoleDialogs;
}
Clock& CurrentClock() {
  Clock* c = gClock.load();
  return c != nullptr ? *c : gSteadyClock;
}
void SetLauncher(Launcher* launcher) { gLauncher.store(launcher); }
void SetDialogs(Dialogs* dialogs) { gDialogs.store(dialogs); }
void SetClock(Clock* clock) { gClock.store(clock); }

}  // namespace zc
