#include "common/placing.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/unique_fd.h"

namespace zf {
namespace {

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

enum class Swapped { kReplaced, kTargetChanged, kFailed };

// Puts the held file in the place of the snapshot's file at the target. The
// exchange leaves what was at the target under the held name: the
// snapshot's file goes; anything else (it took the target after the last
// look) is swapped back, and the target is not the snapshot's any more.
// What the swap back cannot give back stays under the held name, told in
// `displaced`.
template <class HoldsThis>
Swapped ReplaceSnapshotFile(const std::string& held, const std::string& target, const TargetSnapshot& before,
                            const HoldsThis& holdsThis, std::string* displaced) {
  if (::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out {};
    if (::lstat(held.c_str(), &out) == 0 && before.Is(out)) {
      ::unlink(held.c_str());
      return Swapped::kReplaced;
    }
    const bool back = ::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    const int error = errno;
    if (back && holdsThis(held)) return Swapped::kTargetChanged;
    // The message is at the target, or where another took it; what took the
    // target meanwhile is under the held name now.
    *displaced = held;
    ZF_LOG(kCrit, "What took '" + target + "' meanwhile could not be put back; it is at '" + held +
                      "' now: " + (back ? std::string("another file took its place") : std::strerror(error)));
    return Swapped::kReplaced;
  }
  if (errno == ENOENT) return Swapped::kTargetChanged;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Swapped::kFailed;
  // A file system without exchange: looked at, then renamed over.
  struct stat now {};
  if (::lstat(target.c_str(), &now) != 0 || !before.Is(now)) return Swapped::kTargetChanged;
  return ::rename(held.c_str(), target.c_str()) == 0 ? Swapped::kReplaced : Swapped::kFailed;
}

// Gives the file a name of its own beside the target: the held name moves
// there while it holds the file (`heldIsThis`), else the file gets that name
// through its descriptor. The new path, or empty with errno.
std::string NameOwnBeside(const std::string& held, int self, bool heldIsThis, const std::string& target,
                          const std::string& ids, std::string_view extension) {
  const std::string folder = FolderOf(target);
  for (int n = ids.empty() ? 2 : 1; n <= 1000; ++n) {
    const std::string own = folder + OwnNameBeside(target, ids, n, extension);
    const bool named =
        heldIsThis ? MoveNoReplace(held, own)
                   : ::linkat(AT_FDCWD, ProcFdPath(self).c_str(), AT_FDCWD, own.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (named) return own;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Another placement holds the lock for a moment only: a longer wait means
// that someone keeps it.
constexpr auto kLockWait = std::chrono::seconds(5);

}  // namespace

PlacingLock::PlacingLock(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    ZF_LOG(kWarn, "Cannot lock '" + folder + "' for placing a file there: " + std::strerror(errno));
    return;
  }
  // An abstract name: nothing on disk, and gone with the socket, also when
  // the process is killed.
  const std::string name = "zovafy-placing-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) {
    ZF_LOG(kWarn, "Cannot lock '" + folder + "' for placing a file there: " + std::strerror(errno));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      held_ = std::move(socket);
      return;
    }
    if (errno != EADDRINUSE) {
      ZF_LOG(kWarn, "Cannot lock '" + folder + "' for placing a file there: " + std::strerror(errno));
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ZF_LOG(kWarn, "'" + folder + "' stays locked by another; the file is placed there without the lock");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool MoveNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

bool SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::fsync(fd.get()) == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string FolderPathNow(int folder, const std::string& path) {
  struct stat atPath {};
  struct stat opened {};
  const std::string name = path.empty() ? std::string(".") : path.substr(0, path.size() - 1);
  if (::stat(name.empty() ? "/" : name.c_str(), &atPath) == 0 && ::fstat(folder, &opened) == 0 &&
      SameNode(atPath, opened)) {
    return path;
  }
  char where[PATH_MAX];
  const ssize_t n = ::readlink(ProcFdPath(folder).c_str(), where, sizeof where - 1);
  if (n <= 0 || where[0] != '/') return path;
  const std::string now = AddTrailingSlash(std::string(where, static_cast<size_t>(n)));
  ZF_LOG(kWarn, "The folder " + (path.empty() ? std::string("./") : path) + " was moved or replaced meanwhile; it is " +
                    now + " now");
  return now;
}

std::string PathThroughFolder(int folder, const std::string& path, const std::string& name) {
  const std::string proc = ProcFdPath(folder);
  struct stat viaProc {};
  struct stat opened {};
  if (::stat(proc.c_str(), &viaProc) == 0 && ::fstat(folder, &opened) == 0 && SameNode(viaProc, opened))
    return proc + "/" + name;
  ZF_LOG(kWarn, "/proc does not name the folder's descriptor; the file is reached through " + path);
  return path + name;
}

TargetSnapshot TargetSnapshot::Of(const std::string& path) {
  TargetSnapshot s;
  // The file itself, never what a link names.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) s.kind_ = Kind::kNothing;
    return s;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.kind_ = Kind::kRegular;
  s.file_ = std::move(fd);
  s.dev_ = st.st_dev;
  s.ino_ = st.st_ino;
  return s;
}

TargetSnapshot TargetSnapshot::Nothing() {
  TargetSnapshot s;
  s.kind_ = Kind::kNothing;
  return s;
}

bool TargetSnapshot::Is(const struct stat& st) const {
  return kind_ == Kind::kRegular && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_;
}

std::string IdsForText(std::string ids, std::string_view replaced) {
  for (char& c : ids) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || replaced.find(c) != std::string_view::npos) c = '_';
  }
  return ids;
}

std::string FreeWorkingName(int folder, const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "zovafy_TNR_" + std::to_string(::getpid()) + "_" + RandomAlnumString(6) + ".zgf";
    // Nothing there (or nothing that can be: the writer then says why).
    struct stat st {};
    if (::fstatat(folder, (path + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return name;
  }
  errno = EEXIST;
  return std::string();
}

std::string OwnNameBeside(const std::string& target, const std::string& ids, int n, std::string_view extension) {
  std::string stem = target.substr(target.rfind('/') + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  const std::string tail = (ids.empty() ? std::string() : "_" + IdsForText(ids, "|/")) +
                           (n > 1 ? "_" + std::to_string(n) : "") + std::string(extension);
  // Within the file systems' limit of 255 bytes, cut at a character's start.
  constexpr size_t kNameMax = 255;
  if (stem.size() + tail.size() > kNameMax) {
    size_t keep = tail.size() < kNameMax ? kNameMax - tail.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return stem + tail;
}

Placement PlaceHeldFile(const std::string& held, int fd, const std::string& target, const TargetSnapshot& before,
                        const std::string& ids, mode_t newMode, bool keepMode, std::string_view extension) {
  const std::string folder = FolderOf(target);
  Placement out;
  // A file that keeps its held name stays private.
  const auto failed = [fd, &out](int error) {
    if (fd >= 0) ::fchmod(fd, 0600);
    out.path.clear();
    out.error = error;
    return out;
  };
  // This very file, through a descriptor of its own: the name told at the
  // end must hold it.
  UniqueFd opened;
  int self = fd;
  if (self < 0) {
    opened.reset(::open(held.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    self = opened.get();
  }
  struct stat mine {};
  if (self < 0 || ::fstat(self, &mine) != 0) return failed(errno);
  const auto holdsThis = [&mine](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && SameNode(st, mine);
  };
  {
    const PlacingLock lock(folder);
    struct stat now {};
    if (before.kind() == TargetSnapshot::Kind::kRegular && ::lstat(target.c_str(), &now) == 0 && before.Is(now)) {
      // Replaced, it keeps the mode the user gave it.
      if (keepMode && fd >= 0 && ::fchmod(fd, now.st_mode & 07777) != 0) return failed(errno);
      const Swapped swapped = ReplaceSnapshotFile(held, target, before, holdsThis, &out.displaced);
      if (swapped == Swapped::kFailed) return failed(errno);
      if (swapped == Swapped::kReplaced) out.path = target;
    }
    if (out.path.empty()) {
      if (fd >= 0 && ::fchmod(fd, newMode) != 0) return failed(errno);
      if (MoveNoReplace(held, target)) {
        out.path = target;
      } else if (errno != EEXIST) {
        return failed(errno);
      } else {
        // Whatever is at the target now stays.
        out.path = NameOwnBeside(held, self, true, target, ids, extension);
        if (out.path.empty()) return failed(errno);
      }
    }
    // Named only where the name holds this very file: one that others moved
    // meanwhile (a placement that went without the lock, anyone else) is
    // named again, beside the target.
    if (!holdsThis(out.path)) {
      const std::string again =
          NameOwnBeside(held, self, out.displaced.empty() && holdsThis(held), target, ids, extension);
      const int error = errno;
      ZF_LOG(kCrit, "'" + out.path + "' does not hold the file placed there any more; it is at '" +
                        (again.empty() ? held : again) + "'");
      if (again.empty()) return failed(error);
      out.path = again;
    }
  }
  if (!SyncFolder(folder)) ZF_LOG(kWarn, "The name '" + out.path + "' may not be on disk yet: " + std::strerror(errno));
  return out;
}

}  // namespace zf
