// Giving a finished file its place beside others' files: only what stood at
// the target when the work for it began may be replaced; anything that came
// there meanwhile (another run's file) stays, and the file takes a name of
// its own beside it. Shared by the SDK's message files and the client's
// create mode, which places the SDK's file once more.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace zf {

// What stood at a target when the work for it began: a regular file (by
// device and inode), nothing, or anything else (a link, a folder, a
// device, a path that cannot be looked at). Only that very regular file
// may later be replaced.
struct TargetSnapshot {
  enum class Kind { kNothing, kRegular, kOther };
  Kind kind = Kind::kOther;
  dev_t dev = 0;
  ino_t ino = 0;
  static TargetSnapshot Of(const std::string& path);
};

// Gives the complete file named `held` (in the target's folder; `fd` reaches
// its data for the mode, -1 for none) the target's name, replacing nothing
// but what `before` saw there:
// - the very regular file that was there at the start is replaced (swapped
//   in place, and swapped back when another file took the target
//   meanwhile; checked, then renamed over, where the file system cannot
//   swap), and the file takes its mode when `keepMode`;
// - a free target is taken without replacing anything;
// - anything else at the target (another registered message, a link,
//   whatever came or stood there) stays, and the file gets a name of its
//   own beside it: the target's stem, "_", the ids ("|" joined, "/" and
//   control characters made "_"), "_2", "_3" ... when that is taken, and
//   `extension`.
// A new name gets `newMode` (unless fd is -1). The folder's entries are put
// on disk. The path the file has now, or empty with errno (the file then
// keeps `held`, made private when fd reaches it).
std::string PlaceHeldFile(const std::string& held, int fd, const std::string& target, const TargetSnapshot& before,
                          const std::string& ids, mode_t newMode, bool keepMode, std::string_view extension);

// The name of its own that PlaceHeldFile gives a file beside the target
// (no folder): the n-th, from 1.
std::string OwnNameBeside(const std::string& target, const std::string& ids, int n, std::string_view extension);

// Renames without replacing anything at `to` (false with EEXIST when
// something is there); where the file system cannot rename so, a second
// name is made and the first removed.
bool MoveNoReplace(const std::string& from, const std::string& to);

// Puts the folder's entries on disk; a file system that cannot sync a
// folder has nothing to put there.
bool SyncFolder(const std::string& folder);

// The folder part of the path, with its "/" ("./" for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace zf
