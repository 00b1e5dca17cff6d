// Questions of the configuration dialog that sending a message asks too.
#pragma once
#include <cstdint>
#include <string>

#include "services/client_context.h"

namespace zc {

// A server whose certificate was not trusted: asks whether to trust it from
// now on (CertificateError, TrustServerCertificate naming the server). Yes sets
// ignoreSSLError in the settings, saves them and gives true; otherwise false.
bool AskIgnoreSSLError(ClientContext& ctx, const std::string& server);

}  // namespace zc
