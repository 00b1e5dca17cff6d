// Configuration completion with the real SDK's crypto: which settings need
// no dialog, what a dialog's configuration changes in the settings and the
// user folder, and configurations that must change nothing. The provider
// dialog is a stand-in that answers from a script; the whole path against
// the test provider is in provider_dialog_e2e_test.cc.
#include "app/configuration.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <deque>

#include "common/strings.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/endpoints.h"
#include "settings_fixture.h"

namespace configuration_test {
namespace {

using zctest::ReadBytes;
using zctest::WriteBytes;

// A 2 × 2 PNG and its first 40 bytes (a PNG that does not decode).
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGMQCTgBRAwQCgAeDgSxPeuErgAAAABJRU5ErkJggg==";
const char kCutPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQQ==";
const char kData[] = "2|c2lnbmF0dXJl|cHJvdmlkZXIga2V5";

std::string B64(const std::string& text) { return zf::Base64EncodeBytes(text); }

// A configuration as the SDK returns it after a login by e-mail address.
std::string Configuration(const std::string& extra = "", const std::string& user = "") {
  return std::string("{\"providerUrl\": \"https://provider.localhost:4431\", \"providerData\": \"") + kData +
         "\", \"providerName\": \"Test Provider\", \"providerHomepage\": \"https://www.provider.localhost/\","
         " \"supportEmail\": \"help@provider.localhost\", \"supportContact\": \"+49 30 1\", \"confChkSum\": \"AB12\","
         " \"ruleServerId\": 3, \"messageBodyHtml\": \"" +
         B64("<html>Hallo W\xC3\xA9lt</html>") + "\", \"messageBodyPlain\": \"" + B64("Hallo Welt") +
         "\", \"providerLogo\": \"" + kPng +
         "\", \"proxyServer\": \"\", \"proxyUsername\": \"\", \"proxyPassword\": \"\", \"user\": " +
         (user.empty() ? std::string("{\"userName\": \"lena@example.localhost\", \"realName\": \"Lena Lookup\","
                                     " \"accountType\": \"Private User\", \"mainEmail\": \"lena@mail.localhost\"}")
                       : user) +
         extra + "}";
}

class Completion : public zctest::ClientStateTest {
 protected:
  struct DialogCall {
    bool providerWindow;
    std::string preset, signUp;
  };
  void SetUp() override {
    ClientStateTest::SetUp();
    zc::SetProviderConfigDialog([this](zc::ProviderConfigResult* result, zc::ProxySettings* settings,
                                       bool providerWindow, const std::string& preset, const std::string& signUp) {
      calls_.push_back({providerWindow, preset, signUp});
      result->configuration.clear();
      result->password.clear();
      result->proxy = *settings;
      if (answers_.empty()) return;
      result->configuration = answers_.front().first;
      result->password = answers_.front().second;
      answers_.pop_front();
    });
  }
  void TearDown() override {
    zc::SetProviderConfigDialog(nullptr);
    ClientStateTest::TearDown();
  }
  void Answer(const std::string& configuration, const std::string& password = "lena-secret") {
    answers_.push_back({configuration, password});
    Secret(password);
  }
  std::string Log() const { return ReadBytes(log_); }

