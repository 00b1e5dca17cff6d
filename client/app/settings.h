// The client's settings ("zovafy_client.ini" in the user folder) and the
// site defaults of "customize.ini". Only the fields that the start-up and
// the session preamble use are here so far.
#pragma once
#include <cstdint>
#include <string>

namespace zc {

// The PROXY group, handed around by address.
struct ProxySettings {
  int64_t proxySelection = 0;  // 0 none, 1 proxy server, 2 PAC script
  std::string proxyServer;
  std::string proxyPACFile;
  std::string proxyUsername;
  std::string proxyPassword;  // clear in memory, stored encrypted
};

struct ClientSettings {
  // USER
  std::string zovafyUsername;
  std::string zovafyPassword;  // clear in memory, stored encrypted
  std::string zovafyServer;
  std::string zovafyProviderData;
  std::string zovafySenderName;
  // PROXY
  ProxySettings proxy;
  // GUI
  std::string language;
  std::string fontName;  // not stored
  float fontSize = 0;    // not stored
  int64_t debugLevel = 0;
  std::string clientVersion;
  std::string configChecksum;
  // SMTP
  std::string smtpPassword;  // clear in memory, stored encrypted
  // OTHER
  std::string cryptoValidate;  // decrypted; "invalid!" when it did not decrypt
  int64_t usePass = 0;
  std::string useSecDrive;
};

struct CustomisationPreferences {
  std::string ProviderURL;
  std::string ProxyServer;
};

// The fixed check text behind cryptoValidate (24 characters): SaveSettings
// stores its encryption, the start-up compares the decrypted value with it.
constexpr const char* kCryptoValidateText = "The settings are intact.";
// What cryptoValidate holds in memory when the stored value did not decrypt.
constexpr const char* kCryptoValidateInvalid = "invalid!";

ClientSettings& Settings();
CustomisationPreferences& Customisation();

// User folder + "zovafy_client.ini".
std::string SettingsFilePath();

int64_t ReadCustomisationPreferences();
int64_t LoadSettings();
int64_t SaveSettings();

}  // namespace zc
