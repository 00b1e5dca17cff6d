// The device key that the stored secrets are encrypted with: the machine
// code, or, with useSecDrive set, a key kept in a key file on that drive and
// bound to this machine, user and provider.
#pragma once
#include <cstdint>
#include <string>

#include "services/settings.h"

namespace zc {

// A device key is 64 hexadecimal digits; empty when there is no usable key;
// "MISSING" when the key file cannot be read.
constexpr const char* kDeviceKeyMissing = "MISSING";

// The key for useSecDrive, zovafyUsername and zovafyServer of `s`. Empty as
// well when the SDK gives no machine code.
std::string GetClientDeviceKey(const ClientSettings& s);
// Writes a new key file in the drive folder for the user and server of `s`.
// True when written.
bool SaveClientDeviceKey(const ClientSettings& s, const std::string& drive);

// With a key file in use, the key file's name and key follow the user name
// and server: when `server` or zovafyUsername differ from those the current
// `deviceKey` was read for, writes a key file for them and makes its key the
// `deviceKey`, so that what is saved next still opens at the next start.
// SaveSettings calls it with the server it is about to write.
void RenewKeyFileAfterNameChange(const ClientSettings& s, const std::string& server, std::string* deviceKey);

}  // namespace zc
