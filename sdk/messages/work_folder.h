// The private working folders of composes and e-invoice registrations
// ("zovafyEnc-XXXXXX", "zovafyPack-XXXXXX" in the temporary folder): made by
// mkdtemp (0700), locked (flock) by their process for as long as they exist
// and then marked, so that a marked folder nobody holds is one a killed
// process left. Making one first removes those of its kind that killed
// processes of this user left.
#pragma once
#include <string>
#include <string_view>

namespace zf::sdk {

class WorkFolder {
 public:
  explicit WorkFolder(std::string_view prefix);
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  // Ends with "/"; empty when no folder could be made.
  const std::string& Path() const { return path_; }
  // Removes the folder with everything in it, then lets go of it.
  void Remove();

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes the folders prefix + six letters or digits in the parent folder
// that killed processes of this user left: folders of this user (never
// through a link) that carry the mark, that no process holds, and that hold
// nothing but what a compose or a registration puts there (the encrypted
// copy of a pack, the encrypted payload, scratch files, the SDK's own
// temporaries), each a regular file of the user with no other name; and
// empty unmarked ones of this user made over ten minutes ago (by an older
// version, or a process killed before it marked its folder). Anything else
// stays as it is.
void RemoveLeftWorkFolders(const std::string& parent, std::string_view prefix);

}  // namespace zf::sdk
