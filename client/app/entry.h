// The program's spine: start-up, one mode, shutdown.
#pragma once
#include <cstdint>

#include "services/client_context.h"

namespace zc {

// The first thing a run does: keeps the process arguments, reads the
// command line into the run's context and notes what stands at the create
// mode's output, before anything that can take long (the SDK, the windows'
// module) is loaded.
void StartRun(int argc, char** argv);

// Runs the client with the process arguments (StartRun first, unless it
// ran for them); the exit status (always 0).
int ProgramEntry(int argc, char** argv);

// The start-up sequence and one mode on the run's context, whose command
// line StartRun read. Some ways out end the process.
void Main(ClientContext& ctx);

}  // namespace zc
