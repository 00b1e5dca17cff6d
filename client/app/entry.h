// The program's spine: start-up, one mode, shutdown.
#pragma once

namespace zc {

// Runs the client with the process arguments; the exit status (always 0).
int ProgramEntry(int argc, char** argv);

}  // namespace zc
