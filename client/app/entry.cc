#include "app/entry.h"

#include "services/sdk_binding.h"

namespace zc {

int ProgramEntry(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (LoadLibZovafy() != 0) return 0;
  UnloadLibZovafy();
  return 0;
}

}  // namespace zc
