#include "services/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/catalog.h"
#include "common/files.h"
#include "common/hex_codec.h"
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
        group = line.back() == ']' ? zf::AsciiLower(TrimIni(std::string_view(line).substr(1, line.size() - 2)))
                                   : std::string();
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
  static std::string Name(const char* group, const char* key) {
    return zf::AsciiLower(group) + "\n" + zf::AsciiLower(key);
  }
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
    zf::ReadAll(fd, data);
  }
  close(fd);
  return data.empty() ? data : zf::getStringFromMemory(data.data(), static_cast<int64_t>(data.size()));
}

std::string Decrypt(const char* key, const std::string& stored, const std::string& deviceKey) {
  if (stored.empty()) return stored;
  std::string clear = cryptoDecryptStr(kSecretCipher, stored, deviceKey, "");
  if (clear.empty() && !deviceKey.empty())
    ZF_LOG(zf::kWarn, std::string("The stored ") + key + " does not decrypt with the device key.");
  return clear;
}

bool Encrypt(const char* key, const std::string& clear, const std::string& deviceKey, std::string* stored) {
  stored->clear();
  if (clear.empty()) return true;
  *stored = cryptoEncryptStr(kSecretCipher, clear, deviceKey, "");
  if (stored->empty()) ZF_LOG(zf::kCrit, std::string("Unable to encrypt ") + key + " with the device key.");
  return !stored->empty();
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && zf::hex::DigitValue(s[i + 1]) >= 0 && zf::hex::DigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(zf::hex::DigitValue(s[i + 1]) * 16 + zf::hex::DigitValue(s[i + 2])));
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

// Where a key's value comes from when the file lacks it.
enum class Fallback {
  kFixed,           // the default of settings_keys.inc
  kProviderURL,     // the site's customisation
  kProxyServer,
  kSmtpServer,
  kSmtpPort,
  kClientVersion,   // the running program's version
  kNow,             // the time of reading
};

// How a value is stored in the file.
enum class Stored {
  kPlain,
  kSecret,           // encrypted under the device key
  kCheckValue,       // a secret: the encrypted fixed check text
  kUtf16Base64,      // Base64 of its UTF-16LE bytes
  kProgramVersion,   // always the running program's version, trimmed
  kFallbackIfEmpty,  // an empty value is saved as its fallback
};

// One key of the settings file: its group, its name, the member it fills
// (a text or a number of ClientSettings or of its PROXY group), its default
// and how it is stored.
struct SettingKey {
  const char* group;
  const char* key;
  std::string ClientSettings::*text = nullptr;
  int64_t ClientSettings::*number = nullptr;
  std::string ProxySettings::*proxyText = nullptr;
  int64_t ProxySettings::*proxyNumber = nullptr;
  const char* textDefault = "";
  int64_t numberDefault = 0;
  Fallback fallback = Fallback::kFixed;
  Stored stored = Stored::kPlain;

  bool IsText() const { return text != nullptr || proxyText != nullptr; }
  bool IsSecret() const { return stored == Stored::kSecret || stored == Stored::kCheckValue; }
  std::string& Text(ClientSettings& s) const { return proxyText ? s.proxy.*proxyText : s.*text; }
  int64_t& Number(ClientSettings& s) const { return proxyNumber ? s.proxy.*proxyNumber : s.*number; }
};

SettingKey Text(const char* group, const char* key, std::string ClientSettings::*member, const char* textDefault,
                Fallback fallback, Stored stored) {
  SettingKey k{group, key};
  k.text = member;
  k.textDefault = textDefault;
  k.fallback = fallback;
  k.stored = stored;
  return k;
}

SettingKey Number(const char* group, const char* key, int64_t ClientSettings::*member, int64_t numberDefault,
                  Fallback fallback) {
  SettingKey k{group, key};
  k.number = member;
  k.numberDefault = numberDefault;
  k.fallback = fallback;
  return k;
}

