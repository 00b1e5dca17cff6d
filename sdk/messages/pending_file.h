// A file that takes a target's place only once it is complete: the message
// file of a compose, an extracted part; or a scratch file that is only read
// through TempPath() and dropped, never placed (the upload pack of a compose
// or of an e-invoice). Where the file system has unnamed files and /proc
// names their descriptors, it is one in the target's folder (O_TMPFILE),
// given the target's name by a link, so a killed process leaves nothing
// behind. Elsewhere a scratch file loses its name as soon as it is made
// (OpenScratchFile), and a file to be placed is a private temporary beside
// the target under a name of the SDK's own (temp_names.h), renamed over it.
// A named temporary is locked while it is in use, so that one left by a
// killed run is told from one in use and removed by the next sweep of that
// folder. A message file that is about to be registered is first held
// under a lasting name beside the target (Hold), which no clean-up removes,
// and takes the target's name only once the provider confirmed it
// (PlaceConfirmed).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/placing.h"

namespace zf::sdk {

class SweptFolders;

using zf::TargetSnapshot;

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes the file, mode 0600, in the target's folder (the current folder
  // when the target names none), once what killed runs left there is gone:
  // that folder is swept each time, or only the first time `swept` meets
  // it; false with errno when the file cannot be made.
  bool Create(const std::string& target, SweptFolders* swept = nullptr);
  // Makes a scratch file in the path's folder (private, made for the
  // purpose), without a name there (OpenScratchFile); named there only
  // where /proc cannot name an open file. It is never placed.
  bool CreateScratch(const std::string& path);
  // The descriptor to write through; -1 once Finish closed a named file.
  int Fd() const { return fd_; }
  // A path the file can be read through until it is placed.
  const std::string& TempPath() const { return tempPath_; }
  const std::string& Target() const { return target_; }
  // Ends writing: a named file's descriptor is closed (its lock stays), and
  // false when the close reports an error (the file may be incomplete). An
  // unnamed file stays open: only its descriptor can give it a name.
  bool Finish();
  // Gives the finished file a lasting name beside the target, never the
  // target's own: a fresh working name (kHeldPrefix, ten random letters
  // and digits, ".zgf"), mode 0600, its data and that name on disk. No
  // clean-up removes it: it stands for a message whose registration is not
  // confirmed. From then on Discard removes that name again, and only
  // while it is still this file. False with errno when the file cannot be
  // held.
  bool Hold();
  bool Held() const { return !held_.empty(); }
  // Where the held file is; empty unless held.
  const std::string& HeldPath() const { return held_; }
  // Gives the held file the name it keeps once its registration is
  // confirmed (PlaceHeldFile): the target's, or one of its own beside it
  // made of the target's stem, the ids and `extension`. False with errno
  // when it cannot (the file then stays held).
  bool PlaceConfirmed(const TargetSnapshot& before, const std::string& ids, mode_t newMode, std::string_view extension);
  // Where PlaceConfirmed put the file.
  const std::string& PlacedPath() const { return placed_; }
  // Gives the file the mode and puts it in the target's place, replacing
  // what is there (a file that is not held); false with errno when it
  // cannot.
  bool Place(mode_t mode);
  // Lets go of a held file where it is, without removing it.
  void Keep();
  // Drops the file unless it was placed or kept.
  void Discard();

 private:
  // Sets the target and makes the unnamed file in its folder; false when
  // that folder's file system (or a missing /proc) allows none.
  bool Start(const std::string& target);
  // A locked temporary beside the target, under a fresh name of the SDK's.
  bool CreateNamed();
  // The descriptor that reaches the file's data: fd_, or the named file's
  // lock once writing ended.
  int DataFd() const { return fd_ >= 0 ? fd_ : hold_; }
  std::string target_;
  std::string folder_;
  std::string tempPath_;
  std::string held_;  // the lasting name of a held file
  std::string placed_;
  dev_t heldDev_ = 0;
  ino_t heldIno_ = 0;
  int fd_ = -1;
  int hold_ = -1;  // a named file's lock, held until it is placed or dropped
  bool unnamed_ = false;
  bool dropped_ = false;  // made under a scratch name that went at once
};

// The start of the working name of a held message file: one whose
// registration is not confirmed.
inline constexpr char kHeldPrefix[] = "zovafy_pending_";

using zf::FolderOf;
using zf::OwnNameBeside;
using zf::PlaceHeldFile;
using zf::Placement;

// A file of the folder (ending in "/") without a name, on the folder's own
// file system, opened for reading and writing: unnamed from the start where
// the file system has unnamed files, else made under a scratch name
// ("scratch-" and six letters or digits) that goes at once. Meant for a
// private working folder: a process killed between the two leaves an empty
// file under that name, which the clean-up of its folder removes
// (work_folder.h). -1 with errno when no file can be made.
int OpenScratchFile(const std::string& folder);
// True for the names OpenScratchFile gives a file for that moment.
bool IsScratchName(std::string_view name);

// The system's reason for a failed write or close (its errno; 0 when it
// gave none), as log lines name it: "No space left on device".
std::string WriteFailureReason(int error);

// Removes from the folder what killed runs left of named temporaries:
// entries whose name carries the SDK's mark for this user that are regular
// files of this user with no other name and that no live temporary holds
// locked, never through a link. Anything else stays, whatever its name (a
// file the SDK did not name, a link, a folder, another user's file, a hard
// link, one in use, one whose lock cannot be tested); without the user's
// key nothing is removed.
void RemoveLeftTemporaries(const std::string& folder);

}  // namespace zf::sdk
