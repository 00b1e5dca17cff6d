// Removing a private folder with what is in it, never following a symbolic
// link: by the client at its end (inside a signal handler too) and by the
// guard that a listed folder gets (zovafy_folder_guard), which removes the
// folder once its client is gone, however it ended.
#pragma once

namespace zc {

// The guard's file name, beside the program.
constexpr const char* kFolderGuardName = "zovafy_folder_guard";
// The guard's descriptor of the folder it removes: the client's locked one.
constexpr int kFolderGuardFd = 3;

// Removes what the opened folder holds (with `depth` levels of subfolders);
// links are removed, never followed. Only calls that are safe in a signal
// handler.
void RemoveFolderContent(int folder, int depth);
// Removes the entry `name` of the folder `parent` as a folder with up to
// `depth` levels below it, or as whatever else it is. Safe in a signal
// handler.
void RemoveFolderAt(int parent, const char* name, int depth);

// What became of a guarded folder.
enum class GuardedRemoval {
  kRemoved,   // it was still the folder held, and went with its content
  kGone,      // nothing is at its path any more
  kReplaced,  // something else is at its path (a link, another folder or file, another owner's): left alone
  kFailed,    // it stays (a removal the system refused)
};
// Removes the entry `name` of `parent` when it is still the folder `held`
// is open on (same device and inode, owned by this user, not a link), with
// its content (`depth` levels of subfolders).
GuardedRemoval RemoveHeldFolder(int parent, const char* name, int held, int depth);

}  // namespace zc
