// Configuration completion: makes sure the provider's address, its signed
// data and the user's credentials exist, and applies a provider
// configuration to the settings and the user folder.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

int64_t CheckConfiguration();
// The configuration text is a JSON object (callers checked the leading "{").
int64_t ProcessNewConfiguration(const std::string& configuration);

}  // namespace zc
