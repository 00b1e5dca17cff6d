// Interim text table of the identity and password dialogs; a later change
// replaces this file.
#include "ui/sdk_gui.h"

namespace zc {

int64_t InitLanguageSdkGui(const std::string& language) { return 0; }

}  // namespace zc
