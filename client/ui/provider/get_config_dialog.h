// The provider configuration dialog: the user logs in with the e-mail
// address registered for the service (the lookup service names the
// provider) or chooses a provider and logs in there; a worker thread fetches
// the configuration while the dialog stays responsive. Also the
// password-reset dialog it opens. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "services/get_config.h"
#include "services/settings.h"

class QWidget;

namespace zc {

// Runs until a configuration was fetched or the window was closed; fills the
// result (the proxy settings as the dialog left them, which it also changes
// in the settings). Never returns while its worker runs.
void getConfig_main(ProviderConfigResult* result, ProxySettings* settings, bool startWithProviderWindow,
                    const std::string& presetProviderUrl, const std::string& signUpUrl);

// The password-reset dialog over the parent, the field preset with the
// address when it is a valid one. True after it ran, false when it could
// not be built. Waits for its worker before it closes.
bool getconfig_ResetPassword(ProxySettings& settings, QWidget* parent, const std::string& email);

}  // namespace zc
