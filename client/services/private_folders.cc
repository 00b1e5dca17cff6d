#include "services/private_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zc {
namespace {

constexpr int kSlots = 4;
char gFolders[kSlots][PATH_MAX];
volatile sig_atomic_t gListed[kSlots];
// The locked descriptor of each listed folder (-1: none).
int gLocks[kSlots] = {-1, -1, -1, -1};

// The signals that end the process by default and may come while a window
// shows a message: from the user or the system, and the engine's own fatal
// errors (abort, trap) and crashes.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGTRAP, SIGILL, SIGFPE, SIGSEGV, SIGBUS};
struct sigaction gFormer[NSIG];

// What getdents64 writes; the name runs to its terminating zero.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Removes the entry `name` of the folder `parent` (a folder with up to
// `depth` levels below it); links are removed, never followed. Only calls
// that are safe in a signal handler.
void RemoveTree(int parent, const char* name, int depth) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[2048];
    // Entries are removed while the folder is read: read it again until a
    // pass finds nothing left (or nothing more goes).
    for (int pass = 0; pass < 16; ++pass) {
      bool found = false;
      lseek(fd, 0, SEEK_SET);
      for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
          const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
          offset += entry->d_reclen;
          if (IsDotName(entry->d_name)) continue;
          found = true;
          if (unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR && depth > 0)
            RemoveTree(fd, entry->d_name, depth - 1);
        }
      }
      if (!found) break;
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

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
  }
}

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
    RemoveTree(AT_FDCWD, gFolders[i], 2);
    CloseLock(i);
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
