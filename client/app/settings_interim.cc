// Interim settings: reads the keys the start-up needs and writes nothing; a
// later change replaces this file.
#include <cctype>
#include <map>
#include <string>

#include "app/client_globals.h"
#include "app/device_key.h"
#include "app/settings.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/sdk_binding.h"

namespace zc {
namespace {

using IniFile = std::map<std::string, std::string>;  // "group/key" in lower case

// Keys are matched case-insensitively by lowering both the stored and the asked key; the cast to
// unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces, tabs and carriage returns, so files with CRLF line ends parse the same; a line of
// only blanks gives an empty string.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A missing or empty file gives an empty map, so every Get falls back to its default. Keys before
// any group header are stored as "/key", and a repeated key keeps its last value. A line is split
// at its first '=', so "[User]" then " ZovafyServer = a=b " stores "user/zovafyserver" as "a=b".
IniFile ReadIni(const std::string& path) {
  IniFile ini;
  if (zf::FileSize(path) < 1) return ini;
  const std::string text = zf::LoadFileAsString(path);
  std::string group;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      group = Lower(Trim(line.substr(1, line.size() - 2)));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      ini[group + "/" + Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
  }
  return ini;
}

// The default applies only when the key is absent: a key written as "zovafyServer=" yields an
// empty string, not the default.
std::string Get(const IniFile& ini, const std::string& key, const std::string& def = "") {
  const auto it = ini.find(Lower(key));
  return it == ini.end() ? def : it->second;
}

int64_t GetNumber(const IniFile& ini, const std::string& key, int64_t def) {
  const auto it = ini.find(Lower(key));
  return it == ini.end() ? def : zf::NumericValue(it->second);
}

std::string Decrypt(const std::string& stored) {
  return cryptoDecryptStr("ecb-aes-256", stored, DeviceKey(), "");
}

}  // namespace

ClientSettings& Settings() {
  static ClientSettings settings;
  return settings;
}

CustomisationPreferences& Customisation() {
  static CustomisationPreferences prefs;
  return prefs;
}

std::string SettingsFilePath() { return zf::GetAppDataDir() + "zovafy_client.ini"; }

// Looks beside the program first, then in the user folder. If neither file has content, the path
// is still read as an empty map, so both fields become empty. Always returns 0.
int64_t ReadCustomisationPreferences() {
  std::string path = GetProgramDir() + "customize.ini";
  ZF_LOG(zf::kVerb, "read customisation preferences from " + path);
  if (zf::FileSize(path) < 1) {
    path = zf::GetAppDataDir() + "customize.ini";
    ZF_LOG(zf::kVerb, "read customisation preferences from " + path);
    if (zf::FileSize(path) < 1) ZF_LOG(zf::kCrit, "can not find customisation preferences! Using defaults...");
  }
  const IniFile ini = ReadIni(path);
  CustomisationPreferences& c = Customisation();
  c.ProviderURL = Get(ini, "main/ProviderURL");
  c.ProxyServer = Get(ini, "main/ProxyServer");
  return 0;
}

// Fills a local copy and assigns it at the end, so Settings() changes only once and as a whole.
// Always returns 0.
int64_t LoadSettings() {
  const std::string path = SettingsFilePath();
  ZF_LOG(zf::kVerb, "read preferences from " + path);
  const IniFile ini = ReadIni(path);
  ClientSettings s;
  s.zovafyUsername = Get(ini, "user/zovafyUsername");
  s.zovafyPassword = Get(ini, "user/zovafyPassword");
  // Takes its default from Customisation(), so ReadCustomisationPreferences must run before this.
  s.zovafyServer = Get(ini, "user/zovafyServer", Customisation().ProviderURL);
  s.zovafyProviderData = Get(ini, "user/zovafyProviderData");
  s.zovafySenderName = Get(ini, "user/zovafySenderName");
  s.proxy.proxySelection = GetNumber(ini, "proxy/proxySelection", 0);
  s.proxy.proxyServer = Get(ini, "proxy/proxyServer", Customisation().ProxyServer);
  s.proxy.proxyPACFile = Get(ini, "proxy/proxyPACFile");
  s.proxy.proxyUsername = Get(ini, "proxy/proxyUsername");
  s.proxy.proxyPassword = Get(ini, "proxy/proxyPassword");
  s.language = Get(ini, "gui/language");
  s.debugLevel = GetNumber(ini, "gui/debugLevel", 0);
  s.clientVersion = Get(ini, "gui/clientVersion", ClientVersion());
  s.configChecksum = Get(ini, "gui/configChecksum");
  s.smtpPassword = Get(ini, "smtp/password");
  s.cryptoValidate = Get(ini, "other/cryptoValidate");
  s.usePass = GetNumber(ini, "other/usePass", 0);
  s.useSecDrive = Get(ini, "other/useSecDrive");

  if (s.language.empty()) s.language = zf::GetSystemLanguage();
  s.fontName = "FreeSans";
  s.fontSize = 10.0f;
  // With -1 the mode follows the server: "host:8080" gives 1, an empty server gives 0.
  if (s.proxy.proxySelection == -1) s.proxy.proxySelection = s.proxy.proxyServer.empty() ? 0 : 1;
  // A server written as "PAC: proxy.pac" becomes proxyPACFile "proxy.pac" with an empty server and
  // selection 2, whatever selection was stored.
  if (s.proxy.proxyServer.size() >= 4 && Lower(s.proxy.proxyServer.substr(0, 4)) == "pac:") {
    s.proxy.proxyPACFile = zf::TrimBlanks(s.proxy.proxyServer.substr(4));
    s.proxy.proxyServer.clear();
    s.proxy.proxySelection = 2;
  }
  // Without a device key the account password keeps its stored form; the other passwords are
  // decrypted regardless.
  if (!s.zovafyPassword.empty() && !DeviceKey().empty()) s.zovafyPassword = Decrypt(s.zovafyPassword);
  if (!s.proxy.proxyPassword.empty()) s.proxy.proxyPassword = Decrypt(s.proxy.proxyPassword);
  if (!s.smtpPassword.empty()) s.smtpPassword = Decrypt(s.smtpPassword);
  if (!s.cryptoValidate.empty()) {
    s.cryptoValidate = Decrypt(s.cryptoValidate);
    // A blank decryption is marked with the invalid text, so the start-up's comparison with
    // kCryptoValidateText fails instead of meeting an empty value.
    if (zf::TrimBlanks(s.cryptoValidate).empty()) s.cryptoValidate = kCryptoValidateInvalid;
  }
  Settings() = s;
  return 0;
}

// Writes nothing; the in-memory settings are lost at exit. Always returns 0.
int64_t SaveSettings() {
  ZF_LOG(zf::kFlow, "Settings are kept in memory only by this build.");
  return 0;
}

}  // namespace zc
