// The service operator's fixed endpoints: the provider lookup service (three
// numbered hosts) and the ads service. Their addresses are build settings;
// builds with ZOVAFY_ENDPOINT_OVERRIDE also read a test override from the
// environment (README: "Operator endpoints").
#pragma once
#include <string>

namespace zf::sdk {

// "https://<lookup host N>/" for N drawn uniformly from 1 to 3 at each call.
std::string GetPLSBaseURL();

// "https://<ads host>/"; the ads page name follows it.
std::string GetAdsBaseURL();

// Checks an endpoint text: https, no blanks or control characters, no query
// or fragment, a closing "/"; with numbered set it must hold "{N}" exactly
// once. Shared by the build-time values and the override.
bool IsUsableEndpoint(const std::string& url, bool numbered);

}  // namespace zf::sdk
