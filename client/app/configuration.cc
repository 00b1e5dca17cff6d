#include "app/configuration.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/device_key.h"
#include "services/endpoints.h"
#include "services/get_proxy.h"
#include "services/json_node.h"
#include "services/sdk_binding.h"

namespace zc {
namespace {

ProviderConfigDialogProc& RegisteredDialog() {
  static ProviderConfigDialogProc dialog;
  return dialog;
}

// A member's value as text: strings as they are, whole numbers in decimal,
// other numbers as written; anything else (and a missing member) is empty.
std::string MemberText(const JsonNode* node, const std::string& name) {
  const JsonNode* m = json_Member(node, name);
  if (m == nullptr) return {};
  switch (m->type) {
    case kJsonString:
    case kJsonReal: return m->text;
    case kJsonInteger: return std::to_string(m->integer);
    default: return {};
  }
}

std::string FirstCharacters(const std::string& text, size_t count) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

// A message template from the configuration into the user folder.
void WriteTemplate(const std::string& base64, const std::string& name) {
  if (base64.empty()) return;
  const std::string text = zf::Base64DecodeToString(base64, zf::TextFormat::kUtf8);
  const std::string path = zf::GetAppDataDir() + name;
  if (text.empty()) {
    // A template that decodes to nothing would only replace a good one.
    ZF_LOG(zf::kWarn, "The provider's " + name + " does not decode; the existing file stays.");
    return;
  }
  if (!zf::SaveFile(path, text, false))
    ZF_LOG(zf::kCrit, "Can not write " + path + ". Check permissions!");
  else
    ZF_LOG(zf::kVerb, "Successfully updated " + name);
}

void WriteLogo(const std::string& base64) {
  if (base64.empty()) return;
  const std::string bytes = zf::Base64Decode(base64);
  const std::string path = zf::GetAppDataDir() + "Logo.png";
  if (!IsDecodablePng(bytes)) {
    ZF_LOG(zf::kCrit, "The provider logo is not a PNG image that decodes; " + path + " stays as it was.");
    return;
  }
  if (!zf::SaveFile(path, bytes, true))
    ZF_LOG(zf::kCrit, "Can not write " + path + ". Check permissions!");
  else
    ZF_LOG(zf::kVerb, "Successfully updated Logo.png");
}

// The settings after a configuration from the dialog: its user, support and
// proxy members.
void ApplyDialogConfiguration(ClientContext& ctx, const JsonNode& config, const ProviderConfigResult& result) {
  ClientSettings& s = ctx.settings;
  s.proxy = result.proxy;
  const JsonNode* user = json_Member(&config, "user");
  s.zovafyUsername = MemberText(user, "userName");
  s.zovafyPassword = result.password;
  s.zovafySenderName = MemberText(user, "realName");
  s.zovafyAccountType = MemberText(user, "accountType");
  s.rulesServerID = MemberText(&config, "ruleServerId");
  s.zovafySupportMail = MemberText(&config, "supportEmail");
  s.zovafySupportContact = MemberText(&config, "supportContact");
  const std::string mainEmail = MemberText(user, "mainEmail");
  if (s.senderAddress.empty()) s.senderAddress = mainEmail;
  if (s.returnAddress.empty()) s.returnAddress = mainEmail;
  const std::string proxyServer = zf::TrimBlanks(MemberText(&config, "proxyServer"));
  if (!proxyServer.empty() && s.proxy.proxySelection == 0) {
    s.proxy.proxyServer = proxyServer;
    s.proxy.proxyUsername = MemberText(&config, "proxyUsername");
    s.proxy.proxyPassword = MemberText(&config, "proxyPassword");
    s.proxy.proxySelection = 1;
  }
  s.secKey = cryptoHashOfStringStr("sha-256", ctx.deviceKey + s.zovafyPassword);
}

// The provider's members into the settings and the user folder; false, and
// nothing changed, when the provider it names is not reached over https.
bool ApplyProviderConfiguration(ClientContext& ctx, const JsonNode& config) {
  const CustomisationPreferences& c = ctx.customisation;
  std::string server = MemberText(&config, "providerUrl");
  if (!c.ProviderURL.empty()) {
    server = c.ProviderURL;
  } else if (!server.empty() && !IsHttpsUrl(server)) {
    // The password and the provider data would travel in the clear.
    ZF_LOG(zf::kCrit, "The new configuration names the provider [" + server +
                          "], which is not reached over https; nothing is applied.");
    return false;
  }
  ClientSettings& s = ctx.settings;
  s.zovafyServer = server;
  s.zovafyProviderData = MemberText(&config, "providerData");
  s.zovafyProviderName = MemberText(&config, "providerName");
  s.zovafySupportMail = MemberText(&config, "supportEmail");
  s.zovafySupportContact = MemberText(&config, "supportContact");
  s.zovafyProviderHP = MemberText(&config, "providerHomepage");
  s.configChecksum = MemberText(&config, "confChkSum");
  if (!c.ProviderHomepage.empty()) s.zovafyProviderHP = c.ProviderHomepage;
  if (!c.ProviderName.empty()) s.zovafyProviderName = c.ProviderName;

  WriteTemplate(MemberText(&config, "messageBodyHtml"), "zovafy_default_message.htm");
  WriteTemplate(MemberText(&config, "messageBodyPlain"), "zovafy_default_message.txt");
  WriteLogo(MemberText(&config, "providerLogo"));
  SaveSettings(ctx);
  return true;
}

}  // namespace

void SetProviderConfigDialog(ProviderConfigDialogProc dialog) { RegisteredDialog() = std::move(dialog); }

void RunProviderConfigDialog(ProviderConfigResult* result, ProxySettings* settings, bool startWithProviderWindow,
                             const std::string& presetProviderUrl, const std::string& signUpUrl) {
  if (result == nullptr || settings == nullptr) return;
  if (!RegisteredDialog()) {
    result->configuration.clear();
    result->password.clear();
    result->proxy = *settings;
    ZF_LOG(zf::kWarn, "The provider configuration dialog needs a window system; none is available.");
    return;
  }
  RegisteredDialog()(result, settings, startWithProviderWindow, presetProviderUrl, signUpUrl);
}

bool IsDecodablePng(const std::string& bytes) {
  // Decoding needs width × height × 4 bytes; a logo never needs more than this.
  constexpr png_uint_32 kMaxSide = 4096;
  constexpr uint64_t kMaxPixels = uint64_t{16} << 20;
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
      uint64_t{image.width} * image.height > kMaxPixels) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

void ProcessNewConfiguration(ClientContext& ctx, const std::string& configuration) {
  ZF_LOG(zf::kVerb, "Start processing new configuration...");
  const std::unique_ptr<JsonNode> config = json_Parse(configuration);
  if (config == nullptr || config->type != kJsonObject) {
    ZF_LOG(zf::kCrit, "The new configuration is not a JSON object; nothing is applied.");
    return;
  }
  ApplyProviderConfiguration(ctx, *config);
}

void CheckConfiguration(ClientContext& ctx) {
  for (;;) {
    ClientSettings& s = ctx.settings;
    if (!s.zovafyUsername.empty() && !s.zovafyServer.empty() && !s.zovafyProviderData.empty()) return;

    if (!s.zovafyUsername.empty() && !s.zovafyServer.empty() && !s.zovafyPassword.empty()) {
      ZF_LOG(zf::kVerb, "Found that only zovafyProviderData is missing. Try to get new config values...");
      ProxyChoice proxy;
      GetProxyForURL(s.zovafyServer, proxy, s.proxy);
      const std::string result =
          zovafyGetConfigurationStr("", "", s.zovafyServer, proxy.proxy, proxy.user, proxy.password);
      if (result.empty() || result[0] != '{') {
        ZF_LOG(zf::kCrit, "No valid JSON returned by zovafyGetConfiguration. First 30 chars of result: '" +
                              FirstCharacters(result, 30) + "'");
      } else {
        ZF_LOG(zf::kVerb, "Extract and save new customization stuff from provider " + s.zovafyServer);
        ProcessNewConfiguration(ctx, result);
      }
      return;
    }

    ProviderConfigResult result;
    const bool providerWindow = ctx.customisation.DisablePLS != 0;
    RunProviderConfigDialog(&result, &s.proxy, providerWindow,
                            providerWindow ? ctx.customisation.ProviderURL : std::string(), SignUpUrl());
    const std::string configuration = zf::TrimBlanks(result.configuration);
    if (configuration.empty() || configuration[0] != '{') {
      ZF_LOG(zf::kCrit, "No valid JSON returned by getConfig_main(). First 30 chars of result: '" +
                            FirstCharacters(configuration, 30) + "'");
      return;
    }
    const std::unique_ptr<JsonNode> config = json_Parse(configuration);
    if (config == nullptr || config->type != kJsonObject) {
      ZF_LOG(zf::kCrit, "The configuration of the dialog is not a JSON object; nothing is applied.");
      return;
    }
    ZF_LOG(zf::kVerb, "Start processing new configuration...");
    if (!ApplyProviderConfiguration(ctx, *config)) return;
    ApplyDialogConfiguration(ctx, *config, result);
    SaveSettings(ctx);
    LoadSettings(ctx);
  }
}

}  // namespace zc
