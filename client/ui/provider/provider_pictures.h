// The pictures of the provider configuration and proxy dialogs, drawn in
// code: the background of the login and provider windows, the icons of
// their buttons and the pictures of the proxy and password-reset dialogs.
#pragma once
#include <QImage>

namespace zc {

// The background of the login and provider windows: 920 × 1200 pixels, a
// blue header band over a light body, drawn for 460 × 600 units.
QImage ProviderBackgroundPicture();
// The height of the header band in units (the first label sits below it).
constexpr int kProviderHeaderUnits = 78;

// The icon left of the "Login" caption: 32 × 32, white on transparent.
QImage LoginIcon();
// The icon left of the proxy-settings caption: 16 × 16, white on transparent.
QImage ProxySettingsIcon();

// The picture of the proxy dialog (48 × 48 units) and of the password-reset
// dialog (48 × 53 units), each drawn at that size times the factor.
QImage ProxyDialogPicture(float scale);
QImage ResetPasswordPicture(float scale);

}  // namespace zc
