// The gallery pictures of the provider configuration: the login and provider
// windows, the proxy settings dialog and the password-reset dialog.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

#include "gallery/gallery.h"
#include "services/get_config.h"
#include "services/settings.h"
#include "ui/config/proxy_dialog.h"
#include "ui/provider/get_config_dialog.h"
#include "ui/provider/provider_windows.h"

namespace {

const char kList[] = R"({
  "zovafy test provider": {"url": "https://provider.example.localhost"},
  "Second test provider": {"url": "https://second.example.localhost"},
  "old test provider": {"url": "https://old.example.localhost/v411"}
})";

}  // namespace

ZC_GALLERY(provider_login_window) {
  zc::getConfig_OpenLoginWindow();
  zc::ProviderWindowGadgets& w = zc::ProviderWindow();
  w.userField->setText("lena@example.localhost");
  w.passwordField->setText("lena-secret");
  ctx.Save("provider_login_window", w.window);
  zc::getConfig_CloseWindow();
}

ZC_GALLERY(provider_window) {
  // The list as if downloaded, so the window fetches nothing.
  zc::LoadProviderListOnce(nullptr, kList);
  zc::getConfig_OpenProviderWindow(nullptr, "");
  zc::ProviderWindowGadgets& w = zc::ProviderWindow();
  w.providerCombo->setCurrentIndex(w.providerCombo->findText("zovafy test provider"));
  zc::getConfig_OnProviderChange();
  w.userField->setText("alice");
  w.passwordField->setText("alice-secret");
  ctx.Save("provider_window", w.window);
  zc::getConfig_CloseWindow();
  zc::ResetProviderSelection();
}

ZC_GALLERY(proxy_dialog) {
  zc::SetPacAvailabilityProbe([] { return true; });
  zc::ProxySettings settings;
  settings.proxySelection = 1;
  settings.proxyServer = "proxy.example.localhost:3128";
  settings.proxyPACFile = "https://wpad.example.localhost/proxy.pac";
  settings.proxyUsername = "lena";
  settings.proxyPassword = "proxy-secret";
  zc_gallery::WhenShown("getProxy", [&ctx](QWidget* w) {
    ctx.Save("proxy_dialog", w);
    static_cast<QDialog*>(w)->reject();
  });
  zc::getProxyDialog(settings, nullptr, ctx.language());
  zc::SetPacAvailabilityProbe(nullptr);
}

ZC_GALLERY(reset_password_dialog) {
  zc::ProxySettings settings;
  zc_gallery::WhenShown("getconfig_ResetPassword", [&ctx](QWidget* w) {
    ctx.Save("reset_password_dialog", w);
    static_cast<QDialog*>(w)->reject();
  });
  zc::getconfig_ResetPassword(settings, nullptr, "lena@example.localhost");
}
