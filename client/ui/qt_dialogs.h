// The dialog seam on Qt: message boxes (plain text only), file and folder
// requesters and one-line entries, all modal.
#pragma once
#include <QString>

#include "services/seams.h"

namespace zc {

class QtDialogs : public Dialogs {
 public:
  void Message(const std::string& title, const std::string& text, DialogIcon icon) override;
  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
             Answer defaultAnswer, DialogIcon icon) override;
  std::string OpenFile(const std::string& title, const std::string& folder,
                       const std::string& filter) override;
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& folder,
                                     const std::string& filter) override;
  std::string SaveFile(const std::string& title, const std::string& path,
                       const std::string& filter) override;
  std::string Folder(const std::string& title, const std::string& folder) override;
  std::string Input(const std::string& title, const std::string& label, const std::string& value,
                    bool secret, bool* ok) override;
};

// "label|pattern|label|pattern" as a Qt filter list ("label (pattern)" per
// line; "*.*" becomes "*", which also matches names without a dot).
QString QtFileFilter(const std::string& filter);

}  // namespace zc
