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
#include <thread>

namespace zf::test {

constexpr int kChildTimedOut = -1;
constexpr int kChildCrashed = -2;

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return kChildCrashed;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return kChildTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kChildCrashed;
}

}  // namespace zf::test
