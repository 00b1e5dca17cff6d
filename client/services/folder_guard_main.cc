// The guard of one private folder of the client (a reader's or the payment
// window's, with decrypted pages in it). The client starts it beside itself
// when it lists the folder and hands it two descriptors: the folder, locked
// (the guard holds the lock with it, so a start of the client meanwhile
// leaves the folder alone), and the read end of a pipe whose other end only
// the client holds. That end closes when the client is done with the folder
// or is gone, however it ended (SIGKILL and the out-of-memory killer too);
// the guard then removes the folder, if it is still the one the client made.
// It knows the folder's path and holds its descriptor; nothing of the
// message passes through it.
//
//   zovafy_folder_guard <folder>     (standard input: the pipe; descriptor 3: the folder)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "services/folder_removal.h"

namespace {

// Levels of subfolders the client makes in the folder.
constexpr int kDepth = 2;

// Until the client's end of standard input closes.
void WaitForTheClientsEnd() {
  char buffer[64];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the client's but the pipe and the folder.
  close_range(zc::kFolderGuardFd + 1, ~0U, 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 >= path.size()) return 2;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return 2;
  const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
  struct stat held {};
  if (fstat(zc::kFolderGuardFd, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != geteuid()) return 2;
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 2;
  // Keeps no mounted file system busy while it waits.
  if (chdir("/") != 0) return 2;
  // The folder it was given must be the one at the path.
  struct stat named {};
  if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return 2;

  WaitForTheClientsEnd();
  switch (zc::RemoveHeldFolder(parent, name.c_str(), zc::kFolderGuardFd, kDepth)) {
    case zc::GuardedRemoval::kRemoved:
    case zc::GuardedRemoval::kGone:
    case zc::GuardedRemoval::kReplaced: return 0;
    case zc::GuardedRemoval::kFailed: return 1;
  }
  return 1;
}
