// The program's spine: start-up, one mode, shutdown.
#pragma once
#include <cstdint>

#include "services/client_context.h"

namespace zc {

// Runs the client with the process arguments; the exit status (always 0).
int ProgramEntry(int argc, char** argv);

// The start-up sequence and one mode on the run's context. Some ways out
// end the process.
void Main(ClientContext& ctx);

}  // namespace zc
