// Interim address database (never opened); a later change replaces this file.
#include "services/address_database.h"

#include "common/log.h"

namespace zc {

int64_t InitClientDatabase() {
  ZF_LOG(zf::kFlow, "No address database in this build.");
  return 0;
}

}  // namespace zc
