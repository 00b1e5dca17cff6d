#include "services/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zc {
namespace {

// What getdents64 writes; the name runs to its terminating zero.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Whether the entry `name` of `parent` is the folder `held`: not a link,
// the same device and inode, this user's.
bool IsHeldFolder(int parent, const char* name, const struct stat& held, int* error) {
  struct stat now {};
  if (fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = errno;
    return false;
  }
  *error = 0;
  return S_ISDIR(now.st_mode) && now.st_dev == held.st_dev && now.st_ino == held.st_ino && now.st_uid == held.st_uid &&
         now.st_uid == geteuid();
}

}  // namespace

void RemoveFolderContent(int folder, int depth) {
  alignas(8) char buffer[2048];
  // Entries are removed while the folder is read: read it again until a
  // pass finds nothing left (or nothing more goes).
  for (int pass = 0; pass < 16; ++pass) {
    bool found = false;
    lseek(folder, 0, SEEK_SET);
    for (;;) {
      const long n = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long offset = 0; offset < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (IsDotName(entry->d_name)) continue;
        found = true;
        if (unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR && depth > 0)
          RemoveFolderAt(folder, entry->d_name, depth - 1);
      }
    }
    if (!found) break;
  }
}

void RemoveFolderAt(int parent, const char* name, int depth) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    RemoveFolderContent(fd, depth);
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

GuardedRemoval RemoveHeldFolder(int parent, const char* name, int held, int depth) {
  struct stat folder {};
  if (fstat(held, &folder) != 0 || !S_ISDIR(folder.st_mode)) return GuardedRemoval::kFailed;
  int error = 0;
  if (!IsHeldFolder(parent, name, folder, &error))
    return error == ENOENT ? GuardedRemoval::kGone : GuardedRemoval::kReplaced;
  // Through the descriptor: what goes is the held folder's, whatever
  // becomes of the path meanwhile.
  RemoveFolderContent(held, depth);
  // The path once more, right before the folder itself goes: an empty
  // folder put there meanwhile stays.
  if (!IsHeldFolder(parent, name, folder, &error))
    return error == ENOENT ? GuardedRemoval::kGone : GuardedRemoval::kReplaced;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? GuardedRemoval::kRemoved : GuardedRemoval::kFailed;
}

}  // namespace zc
