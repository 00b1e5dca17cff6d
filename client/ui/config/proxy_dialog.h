// The proxy settings dialog: no proxy, a fixed proxy server or a PAC file or
// address, with an optional proxy user and password. Edits the PROXY
// settings in place; modal; main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "services/proxy_texts.h"
#include "services/settings.h"

class QWidget;

namespace zc {

// Runs the dialog over the parent (or on its own). With a language code the
// getProxy table is loaded in it first. True after the dialog ran (saved
// or cancelled), false when it could not be built or opened (settings unchanged).
// Without the PAC library a PAC selection becomes "no proxy" at once.
bool getProxyDialog(ProxySettings& settings, QWidget* parent, const std::string& language);

// True for "host", "host:port" or "[v6]:port", optionally after a proxy
// scheme and user information, with a port of 1 to 65535.
bool IsUsableProxyServer(const std::string& text);

// Tests replace the PAC library probe (null: pac_IsAvailable).
void SetPacAvailabilityProbe(std::function<bool()> probe);

}  // namespace zc
