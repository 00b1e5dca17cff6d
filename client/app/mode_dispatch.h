// Which mode a run performs, from the parameter map, and running it.
#pragma once
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "services/client_context.h"

namespace zc {

enum class Mode {
  kCreate,            // -M, "/CREATE"
  kComposePrefill,    // -P, "/COMPOSE"
  kReader,            // -D, "/OPEN", a file as first argument
  kExtract,           // -E, "/EXTRACT"
  kConfigDialog,      // -C, "/CONFIG"
  kGetConfiguration,  // -G
  kInvite,            // -I, "/INVITE"
  kTransactionInfo,   // -R
  kUsage,             // -h, -?
  kCompose,           // no arguments
};

struct ModeChoice {
  Mode mode = Mode::kCompose;
  // The first positional argument that is an attachment; 0: no list.
  int64_t fileListStart = 0;
};

// The first matching test wins. A legacy first argument copies its
// positional values into the options; a file as first argument becomes -i.
ModeChoice SelectMode(ParamMap& map);
// True when the mode, finding the option's value empty, names it itself
// after the box of its first check (-M: -o -i -s -r -d; -E, -R: -i -o).
bool ModeNamesEmptyValue(Mode mode, const std::string& letter);
// Runs the chosen mode on the context; its result.
int64_t RunMode(ClientContext& ctx, const ModeChoice& choice);

}  // namespace zc
