#include "services/seams.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The waiter's pause after a write before it frees old output: a burst is
// freed once, not at each of its writes.
constexpr int64_t kBurstPauseMs = 1;
// Where writes cannot be watched, the waiter looks this often while nothing
// is written: also how long a burst after a quiet spell grows in memory
// before it is freed.
constexpr int64_t kQuietPauseMs = 10;
// Where only the opener's end cannot be watched, how often the waiter looks
// for it.
constexpr int64_t kEndPauseMs = 100;

std::atomic<uint64_t> gOpenerWaiterWakes{0};

int OpenerOutputFile() {
  const int fd = memfd_create("opener-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
    close(fd);
    return -1;
  }
  // Writes through the descriptor memfd_create gives raise no watch's event
  // on some kernels; through one opened by name they do.
  const int named = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  if (named < 0) return fd;
  close(fd);
  return named;
}

// A watch that is readable once `fd` was written to, or -1. Taken before
// the opener starts and tried then with a punch into the empty file (a
// write of nothing), since a kernel may accept the watch and tell nothing.
int WatchOutput(int fd) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  char event[sizeof(inotify_event) + NAME_MAX + 1];
  if (inotify_add_watch(watch, ("/proc/self/fd/" + std::to_string(fd)).c_str(), IN_MODIFY) < 0 ||
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1) != 0 || read(watch, event, sizeof event) <= 0) {
    close(watch);
    return -1;
  }
  return watch;
}

// Empties the watch's queue; true when it held an event.
bool TakeWrites(int watch) {
  if (watch < 0) return false;
  bool any = false;
  char events[4096];
  for (;;) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

// Readable once the child `pid` has ended, or -1.
int WatchEnd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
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

// Waits for the opener to end, keeping the memory of its output small. It
// sleeps until the opener writes (`writes`, the output's watch) or ends; a
// kernel without either watch has it look at intervals instead.
pid_t WaitForOpener(pid_t pid, int output, int writes, int* status) {
  if (output < 0) {
    for (;;) {
      const pid_t reaped = waitpid(pid, status, 0);
      if (!(reaped < 0 && errno == EINTR)) return reaped;
    }
  }
  const int ended = WatchEnd(pid);
  pollfd watches[2];
  nfds_t count = 0;
  if (ended >= 0) watches[count++] = {ended, POLLIN, 0};
  if (writes >= 0) watches[count++] = {writes, POLLIN, 0};
  const int64_t longestPauseMs = writes < 0 ? kQuietPauseMs : kEndPauseMs;
  off_t dropped = 0;
  off_t seen = 0;
  int64_t pauseMs = 1;
  pid_t reaped;
  for (;;) {
    reaped = waitpid(pid, status, WNOHANG);
    if (reaped != 0 && !(reaped < 0 && errno == EINTR)) break;
    if (reaped != 0) continue;
    TakeWrites(writes);
    const off_t from = dropped;
    const off_t written = DropOldOutput(output, &dropped);
    // The punch is a write the watch tells as well: take it back, and go
    // round again without sleeping if the opener wrote meanwhile.
    bool more = false;
    if (dropped != from && TakeWrites(writes)) more = lseek(output, 0, SEEK_CUR) != written;
    pauseMs = written != seen ? 1 : std::min<int64_t>(pauseMs * 2, longestPauseMs);
    seen = written;
    bool wrote = more;
    if (!more) {
      const int timeoutMs = ended >= 0 && writes >= 0 ? -1 : static_cast<int>(pauseMs);
      if (poll(watches, count, timeoutMs) > 0 && writes >= 0) wrote = (watches[count - 1].revents & POLLIN) != 0;
      gOpenerWaiterWakes.fetch_add(1, std::memory_order_relaxed);
    }
    if (wrote) std::this_thread::sleep_for(std::chrono::milliseconds(kBurstPauseMs));
  }
  if (ended >= 0) close(ended);
  return reaped;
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
    const int writes = output >= 0 ? WatchOutput(output) : -1;
    const pid_t pid = Spawn(argv, {}, output >= 0 ? output : kNowhere, std::string(), ErrorsTo::kOutput);
    if (pid < 0) {
      if (writes >= 0) close(writes);
      if (output >= 0) close(output);
      return {};
    }
    auto wait = std::make_shared<OpenerWait>();
    std::thread([pid, output, writes, wait, later = std::move(later)] {
      int status = 0;
      const pid_t reaped = WaitForOpener(pid, output, writes, &status);
      if (writes >= 0) close(writes);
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

uint64_t OpenerWaiterWakes() { return gOpenerWaiterWakes.load(); }

}  // namespace zc
