// The configuration dialog's work without its window, against the real
// SDK's SHA-256 and settings file: Save's checks (every refusal leaves the
// ini byte-identical), the check value rules, the stored signature, the
// reduced form, the test e-mail's failure kinds; and the identity dialog's
// values, key groups and the unlock-code cleaning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cmd_create.h"
#include "app/command_line.h"
#include "app/config/config_logic.h"
#include "app/config/identity_values.h"
#include "services/client_context.h"
#include "services/admin_file.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "settings_fixture.h"

namespace config_logic_test {
namespace {

using zc::ConfigForm;
using zc::Protection;

std::string Sha(const std::string& text) { return zc::cryptoHashOfStringStr("sha-256", text); }

class ConfigSave : public zctest::ClientStateTest {
 protected:
  void SetUp() override {
    ClientStateTest::SetUp();
    zc::LoadClientCatalog("en");
    for (const char* s : {"alice-secret", "new-secret", "local-lock", "mail pass"}) Secret(s);
    zc::ClientSettings& s = ctx_.settings;
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafyServer = "https://localhost:1";
    s.language = "en";
    s.smtpServer = "mail.example.localhost";
    s.smtpPort = 587;
    s.smtpUsername = "alice-mail";
    s.smtpPassword = "mail pass";
    s.senderAddress = "alice@example.localhost";
    s.signature = "Alice";
    s.secKey = Sha(ctx_.deviceKey + "alice-secret");
    ASSERT_TRUE(zc::SaveSettings(ctx_));
    ini_ = zctest::ReadBytes(IniPath());
  }
  void TearDown() override {
    ctx_.parameters.Clear();
    ClientStateTest::TearDown();
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const auto& m : dialogs_.shown) out.push_back(m.text);
    return out;
  }
  std::string ini_;
};

TEST_F(ConfigSave, EveryRefusalIsShownAndLeavesTheSettingsAsTheyWere) {
  const std::string notAFolder = home_ / "plain-file";
  zctest::WriteBytes(notAFolder, "x");
  struct Case {
    const char* name;
    void (*change)(ConfigForm&, const std::string&);
    std::vector<int64_t> texts;
  } cases[] = {
      {"two different program passwords",
       [](ConfigForm& f, const std::string&) {
         f.protection = Protection::kPassword;
         f.programPassword1 = "local-lock";
         f.programPassword2 = "local-lok";
       },
       {501}},
      {"password protection without a password",
       [](ConfigForm& f, const std::string&) { f.protection = Protection::kPassword; },
       {22}},
      {"key folder that is a file",
       [](ConfigForm& f, const std::string& file) {
         f.protection = Protection::kKeyFile;
         f.keyFolder = file;
       },
       {534}},
      {"key folder that does not exist",
       [](ConfigForm& f, const std::string& file) {
         f.protection = Protection::kKeyFile;
         f.keyFolder = file + "-missing/sub";
       },
       {534}},
      {"invalid notification address",
       [](ConfigForm& f, const std::string&) { f.commAddress = "alice at example"; },
       {503}},
      {"empty username", [](ConfigForm& f, const std::string&) { f.username.clear(); }, {502}},
      {"empty password", [](ConfigForm& f, const std::string&) { f.password.clear(); }, {502}},
      {"port 465", [](ConfigForm& f, const std::string&) { f.smtpPort = "465"; }, {527}},
      {"port abc", [](ConfigForm& f, const std::string&) { f.smtpPort = "abc"; }, {560}},
      {"port -1", [](ConfigForm& f, const std::string&) { f.smtpPort = "-1"; }, {560}},
      {"port 99999", [](ConfigForm& f, const std::string&) { f.smtpPort = "99999"; }, {560}},
      {"every check runs",
       [](ConfigForm& f, const std::string&) {
         f.protection = Protection::kPassword;
         f.programPassword1 = "a";
         f.programPassword2 = "b";
         f.commAddress = "@";
         f.username.clear();
         f.smtpPort = "465";
       },
       {501, 503, 502, 527}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    const zc::ClientSettings before = ctx_.settings;
    ConfigForm form = zc::ConfigFormFromSettings(ctx_.settings);
    form.signature = "Changed <not html";
    form.smtpServer = "other.example.localhost";
    c.change(form, notAFolder);
    EXPECT_FALSE(zc::SaveConfigForm(ctx_, form));
    // Each refusal in the status dialog, in order.
    const std::vector<std::string> shown = Shown();
    ASSERT_EQ(shown.size(), c.texts.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size(); ++i) {
      const std::string text = zc::MessageDialogText(-1, zc::Lang(c.texts[i]), "", "");
      EXPECT_EQ(shown[i].substr(0, text.size()), text);
    }
    EXPECT_EQ(zctest::ReadBytes(IniPath()), ini_);
    EXPECT_EQ(ctx_.settings.smtpServer, before.smtpServer);
    EXPECT_EQ(ctx_.settings.signature, before.signature);
    EXPECT_EQ(ctx_.settings.zovafyUsername, before.zovafyUsername);
  }
  EXPECT_EQ(access((home_ / "plain-file-missing").c_str(), F_OK), -1);
}

TEST_F(ConfigSave, PortFieldTable) {
  struct Case {
    const char* text;
    bool ok;
    int64_t port;
  } cases[] = {{"", true, 0},          {"  ", true, 0},     {"587", true, 587},  {" 25 ", true, 25},
               {"65535", true, 65535}, {"0", false, 0},     {"65536", false, 0}, {"abc", false, 0},
               {"-1", false, 0},       {"99999", false, 0}, {"5 87", false, 0}};
  for (const Case& c : cases) {
    int64_t port = -5;
    EXPECT_EQ(zc::ParsePortField(c.text, &port), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(port, c.port) << "'" << c.text << "'";
    }
  }
}

TEST_F(ConfigSave, CheckValueFollowsTheChosenProtection) {
  const std::string key = ctx_.deviceKey;
  struct Case {
    const char* name;
    int64_t usePassBefore;
    std::string secKeyBefore;
    Protection protection;
    std::string programPassword;
    std::string accountPassword;
    int64_t usePass;
    std::string secKey;
    bool text84;
  } cases[] = {
      {"no protection", 1, "old", Protection::kNone, "", "alice-secret", 0, Sha(key + "alice-secret"), false},
      {"a new program password", 0, "old", Protection::kPassword, "local-lock", "alice-secret", 1,
       Sha(key + "local-lock" + "alice-secret"), false},
      {"placeholder kept", 1, "kept-check", Protection::kPassword, zc::kProgramPasswordPlaceholder, "alice-secret", 1,
       "kept-check", false},
      {"placeholder kept, account password changed", 1, "kept-check", Protection::kPassword,
       zc::kProgramPasswordPlaceholder, "new-secret", 0, Sha(key + "new-secret"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    ctx_.settings.usePass = c.usePassBefore;
    ctx_.settings.secKey = c.secKeyBefore;
    ctx_.settings.zovafyPassword = "alice-secret";
    ConfigForm form = zc::ConfigFormFromSettings(ctx_.settings);
    form.protection = c.protection;
    form.programPassword1 = form.programPassword2 = c.programPassword;
    form.password = c.accountPassword;
    ASSERT_TRUE(zc::SaveConfigForm(ctx_, form));
    EXPECT_EQ(ctx_.settings.usePass, c.usePass);
    EXPECT_EQ(ctx_.settings.secKey, c.secKey);
    EXPECT_EQ(ctx_.settings.useSecDrive, "");
    EXPECT_EQ(Shown(), c.text84 ? std::vector<std::string>{zc::Lang(84)} : std::vector<std::string>{});
    // What was saved is what the next start reads.
    ctx_.settings = zc::ClientSettings{};
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.secKey, c.secKey);
    EXPECT_EQ(ctx_.settings.zovafyPassword, c.accountPassword);
  }
}

TEST_F(ConfigSave, SignatureStoredAsWrittenWhenHtmlAndEncodedWhenPlain) {
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"<p>Alice &amp; Bob</p>", "<p>Alice &amp; Bob</p>"},
      {"Regards<br/>Alice", "Regards<br/>Alice"},
      {"</b> closing", "</b> closing"},
      {"a < b & \"c\"", "a &lt; b & \"c\""},
      {"<B>upper case is no tag", "&lt;B&gt;upper case is no tag"},
      {"x <y no end", "x &lt;y no end"},
  };
  for (const Case& c : cases) {
    ConfigForm form = zc::ConfigFormFromSettings(ctx_.settings);
    form.signature = c.typed;
    ASSERT_TRUE(zc::SaveConfigForm(ctx_, form)) << c.typed;
    ctx_.settings = zc::ClientSettings{};
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.signature, c.stored) << c.typed;
  }
}

