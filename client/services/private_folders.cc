#include "services/private_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "services/folder_removal.h"
#include "services/own_program.h"

namespace zc {
namespace {

constexpr int kSlots = 4;
char gFolders[kSlots][PATH_MAX];
volatile sig_atomic_t gListed[kSlots];
// The locked descriptor of each listed folder (-1: none).
int gLocks[kSlots] = {-1, -1, -1, -1};
// Each listed folder's guard (-1: none) and the end of its pipe that only
// this process holds.
pid_t gGuards[kSlots] = {-1, -1, -1, -1};
int gGuardPipes[kSlots] = {-1, -1, -1, -1};
// The guard program ("": kFolderGuardName beside the program).
std::string gGuardPath;

// The signals that end the process by default and may come while a window
// shows a message: from the user or the system, and the engine's own fatal
// errors (abort, trap) and crashes.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGTRAP, SIGILL, SIGFPE, SIGSEGV, SIGBUS};
struct sigaction gFormer[NSIG];

void OnEndingSignal(int signal) {
  const int saved = errno;
  RemovePrivateFoldersNow();
  // The signal's former course: the handler or the default that was there.
  sigaction(signal, &gFormer[signal], nullptr);
  errno = saved;
  raise(signal);
}

void RemoveAtExit() { RemovePrivateFoldersNow(); }

// The folder as listed: no trailing "/", so the last part is never followed.
std::string Listed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The folder, opened without following a link; -1 when it is not a folder.
int OpenFolder(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Locks the folder for as long as this process runs (the lock goes with
// the process, however it ends) and then marks it, so that a marked folder
// without a lock is one whose process has ended. The locked descriptor, or
// -1 (the folder is then unmarked, and only its age counts).
int LockFolder(const std::string& path) {
  const int fd = OpenFolder(path);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const int mark = openat(fd, kListedFolderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) {
      close(mark);
      return fd;
    }
  }
  close(fd);
  return -1;
}

// The folders locked without being listed, with their locked descriptors.
std::vector<std::pair<std::string, int>>& LockedFolders() {
  static std::vector<std::pair<std::string, int>> folders;
  return folders;
}

void CloseLock(int slot) {
  if (gLocks[slot] >= 0) close(gLocks[slot]);
  gLocks[slot] = -1;
}

// Tells the slot's guard that this process is done with the folder (safe in
// a signal handler).
void CloseGuard(int slot) {
  const int end = gGuardPipes[slot];
  gGuardPipes[slot] = -1;
  if (end >= 0) close(end);
}

std::string GuardPath() {
  if (!gGuardPath.empty()) return gGuardPath;
  const std::string self = OwnProgramPath();
  return self.substr(0, self.rfind('/') + 1) + kFolderGuardName;
}

// A descriptor above the standard ones and the guard's, so that placing
// them in the guard cannot overwrite one before it is placed; -1 on failure.
int AboveTheGuardsDescriptors(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, kFolderGuardFd + 1); }

// Starts the slot's guard: a process of its own (started by argument
// vector, with an empty environment) that holds the folder's locked
// descriptor and the read end of a pipe, and removes the folder when the
// pipe's other end closes, that is when this process has let the folder go
// or is gone, however it ended. The pipe is a better witness than a signal
// at the parent's death (that comes with the end of the thread that started
// the guard, not of the process) or the parent's process id (which a new
// process may take). In a session of its own, so that a signal to this
// process's group (an interrupt in its terminal) does not end it first.
// False when it did not start: the folder then goes at this process's
// catchable ends and at the next start after any other.
bool StartGuard(int slot, const std::string& path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const int input = AboveTheGuardsDescriptors(ends[0]);
  const int folder = AboveTheGuardsDescriptors(gLocks[slot]);
  close(ends[0]);
  bool started = false;
  if (input >= 0 && folder >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, folder, kFolderGuardFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFolderGuardFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = GuardPath(), argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    char* environment[] = {nullptr};
    pid_t pid = -1;
    started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started) {
      gGuards[slot] = pid;
      gGuardPipes[slot] = ends[1];
    }
  }
  if (input >= 0) close(input);
  if (folder >= 0) close(folder);
  if (!started) close(ends[1]);
  return started;
}

// Lets the slot's guard go and takes its end (it ends at once: the folder
// is gone). One that takes longer ends by itself.
void StopGuard(int slot) {
  CloseGuard(slot);
  const pid_t guard = gGuards[slot];
  gGuards[slot] = -1;
  if (guard <= 0) return;
  for (int i = 0; i < 40; ++i) {
    const pid_t done = waitpid(guard, nullptr, WNOHANG);
    if (done == guard || (done < 0 && errno != EINTR)) return;
    usleep(5000);
  }
}

void GuardPrivateFolders() {
  static bool atExit = false;
  if (!atExit) atExit = std::atexit(RemoveAtExit) == 0;
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) continue;
    const bool plain = (current.sa_flags & SA_SIGINFO) == 0;
    if (plain && (current.sa_handler == OnEndingSignal || current.sa_handler == SIG_IGN)) continue;
    gFormer[signal] = current;
    struct sigaction guard {};
    guard.sa_handler = OnEndingSignal;
    sigemptyset(&guard.sa_mask);
    for (const int other : kSignals) sigaddset(&guard.sa_mask, other);
    sigaction(signal, &guard, nullptr);
  }
}

}  // namespace

