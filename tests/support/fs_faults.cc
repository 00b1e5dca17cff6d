#include "fs_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace fs_faults {
namespace {

// Set before the work they affect starts; read by whichever thread opens.
char g_refusedPrefix[PATH_MAX];
std::atomic<bool> g_refusing{false};
char g_stoppedFolder[PATH_MAX];
std::atomic<int> g_stopReport{-1};
// The counted folder, by device and inode.
std::atomic<bool> g_counting{false};
dev_t g_countedDevice = 0;
ino_t g_countedInode = 0;
std::atomic<int> g_listings{0};
char g_stoppedUnlinks[PATH_MAX];
std::atomic<int> g_unlinkReport{-1};
char g_refusedExchanges[PATH_MAX];
std::atomic<bool> g_refusingExchanges{false};
// The folder renames into fail, by device and inode, and with what.
std::atomic<bool> g_failingRenames{false};
dev_t g_failingDevice = 0;
ino_t g_failingInode = 0;
int g_renameError = 0;
// Exchanges gathered: those still to come and those waiting.
std::mutex g_gatherLock;
std::condition_variable g_gathered;
std::string g_gatherPrefix;
int g_gatherLeft = 0;
int g_gatherRound = 0;
std::string g_exchangeHookPrefix;
std::function<void()> g_exchangeHook;

bool StartsWith(const char* path, const char* prefix) { return strncmp(path, prefix, strlen(prefix)) == 0; }

// The path as the folder an open names: relative ones read from the
// working folder or the folder of dirfd.
bool FullPath(int dirfd, const char* path, char* out, size_t size) {
  if (path[0] == '/') return snprintf(out, size, "%s", path) < static_cast<int>(size);
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return false;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return false;
    base[n] = '\0';
  }
  return snprintf(out, size, "%s/%s", base, path) < static_cast<int>(size);
}

// Whether the new name of a rename lies directly in the failing folder.
bool RenameFails(int dirfd, const char* path) {
  if (!g_failingRenames.load() || path == nullptr) return false;
  char full[PATH_MAX];
  if (!FullPath(dirfd, path, full, sizeof full)) return false;
  char* slash = strrchr(full, '/');
  if (slash == nullptr) return false;
  *(slash == full ? slash + 1 : slash) = '\0';
  struct stat st {};
  return ::stat(full, &st) == 0 && st.st_dev == g_failingDevice && st.st_ino == g_failingInode;
}

// Waits with the exchange to `full` until all gathered ones came.
void Gather(const char* full) {
  std::unique_lock<std::mutex> lock(g_gatherLock);
  if (g_gatherLeft <= 0 || !StartsWith(full, g_gatherPrefix.c_str())) return;
  const int round = g_gatherRound;
  if (--g_gatherLeft == 0) {
    ++g_gatherRound;
    g_gathered.notify_all();
    return;
  }
  g_gathered.wait_for(lock, std::chrono::milliseconds(100), [round] { return g_gatherRound != round; });
}

bool Refused(int dirfd, const char* path, int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE || !g_refusing.load() || path == nullptr) return false;
  char full[PATH_MAX];
  return FullPath(dirfd, path, full, sizeof full) && StartsWith(full, g_refusedPrefix);
}

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenAtFn = int (*)(int, const char*, int, ...);