SettingKey ProxyText(const char* key, std::string ProxySettings::*member, const char* textDefault, Fallback fallback,
                     Stored stored) {
  SettingKey k{"PROXY", key};
  k.proxyText = member;
  k.textDefault = textDefault;
  k.fallback = fallback;
  k.stored = stored;
  return k;
}

SettingKey ProxyNumber(const char* key, int64_t ProxySettings::*member, int64_t numberDefault, Fallback fallback) {
  SettingKey k{"PROXY", key};
  k.proxyNumber = member;
  k.numberDefault = numberDefault;
  k.fallback = fallback;
  return k;
}

// In the file's order, that of settings_keys.inc.
const std::vector<SettingKey>& SettingsSchema() {
  static const std::vector<SettingKey> schema = {
#define ZC_TEXT(group, key, member, value, fallback, stored) \
  Text(#group, #key, &ClientSettings::member, value, Fallback::fallback, Stored::stored),
#define ZC_NUMBER(group, key, member, value, fallback) \
  Number(#group, #key, &ClientSettings::member, value, Fallback::fallback),
#define ZC_PROXY_TEXT(key, value, fallback, stored) \
  ProxyText(#key, &ProxySettings::key, value, Fallback::fallback, Stored::stored),
#define ZC_PROXY_NUMBER(key, value, fallback) ProxyNumber(#key, &ProxySettings::key, value, Fallback::fallback),
#include "services/settings_keys.inc"
#undef ZC_TEXT
#undef ZC_NUMBER
#undef ZC_PROXY_TEXT
#undef ZC_PROXY_NUMBER
  };
  return schema;
}

std::string DefaultText(const SettingKey& k, const CustomisationPreferences& c) {
  switch (k.fallback) {
    case Fallback::kProviderURL: return c.ProviderURL;
    case Fallback::kProxyServer: return c.ProxyServer;
    case Fallback::kSmtpServer: return c.SMTPServer;
    case Fallback::kClientVersion: return ClientVersion();
    default: return k.textDefault;
  }
}

int64_t DefaultNumber(const SettingKey& k, const CustomisationPreferences& c) {
  switch (k.fallback) {
    case Fallback::kSmtpPort: return c.SMTPPort;
    case Fallback::kNow: return static_cast<int64_t>(std::time(nullptr));
    default: return k.numberDefault;
  }
}

std::string SystemTempOverride() {
  const char* v = getenv("ZOVAFYTEMP");
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string SettingsFilePath() { return zf::GetAppDataDir() + "zovafy_client.ini"; }

void ReadCustomisationPreferences(CustomisationPreferences* out) { ReadCustomisationPreferences(out, GetProgramDir()); }

void ReadCustomisationPreferences(CustomisationPreferences* out, const std::string& programDir) {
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
  *out = std::move(c);
}

void LoadSettings(ClientSettings* out, const CustomisationPreferences& c, const std::string& deviceKey) {
  const std::string path = SettingsFilePath();
  ZF_LOG(zf::kVerb, "read preferences from " + path);
  const IniValues ini(ReadSettingsText(path));
  ClientSettings s;

  for (const SettingKey& k : SettingsSchema()) {
    if (!k.IsText()) {
      k.Number(s) = ini.Number(k.group, k.key, DefaultNumber(k, c));
      continue;
    }
    const std::string value = ini.Text(k.group, k.key, DefaultText(k, c));
    k.Text(s) = k.stored == Stored::kUtf16Base64 ? DecodeBase64(value) : value;
  }

  if (s.language.empty()) s.language = zf::GetSystemLanguage();
  DefaultFont font;
  GetDefaultFont(&font, s.language);
  s.fontName = font.name;
  s.fontSize = font.size;
  NormaliseProxy(&s.proxy);

  // Without a usable device key nothing decrypts (the first reading at start).
  for (const SettingKey& k : SettingsSchema()) {
    if (!k.IsSecret()) continue;
    std::string& value = k.Text(s);
    if (k.stored == Stored::kSecret) {
      value = Decrypt(k.key, value, deviceKey);
    } else if (!value.empty()) {
      value = Decrypt(k.key, value, deviceKey);
      if (zf::TrimBlanks(value).empty()) value = kCryptoValidateInvalid;
    }
  }
  // After decrypting: a password from the address is in the clear.
  SplitProxyCredentials(&s.proxy);
  *out = std::move(s);
}

bool SaveSettings(ClientSettings& s, const CustomisationPreferences& c, std::string& deviceKey) {
  SplitProxyCredentials(&s.proxy);
  const std::string server = s.zovafyServer.empty() ? c.ProviderURL : s.zovafyServer;
  RenewKeyFileAfterNameChange(s, server, &deviceKey);

  const std::string path = SettingsFilePath();
  ZF_LOG(zf::kVerb, "Save preferences to " + path);
  // A secret that cannot be encrypted would be lost: keep the old file.
  const std::vector<SettingKey>& schema = SettingsSchema();
  std::vector<std::string> encrypted(schema.size());
  for (size_t i = 0; i < schema.size(); ++i) {
    const SettingKey& k = schema[i];
    if (!k.IsSecret()) continue;
    const std::string clear = k.stored == Stored::kCheckValue ? std::string(kCryptoValidateText) : k.Text(s);
    if (!Encrypt(k.key, clear, deviceKey, &encrypted[i])) {
      ZF_LOG(zf::kCrit, "Settings not saved to " + path);
      return false;
    }
  }

  IniWriter w;
  const char* group = "";
  for (size_t i = 0; i < schema.size(); ++i) {
    const SettingKey& k = schema[i];
    if (std::string_view(group) != k.group) w.Group(group = k.group);
    if (!k.IsText()) {
      w.Number(k.key, k.Number(s));
      continue;
    }
    const std::string& value = k.Text(s);
    switch (k.stored) {
      case Stored::kSecret:
      case Stored::kCheckValue: w.Text(k.key, encrypted[i]); break;
      case Stored::kUtf16Base64: w.Text(k.key, value.empty() ? std::string() : zf::Base64Encode(value)); break;
      case Stored::kProgramVersion: w.Text(k.key, zf::TrimBlanks(ClientVersion())); break;
      case Stored::kFallbackIfEmpty: w.Text(k.key, value.empty() ? DefaultText(k, c) : value); break;
      case Stored::kPlain: w.Text(k.key, value); break;
    }
  }

  return zf::SavePrivateFile(path, w.Finish(), false);
}

void GetDefaultFont(DefaultFont* font, const std::string& language) {
  (void)language;
  font->name = "FreeSans";
  font->size = 10.0f;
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

void ResetAfterInvalidCheckValue(ClientSettings& s, const std::string& title, const std::string& text) {
  CurrentDialogs().Message(title, text, DialogIcon::Warning);
  s.zovafyServer.clear();
  s.zovafyPassword.clear();
  s.smtpPassword.clear();

  struct stat st;
  const std::string identity = IdentityFilePath();
  if (lstat(identity.c_str(), &st) == 0) {
    if (sdk::zovafyRemoveIdentityFile == nullptr || SdkRemoveIdentityFile(identity) != 1)
      ZF_LOG(zf::kCrit, "Unable to remove the identity file " + identity);
  }
  const std::string settingsFile = SettingsFilePath();
  if (lstat(settingsFile.c_str(), &st) == 0 && unlink(settingsFile.c_str()) != 0)
    ZF_LOG(zf::kCrit, "Unable to delete " + settingsFile + ": errno " + std::to_string(errno));

  if (!CurrentLauncher().Start({ProgramPath()})) ZF_LOG(zf::kCrit, "Unable to start " + ProgramPath() + " again.");
}

}  // namespace zc
