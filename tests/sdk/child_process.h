// Running a case in a child process, under limits the test process itself
// must not have: the threads a user may start (RLIMIT_NPROC) and the address
// space (RLIMIT_AS). A failure that ends the child shows as its signal.
#pragma once
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zf::test {

struct ChildResult {
  bool exited = false;  // ended normally, having sent its answers
  int status = 0;
  std::vector<int64_t> answers;

  std::string Describe() const {
    return "the child ended with status " + std::to_string(status) + (WIFSIGNALED(status) ? " (signal)" : "");
  }
};

// Runs body in a child process; its numbers come back. The child never
// returns into the test: it ends with _exit (also when body throws). While
// it runs, watch (when given) is called with its process id over and over.
inline ChildResult RunInChild(size_t count, const std::function<std::vector<int64_t>()>& body,
                              const std::function<void(pid_t)>& watch = nullptr) {
  ChildResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<int64_t> answers(count, -1);
    try {
      answers = body();
    } catch (...) {
    }
    answers.resize(count, -1);
    const ssize_t bytes = static_cast<ssize_t>(count * sizeof(int64_t));
    ::_exit(::write(fds[1], answers.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1);
  }
  ::close(fds[1]);
  if (watch) {
    pollfd answers{fds[0], POLLIN, 0};
    while (::poll(&answers, 1, 0) == 0) {
      watch(pid);
      ::usleep(100);
    }
  }
  r.answers.assign(count, -1);
  const ssize_t bytes = static_cast<ssize_t>(count * sizeof(int64_t));
  const bool got = ::read(fds[0], r.answers.data(), static_cast<size_t>(bytes)) == bytes;
  ::close(fds[0]);
  ::waitpid(pid, &r.status, 0);
  r.exited = got && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
  return r;
}

// The largest file the process pid has open in the folder; -1 when none.
inline int64_t LargestFileOpenIn(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  int64_t largest = -1;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    char target[4096];
    const ssize_t n = ::readlink(e.path().c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(folder + "/", 0) != 0) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) largest = std::max<int64_t>(largest, st.st_size);
  }
  return largest;
}

// Kills the process pid (SIGKILL) once it has a file of some size open in
// the folder, and waits for its end. False when it ended before (or did not
// get that far within a minute), or ended otherwise.
inline bool KillWhileWritingIn(pid_t pid, const std::string& folder) {
  bool killed = false;
  int status = 0;
  for (int i = 0; i < 600000 && !killed; ++i) {
    if (LargestFileOpenIn(pid, folder) > 0) killed = ::kill(pid, SIGKILL) == 0;
    if (!killed) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      ::usleep(100);
    }
  }
  if (!killed) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The threads (tasks) of process pid; 0 once it is gone.
inline size_t TasksOf(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Threads (tasks) of the real user uid, counted in /proc.
inline rlim_t TasksOfUser(uid_t uid) {
  rlim_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(e.path() / "status");
    std::string line;
    bool mine = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) mine = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
      if (mine && line.rfind("Threads:", 0) == 0) n += std::strtoul(line.c_str() + 8, nullptr, 10);
    }
  }
  return n;
}

// In a child: lets this process start no more than `extra` threads besides
// itself (RLIMIT_NPROC, which counts every task of the real user). Root is
// not held to it, so as root the child first becomes a user of its own, with
// the folders it works in (and what they hold) handed over.
inline bool LimitThreads(rlim_t extra, const std::vector<std::string>& folders) {
  rlim_t tasks = 1;
  if (::geteuid() == 0) {
    const uid_t user = 3917;
    for (const std::string& f : folders) {
      if (::chown(f.c_str(), user, user) != 0) return false;
      for (const auto& e : std::filesystem::directory_iterator(f)) {
        if (::chown(e.path().c_str(), user, user) != 0) return false;
      }
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
      return false;
    }
  } else {
    tasks = TasksOfUser(::getuid());
  }
  const rlimit limit{tasks + extra, tasks + extra};
  return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// In a child: the address space it has now and `extra` bytes more.
inline bool LimitAddressSpace(rlim_t extra) {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
  const rlimit limit{bytes, bytes};
  return pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace zf::test
