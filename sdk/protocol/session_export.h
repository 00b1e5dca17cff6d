// Handing a logged-in session to another process on the same machine: its
// connection state as JSON, encrypted under the machine code.
#pragma once
#include <string>

namespace zf::sdk {

struct SessionObj;

// The export text, marking the session exported (its logout then leaves the
// web session open); throws SdkError on failure.
std::string zfGetSession(SessionObj& session);

// A new connected session from an export text; throws SdkError on failure.
SessionObj* zfSetSession(const std::string& text);

}  // namespace zf::sdk
