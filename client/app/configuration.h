// Configuration completion: makes sure the provider's address, its signed
// data and the user's credentials exist, and applies a provider
// configuration to the settings and the user folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "services/client_context.h"
#include "services/get_config.h"
#include "services/settings.h"

namespace zc {

void CheckConfiguration(ClientContext& ctx);
// The configuration text is a JSON object (callers checked the leading "{").
// Nothing is applied when it is not a JSON object or names a provider that
// is not reached over https.
void ProcessNewConfiguration(ClientContext& ctx, const std::string& configuration);

// The provider configuration dialog that CheckConfiguration runs: fills the
// result, may change the proxy settings; starts in the provider window (with
// the preset address) when asked to, else in the login window; no sign-up
// button without a sign-up address. The UI registers its window at start;
// without one (no window system) the dialog ends at once without a result.
using ProviderConfigDialogProc =
    std::function<void(ProviderConfigResult* result, ProxySettings* settings, bool startWithProviderWindow,
                       const std::string& presetProviderUrl, const std::string& signUpUrl)>;
void SetProviderConfigDialog(ProviderConfigDialogProc dialog);
void RunProviderConfigDialog(ProviderConfigResult* result, ProxySettings* settings, bool startWithProviderWindow,
                             const std::string& presetProviderUrl, const std::string& signUpUrl);

// True when the bytes are a PNG image that decodes completely.
bool IsDecodablePng(const std::string& bytes);

}  // namespace zc
