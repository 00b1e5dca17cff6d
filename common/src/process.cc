#include "common/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/log.h"
#include "common/strings.h"
#include "common/unique_fd.h"
#include "common/utf.h"

extern char** environ;

namespace zf {
namespace {

// Reads what is available without blocking; false at end of file or error.
bool Drain(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

std::vector<std::string> SplitProgramArguments(std::string_view arguments) {
  std::vector<std::string> out;
  std::string current;
  bool inQuotes = false, inWord = false;
  for (char c : arguments) {
    if (c == '"') {
      inQuotes = !inQuotes;
      inWord = true;
    } else if (c == ' ' && !inQuotes) {
      if (inWord) out.push_back(current);
      current.clear();
      inWord = false;
    } else {
      current.push_back(c);
      inWord = true;
    }
  }
  if (inWord) out.push_back(current);
  return out;
}

std::string RunProgramOutput(const std::string& program, std::string_view arguments, const std::string& workingFolder,
                             const std::string& separator, bool hidden) {
  return RunProgramOutput(program, SplitProgramArguments(arguments), workingFolder, separator, hidden);
}

std::string RunProgramOutput(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingFolder, const std::string& separator, bool hidden) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Nothing else of ours: a program that lives on would keep it open. Last,
  // after the standard descriptors are in place.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The child starts with default signal handling and no blocked signals,
  // whatever this process ignores (SIGPIPE, typically).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  writeEnd.reset();
  if (rc != 0) {
    ZF_LOG(kVerb, "cannot start " + program + ": " + std::to_string(rc));
    return std::string();
  }

  // Read until end of file; once the program has ended, take what is left
  // and stop, so a background child holding the pipe cannot stall us.
  fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  std::string raw;
  bool exited = false;
  for (;;) {
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (!Drain(readEnd.get(), raw)) break;
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {  // ECHILD: reaped elsewhere
      exited = true;
      Drain(readEnd.get(), raw);
      break;
    }
  }
  if (!exited) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  const std::string text = IsValidUtf8(raw) ? raw : Latin1ToUtf8(raw);
  std::string out;
  out.reserve(text.size() + separator.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.append(text, start, end - start);
    out.append(separator);
    start = end + 1;
  }
  return out;
}

std::string GetComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) {
    ZF_LOG(kWarn, "I got no result from gethostname_() posix function!");
    return "unknown";
  }
  return TrimBlanks(SanitizeUtf8(buf));
}

std::string GetUserName() {
  char buf[256] = {};
  if (getlogin_r(buf, sizeof buf - 1) != 0 || buf[0] == '\0') {
    ZF_LOG(kInfo, "I got no result from getlogin_() posix function!");
    return "unknown";
  }
  return SanitizeUtf8(buf);
}

}  // namespace zf