TEST_F(ConfigSave, SavesTheFieldsButNoSmtpValuesWhenSmtpIsSwitchedOff) {
  for (const uint8_t disabled : {1, 0}) {
    SCOPED_TRACE(int(disabled));
    ctx_.customisation.DisableSMTP = disabled;
    ConfigForm form = zc::ConfigFormFromSettings(ctx_.settings);
    form.username = disabled ? "bob" : "carol";
    form.commAddress = "notify@example.localhost";
    form.smtpServer = "smtp.changed.localhost";
    form.smtpPort = disabled ? "abc" : "";  // a hidden field is not checked
    ASSERT_TRUE(zc::SaveConfigForm(ctx_, form));
    ctx_.settings = zc::ClientSettings{};
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.zovafyUsername, form.username);
    EXPECT_EQ(ctx_.settings.zovafyCommAddress, "notify@example.localhost");
    EXPECT_EQ(ctx_.settings.smtpServer, disabled ? "mail.example.localhost" : "smtp.changed.localhost");
    EXPECT_EQ(ctx_.settings.smtpPort, disabled ? 587 : 0);
  }
}

TEST_F(ConfigSave, ReducedWhenSendingIsDeniedCalledByAMailClientOrSmtpIsOff) {
  const std::string adminBefore = zc::AdministratorFilePath();
  zc::AdministratorFilePath() = home_ / "zovafy.conf";
  struct Case {
    const char* name;
    const char* admin;
    const char* c;
    const char* second;
    uint8_t disableSmtp;
    bool reduced;
  } cases[] = {
      {"plain -C", "", "1", "", 0, false},
      {"no -C", "", "", "", 0, false},
      {"administrator denies sending", "DenySend = 1\n", "1", "", 0, true},
      {"administrator allows sending", "DenySend = 0\n", "1", "", 0, false},
      {"-C from a mail client", "", "mailclient", "", 0, true},
      {"second positional argument", "", "1", "message.eml", 0, true},
      {"SMTP switched off", "", "", "", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zctest::WriteBytes(zc::AdministratorFilePath(), c.admin);
    ctx_.parameters.Clear();
    if (*c.c) ctx_.parameters.Set("C", c.c);
    if (*c.second) ctx_.parameters.Set("-2", c.second);
    ctx_.customisation.DisableSMTP = c.disableSmtp;
    EXPECT_EQ(zc::ConfigDialogReduced(ctx_), c.reduced);
  }
  zc::AdministratorFilePath() = adminBefore;
}

TEST(ConfigTestMail, FailureKindsFromTheStartOfTheResult) {
  using K = zc::TestMailFailure;
  struct Case {
    const char* result;
    K kind;
  } cases[] = {
      {"SSL peer certificate or SSH remote key was not OK Details(...)", K::kCertificate},
      {"  Peer certificate cannot be authenticated with given CA certificates", K::kCertificate},
      {"Requested SSL level failed Details(STARTTLS)", K::kNoTls},
      {"Failure when receiving data from the peer", K::kNoTls},
      {"Login denied", K::kOther},
      {"Couldn't connect to server: peer certificate cannot be authenticated", K::kOther},
      {"", K::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::ClassifyTestMailFailure(c.result), c.kind) << c.result;
}

TEST(IdentityValues, RecordFromJsonWithMissingAndOddMembers) {
  zc::IdentityInfo id;
  id.OwnerName = "untouched";
  for (const char* bad : {"", "{", "not json"}) {
    EXPECT_FALSE(zc::IdentityFromJson(bad, &id)) << bad;
    EXPECT_EQ(id.OwnerName, "untouched");
  }
  ASSERT_TRUE(zc::IdentityFromJson(
      R"({"UserID":"7","OwnerName":"<b>Erika</b> & \"Co\" ^1^ ~2~","OwnerType":"person","KeyLength":"4096",)"
      R"("KeyType":"RSA","PrivateKey":"SECRET","AuthLevel":{"x":1},"VATNumber":null})",
      &id));
  EXPECT_EQ(id.UserID, "7");
  EXPECT_EQ(id.OwnerName, "<b>Erika</b> & \"Co\" ^1^ ~2~");
  EXPECT_EQ(id.PrivateKey, "");
  EXPECT_EQ(id.AuthLevel, "");
  EXPECT_EQ(id.VATNumber, "");
  EXPECT_EQ(id.OwnerOrganisation, "");
  const std::vector<std::string> values = zc::IdentityDialogValues(id, "Bits");
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[0], id.OwnerName);
  EXPECT_EQ(values[6], "RSA / 4096 Bits");
}

