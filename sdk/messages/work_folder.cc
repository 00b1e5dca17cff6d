#include "messages/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/unique_fd.h"
#include "messages/pending_file.h"
#include "messages/temp_names.h"

namespace zf::sdk {
namespace {

// Made in a folder once its process holds it.
constexpr char kMark[] = ".zovafy_work";
constexpr size_t kRandomLength = 6;  // mkdtemp's
// An unmarked folder younger than this may be one a compose is still
// setting up.
constexpr time_t kUnmarkedAge = 10 * 60;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// prefix and then `count` characters that pass `test`, then suffix.
template <class Test>
bool HasForm(std::string_view name, std::string_view prefix, size_t count, Test test, std::string_view suffix = {}) {
  if (name.size() != prefix.size() + count + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(prefix.size() + count) != suffix) {
    return false;
  }
  for (char c : name.substr(prefix.size(), count)) {
    if (!test(c)) return false;
  }
  return true;
}

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A regular file of this user with no other name.
bool IsOwnFile(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
}

// What a compose or a registration puts into its folder under a name: the
// mark, the encrypted copy of its pack, the encrypted payload and the
// scratch files (unnamed at once, but a kill may come first), and the SDK's
// own temporaries.
bool IsWorkFileName(std::string_view name, std::optional<TemporaryNames>& names) {
  if (name == kMark || name == "zovafy.zip.enc" || HasForm(name, "payload-", kRandomLength, IsAlnum) ||
      IsScratchName(name) || HasForm(name, "zovafy-", 16, IsHexDigit, ".zip.enc")) {
    return true;
  }
  if (!HasTemporaryForm(name)) return false;
  if (!names) names.emplace(false);
  return names->IsMarked(name);
}

// The folder's entries when all of them are what its process made there.
bool ListWorkFiles(int folder, std::vector<std::string>* entries) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::optional<TemporaryNames> names;
  bool ours = true;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!IsWorkFileName(name, names) || !IsOwnFile(folder, e->d_name)) {
      ours = false;
      break;
    }
    entries->emplace_back(name);
  }
  ::closedir(listing);
  return ours;
}

// Removes the entry of the open parent folder when it is a working folder a
// killed process of this user left.
void RemoveIfLeft(int parent, const char* name) {
  struct stat named {};
  if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
      named.st_uid != ::geteuid()) {
    return;
  }
  const UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || !SameNode(named, opened)) return;
  // Held by a process that still runs; the lock taken here is kept until
  // the folder is gone.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::vector<std::string> entries;
  struct stat mark {};
  if (::fstatat(folder.get(), kMark, &mark, AT_SYMLINK_NOFOLLOW) != 0) {
    // Unmarked: made by an older version, or killed before its mark. Only
    // an empty one goes, and only long after it was made, so that a compose
    // between making its folder and marking it never loses it; the removal
    // itself fails on a folder that is not empty.
    if (::time(nullptr) - opened.st_mtime > kUnmarkedAge && ListWorkFiles(folder.get(), &entries) && entries.empty()) {
      struct stat now {};
      if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameNode(now, opened)) {
        ::unlinkat(parent, name, AT_REMOVEDIR);
      }
    }
    return;
  }
  if (!ListWorkFiles(folder.get(), &entries)) return;
  for (const std::string& entry : entries) {
    if (entry != kMark) ::unlinkat(folder.get(), entry.c_str(), 0);
  }
  ::unlinkat(folder.get(), kMark, 0);
  struct stat now {};
  if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameNode(now, opened)) {
    ::unlinkat(parent, name, AT_REMOVEDIR);
  }
}

}  // namespace

void RemoveLeftWorkFolders(const std::string& parent, std::string_view prefix) {
  DIR* listing = ::opendir(parent.c_str());
  if (listing == nullptr) return;
  while (const dirent* e = ::readdir(listing)) {
    if (HasForm(e->d_name, prefix, kRandomLength, IsAlnum)) RemoveIfLeft(::dirfd(listing), e->d_name);
  }
  ::closedir(listing);
}

WorkFolder::WorkFolder(std::string_view prefix) {
  RemoveLeftWorkFolders(getTempPath(), prefix);
  path_ = mkTempDir(prefix);
  if (path_.empty()) return;
  // Locked before it is marked: a marked folder that no one holds is a
  // leftover. One that cannot be locked stays unmarked and is never taken
  // for one. Another compose's clean-up may hold it for a moment while it
  // looks at it, and lets go as it finds no mark.
  UniqueFd fd(::open(path_.substr(0, path_.size() - 1).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int locked = -1;
  while (fd.valid() && (locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) return;
  const UniqueFd mark(::openat(fd.get(), kMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (mark.valid()) lock_ = fd.release();
}

void WorkFolder::Remove() {
  if (!path_.empty()) whackFile(path_.substr(0, path_.size() - 1));
  path_.clear();
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
}

}  // namespace zf::sdk
