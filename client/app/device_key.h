// The device key that the stored secrets are encrypted with.
#pragma once
#include <string>

namespace zc {

// 64 hexadecimal digits; empty when there is no usable key; "MISSING" when
// the key file cannot be read.
std::string& DeviceKey();
constexpr const char* kDeviceKeyMissing = "MISSING";

std::string GetClientDeviceKey();

}  // namespace zc
