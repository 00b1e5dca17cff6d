// What some file systems do and the test machine's do not, put on by a test
// for its own process (and the children it forks): folders whose file system
// has no unnamed files (opening one with O_TMPFILE fails with EOPNOTSUPP, as
// on vfat and exFAT sticks and many network and FUSE file systems), and a
// rename or unlink that never happens, so that a process can be killed just
// before it, or a rename that fails. Also a count of the listings a process reads of one folder.
// Executables link zf_fs_faults, which exports its open, open64, openat,
// openat64, rename, renameat2, unlink, opendir and fdopendir: the SDK's calls come here
// first, also when it is loaded with dlopen. Until a test puts a fault or
// count on, each passes straight on.
#pragma once
#include <functional>
#include <string>

namespace fs_faults {

// From now on, opening a folder whose path starts with the prefix with
// O_TMPFILE fails with EOPNOTSUPP; the empty prefix ends that.
void RefuseUnnamedFilesUnder(const std::string& prefix);

// Whether opening the folder with O_TMPFILE fails with EOPNOTSUPP here: a
// test checks that the faults reach the process before it relies on them.
bool RefusesUnnamedFilesIn(const std::string& folder);

// From now on, a rename whose new name lies directly in the folder writes
// one byte to fd and then waits for the end of the process without
// renaming anything.
void StopRenamesInto(const std::string& folder, int fd);

// From now on, a renameat2 that swaps two names (RENAME_EXCHANGE) whose
// second path starts with the prefix fails with EINVAL, as on file systems
// that cannot swap; the empty prefix ends that.
void RefuseExchangesUnder(const std::string& prefix);

// The next renameat2 that swaps two names whose second path starts with the
// prefix runs `before` first, once (another process's file taking that
// path at the last moment); the empty prefix drops it.
void BeforeNextExchangeUnder(const std::string& prefix, std::function<void()> before);

// From now on, a renameat2 whose new name lies directly in the folder
// (whatever path names it: the folder's own, one through /proc or a
// descriptor) fails with `error` without renaming anything, as in a folder
// that became immutable; the empty folder ends that.
void FailRenamesInto(const std::string& folder, int error);

// The next `count` renameat2 calls that swap two names whose second path
// starts with the prefix each wait until all of them have come (a tenth of
// a second at most), then go on together: placements that all looked at
// the target before any of them swapped. The empty prefix ends that.
void GatherExchangesUnder(const std::string& prefix, int count);

// From now on, counts the listings opened of the folder (opendir or
// fdopendir of it, whatever path names it), from zero; the empty path ends
// that.
void CountListingsOf(const std::string& folder);
// The listings of that folder opened since.
int ListingsCounted();
// From now on, an unlink (by path; unlinkat is not stopped) of a path that
// starts with the prefix writes one byte to fd and then waits for the end
// of the process without removing anything.
void StopUnlinksUnder(const std::string& prefix, int fd);

}  // namespace fs_faults
