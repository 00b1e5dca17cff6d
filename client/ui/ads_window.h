// The ads window: a please-wait window that shows the provider's picture
// with clickable link areas and a countdown, modal in effect: it keeps the
// main thread until it closes. Time comes from the clock seam.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// Runs the window to its end for the text of zovafyGetAdsStr; `providerName`
// fills <PROVIDER> of its notice (the settings' zovafyProviderName). Without
// a readable picture it logs and shows nothing.
void RunAdsWindow(const std::string& adsText, const std::string& providerName);

}  // namespace zc
