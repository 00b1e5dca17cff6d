// The provider lookup service ("lookupProvider", "passwordReset") and a
// provider's configuration ("getConfiguration"). Both operations work on a
// temporary session of their own that never outlives the call.
#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"

namespace zf::sdk {

// The configuration text; throws SdkError: 64 nothing given, 77 e-mail
// without password or the reverse, the lookup's status
// codes (5, 10, 55, 59), transfer codes (52, 58, 59), 3 for a provider URL
// that is not https, and the codes of the setters, the login and the
// user-data request.
std::string zfGetConfiguration(const std::string& email, const std::string& password, const std::string& providerURL,
                               const std::string& proxyServer, const std::string& proxyUser,
                               const std::string& proxyPassword);

// Returns once the lookup service started the reset; else throws SdkError
// with the code.
void zfResetPassword(const std::string& email, const std::string& proxyServer, const std::string& proxyUser,
                     const std::string& proxyPassword);

// What "passHashHash" hashes after the salt: the password itself when it is
// 40 hex digits (an SHA-1 text the caller made), else its SHA-1 hex text.
// Throws the hash's code.
std::string LookupPasswordForm(const std::string& password);

// The reset's form of an address: blanks around it removed, every
// character in lower case.
std::string NormalizeResetAddress(const std::string& email);

// The members the SDK writes into the configuration object: the proxy
// server without credentials, the proxy user, an empty proxy password and a
// copy of the user data without password members.
void SetConfigurationMembers(Json& config, const std::string& proxyServer, const std::string& proxyUser,
                             const Json& userData);

}  // namespace zf::sdk
