// A piece of a test that must end in time runs in a child process with a
// generous bound: a hang becomes a failure instead of a stuck suite. The
// child reports through its exit status (and may write details to stderr).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace zf::test {

constexpr int kChildTimedOut = -1;
constexpr int kChildCrashed = -2;

// Waits up to `seconds` for the child `pid` to end: its wait status, or
// kChildTimedOut when it was still running (it is killed and reaped then).
inline int WaitForChildWithin(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return kChildCrashed;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kChildTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// How a wait status of WaitForChildWithin ended, as Exited or KilledBy
// say it (or "still running", "not waited for").
inline std::string Exited(int code) { return "exit " + std::to_string(code); }
inline std::string KilledBy(int signal) { return "signal " + std::to_string(signal); }
inline std::string EndOf(int status) {
  if (status == kChildTimedOut) return "still running";
  if (status < 0) return "not waited for";
  if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return KilledBy(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The child's exit status (0..255), kChildTimedOut when it was still running
// after `seconds` (it is killed), kChildCrashed when a signal ended it.
inline int RunInChildWithin(int seconds, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return kChildCrashed;
  if (pid == 0) {
    int code = 255;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(code);
  }
  const int status = WaitForChildWithin(pid, seconds);
  if (status < 0) return status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildCrashed;
}

}  // namespace zf::test
