// The client's settings ("zovafy_client.ini" in the user folder, its
// passwords encrypted under the device key) and the site defaults of
// "customize.ini" and ZOVAFYTEMP.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// The PROXY group, handed around by address.
struct ProxySettings {
  int64_t proxySelection = 0;  // 0 none, 1 proxy server, 2 PAC script
  std::string proxyServer;     // host and port (a scheme may lead), never credentials
  std::string proxyPACFile;
  std::string proxyUsername;
  std::string proxyPassword;  // clear in memory, stored encrypted
};

struct ClientSettings {
  // USER
  std::string zovafyUsername;
  std::string zovafyPassword;  // clear in memory, stored encrypted
  std::string zovafyAccountType;
  std::string zovafyServer;
  std::string zovafyProviderData;
  std::string zovafyProviderName;
  std::string zovafyProviderHP;
  std::string zovafySupportMail;
  std::string zovafySupportContact;
  std::string zovafySenderName;
  std::string zovafyCommAddress;
  // PROXY
  ProxySettings proxy;
  // GUI
  std::string language;
  std::string fontName;  // not stored
  float fontSize = 0;    // not stored
  int64_t debugLevel = 0;
  std::string lastSafePosition;
  std::string clientVersion;
  int64_t lastUpdateCheck = 0;
  int64_t showTips = 1;
  std::string citateCharacter = ">";
  std::string configChecksum;
  int64_t readerTop = 100;
  int64_t readerLeft = 100;
  int64_t readerWidth = 700;
  int64_t readerHeight = 500;
  int64_t composeTop = 100;
  int64_t composeLeft = 100;
  int64_t composeWidth = 750;
  int64_t composeHeight = 500;
  // SMTP (keys useSystemMailer, server, port, username, password, ...)
  int64_t useSystemMailer = 0;
  std::string smtpServer;
  int64_t smtpPort = 25;
  std::string smtpUsername;
  std::string smtpPassword;  // clear in memory, stored encrypted
  std::string senderAddress;
  std::string returnAddress;
  int64_t copyToSender = 1;
  std::string signature;  // stored as Base64 of its UTF-16LE bytes
  int64_t ignoreSSLError = 0;
  int64_t useTLS = 1;
  // OTHER
  std::string rulesServerID;
  std::string cryptoValidate;  // decrypted; "invalid!" when it did not decrypt
  std::string secKey;
  int64_t usePass = 0;
  std::string useSecDrive;  // folder of the key file; empty: the machine code is the key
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

// Reads "customize.ini" from the program's folder, else the user folder. 0.
int64_t ReadCustomisationPreferences(CustomisationPreferences* out);
int64_t ReadCustomisationPreferences(CustomisationPreferences* out, const std::string& programDir);

// Fills `out` from the file (defaults, some from the site defaults `c`, for
// what is missing) and decrypts the secrets with the device key. 0.
int64_t LoadSettings(ClientSettings* out, const CustomisationPreferences& c, const std::string& deviceKey);
// Writes `s` whole, through a temporary file, mode 0600. 0 when written; 1
// when nothing was written (the old file stays as it was), which also
// happens when a secret cannot be encrypted with the device key. Moves
// credentials out of the proxy address in `s`; with a key file in use, a
// changed user or server renews it and `deviceKey` (see
// RenewKeyFileAfterNameChange).
int64_t SaveSettings(ClientSettings& s, const CustomisationPreferences& c, std::string& deviceKey);

// FreeSans 10 whatever the language. 0.
int64_t GetDefaultFont(DefaultFont* font, const std::string& language);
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
