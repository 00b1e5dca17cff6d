// Interim compose-prefill mode and portal opener; a later change replaces
// this file.
#include "app/compose_portal.h"

#include "app/window_procedures.h"

namespace zc {

int64_t zovafyCommandlineCompose() { return ModeNotAvailable("compose-prefill mode"); }

int64_t OpenPortal(const std::string& page) { return ModeNotAvailable("portal opener"); }

}  // namespace zc
