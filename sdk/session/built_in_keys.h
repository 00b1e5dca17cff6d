// The keys built into the library from the keys folder of the build: the
// provider verification keys, the clearing-service keys and the default
// identity.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// Public key text of provider verification key n (1 = development, 2..4
// production); empty for any other n.
std::string BuiltInProviderKey(int64_t n);
// Curve25519 public key text of clearing key "6" (development) or "7".
std::string BuiltInClearingKey(int64_t id);
// The default identity text (twelve lines).
std::string BuiltInDefaultIdentity();

}  // namespace zf::sdk
