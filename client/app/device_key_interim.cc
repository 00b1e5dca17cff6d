// Interim device key (machine code only); a later change replaces this file.
#include "app/device_key.h"

#include "app/settings.h"
#include "common/log.h"
#include "services/sdk_binding.h"

namespace zc {

std::string& DeviceKey() {
  static std::string key;
  return key;
}

std::string GetClientDeviceKey() {
  if (Settings().useSecDrive.empty()) return cryptoGetMachineCodeStr();
  ZF_LOG(zf::kCrit, "Unable to load the key file of [" + Settings().useSecDrive + "]");
  return kDeviceKeyMissing;
}

}  // namespace zc
