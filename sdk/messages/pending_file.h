// A file that takes a target's place only once it is complete: the message
// file of a compose, an extracted part (the upload pack of a compose or of
// an e-invoice is one that is only read through TempPath() and dropped,
// never placed). Where
// the file system has unnamed files and /proc names their descriptors, it is
// one in the target's folder (O_TMPFILE), given the target's name by a link,
// so a killed process leaves nothing behind. Elsewhere it is a private temporary ".zovafy-XXXXXX"
// beside the target, renamed over it; such a temporary is locked while it is
// in use, so that one left by a killed run is told from one in use and
// removed when the next one is made in that folder.
#pragma once
#include <sys/types.h>

#include <string>

namespace zf::sdk {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes the file, mode 0600, in the target's folder (the current folder
  // when the target names none); false with errno when it cannot be made.
  bool Create(const std::string& target);
  // The descriptor to write through; -1 once Finish closed a named file.
  int Fd() const { return fd_; }
  // A path the file can be read through until it is placed.
  const std::string& TempPath() const { return tempPath_; }
  const std::string& Target() const { return target_; }
  // Ends writing: a named file's descriptor is closed (its lock stays), and
  // false when the close reports an error (the file may be incomplete). An
  // unnamed file stays open: only its descriptor can give it a name.
  bool Finish();
  // Gives the file the mode and puts it in the target's place, replacing
  // what is there; false with errno when it cannot.
  bool Place(mode_t mode);
  // Drops the file unless it was placed.
  void Discard();

 private:
  std::string target_;
  std::string folder_;
  std::string tempPath_;
  int fd_ = -1;
  int hold_ = -1;  // a named file's lock, held until it is placed or dropped
  bool unnamed_ = false;
};

// The system's reason for a failed write or close (its errno; 0 when it
// gave none), as log lines name it: "No space left on device".
std::string WriteFailureReason(int error);

// Removes from the folder what killed runs left of named temporaries:
// entries ".zovafy-" and six letters or digits that are regular files of
// this user and that no live temporary holds locked, never through a link.
// Anything else of that name (a link, a folder, another user's file, one in
// use, one whose lock cannot be tested) stays.
void RemoveLeftTemporaries(const std::string& folder);

}  // namespace zf::sdk
