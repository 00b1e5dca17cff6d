// Names of the SDK's named temporaries, which a run that is killed leaves
// behind: ".zovafy-", ten random characters and twelve that a keyed MAC of
// them gives (HMAC-SHA-256 under a random key of the user's, in the user
// folder), lower-case letters and digits only (vfat and exFAT compare names
// without regard to case). A name is the SDK's only when its mark holds: a
// name alone, which anyone (a sender naming an attachment) can choose,
// proves nothing. A key file of the user's own of another mode or length is
// replaced by a fresh key; anything else in its place (a link, a folder,
// another user's file) stays untouched. Without a usable key names are
// random throughout and none passes for the SDK's, so nothing is ever taken
// for a leftover, and one warning a process says so.
#pragma once
#include <string>
#include <string_view>

namespace zf::sdk {

class TemporaryNames {
 public:
  // Reads the user's key, replacing an unusable one of the user's own; with
  // `create`, makes it first where there is none.
  explicit TemporaryNames(bool create);
  ~TemporaryNames();
  TemporaryNames(const TemporaryNames&) = delete;
  TemporaryNames& operator=(const TemporaryNames&) = delete;

  // A fresh name (no folder); empty when no random bytes could be had.
  std::string Fresh() const;
  // True when the name's mark holds under the user's key.
  bool IsMarked(std::string_view name) const;

 private:
  // The mark of the random characters; empty on any failure.
  std::string Mark(std::string_view random) const;
  unsigned char key_[32] = {};
  bool hasKey_ = false;
};

// True when the name has a temporary's form (prefix, length, characters):
// the cheap test before a mark is checked.
bool HasTemporaryForm(std::string_view name);

}  // namespace zf::sdk