TEST(IdentityValues, PictureTable) {
  using P = zc::IdentityPicture;
  struct Case {
    const char* userId;
    const char* ownerType;
    P picture;
  } cases[] = {
      {"0", "person", P::kNotAuthenticated},
      {"1", "person", P::kNotAuthenticated},
      {"1", "organisation", P::kNotAuthenticated},
      {"2", "person", P::kPerson},
      {"2", "organisation", P::kOrganisation},
      {"2", "Person", P::kOrganisation},
      {"7", "", P::kOrganisation},
      {"abc", "person", P::kNotAuthenticated},
      {"", "person", P::kNotAuthenticated},
  };
  for (const Case& c : cases) {
    zc::IdentityInfo id;
    id.UserID = c.userId;
    id.OwnerType = c.ownerType;
    EXPECT_EQ(zc::IdentityPictureFor(id), c.picture) << c.userId << " " << c.ownerType;
  }
}

TEST(IdentityValues, WrapTextTable) {
  struct Case {
    std::string text;
    int n;
    std::string wrapped;
  } cases[] = {
      {"", 12, ""},           {"A", 12, "A "},       {"ABCD", 12, "AB CD "}, {"ABCDE", 2, "AB CD\nE "},
      {"ABCD", 2, "AB CD\n"}, {"ABCD", 0, "AB CD "}, {"äöü", 2, "äö ü\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::WrapText(c.text, c.n), c.wrapped) << c.text;

  const std::string key(256, 'F');
  const std::string wrapped = zc::WrapText(key, 12);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = wrapped.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(wrapped.substr(start, nl - start));
  lines.push_back(wrapped.substr(start));
  ASSERT_EQ(lines.size(), 11u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i].size(), 12u * 3 - 1) << i;
  EXPECT_EQ(lines[10].size(), 8u * 3);  // eight groups, the last blank kept
  // A long key stays whole.
  std::string wrappedLong = zc::WrapText(std::string(4096, 'a'), 12), rejoined;
  for (char ch : wrappedLong)
    if (ch != ' ' && ch != '\n') rejoined += ch;
  EXPECT_EQ(rejoined, std::string(4096, 'a'));
}

TEST(IdentityValues, UnlockCodeCleaning) {
  struct Case {
    const char* typed;
    const char* cleaned;
  } cases[] = {
      {"K7QP-2M9X-TT4R-81ZD", "K7QP2M9XTT4R81ZD"},
      {"Q3VN 77HA PL2W 0XC5", "Q3VN77HAPL2W0XC5"},
      {"ab:cd.ef", "abcdef"},
      {" ab\r\ncd\tef \n", "abcdef"},
      {"a/b\\c", "a/b\\c"},
      {"", ""},
      {" - : . ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zc::CleanPasswordEntry(c.typed), c.cleaned) << c.typed;
}

}  // namespace
}  // namespace config_logic_test
