// Interim extract mode; a later change replaces this file.
#include "app/cmd_extract.h"

#include "app/window_procedures.h"

namespace zc {

int64_t zovafyCommandlineExtract() { return ModeNotAvailable("extract mode"); }

}  // namespace zc
