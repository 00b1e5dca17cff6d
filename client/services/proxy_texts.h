// The "getProxy" text table of the proxy settings dialog: loaded in the
// settings' language during start-up, else in the system language on first
// use.
#pragma once
#include <cstdint>
#include <string>

#include "services/proxy_text_ids.h"

namespace zc {

// Loads the table in that language ("de", "en", "fr", "cn"; others: English).
void InitLanguageGetProxy(const std::string& language);
// Loads the table in the system language unless one is loaded.
void getProxy_LoadLanguage();
// "?" for an id beyond the table.
std::string getProxyText(int64_t id);
// The same by name; code names its texts (the number is for table tests).
std::string getProxyText(ProxyDialogText id);

}  // namespace zc
