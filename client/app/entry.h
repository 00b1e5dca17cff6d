// The program's spine: start-up, one mode, shutdown.
#pragma once
#include <cstdint>

namespace zc {

// Runs the client with the process arguments; the exit status (always 0).
int ProgramEntry(int argc, char** argv);

// The start-up sequence and one mode; 0. Some ways out end the process.
int64_t Main();

}  // namespace zc
