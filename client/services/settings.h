// The client's settings ("zovafy_client.ini" in the user folder, its
// passwords encrypted under the device key) and the site defaults of
// "customize.ini" and ZOVAFYTEMP.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// The members and their defaults come from the list of the file's keys,
// settings_keys.inc, which also makes the table that reads and writes them.

// The PROXY group, handed around by address.
struct ProxySettings {
#define ZC_TEXT(group, key, member, value, fallback, stored)
#define ZC_NUMBER(group, key, member, value, fallback)
#define ZC_PROXY_TEXT(key, value, fallback, stored) std::string key = value;
#define ZC_PROXY_NUMBER(key, value, fallback) int64_t key = value;
#include "services/settings_keys.inc"
#undef ZC_TEXT
#undef ZC_NUMBER
#undef ZC_PROXY_TEXT
#undef ZC_PROXY_NUMBER
};

struct ClientSettings {
#define ZC_TEXT(group, key, member, value, fallback, stored) std::string member = value;
#define ZC_NUMBER(group, key, member, value, fallback) int64_t member = value;
#define ZC_PROXY_TEXT(key, value, fallback, stored)
#define ZC_PROXY_NUMBER(key, value, fallback)
#include "services/settings_keys.inc"
#undef ZC_TEXT
#undef ZC_NUMBER
#undef ZC_PROXY_TEXT
#undef ZC_PROXY_NUMBER
  ProxySettings proxy;
  // Not stored: GetDefaultFont's, set by LoadSettings.
  std::string fontName;
  float fontSize = 0;
};

struct CustomisationPreferences {
  std::string ProviderURL;
  std::string ProviderHomepage;
  std::string ProviderName;
  std::string ProxyServer;
  std::string SMTPServer;
  int64_t SMTPPort = 25;
  std::string ClientHeader;
  uint8_t DisableSMTP = 0;
  uint8_t DisableUpdate = 0;
  uint8_t DisablePLS = 0;
  std::string AdditionalTemp;  // ends with "/" when set
};

struct DefaultFont {
  std::string name;
  float size = 0;
};

// The fixed check text behind cryptoValidate (24 characters): SaveSettings
// stores its encryption, the start-up compares the decrypted value with it.
constexpr const char* kCryptoValidateText = "The settings are intact.";
// What cryptoValidate holds in memory when the stored value did not decrypt.
constexpr const char* kCryptoValidateInvalid = "invalid!";

// User folder + "zovafy_client.ini".
std::string SettingsFilePath();

// Reads "customize.ini" from the program's folder, else the user folder.
void ReadCustomisationPreferences(CustomisationPreferences* out);
void ReadCustomisationPreferences(CustomisationPreferences* out, const std::string& programDir);

// Fills `out` from the file (defaults, some from the site defaults `c`, for
// what is missing) and decrypts the secrets with the device key.
void LoadSettings(ClientSettings* out, const CustomisationPreferences& c, const std::string& deviceKey);
// Writes `s` whole, through a temporary file, mode 0600. True when written;
// false when nothing was written (the old file stays as it was), which also
// happens when a secret cannot be encrypted with the device key. Moves
// credentials out of the proxy address in `s`; with a key file in use, a
// changed user or server renews it and `deviceKey` (see
// RenewKeyFileAfterNameChange).
bool SaveSettings(ClientSettings& s, const CustomisationPreferences& c, std::string& deviceKey);

// FreeSans 10 whatever the language.
void GetDefaultFont(DefaultFont* font, const std::string& language);
// The Base64 text's bytes read as UTF-16LE; "" for "".
std::string DecodeBase64(const std::string& text);

// Moves credentials out of a proxy URL ("http://user:secret@host:port") into
// proxyUsername and proxyPassword, so that proxyServer never stores a
// password in the clear. LoadSettings and SaveSettings apply it.
void SplitProxyCredentials(ProxySettings* proxy);

// The reset of the start-up when the stored check value no longer decrypts:
// shows the message, forgets server and passwords of `s`, wipes the identity file
// through the SDK, deletes the settings file and starts this program again
// without arguments. The caller then ends the process at once.
void ResetAfterInvalidCheckValue(ClientSettings& s, const std::string& title, const std::string& text);

}  // namespace zc
