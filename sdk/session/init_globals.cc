#include "session/init_globals.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "common/strings.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "session/built_in_keys.h"

namespace zf::sdk {
namespace {

// Written once, under the lock, before the first session exists.
std::mutex g_mutex;
std::string g_clearingKeyId;
std::string g_globalClearingKey;
std::array<std::string, 5> g_providerKeys;  // index 0 stays empty
bool g_providerKeysLoaded = false;

int64_t EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? 0 : NumericValue(v);
}

}  // namespace

void InitGlobals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_clearingKeyId.empty()) return;
  constexpr const char* proc = "InitGlobals";
  std::string id, key;
  if (EnvNumber("ZF_CLKEYID") == 1) {
    ZF_LOGP(kVerb, proc, "Using development curve key #6");
    id = "6";
    key = BuiltInClearingKey(6);
    ZF_LOGP(kVerb, proc,
            "Force cURL lib to never check SSL certs because of development clearing keys (ZF_CLKEYID=1)!");
    ZF_LOGP(kWarn, proc, "certificate checks are off for every session created from now on (ZF_CLKEYID=1)");
    G().sslOff = 1;
  }
  if (key.empty()) {
    ZF_LOGP(kVerb, proc, "Using production curve key #7");
    id = "7";
    key = BuiltInClearingKey(7);
  }
  if (EnvNumber("ZF_PLSKEYID") < 1) {
    ZF_LOGP(kVerb, proc, "Enabling production pls key");
  } else {
    ZF_LOGP(kVerb, proc, "Enabling development pls key #1");
    G().minProviderKeyIndex = 1;
    G().sslOff = 1;
    ZF_LOGP(kVerb, proc, "Force cURL lib to never check SSL certs because of development PLS keys (ZF_PLSKEYID>0)!");
    ZF_LOGP(kWarn, proc, "certificate checks are off for every session created from now on (ZF_PLSKEYID>0)");
  }
  // The id is set last: it marks the set-up as done.
  g_globalClearingKey = std::move(key);
  g_clearingKeyId = std::move(id);
}

std::string ClearingKeyId() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_clearingKeyId;
}

std::string GlobalClearingKey() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_globalClearingKey;
}

void GetProviderSigningKey() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int64_t n = 1; n <= 4; ++n) g_providerKeys[static_cast<size_t>(n)] = BuiltInProviderKey(n);
  g_providerKeysLoaded = true;
}

std::string ProviderSigningKey(int64_t index) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_providerKeysLoaded) {
      return index >= 1 && index <= 4 ? g_providerKeys[static_cast<size_t>(index)] : std::string();
    }
  }
  GetProviderSigningKey();
  return ProviderSigningKey(index);
}

const std::string& GetDefaultIdentity() {
  static const std::string* cache = new std::string(BuiltInDefaultIdentity());
  return *cache;
}

}  // namespace zf::sdk