// The mode argument an open call carries only with these flags.
mode_t ModeOf(int flags, va_list args) {
  const bool takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Every open variant ends here: the library's openat does what each of them
// does on this platform (64-bit offsets throughout).
int OpenUnlessRefused(int dirfd, const char* path, int flags, mode_t mode) {
  if (Refused(dirfd, path, flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const OpenAtFn next = Next<OpenAtFn>("openat");
  return next(dirfd, path, flags, mode);
}

// Counts the listing when it reads the counted folder.
DIR* Counted(DIR* listing) {
  struct stat st {};
  if (listing != nullptr && g_counting.load() && ::fstat(dirfd(listing), &st) == 0 && st.st_dev == g_countedDevice &&
      st.st_ino == g_countedInode) {
    g_listings.fetch_add(1);
  }
  return listing;
}

}  // namespace

void RefuseUnnamedFilesUnder(const std::string& prefix) {
  g_refusing.store(false);
  if (prefix.empty() || prefix.size() >= sizeof g_refusedPrefix) return;
  memcpy(g_refusedPrefix, prefix.c_str(), prefix.size() + 1);
  g_refusing.store(true);
}

bool RefusesUnnamedFilesIn(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EOPNOTSUPP;
}

void StopRenamesInto(const std::string& folder, int fd) {
  g_stopReport.store(-1);
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.size() + 1 >= sizeof g_stoppedFolder) return;
  memcpy(g_stoppedFolder, (f + "/").c_str(), f.size() + 2);
  g_stopReport.store(fd);
}

void CountListingsOf(const std::string& folder) {
  g_counting.store(false);
  g_listings.store(0);
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return;
  g_countedDevice = st.st_dev;
  g_countedInode = st.st_ino;
  g_counting.store(true);
}

int ListingsCounted() { return g_listings.load(); }

void RefuseExchangesUnder(const std::string& prefix) {
  g_refusingExchanges.store(false);
  if (prefix.empty() || prefix.size() >= sizeof g_refusedExchanges) return;
  memcpy(g_refusedExchanges, prefix.c_str(), prefix.size() + 1);
  g_refusingExchanges.store(true);
}

void FailRenamesInto(const std::string& folder, int error) {
  g_failingRenames.store(false);
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return;
  g_failingDevice = st.st_dev;
  g_failingInode = st.st_ino;
  g_renameError = error;
  g_failingRenames.store(true);
}

void GatherExchangesUnder(const std::string& prefix, int count) {
  std::lock_guard<std::mutex> lock(g_gatherLock);
  g_gatherPrefix = prefix;
  g_gatherLeft = prefix.empty() ? 0 : count;
  ++g_gatherRound;
  g_gathered.notify_all();
}

void BeforeNextExchangeUnder(const std::string& prefix, std::function<void()> before) {
  g_exchangeHookPrefix = prefix;
  g_exchangeHook = prefix.empty() ? nullptr : std::move(before);
}

void StopUnlinksUnder(const std::string& prefix, int fd) {
  g_unlinkReport.store(-1);
  if (prefix.empty() || prefix.size() >= sizeof g_stoppedUnlinks) return;
  memcpy(g_stoppedUnlinks, prefix.c_str(), prefix.size() + 1);
  g_unlinkReport.store(fd);
}

}  // namespace fs_faults

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fs_faults::ModeOf(flags, args);
  va_end(args);
  return fs_faults::OpenUnlessRefused(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fs_faults::ModeOf(flags, args);
  va_end(args);
  return fs_faults::OpenUnlessRefused(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fs_faults::ModeOf(flags, args);
  va_end(args);
  return fs_faults::OpenUnlessRefused(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = fs_faults::ModeOf(flags, args);
  va_end(args);
  return fs_faults::OpenUnlessRefused(dirfd, path, flags, mode);
}

int rename(const char* from, const char* to) {
  const int report = fs_faults::g_stopReport.load();
  if (report >= 0 && to != nullptr) {
    char full[PATH_MAX];
    const char* slash = nullptr;
    if (fs_faults::FullPath(AT_FDCWD, to, full, sizeof full)) slash = strrchr(full, '/');
    if (slash != nullptr && static_cast<size_t>(slash - full + 1) == strlen(fs_faults::g_stoppedFolder) &&
        fs_faults::StartsWith(full, fs_faults::g_stoppedFolder)) {
      if (write(report, "r", 1) == 1) {
        for (;;) pause();
      }
    }
  }
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn next = fs_faults::Next<RenameFn>("rename");
  return next(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (fs_faults::RenameFails(toDir, to)) {
    errno = fs_faults::g_renameError;
    return -1;
  }
  if ((flags & RENAME_EXCHANGE) != 0 && to != nullptr) {
    char full[PATH_MAX];
    const bool named = fs_faults::FullPath(toDir, to, full, sizeof full);
    if (named && fs_faults::g_exchangeHook && fs_faults::StartsWith(full, fs_faults::g_exchangeHookPrefix.c_str())) {
      const std::function<void()> hook = std::move(fs_faults::g_exchangeHook);
      fs_faults::g_exchangeHook = nullptr;
      hook();
    }
    if (named) fs_faults::Gather(full);
    if (named && fs_faults::g_refusingExchanges.load() && fs_faults::StartsWith(full, fs_faults::g_refusedExchanges)) {
      errno = EINVAL;
      return -1;
    }
  }
  using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static const Renameat2Fn next = fs_faults::Next<Renameat2Fn>("renameat2");
  return next(fromDir, from, toDir, to, flags);
}

DIR* opendir(const char* path) {
  using OpenDirFn = DIR* (*)(const char*);
  static const OpenDirFn next = fs_faults::Next<OpenDirFn>("opendir");
  return fs_faults::Counted(next(path));
}

DIR* fdopendir(int fd) {
  using FdOpenDirFn = DIR* (*)(int);
  static const FdOpenDirFn next = fs_faults::Next<FdOpenDirFn>("fdopendir");
  return fs_faults::Counted(next(fd));
}

int unlink(const char* path) {
  const int report = fs_faults::g_unlinkReport.load();
  if (report >= 0) {
    char full[PATH_MAX];
    if (fs_faults::FullPath(AT_FDCWD, path, full, sizeof full) &&
        fs_faults::StartsWith(full, fs_faults::g_stoppedUnlinks)) {
      if (write(report, "u", 1) == 1) {
        for (;;) pause();
      }
    }
  }
  using UnlinkFn = int (*)(const char*);
  static const UnlinkFn next = fs_faults::Next<UnlinkFn>("unlink");
  return next(path);
}

}  // extern "C"
