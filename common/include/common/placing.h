// Giving a finished file its place beside others' files: only what stood at
// the target when the work for it began may be replaced; anything that came
// there meanwhile (another run's file) stays, and the file takes a name of
// its own beside it. Shared by the SDK's message files and the client's
// create mode, which places the SDK's file once more, and by the compose
// window, which names its file through the folder it made it in.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace zf {

// What stood at a target when the work for it began: a regular file,
// nothing, or anything else (a link, a folder, a device, a path that cannot
// be looked at). Only that very regular file may later be replaced. It is
// held open from the look on: a file system gives the number of a removed
// file to the next file it makes, which would then pass for the one that
// stood there; a file held open keeps its number to itself.
class TargetSnapshot {
 public:
  enum class Kind { kNothing, kRegular, kOther };
  // Anything else: nothing at the target may be replaced.
  TargetSnapshot() = default;
  static TargetSnapshot Of(const std::string& path);
  // Nothing that may be replaced, whatever stands at the target (its name
  // is not known yet).
  static TargetSnapshot Nothing();
  Kind kind() const { return kind_; }
  // True when `st` (of what stands at the target now, not followed) is the
  // regular file that stood there.
  bool Is(const struct stat& st) const;

 private:
  Kind kind_ = Kind::kOther;
  UniqueFd file_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The lock under which PlaceHeldFile places into a folder, one placement
// at a time across every process and thread (of the machine's network
// namespace): a Unix socket bound to an abstract name made of the folder's
// device and inode, so nothing is left on disk and the lock goes with the
// socket, also when the process is killed. It meets no lock a program
// takes on the folder itself (a private folder is kept locked by its
// process while it runs). Waited for five seconds at most: a folder kept
// locked longer is placed into without it, with a warning.
class PlacingLock {
 public:
  explicit PlacingLock(const std::string& folder);
  bool Held() const { return held_.valid(); }

 private:
  UniqueFd held_;
};

// Where PlaceHeldFile put a file.
struct Placement {
  // The path the file has now; empty when it keeps its held name.
  std::string path;
  // Why it keeps its held name (the system's errno).
  int error = 0;
  // A file that took the target while this one was put there and could
  // not be given that name back: it is under the held name now. Empty when
  // there is none.
  std::string displaced;
};

// Gives the complete file named `held` (in the target's folder; `fd` reaches
// its data, -1 for none) the target's name, replacing nothing but what
// `before` saw there:
// - the very regular file that was there at the start is replaced (swapped
//   in place, and swapped back when another file took the target
//   meanwhile; checked, then renamed over, where the file system cannot
//   swap), and the file takes its mode when `keepMode`;
// - a free target is taken without replacing anything;
// - anything else at the target (another registered message, a link,
//   whatever came or stood there) stays, and the file gets a name of its
//   own beside it (OwnNameBeside, from the first; from the second when
//   `ids` is empty).
// Placements into one folder go one at a time (PlacingLock). The path told
// is checked to hold this very file at the end. A new name gets `newMode`
// (unless fd is -1). The folder's entries are put on disk. Where it cannot
// be placed, the file keeps `held`, made private when fd reaches it.
Placement PlaceHeldFile(const std::string& held, int fd, const std::string& target, const TargetSnapshot& before,
                        const std::string& ids, mode_t newMode, bool keepMode, std::string_view extension);

// The name of its own that PlaceHeldFile gives a file beside the target (no
// folder), the n-th from 1: the target's stem (without its last
// extension), "_" and the ids (IdsForText with "|/"), "_n" from the second
// on, and `extension`; within the file systems' limit of 255 bytes. With
// empty ids the first is the stem and the extension alone.
std::string OwnNameBeside(const std::string& target, const std::string& ids, int n, std::string_view extension);

// The provider's transaction ids ("|" between them) where a name or a text
// carries them: control characters and each character of `replaced` become
// "_". A file name replaces "|/", a text whose fields end at ": " replaces
// " :".
std::string IdsForText(std::string ids, std::string_view replaced);

// A working name for a message file in a folder ("zovafy_TNR_", this
// process's id, a random part, ".zgf") that nothing there has: `folder` a
// descriptor of it, or AT_FDCWD with `path` its path ("" or ending in "/").
// Empty (errno EEXIST) when a hundred names were all taken.
std::string FreeWorkingName(int folder, const std::string& path = std::string());

// Renames without replacing anything at `to` (false with EEXIST when
// something is there); where the file system cannot rename so, a second
// name is made and the first removed. The names are read in the open
// folder `folder` (AT_FDCWD: as paths).
bool MoveNoReplace(int folder, const std::string& from, const std::string& to);
inline bool MoveNoReplace(const std::string& from, const std::string& to) { return MoveNoReplace(AT_FDCWD, from, to); }

// Puts the folder's entries on disk; a file system that cannot sync a
// folder has nothing to put there.
bool SyncFolder(const std::string& folder);

// The folder part of the path, with its "/" ("./" for a bare name).
std::string FolderOf(const std::string& path);

// Where the open folder is now (ending in "/"): `path` (as it was checked,
// "" for the current folder, else ending in "/") while that names the same
// folder, else where the system says the open folder is.
std::string FolderPathNow(int folder, const std::string& path);

// A path for the file `name` of the open folder that reaches that very
// folder whatever takes `path` meanwhile ("/proc/self/fd/N/" + name); `path`
// + name where /proc cannot name the descriptor.
std::string PathThroughFolder(int folder, const std::string& path, const std::string& name);

}  // namespace zf