  std::deque<std::pair<std::string, std::string>> answers_;
  std::vector<DialogCall> calls_;
};

TEST_F(Completion, CompleteSettingsNeedNothing) {
  zc::ClientSettings& s = ctx_.settings;
  s.zovafyUsername = "alice";
  s.zovafyServer = "https://127.0.0.1:1";
  s.zovafyProviderData = kData;
  zc::CheckConfiguration(ctx_);
  EXPECT_TRUE(calls_.empty());
  EXPECT_THAT(Log(), testing::Not(testing::HasSubstr("zovafyGetConfiguration")));
  EXPECT_EQ(zf::GetPathKind(IniPath()), zf::PathKind::kMissing) << "nothing saved";
}

TEST_F(Completion, OnlyProviderDataMissingFetchesOnceWithoutDialog) {
  zc::ClientSettings& s = ctx_.settings;
  s.zovafyUsername = "alice";
  s.zovafyPassword = "alice-secret";
  Secret("alice-secret");
  // Nothing listens there: the fetch fails and changes nothing.
  s.zovafyServer = "https://127.0.0.1:1";
  zc::CheckConfiguration(ctx_);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(s.zovafyProviderData, "");
  EXPECT_EQ(s.zovafyServer, "https://127.0.0.1:1");
  const std::string log = Log();
  EXPECT_THAT(log, testing::HasSubstr("Found that only zovafyProviderData is missing. Try to get new config values..."));
  EXPECT_THAT(log, testing::HasSubstr("No valid JSON returned by zovafyGetConfiguration. First 30 chars of result: ''"));
}

TEST_F(Completion, DialogConfigurationFillsSettingsAndUserFolder) {
  Answer(Configuration());
  zc::CheckConfiguration(ctx_);
  ASSERT_EQ(calls_.size(), 1u) << "the completed settings end the second round at once";
  EXPECT_FALSE(calls_[0].providerWindow);
  EXPECT_EQ(calls_[0].preset, "");
  EXPECT_EQ(calls_[0].signUp, zc::SignUpUrl());

  // The settings as read back from the file.
  const zc::ClientSettings& s = ctx_.settings;
  EXPECT_EQ(s.zovafyServer, "https://provider.localhost:4431");
  EXPECT_EQ(s.zovafyProviderData, kData);
  EXPECT_EQ(s.zovafyProviderName, "Test Provider");
  EXPECT_EQ(s.zovafyProviderHP, "https://www.provider.localhost/");
  EXPECT_EQ(s.zovafySupportMail, "help@provider.localhost");
  EXPECT_EQ(s.zovafySupportContact, "+49 30 1");
  EXPECT_EQ(s.configChecksum, "AB12");
  EXPECT_EQ(s.rulesServerID, "3");
  EXPECT_EQ(s.zovafyUsername, "lena@example.localhost");
  EXPECT_EQ(s.zovafyPassword, "lena-secret");
  EXPECT_EQ(s.zovafySenderName, "Lena Lookup");
  EXPECT_EQ(s.zovafyAccountType, "Private User");
  EXPECT_EQ(s.senderAddress, "lena@mail.localhost");
  EXPECT_EQ(s.returnAddress, "lena@mail.localhost");
  EXPECT_EQ(s.proxy.proxySelection, 0);
  EXPECT_EQ(s.secKey, zc::cryptoHashOfStringStr("sha-256", machineCode_ + "lena-secret"));
  EXPECT_THAT(ReadBytes(IniPath()), testing::Not(testing::HasSubstr("lena-secret"))) << "the password is stored encrypted";

  EXPECT_EQ(ReadBytes(UserDir() + "zovafy_default_message.htm"), "\xEF\xBB\xBF<html>Hallo W\xC3\xA9lt</html>");
  EXPECT_EQ(ReadBytes(UserDir() + "zovafy_default_message.txt"), "\xEF\xBB\xBFHallo Welt");
  EXPECT_EQ(ReadBytes(UserDir() + "Logo.png"), zf::Base64Decode(kPng));
  const std::string log = Log();
  for (const char* line : {"Start processing new configuration...", "Successfully updated zovafy_default_message.htm",
                           "Successfully updated zovafy_default_message.txt", "Successfully updated Logo.png"})
    EXPECT_THAT(log, testing::HasSubstr(line)) << line;
}

TEST_F(Completion, WhatTheSettingsAndTheSiteKeep) {
  struct Case {
    const char* name;
    std::function<void(zc::ClientSettings&, zc::CustomisationPreferences&)> before;
    std::string extra;  // members added to the configuration
    std::function<void(const zc::ClientSettings&)> check;
  };
  const Case cases[] = {
      {"the site's provider wins",
       [](zc::ClientSettings&, zc::CustomisationPreferences& c) {
         c.ProviderURL = "https://site.localhost/";
         c.ProviderName = "Site";
         c.ProviderHomepage = "https://www.site.localhost/";
       },
       "",
       [](const zc::ClientSettings& s) {
         EXPECT_EQ(s.zovafyServer, "https://site.localhost/");
         EXPECT_EQ(s.zovafyProviderName, "Site");
         EXPECT_EQ(s.zovafyProviderHP, "https://www.site.localhost/");
       }},
      {"a sender address of the user stays",
       [](zc::ClientSettings& s, zc::CustomisationPreferences&) { s.senderAddress = "me@mine.localhost"; }, "",
       [](const zc::ClientSettings& s) {
         EXPECT_EQ(s.senderAddress, "me@mine.localhost");
         EXPECT_EQ(s.returnAddress, "lena@mail.localhost");
       }},
      {"a proxy named by the configuration is taken when the settings use none", nullptr,
       ", \"proxyServer\": \" proxy.localhost:3128 \", \"proxyUsername\": \"pu\"",
       [](const zc::ClientSettings& s) {
         EXPECT_EQ(s.proxy.proxySelection, 1);
         EXPECT_EQ(s.proxy.proxyServer, "proxy.localhost:3128");
         EXPECT_EQ(s.proxy.proxyUsername, "pu");
       }},
      {"a proxy of the settings stays",
       [](zc::ClientSettings& s, zc::CustomisationPreferences&) {
         s.proxy.proxySelection = 2;
         s.proxy.proxyPACFile = "/etc/proxy.pac";
       },
       ", \"proxyServer\": \"proxy.localhost:3128\"",
       [](const zc::ClientSettings& s) {
         EXPECT_EQ(s.proxy.proxySelection, 2);
         EXPECT_EQ(s.proxy.proxyPACFile, "/etc/proxy.pac");
         EXPECT_EQ(s.proxy.proxyServer, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.settings = zc::ClientSettings{};
    ctx_.customisation = zc::CustomisationPreferences{};
    unlink(IniPath().c_str());
    if (c.before) c.before(ctx_.settings, ctx_.customisation);
    // The members added last replace the earlier ones of the same name.
    std::string config = Configuration();
    if (!c.extra.empty()) {
      config = zf::ReplaceString(config, "\"proxyServer\": \"\", \"proxyUsername\": \"\", ", "");
      config.insert(config.size() - 1, c.extra);
    }
    Answer(config);
    zc::CheckConfiguration(ctx_);
    c.check(ctx_.settings);
  }
}

TEST_F(Completion, ProviderWindowWhenTheSiteTurnsTheLookupOff) {
  ctx_.customisation.DisablePLS = 1;
  ctx_.customisation.ProviderURL = "https://site.localhost/";
  zc::CheckConfiguration(ctx_);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].providerWindow);
  EXPECT_EQ(calls_[0].preset, "https://site.localhost/");
}

TEST_F(Completion, ConfigurationsThatChangeNothing) {
  struct Case {
    const char* name;
    std::string configuration;
    const char* logLine;
  };
  const Case cases[] = {
      {"dialog closed", "", "No valid JSON returned by getConfig_main(). First 30 chars of result: ''"},
      {"not JSON", "<html>provider error page with a long text</html>",
       "No valid JSON returned by getConfig_main(). First 30 chars of result: '<html>provider error page with'"},
      {"begins like JSON", "{\"providerUrl\": \"https://p.localhost\", ", "is not a JSON object; nothing is applied"},
      {"provider over plain http",
       zf::ReplaceString(Configuration(), "https://provider.localhost:4431", "http://provider.localhost"),
       "which is not reached over https; nothing is applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.settings = zc::ClientSettings{};
    ctx_.settings.zovafyProviderName = "old";
    calls_.clear();
    Answer(c.configuration);
    zc::CheckConfiguration(ctx_);
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(ctx_.settings.zovafyServer, "");
    EXPECT_EQ(ctx_.settings.zovafyProviderName, "old");
    EXPECT_EQ(ctx_.settings.zovafyUsername, "");
    EXPECT_THAT(Log(), testing::HasSubstr(c.logLine));
    EXPECT_EQ(zf::GetPathKind(UserDir() + "Logo.png"), zf::PathKind::kMissing);
  }
}

TEST_F(Completion, WithoutUserNameTheDialogOpensAgain) {
  Answer(Configuration("", "{\"realName\": \"Nobody\"}"));
  Answer("");
  zc::CheckConfiguration(ctx_);
  EXPECT_EQ(calls_.size(), 2u);
  // The provider's part of the first answer stays applied.
  EXPECT_EQ(ctx_.settings.zovafyProviderData, kData);
  EXPECT_EQ(ctx_.settings.zovafyUsername, "");
}

TEST_F(Completion, FilesOfTheUserFolder) {
  struct Case {
    const char* name;
    std::string html, logo;
    bool htmlReplaced, logoReplaced;
    const char* logLine;
  };
  const Case cases[] = {
      {"empty members leave the files", "", "", false, false, nullptr},
      {"a logo that is not a PNG", B64("<html>new</html>"), B64("not a png"), true, false,
       "The provider logo is not a PNG image that decodes"},
      {"a PNG cut short", B64("<html>new</html>"), kCutPng, true, false,
       "The provider logo is not a PNG image that decodes"},
      {"a template that does not decode", "!!!!", kPng, false, true, "does not decode; the existing file stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(UserDir() + "zovafy_default_message.htm", "old template");
    WriteBytes(UserDir() + "Logo.png", "old logo");
    const std::string config =
        "{\"providerUrl\": \"https://p.localhost\", \"providerData\": \"d\", "
        "\"messageBodyHtml\": \"" +
        c.html + "\", \"providerLogo\": \"" + c.logo + "\"}";
    zc::ProcessNewConfiguration(ctx_, config);
    EXPECT_EQ(ctx_.settings.zovafyProviderData, "d") << "the other values are applied all the same";
    EXPECT_EQ(ReadBytes(UserDir() + "zovafy_default_message.htm") == "old template", !c.htmlReplaced);
    EXPECT_EQ(ReadBytes(UserDir() + "Logo.png") == "old logo", !c.logoReplaced);
    if (c.logLine != nullptr) {
      EXPECT_THAT(Log(), testing::HasSubstr(c.logLine));
    }
  }
  // A member that is missing empties its setting.
  zc::ProcessNewConfiguration(ctx_, "{\"providerUrl\": \"https://p.localhost\"}");
  EXPECT_EQ(ctx_.settings.zovafyProviderData, "");
}

TEST_F(Completion, TemplateThatCannotBeWrittenIsReported) {
  const std::string path = UserDir() + "zovafy_default_message.htm";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  zc::ProcessNewConfiguration(ctx_,
                              "{\"providerUrl\": \"https://p.localhost\", \"providerData\": \"d\", "
                              "\"messageBodyHtml\": \"" +
                                  B64("<html>x</html>") + "\"}");
  EXPECT_THAT(Log(), testing::HasSubstr("Can not write " + path + ". Check permissions!"));
  EXPECT_EQ(ctx_.settings.zovafyProviderData, "d");
  rmdir(path.c_str());
}

}  // namespace
}  // namespace configuration_test
