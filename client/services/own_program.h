// The running program's own executable, read where the system keeps it. Low
// in the services, so that what starts the program again or a helper beside
// it needs nothing else of the client.
#pragma once
#include <string>

namespace zc {

// The running program's own executable (from /proc/self/exe); empty when
// unknown.
std::string OwnProgramPath();

}  // namespace zc
