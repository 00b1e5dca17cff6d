#include "messages/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "common/unique_fd.h"
#include "messages/temp_names.h"
#include "session/op_obj.h"

namespace zf::sdk {
namespace {

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

constexpr char kScratchPrefix[] = "scratch-";
constexpr size_t kScratchRandom = 6;  // mkostemp's

// A file of the folder made under a fresh scratch name, which goes at once.
int OpenDroppedFile(const std::string& folder) {
  std::string path = folder + kScratchPrefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (::unlink(path.c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Gives the open file the name path; false with errno EEXIST when the name
// is taken.
bool LinkOpenFile(int fd, const std::string& path) {
  if (::linkat(AT_FDCWD, ProcFdPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  // Without /proc: the descriptor itself, where the kernel allows it.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// A fresh name in the folder for the file open at fd (unnamed so far): a
// temporary's, marked as the SDK's, none of the caller's name.
bool LinkUnderFreshName(int fd, const std::string& folder, std::string* path) {
  const TemporaryNames names(true);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = names.Fresh();
    if (name.empty()) return false;
    if (LinkOpenFile(fd, folder + name)) {
      *path = folder + name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Lower-case letters and digits (vfat and exFAT compare names without
// regard to case); empty when no random bytes could be had.
std::string RandomLetters(size_t n) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char bytes[16];
    const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::string();
    // 252 is 7 * 36: every character equally likely.
    for (ssize_t i = 0; i < got && out.size() < n; ++i)
      if (bytes[i] < 252) out += kChars[bytes[i] % 36];
  }
  return out;
}

// Gives the file a fresh working name of a held message in the folder: the
// unnamed file open at fd when `from` is empty, else the file named `from`.
// The new path, or empty with errno.
std::string NameHeldFile(int fd, const std::string& from, const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string random = RandomLetters(10);
    if (random.empty()) return std::string();
    const std::string path = folder + kHeldPrefix + random + ".zgf";
    if (from.empty() ? LinkOpenFile(fd, path) : MoveNoReplace(from, path)) return path;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// A whole-file lock of the open file description, so that the threads of
// one process see each other's as other processes do; released with the
// last descriptor of that description, also when the process is killed.
bool LockFile(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the entry of the open folder when it is a temporary a killed run
// left. The removal happens under the entry's lock, so a file being made
// under that name (locked only after it was made) sees that it lost it.
void RemoveIfLeft(int folder, const char* name) {
  // A temporary has no name but its own: a file with another one is not.
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid() || named.st_nlink != 1) {
    return;
  }
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !SameFile(named, opened) || opened.st_nlink != 1) return;
  // One in use is locked by its writer.
  if (!LockFile(fd.get(), F_RDLCK, false)) return;
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened)) ::unlinkat(folder, name, 0);
}

}  // namespace

int OpenScratchFile(const std::string& folder) {
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return unnamed >= 0 ? unnamed : OpenDroppedFile(folder);
}

bool IsScratchName(std::string_view name) {
  const std::string_view prefix = kScratchPrefix;
  if (name.size() != prefix.size() + kScratchRandom || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string WriteFailureReason(int error) { return error != 0 ? std::strerror(error) : "nothing was written"; }

void RemoveLeftTemporaries(const std::string& folder) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  // The key is read only once a name of the form turns up.
  std::optional<TemporaryNames> names;
  while (const dirent* e = ::readdir(listing)) {
    if (!HasTemporaryForm(e->d_name)) continue;
    if (!names) names.emplace(false);
    if (names->IsMarked(e->d_name)) RemoveIfLeft(::dirfd(listing), e->d_name);
  }
  ::closedir(listing);
}

bool PendingFile::Start(const std::string& target) {
  Discard();
  placed_.clear();
  target_ = target;
  folder_ = FolderOf(target);
  // It can be linked only through /proc (or with a right most processes
  // lack), so without /proc it is not used. Locked from the start: the name
  // it gets for a moment when it replaces a target is a temporary's.
  const int unnamed = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    struct stat st {};
    if (::stat(ProcFdPath(unnamed).c_str(), &st) == 0) {
      LockFile(unnamed, F_WRLCK, false);
      fd_ = unnamed;
      unnamed_ = true;
      tempPath_ = ProcFdPath(unnamed);
      return true;
    }
    ::close(unnamed);
  }
  return false;
}

bool PendingFile::Create(const std::string& target, SweptFolders* swept) {
  const bool unnamed = Start(target);
  // What killed runs left goes first, on every kind of file system: the
  // name an unnamed file takes for a moment is a temporary's as well. With
  // `swept`, a folder already met is not read again; one that cannot be
  // looked up is left to the sweep, which finds nothing there either.
  struct stat folder {};
  if (swept == nullptr || ::stat(folder_.c_str(), &folder) != 0 || swept->FirstTime(folder.st_dev, folder.st_ino)) {
    RemoveLeftTemporaries(folder_);
  }
  return unnamed || CreateNamed();
}

bool PendingFile::CreateScratch(const std::string& path) {
  if (Start(path)) return true;
  // Where the folder has no unnamed files: on its file system all the same,
  // its name gone at once, read through /proc. Never in memory, which would
  // hold the whole file.
  const int dropped = OpenDroppedFile(folder_);
  if (dropped >= 0) {
    struct stat st {};
    if (::stat(ProcFdPath(dropped).c_str(), &st) == 0) {
      fd_ = dropped;
      unnamed_ = true;
      dropped_ = true;
      tempPath_ = ProcFdPath(dropped);
      return true;
    }
    ::close(dropped);
  }
  return CreateNamed();
}

bool PendingFile::CreateNamed() {
  // The user's key is made for a temporary that can be made at all.
  if (::access(folder_.c_str(), W_OK | X_OK) != 0) return false;
  // The temporary name is ours alone; nothing of the caller's name goes in.
  const TemporaryNames names(true);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = names.Fresh();
    if (name.empty()) return false;
    const std::string path = folder_ + name;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Where files cannot be locked no one removes a temporary in use either.
    if (LockFile(fd.get(), F_WRLCK, true)) {
      struct stat opened {};
      struct stat named {};
      // Removed by another's clean-up before it was locked: another name.
      if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !SameFile(opened, named)) {
        continue;
      }
    }
    // The lock lives as long as one descriptor of the file: the second one
    // keeps it after writing ended.
    hold_ = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (hold_ < 0) {
      const int error = errno;
      ::unlink(path.c_str());
      errno = error;
      return false;
    }
    fd_ = fd.release();
    tempPath_ = path;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool PendingFile::Finish() {
  if (fd_ < 0) return false;
  if (unnamed_) return true;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return closed;
}

bool PendingFile::Hold() {
  if (tempPath_.empty() || dropped_ || !held_.empty()) {
    errno = EINVAL;
    return false;
  }
  const int data = DataFd();
  struct stat st {};
  // On disk before anyone learns of the file.
  if (data < 0 || ::fdatasync(data) != 0 || ::fstat(data, &st) != 0) return false;
  // Never the target's name before the registration is confirmed: a file
  // at the target always is a registered message.
  const std::string held = unnamed_ ? NameHeldFile(fd_, std::string(), folder_) : NameHeldFile(-1, tempPath_, folder_);
  if (held.empty()) return false;
  if (!unnamed_) tempPath_ = held;
  held_ = held;
  heldDev_ = st.st_dev;
  heldIno_ = st.st_ino;
  // A failure here leaves the name to Discard.
  return SyncFolder(folder_);
}

bool PendingFile::PlaceConfirmed(const TargetSnapshot& before, const std::string& ids, mode_t newMode,
                                 std::string_view extension) {
  if (held_.empty()) {
    errno = EINVAL;
    return false;
  }
  const Placement placed = PlaceHeldFile(held_, DataFd(), target_, before, ids, newMode, true, extension);
  if (placed.path.empty()) {
    errno = placed.error;
    return false;
  }
  placed_ = placed.path;
  Keep();
  return true;
}

void PendingFile::Keep() {
  held_.clear();
  tempPath_.clear();
  Discard();
}

bool PendingFile::Place(mode_t mode) {
  // A held file goes only where its confirmation allows (PlaceConfirmed).
  if (!held_.empty() || tempPath_.empty()) {
    errno = EINVAL;
    return false;
  }
  // A file whose name went cannot be given one again.
  if (dropped_) {
    errno = ENOENT;
    return false;
  }
  if (unnamed_) {
    if (::fchmod(fd_, mode) != 0) return false;
    // A new target gets the file at once; an existing one is replaced by a
    // rename, so the file has a name of its own only for that moment.
    bool placed = LinkOpenFile(fd_, target_);
    if (!placed && errno == EEXIST) {
      std::string named;
      if (!LinkUnderFreshName(fd_, folder_, &named)) return false;
      placed = ::rename(named.c_str(), target_.c_str()) == 0;
      if (!placed) {
        const int error = errno;
        ::unlink(named.c_str());
        errno = error;
      }
    }
    if (!placed) return false;
  } else if (::fchmod(hold_, mode) != 0 || ::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    return false;
  }
  tempPath_.clear();
  Discard();
  return true;
}

void PendingFile::Discard() {
  // A held file's name goes only while it still names this file: another
  // may have taken it meanwhile. A named temporary goes while it is still
  // locked; an unnamed one is gone with its descriptor.
  if (!held_.empty()) {
    struct stat now {};
    if (::lstat(held_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == heldDev_ && now.st_ino == heldIno_) {
      ::unlink(held_.c_str());
    }
  } else if (!tempPath_.empty() && !unnamed_) {
    ::unlink(tempPath_.c_str());
  }
  if (fd_ >= 0) ::close(fd_);
  if (hold_ >= 0) ::close(hold_);
  fd_ = -1;
  hold_ = -1;
  tempPath_.clear();
  held_.clear();
  unnamed_ = false;
  dropped_ = false;
}

}  // namespace zf::sdk
