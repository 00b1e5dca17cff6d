// Interim status dialog (a plain message box); a later change replaces this
// file with the status window.
#include "ui/message_dialog.h"

#include "common/catalog.h"
#include "services/seams.h"

namespace zc {

int64_t MessageDialog(int64_t code, const std::string& message, const std::string& value1,
                      const std::string& value2) {
  std::string text = message;
  if (code >= 0) {
    const std::string t = zf::GetErrorMessage(
        code, {{"VAL1", value1}, {"VAL2", value2}, {"NO", std::to_string(code)}});
    if (!t.empty()) text = t;
    if (text.empty()) text = zf::GetErrorMessage(999);
  }
  text += "\n\n" + zf::GetErrorMessage(2001, {{"NO", std::to_string(code >= 0 ? code : 0)}});
  CurrentDialogs().Message(zf::GetErrorMessage(2000), text, DialogIcon::Warning);
  return 0;
}

}  // namespace zc
