// Interim get-configuration and transaction-information modes; a later change
// replaces this file.
#include "app/cmd_get_config.h"

#include "app/window_procedures.h"

namespace zc {

int64_t zovafyCommandlineGetConfiguration() { return ModeNotAvailable("get-configuration mode"); }

int64_t zovafyCommandlineGetTransactionInfo() {
  return ModeNotAvailable("transaction-information mode");
}

}  // namespace zc
