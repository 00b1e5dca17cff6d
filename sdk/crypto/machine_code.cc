#include "crypto/machine_code.h"

#include <mutex>

#include "common/process.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

std::mutex g_mutex;
std::string g_machineCode;  // guarded by g_mutex

}  // namespace

const char kMachineCodeSuffix[] = "3A:9F:04:C2:E1:57";

std::string GetMachineCode() {
  if (CheckCryptoDLL() != 0) return std::string();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_machineCode.empty()) return g_machineCode;
  // A failed hash leaves the cache empty: the next call tries again.
  CodeOf([] { g_machineCode = HashOfString(GetComputerName() + kMachineCodeSuffix, "SHA-256", kHexFormat); });
  return g_machineCode;
}

}  // namespace zf::sdk
