#include "services/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "common/ascii.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_globals.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/seams.h"

namespace zc {
namespace {

constexpr const char* kSecretCipher = "ecb-aes-256";
// Far above any real settings file; a larger one is not read.
constexpr int64_t kIniMaxSize = 16 << 20;

std::string TrimIni(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r") - first + 1));
}

// The values of an ini text. Group and key names are matched without regard
// to case; of a key given twice in a group the first counts.
class IniValues {
 public:
  explicit IniValues(std::string_view text) {
    std::string group;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      const std::string line = TrimIni(text.substr(pos, end - pos));
      pos = end + 1;
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        // A group line cut short names no group: its keys are not taken.
        group =
            line.back() == ']' ? zf::AsciiLower(TrimIni(std::string_view(line).substr(1, line.size() - 2))) : std::string();
      } else if (const size_t eq = line.find('='); eq != std::string::npos && !group.empty()) {
        values_.emplace(group + "\n" + zf::AsciiLower(TrimIni(line.substr(0, eq))), TrimIni(line.substr(eq + 1)));
      }
    }
  }

  std::string Text(const char* group, const char* key, const std::string& fallback = std::string()) const {
    const auto it = values_.find(Name(group, key));
    return it == values_.end() ? fallback : it->second;
  }

  // A value that is not a whole decimal number reads as the default.
  int64_t Number(const char* group, const char* key, int64_t fallback) const {
    const auto it = values_.find(Name(group, key));
    if (it == values_.end()) return fallback;
    std::string_view v = it->second;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && end == v.data() + v.size() && !v.empty() ? n : fallback;
  }

 private:
  static std::string Name(const char* group, const char* key) { return zf::AsciiLower(group) + "\n" + zf::AsciiLower(key); }
  std::map<std::string, std::string> values_;
};

// Builds the file in the written form: a first empty line, groups separated
// by an empty line, "key = value" lines, every line ended by a line feed.
class IniWriter {
 public:
  void Group(const char* name) {
    text_ += text_.empty() ? "\n" : "\n\n";
    text_ += "[" + std::string(name) + "]";
  }
  // A line break in a value would start a key or group of its own.
  void Text(const char* key, const std::string& value) {
    std::string v = value;
    for (char& c : v)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    text_ += "\n" + std::string(key) + " = " + v;
  }
  void Number(const char* key, int64_t value) { Text(key, std::to_string(value)); }
  std::string Finish() const { return text_ + "\n"; }

 private:
  std::string text_;
};

// The settings file's text, read only from a regular file reached without a
// symbolic link; anything else reads as no file.
std::string ReadSettingsText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) ZF_LOG(zf::kWarn, "Ignoring " + path + ": errno " + std::to_string(errno));
    return std::string();
  }
  struct stat st;
  std::string data;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIniMaxSize) {
    ZF_LOG(zf::kWarn, "Ignoring " + path + ": not a regular file of a settings file's size");
  } else {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t r = read(fd, &data[got], data.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    data.resize(got);
  }
  close(fd);
  return data.empty() ? data : zf::getStringFromMemory(data.data(), static_cast<int64_t>(data.size()));
}

std::string Decrypt(const char* key, const std::string& stored) {
  if (stored.empty()) return stored;
  std::string clear = cryptoDecryptStr(kSecretCipher, stored, DeviceKey(), "");
  if (clear.empty() && !DeviceKey().empty())
    ZF_LOG(zf::kWarn, std::string("The stored ") + key + " does not decrypt with the device key.");
  return clear;
}

