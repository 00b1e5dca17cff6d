// Interim create mode; a later change replaces this file.
#include "app/cmd_create.h"

#include "app/window_procedures.h"

namespace zc {

int64_t zovafyCommandlineCreate() { return ModeNotAvailable("create mode"); }

}  // namespace zc
