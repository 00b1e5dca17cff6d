// The private folders that hold decrypted content while a window shows it
// (the reader's pages and attachments, the payment document). A window
// removes its folder when it closes; this list removes what is still listed
// on every other way the process ends: exit() (also from inside a library),
// EndProcessNow, and a signal that ends the process (interrupt, termination,
// hang-up, abort, crash). What the process cannot do at its end (SIGKILL,
// the out-of-memory killer) a guard process does that each listed folder
// gets (zovafy_folder_guard beside the program): it holds the folder's lock
// and removes the folder once this process is gone. What no process can do
// (a power cut, a guard that did not start or was killed too) a later start
// does: a listed folder is locked (flock) by its process for as long as the
// process (or its guard) runs, which says whether it still does, whatever
// became of its process id. The compose window's message folders are locked
// the same way, but never removed at the end. Main thread only, except the
// removal itself, which is safe inside a signal handler.
#pragma once
#include <string>

namespace zc {

// In a listed folder: its process holds a lock on the folder while it runs.
constexpr const char* kListedFolderMark = ".zovafy_locked";

// Lists the folder (at most four at a time; a longer path than the system's
// limit is not listed), locks it and marks it kListedFolderMark, and sets
// the guards up: the removal at exit(), a handler for the signals above
// (signals the process ignores stay ignored) that removes the listed
// folders before the signal takes its former course, and the folder's guard
// process. False when it is not listed; a guard that cannot start is only
// logged.
bool KeepPrivateFolder(const std::string& folder);
// Takes the folder off the list (after its window removed it); its guard
// ends.
void ForgetPrivateFolder(const std::string& folder);
// Tests: the guard program to start ("": kFolderGuardName beside the
// program).
void SetFolderGuardPath(const std::string& path);

// Locks the folder and marks it kListedFolderMark as KeepPrivateFolder does,
// but without listing it: nothing removes it when the process ends, since
// what it holds may be the user's only copy. The lock lasts until
// UnlockPrivateFolder or the end of the process. False when it could not be
// locked.
bool LockPrivateFolder(const std::string& folder);
// Lets go of that lock; the folder and its mark stay as they are.
void UnlockPrivateFolder(const std::string& folder);

// Who holds a folder of this user (never looked at through a link): a
// listed folder's process runs or has ended; kUnknown for anything else (a
// folder never listed, or not this user's).
enum class FolderHolder { kUnknown, kRunning, kEnded };
FolderHolder PrivateFolderHolder(const std::string& folder);

// Removes every listed folder with its content (two levels of subfolders),
// never following a symbolic link; safe inside a signal handler.
void RemovePrivateFoldersNow();

}  // namespace zc
