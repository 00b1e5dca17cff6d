// Connect and login: the key agreement with the provider, checked against
// its signature, and the encrypted login signed with the user's identity.
#pragma once
#include <cstdint>

namespace zf::sdk {

struct SessionObj;

// The key-agreement group: 2048-bit MODP group with a 256-bit prime order
// subgroup, as upper-case hex.
extern const char kGroupPrime[];
extern const char kGroupGenerator[];

// Connects and logs in (the session is then live); a failure throws SdkError
// with the failing stage's code. Nothing of the new login is kept unless all
// of it succeeded: a failed login leaves the session logged out.
void zfLogin(SessionObj* session);

}  // namespace zf::sdk
