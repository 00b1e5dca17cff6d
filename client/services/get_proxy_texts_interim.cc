// Interim: the proxy dialog's text table is built with the dialog; a later
// change replaces this file.
#include "services/get_proxy.h"

namespace zc {

int64_t InitLanguageGetProxy(const std::string& language) { return 0; }

}  // namespace zc