bool Encrypt(const char* key, const std::string& clear, std::string* stored) {
  stored->clear();
  if (clear.empty()) return true;
  *stored = cryptoEncryptStr(kSecretCipher, clear, DeviceKey(), "");
  if (stored->empty()) ZF_LOG(zf::kCrit, std::string("Unable to encrypt ") + key + " with the device key.");
  return !stored->empty();
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && zf::HexDigit(s[i + 1]) >= 0 && zf::HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(zf::HexDigit(s[i + 1]) * 16 + zf::HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void NormaliseProxy(ProxySettings* p) {
  if (p->proxySelection == -1) p->proxySelection = p->proxyServer.empty() ? 0 : 1;
  if (zf::AsciiLower(p->proxyServer.substr(0, 4)) == "pac:") {
    p->proxyPACFile = zf::TrimBlanks(p->proxyServer.substr(4));
    p->proxyServer.clear();
    p->proxySelection = 2;
  }
}

std::string SystemTempOverride() {
  const char* v = getenv("ZOVAFYTEMP");
  return v ? std::string(v) : std::string();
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

int64_t ReadCustomisationPreferences() { return ReadCustomisationPreferences(GetProgramDir()); }

int64_t ReadCustomisationPreferences(const std::string& programDir) {
  std::string path = programDir + "customize.ini";
  ZF_LOG(zf::kVerb, "read customisation preferences from " + path);
  std::string text = zf::LoadFileAsString(path, kIniMaxSize);
  if (text.empty()) {
    path = zf::GetAppDataDir() + "customize.ini";
    ZF_LOG(zf::kVerb, "read customisation preferences from " + path);
    text = zf::LoadFileAsString(path, kIniMaxSize);
    if (text.empty()) ZF_LOG(zf::kCrit, "can not find customisation preferences! Using defaults...");
  }
  const IniValues ini(text);
  CustomisationPreferences c;
  c.ProviderURL = ini.Text("MAIN", "ProviderURL");
  c.ProviderHomepage = ini.Text("MAIN", "ProviderHomepage");
  c.ProviderName = ini.Text("MAIN", "ProviderName");
  c.ProxyServer = ini.Text("MAIN", "ProxyServer");
  c.SMTPServer = ini.Text("MAIN", "SMTPServer");
  c.SMTPPort = ini.Number("MAIN", "SMTPPort", 25);
  c.AdditionalTemp = ini.Text("MAIN", "AdditionalTemp");
  c.ClientHeader = ini.Text("GUI", "ClientHeader", "<PROVIDER> " + TitleLine());
  c.DisableSMTP = ini.Number("GUI", "DisableSMTP", 0) != 0;
  c.DisableUpdate = ini.Number("GUI", "DisableUpdate", 0) != 0;
  c.DisablePLS = ini.Number("GUI", "DisablePLS", 0) != 0;
  if (const std::string temp = SystemTempOverride(); !temp.empty()) c.AdditionalTemp = temp;
  if (!c.AdditionalTemp.empty()) c.AdditionalTemp = zf::AddTrailingSlash(c.AdditionalTemp);
  Customisation() = std::move(c);
  return 0;
}

int64_t LoadSettings() {
  const std::string path = SettingsFilePath();
  ZF_LOG(zf::kVerb, "read preferences from " + path);
  const IniValues ini(ReadSettingsText(path));
  const CustomisationPreferences& c = Customisation();
  ClientSettings s;

  s.zovafyUsername = ini.Text("USER", "zovafyUsername");
  s.zovafyPassword = ini.Text("USER", "zovafyPassword");
  s.zovafyAccountType = ini.Text("USER", "zovafyAccountType");
  s.zovafyServer = ini.Text("USER", "zovafyServer", c.ProviderURL);
  s.zovafyProviderData = ini.Text("USER", "zovafyProviderData");
  s.zovafyProviderName = ini.Text("USER", "zovafyProviderName");
  s.zovafyProviderHP = ini.Text("USER", "zovafyProviderHP");
  s.zovafySupportMail = ini.Text("USER", "zovafySupportMail");
  s.zovafySupportContact = ini.Text("USER", "zovafySupportContact");
  s.zovafySenderName = ini.Text("USER", "zovafySenderName");
  s.zovafyCommAddress = ini.Text("USER", "zovafyCommAddress");

  s.proxy.proxySelection = ini.Number("PROXY", "proxySelection", 0);
  s.proxy.proxyServer = ini.Text("PROXY", "proxyServer", c.ProxyServer);
  s.proxy.proxyPACFile = ini.Text("PROXY", "proxyPACFile");
  s.proxy.proxyUsername = ini.Text("PROXY", "proxyUsername");
  s.proxy.proxyPassword = ini.Text("PROXY", "proxyPassword");

  s.language = ini.Text("GUI", "language");
  s.debugLevel = ini.Number("GUI", "debugLevel", 0);
  s.lastSafePosition = ini.Text("GUI", "lastSafePosition");
  s.clientVersion = ini.Text("GUI", "clientVersion", ClientVersion());
  s.lastUpdateCheck = ini.Number("GUI", "lastUpdateCheck", static_cast<int64_t>(std::time(nullptr)));
  s.showTips = ini.Number("GUI", "showTips", 1);
  s.citateCharacter = ini.Text("GUI", "citateCharacter", ">");
  s.configChecksum = ini.Text("GUI", "configChecksum");
  s.readerTop = ini.Number("GUI", "readerTop", 100);
  s.readerLeft = ini.Number("GUI", "readerLeft", 100);
  s.readerWidth = ini.Number("GUI", "readerWidth", 700);
  s.readerHeight = ini.Number("GUI", "readerHeight", 500);
  s.composeTop = ini.Number("GUI", "composeTop", 100);
  s.composeLeft = ini.Number("GUI", "composeLeft", 100);
  s.composeWidth = ini.Number("GUI", "composeWidth", 750);
  s.composeHeight = ini.Number("GUI", "composeHeight", 500);

  s.useSystemMailer = ini.Number("SMTP", "useSystemMailer", 0);
  s.smtpServer = ini.Text("SMTP", "server", c.SMTPServer);
  s.smtpPort = ini.Number("SMTP", "port", c.SMTPPort);
  s.smtpUsername = ini.Text("SMTP", "username");
  s.smtpPassword = ini.Text("SMTP", "password");
  s.senderAddress = ini.Text("SMTP", "senderAddress");
  s.returnAddress = ini.Text("SMTP", "returnAddress");
  s.copyToSender = ini.Number("SMTP", "copyToSender", 1);
  s.signature = DecodeBase64(ini.Text("SMTP", "signature"));
  s.ignoreSSLError = ini.Number("SMTP", "ignoreSSLError", 0);
  s.useTLS = ini.Number("SMTP", "useTLS", 1);

  s.rulesServerID = ini.Text("OTHER", "rulesServerID");
  s.cryptoValidate = ini.Text("OTHER", "cryptoValidate");
  s.secKey = ini.Text("OTHER", "secKey");
  s.usePass = ini.Number("OTHER", "usePass", 0);
  s.useSecDrive = ini.Text("OTHER", "useSecDrive");

  if (s.language.empty()) s.language = zf::GetSystemLanguage();
  DefaultFont font;
  GetDefaultFont(&font, s.language);
  s.fontName = font.name;
  s.fontSize = font.size;
  NormaliseProxy(&s.proxy);

  // Without a usable device key nothing decrypts (the first reading at start).
  s.zovafyPassword = Decrypt("zovafyPassword", s.zovafyPassword);
  s.proxy.proxyPassword = Decrypt("proxyPassword", s.proxy.proxyPassword);
  s.smtpPassword = Decrypt("password", s.smtpPassword);
  if (!s.cryptoValidate.empty()) {
    s.cryptoValidate = Decrypt("cryptoValidate", s.cryptoValidate);
    if (zf::TrimBlanks(s.cryptoValidate).empty()) s.cryptoValidate = kCryptoValidateInvalid;
  }
  // After decrypting: a password from the address is in the clear.
  SplitProxyCredentials(&s.proxy);
  Settings() = std::move(s);
  return 0;
}

int64_t SaveSettings() {
  ClientSettings& s = Settings();
  SplitProxyCredentials(&s.proxy);
  const std::string server = s.zovafyServer.empty() ? Customisation().ProviderURL : s.zovafyServer;
  RenewKeyFileAfterNameChange(server);

  const std::string path = SettingsFilePath();
  ZF_LOG(zf::kVerb, "Save preferences to " + path);
  // A secret that cannot be encrypted would be lost: keep the old file.
  std::string password, proxyPassword, smtpPassword, check;
  if (!Encrypt("zovafyPassword", s.zovafyPassword, &password) ||
      !Encrypt("proxyPassword", s.proxy.proxyPassword, &proxyPassword) ||
      !Encrypt("password", s.smtpPassword, &smtpPassword) || !Encrypt("cryptoValidate", kCryptoValidateText, &check)) {
    ZF_LOG(zf::kCrit, "Settings not saved to " + path);
    return 1;
  }

  IniWriter w;
  w.Group("USER");
  w.Text("zovafyUsername", s.zovafyUsername);
  w.Text("zovafyPassword", password);
  w.Text("zovafyServer", server);
  w.Text("zovafyProviderData", s.zovafyProviderData);
  w.Text("zovafySenderName", s.zovafySenderName);
  w.Text("zovafyAccountType", s.zovafyAccountType);
  w.Text("zovafyProviderName", s.zovafyProviderName);
  w.Text("zovafySupportMail", s.zovafySupportMail);
  w.Text("zovafySupportContact", s.zovafySupportContact);
  w.Text("zovafyProviderHP", s.zovafyProviderHP);
  w.Text("zovafyCommAddress", s.zovafyCommAddress);

  w.Group("PROXY");
  w.Number("proxySelection", s.proxy.proxySelection);
  w.Text("proxyServer", s.proxy.proxyServer);
  w.Text("proxyPACFile", s.proxy.proxyPACFile);
  w.Text("proxyUsername", s.proxy.proxyUsername);
  w.Text("proxyPassword", proxyPassword);

  w.Group("GUI");
  w.Text("language", s.language);
  w.Number("readerLeft", s.readerLeft);
  w.Number("readerTop", s.readerTop);
  w.Number("readerWidth", s.readerWidth);
  w.Number("readerHeight", s.readerHeight);
  w.Number("composeLeft", s.composeLeft);
  w.Number("composeTop", s.composeTop);
  w.Number("composeWidth", s.composeWidth);
  w.Number("composeHeight", s.composeHeight);
  w.Number("debugLevel", s.debugLevel);
  w.Text("lastSafePosition", s.lastSafePosition);
  w.Text("clientVersion", zf::TrimBlanks(ClientVersion()));
  w.Number("lastUpdateCheck", s.lastUpdateCheck);
  w.Number("showTips", s.showTips);
  w.Text("citateCharacter", s.citateCharacter);
  w.Text("configChecksum", s.configChecksum);

  w.Group("SMTP");
  w.Number("useSystemMailer", s.useSystemMailer);
  w.Text("server", s.smtpServer);
  w.Number("port", s.smtpPort);
  w.Text("username", s.smtpUsername);
  w.Text("password", smtpPassword);
  w.Text("senderAddress", s.senderAddress);
  w.Text("returnAddress", s.returnAddress);
  w.Number("copyToSender", s.copyToSender);
  w.Text("signature", s.signature.empty() ? std::string() : zf::Base64Encode(s.signature));
  w.Number("ignoreSSLError", s.ignoreSSLError);
  w.Number("useTLS", s.useTLS);

  w.Group("OTHER");
  w.Text("cryptoValidate", check);
  w.Text("rulesServerID", s.rulesServerID);
  w.Text("secKey", s.secKey);
  w.Number("usePass", s.usePass);
  w.Text("useSecDrive", s.useSecDrive);

  return zf::SavePrivateFile(path, w.Finish(), false) == 1 ? 0 : 1;
}

int64_t GetDefaultFont(DefaultFont* font, const std::string& language) {
  (void)language;
  font->name = "FreeSans";
  font->size = 10.0f;
  return 0;
}

std::string DecodeBase64(const std::string& text) {
  if (text.empty()) return std::string();
  return zf::Base64DecodeToString(text, zf::TextFormat::kUtf16);
}

void SplitProxyCredentials(ProxySettings* proxy) {
  const std::string& url = proxy->proxyServer;
  const size_t schemeEnd = url.find("://");
  const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t authorityEnd = url.find_first_of("/?#", hostStart);
  const std::string_view authority = std::string_view(url).substr(
      hostStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - hostStart);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  const std::string_view userInfo = authority.substr(0, at);
  const size_t colon = userInfo.find(':');
  proxy->proxyUsername = PercentDecode(userInfo.substr(0, colon));
  if (colon != std::string_view::npos) proxy->proxyPassword = PercentDecode(userInfo.substr(colon + 1));
  proxy->proxyServer = url.substr(0, hostStart) + url.substr(hostStart + at + 1);
  ZF_LOG(zf::kInfo, "Proxy credentials moved out of the proxy address " + proxy->proxyServer);
}

void ResetAfterInvalidCheckValue(const std::string& title, const std::string& text) {
  CurrentDialogs().Message(title, text, DialogIcon::Warning);
  ClientSettings& s = Settings();
  s.zovafyServer.clear();
  s.zovafyPassword.clear();
  s.smtpPassword.clear();

  struct stat st;
  const std::string identity = IdentityFilePath();
  if (lstat(identity.c_str(), &st) == 0) {
    const std::u16string path = SdkText(identity);
    if (sdk::zovafyRemoveIdentityFile == nullptr || sdk::zovafyRemoveIdentityFile(path.c_str()) != 1)
      ZF_LOG(zf::kCrit, "Unable to remove the identity file " + identity);
  }
  const std::string settingsFile = SettingsFilePath();
  if (lstat(settingsFile.c_str(), &st) == 0 && unlink(settingsFile.c_str()) != 0)
    ZF_LOG(zf::kCrit, "Unable to delete " + settingsFile + ": errno " + std::to_string(errno));

  if (!CurrentLauncher().Start({ProgramPath()})) ZF_LOG(zf::kCrit, "Unable to start " + ProgramPath() + " again.");
}

}  // namespace zc
