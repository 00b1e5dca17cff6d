#include "state/thread_state.h"

namespace zf::sdk {
namespace {

// thread_local keeps the record valid until the thread ends, and glibc keeps
// the library mapped while such destructors are pending.
thread_local ThreadState t_state;

Globals g_globals;

}  // namespace

ThreadState& CurrentThreadState() { return t_state; }
Globals& G() { return g_globals; }

std::string GetSdkVersion() {
  std::string v = " 3.12.1-3462";
  v.erase(0, v.find_first_not_of(' '));
  return v + ".x86_64";
}

}  // namespace zf::sdk