bool KeepPrivateFolder(const std::string& folder) {
  const std::string path = Listed(folder);
  if (path.empty() || path.size() >= PATH_MAX) return false;
  for (int i = 0; i < kSlots; ++i) {
    if (gListed[i] != 0) continue;
    std::memcpy(gFolders[i], path.c_str(), path.size() + 1);
    gLocks[i] = LockFolder(path);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gListed[i] = 1;
    GuardPrivateFolders();
    if (gLocks[i] >= 0 && !StartGuard(i, path))
      ZF_LOG(zf::kWarn, "The guard of " + path + " did not start (" + GuardPath() +
                            "): after a kill the folder stays until the next start.");
    return true;
  }
  return false;
}

void ForgetPrivateFolder(const std::string& folder) {
  const std::string path = Listed(folder);
  for (int i = 0; i < kSlots; ++i) {
    if (gListed[i] == 0 || path != gFolders[i]) continue;
    gListed[i] = 0;
    CloseLock(i);
    StopGuard(i);
  }
}

void SetFolderGuardPath(const std::string& path) { gGuardPath = path; }

bool LockPrivateFolder(const std::string& folder) {
  const std::string path = Listed(folder);
  if (path.empty()) return false;
  const int fd = LockFolder(path);
  if (fd < 0) return false;
  LockedFolders().emplace_back(path, fd);
  return true;
}

void UnlockPrivateFolder(const std::string& folder) {
  const std::string path = Listed(folder);
  auto& locked = LockedFolders();
  for (auto it = locked.begin(); it != locked.end();) {
    if (it->first != path) {
      ++it;
      continue;
    }
    close(it->second);
    it = locked.erase(it);
  }
}

void RemovePrivateFoldersNow() {
  for (int i = 0; i < kSlots; ++i) {
    if (gListed[i] == 0) continue;
    gListed[i] = 0;
    RemoveFolderAt(AT_FDCWD, gFolders[i], 2);
    CloseLock(i);
    // The guard finds the folder gone and ends.
    CloseGuard(i);
  }
}

FolderHolder PrivateFolderHolder(const std::string& folder) {
  const int fd = OpenFolder(Listed(folder));
  if (fd < 0) return FolderHolder::kUnknown;
  FolderHolder holder = FolderHolder::kUnknown;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() &&
      fstatat(fd, kListedFolderMark, &st, AT_SYMLINK_NOFOLLOW) == 0)
    holder = flock(fd, LOCK_EX | LOCK_NB) == 0 ? FolderHolder::kEnded : FolderHolder::kRunning;
  // Closing lets go of a lock taken here.
  close(fd);
  return holder;
}

}  // namespace zc
