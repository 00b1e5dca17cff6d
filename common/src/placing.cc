#include "common/placing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/unique_fd.h"

namespace zf {
namespace {

bool IsSnapshotFile(const struct stat& st, const TargetSnapshot& before) {
  return before.kind == TargetSnapshot::Kind::kRegular && S_ISREG(st.st_mode) && st.st_dev == before.dev &&
         st.st_ino == before.ino;
}

enum class Swapped { kReplaced, kTargetChanged, kFailed };

// Puts the held file in the place of the snapshot's file at the target. The
// exchange leaves what was at the target under the held name: the
// snapshot's file goes; anything else (it took the target after the last
// look) is swapped back, and the target is not the snapshot's any more.
Swapped ReplaceSnapshotFile(const std::string& held, const std::string& target, const TargetSnapshot& before) {
  if (::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out {};
    if (::lstat(held.c_str(), &out) == 0 && IsSnapshotFile(out, before)) {
      ::unlink(held.c_str());
      return Swapped::kReplaced;
    }
    if (::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
      return Swapped::kTargetChanged;
    // The message stays at the target; what took the target meanwhile is
    // under the held name now, and stays there.
    ZF_LOG(kCrit, "What took '" + target + "' meanwhile could not be put back; it is at '" + held +
                      "' now: " + std::strerror(errno));
    return Swapped::kReplaced;
  }
  if (errno == ENOENT) return Swapped::kTargetChanged;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Swapped::kFailed;
  // A file system without exchange: looked at, then renamed over.
  struct stat now {};
  if (::lstat(target.c_str(), &now) != 0 || !IsSnapshotFile(now, before)) return Swapped::kTargetChanged;
  return ::rename(held.c_str(), target.c_str()) == 0 ? Swapped::kReplaced : Swapped::kFailed;
}

// The ids as part of a file name: "|" joins them as "_", and nothing from
// the provider may name another folder or hold a control character.
std::string IdsForName(const std::string& ids) {
  std::string out = ids;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '|' || c == '/' || u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

}  // namespace

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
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

TargetSnapshot TargetSnapshot::Of(const std::string& path) {
  TargetSnapshot s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) s.kind = Kind::kNothing;
    return s;
  }
  if (!S_ISREG(st.st_mode)) return s;
  s.kind = Kind::kRegular;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

std::string OwnNameBeside(const std::string& target, const std::string& ids, int n, std::string_view extension) {
  std::string stem = target.substr(target.rfind('/') + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  const std::string tail = "_" + IdsForName(ids) + (n > 1 ? "_" + std::to_string(n) : "") + std::string(extension);
  // Within the file systems' limit of 255 bytes, cut at a character's start.
  constexpr size_t kNameMax = 255;
  if (stem.size() + tail.size() > kNameMax) {
    size_t keep = tail.size() < kNameMax ? kNameMax - tail.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return stem + tail;
}

std::string PlaceHeldFile(const std::string& held, int fd, const std::string& target, const TargetSnapshot& before,
                          const std::string& ids, mode_t newMode, bool keepMode, std::string_view extension) {
  const std::string folder = FolderOf(target);
  // A file that keeps its held name stays private.
  const auto failed = [fd] {
    const int error = errno;
    if (fd >= 0) ::fchmod(fd, 0600);
    errno = error;
    return std::string();
  };
  std::string placed;
  struct stat now {};
  if (before.kind == TargetSnapshot::Kind::kRegular && ::lstat(target.c_str(), &now) == 0 &&
      IsSnapshotFile(now, before)) {
    // Replaced, it keeps the mode the user gave it.
    if (keepMode && fd >= 0 && ::fchmod(fd, now.st_mode & 07777) != 0) return failed();
    const Swapped swapped = ReplaceSnapshotFile(held, target, before);
    if (swapped == Swapped::kFailed) return failed();
    if (swapped == Swapped::kReplaced) placed = target;
  }
  if (placed.empty()) {
    if (fd >= 0 && ::fchmod(fd, newMode) != 0) return failed();
    if (MoveNoReplace(held, target)) {
      placed = target;
    } else if (errno != EEXIST) {
      return failed();
    }
    // Whatever is at the target now stays.
    for (int n = 1; n <= 1000 && placed.empty(); ++n) {
      const std::string own = folder + OwnNameBeside(target, ids, n, extension);
      if (MoveNoReplace(held, own)) {
        placed = own;
      } else if (errno != EEXIST) {
        return failed();
      }
    }
    if (placed.empty()) {
      errno = EEXIST;
      return failed();
    }
  }
  if (!SyncFolder(folder)) ZF_LOG(kWarn, "The name '" + placed + "' may not be on disk yet: " + std::strerror(errno));
  return placed;
}

}  // namespace zf
