// Runs the one-time set-up in a fresh process with the environment it was
// given, changes the variables, runs it again, and prints what it chose.
#include <cstdio>
#include <cstdlib>

#include "exports/frame.h"
#include "session/init_globals.h"

int main() {
  using namespace zf::sdk;
  InitGlobals();
  setenv("ZF_CLKEYID", "1", 1);
  setenv("ZF_PLSKEYID", "1", 1);
  InitGlobals();
  std::printf("id=%s key=%s sslOff=%lld min=%lld max=%lld\n", ClearingKeyId().c_str(), GlobalClearingKey().c_str(),
              static_cast<long long>(G().sslOff.load()), static_cast<long long>(G().minProviderKeyIndex.load()),
              static_cast<long long>(G().maxProviderKeyIndex.load()));
  return 0;
}
