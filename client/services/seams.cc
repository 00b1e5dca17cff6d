#include "services/seams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int stdoutFd,
            const std::string& workingFolder = std::string()) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> cargs = CStrings(args);
  std::vector<char*> cenv = CStrings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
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

class ProcessLauncher : public Launcher {
 public:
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
