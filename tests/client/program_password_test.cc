// The program password against the real SDK's SHA-256: the check value
// rules of the prompt, the check every protected mode runs first, and the
// configuration reset with its files, the identity wipe and the restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/config/program_password.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/device_key.h"
#include "services/sdk_binding.h"
#include "services/settings.h"
#include "settings_fixture.h"

namespace program_password_test {
namespace {

std::string Sha(const std::string& text) { return zc::cryptoHashOfStringStr("sha-256", text); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class ProgramPassword : public zctest::ClientStateTest {
 protected:
  void SetUp() override {
    ClientStateTest::SetUp();
    zc::LoadClientCatalog("en");
    Secret("local-lock");
    Secret("alice-secret");
  }
};

TEST_F(ProgramPassword, EntryMatchesTheCheckValueByTheHashRules) {
  const std::string key = ctx_.deviceKey;
  const std::string full = Sha(key + "local-lock" + "alice-secret");
  ASSERT_EQ(full.size(), 64u);
  struct Case {
    const char* name;
    std::string entry, checkValue, account;
    bool opens;
  } cases[] = {
      {"right password", "local-lock", full, "alice-secret", true},
      {"stored in lower case", "local-lock", Lower(full), "alice-secret", true},
      {"wrong password", "local-lack", full, "alice-secret", false},
      {"other account password", "local-lock", full, "other-secret", false},
      {"empty entry never opens", "", Sha(key + "alice-secret"), "alice-secret", false},
      {"empty account password: the entry alone", "local-lock", Lower(Sha("local-lock")), "", true},
      {"empty account password ignores the device key", "local-lock", Sha(key + "local-lock"), "", false},
      {"empty entry with empty account password", "", Sha(""), "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zc::ProgramPasswordMatches(c.entry, c.checkValue, c.account, key), c.opens) << c.name;
}

TEST_F(ProgramPassword, CheckAsksWhenProtectedAndVerifiesTheCheckValueOtherwise) {
  const std::string key = ctx_.deviceKey;
  const std::string refused = zc::Lang(22);
  const std::string alert = zc::Lang(22) + " [security alert]";
  struct Case {
    const char* name;
    int64_t usePass;
    std::string secKey;
    int64_t answer;  // of the prompt; -1: must not be asked
    int64_t result;
    std::string shown;
  } cases[] = {
      {"protected, right password", 1, "stored", 1, 1, ""},
      {"protected, wrong password or Escape", 1, "stored", 0, 0, refused},
      {"unprotected, this device", 0, Sha(key + "alice-secret"), -1, 1, ""},
      {"unprotected, copied from another device", 0, Sha(std::string(64, 'A') + "alice-secret"), -1, 0, alert},
      {"unprotected, the check value must match exactly", 0, Lower(Sha(key + "alice-secret")), -1, 0, alert},
      {"unprotected, no check value", 0, "", -1, 0, alert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.shown.clear();
    ctx_.settings.usePass = c.usePass;
    ctx_.settings.secKey = c.secKey;
    ctx_.settings.zovafyPassword = "alice-secret";
    std::vector<std::string> asked;
    const int64_t r = zc::ProgramPasswordCheck(ctx_, [&](const std::string& checkValue, const std::string& account) {
      asked.push_back(checkValue + "|" + account);
      return c.answer;
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(asked, c.answer < 0 ? std::vector<std::string>{} : std::vector<std::string>{c.secKey + "|alice-secret"});
    if (c.shown.empty()) {
      EXPECT_TRUE(dialogs_.shown.empty());
    } else {
      ASSERT_EQ(dialogs_.shown.size(), 1u);
      EXPECT_EQ(dialogs_.shown[0].title, zc::Lang(1));
      EXPECT_EQ(dialogs_.shown[0].text, c.shown);
    }
  }
}

int gEnds = 0;
void CountEnd() { ++gEnds; }

class Reset : public ProgramPassword {
 protected:
  void SetUp() override {
    ProgramPassword::SetUp();
    gEnds = 0;
    zc::SetResetEndProcedure(CountEnd);
    zc::ClientSettings& s = ctx_.settings;
    s.zovafyUsername = "alice";
    s.zovafyPassword = "alice-secret";
    s.zovafyServer = "https://localhost:1";
    s.zovafyProviderData = "provider data";
    s.zovafyProviderName = "test provider";
    s.zovafyAccountType = "private";
    s.zovafySenderName = "Alice";
    s.zovafySupportMail = "help@example.localhost";
    s.zovafySupportContact = "desk";
    s.zovafyProviderHP = "https://example.localhost/";
    s.usePass = 1;
    s.secKey = "check";
    s.smtpServer = "127.0.0.1";
    ASSERT_TRUE(zc::SaveSettings(ctx_));
    zctest::WriteBytes(Database(), "address data");
    zctest::WriteBytes(zc::IdentityFilePath(), "identity bytes");
  }
  void TearDown() override {
    zc::SetResetEndProcedure(nullptr);
    ProgramPassword::TearDown();
  }
  std::string Database() const { return UserDir() + "zovafy_db.dat"; }
  // The restart: this program, no arguments, once.
  void ExpectRestartedOnce() {
    EXPECT_EQ(gEnds, 1);
    ASSERT_EQ(launcher_.started.size(), 1u);
    EXPECT_EQ(launcher_.started[0], std::vector<std::string>{zc::ProgramPath()});
  }
  void ExpectAccountCleared() {
    const zc::ClientSettings& s = ctx_.settings;
    for (const std::string* f : {&s.zovafyUsername, &s.zovafyPassword, &s.zovafyServer, &s.zovafyProviderData,
                                 &s.zovafyProviderName, &s.zovafyAccountType, &s.zovafySenderName, &s.zovafySupportMail,
                                 &s.zovafySupportContact, &s.zovafyProviderHP})
      EXPECT_EQ(*f, "");
    EXPECT_EQ(s.usePass, 0);
    EXPECT_EQ(s.useSecDrive, "");
  }
};

TEST_F(Reset, FromThePromptDeletesTheFilesWipesTheIdentityAndRestarts) {
  zc::ResetConfiguration(ctx_, 1);
  EXPECT_FALSE(Exists(zc::IdentityFilePath()));
  EXPECT_FALSE(Exists(Database()));
  EXPECT_FALSE(Exists(IniPath()));
  EXPECT_TRUE(dialogs_.shown.empty());
  ExpectRestartedOnce();
}

TEST_F(Reset, FromTheDialogKeepsTheFilesWithTheAccountCleared) {
  zc::ResetConfiguration(ctx_, 0);
  EXPECT_FALSE(Exists(zc::IdentityFilePath()));
  EXPECT_EQ(zctest::ReadBytes(Database()), "address data");
  ExpectAccountCleared();
  ExpectRestartedOnce();
  // The file holds the cleared account; what else was set stays.
  ctx_.settings = zc::ClientSettings{};
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.zovafyUsername, "");
  EXPECT_EQ(ctx_.settings.zovafyPassword, "");
  EXPECT_EQ(ctx_.settings.usePass, 0);
  EXPECT_EQ(ctx_.settings.smtpServer, "127.0.0.1");
}

TEST_F(Reset, WithoutAnIdentityFileStillResets) {
  ASSERT_EQ(unlink(zc::IdentityFilePath().c_str()), 0);
  zc::ResetConfiguration(ctx_, 1);
  EXPECT_FALSE(Exists(IniPath()));
  EXPECT_TRUE(dialogs_.shown.empty());
  ExpectRestartedOnce();
}

TEST_F(Reset, AnIdentityThatCannotBeRemovedChangesNothing) {
  // A folder in the identity file's place: the SDK cannot wipe it, whoever runs the test.
  ASSERT_EQ(unlink(zc::IdentityFilePath().c_str()), 0);
  ASSERT_EQ(mkdir(zc::IdentityFilePath().c_str(), 0700), 0);
  const std::string ini = zctest::ReadBytes(IniPath());
  for (int deleteFiles : {1, 0}) {
    SCOPED_TRACE(deleteFiles);
    dialogs_.shown.clear();
    zc::ResetConfiguration(ctx_, deleteFiles);
    EXPECT_EQ(zctest::ReadBytes(IniPath()), ini);
    EXPECT_EQ(zctest::ReadBytes(Database()), "address data");
    EXPECT_EQ(ctx_.settings.zovafyUsername, "alice");
    EXPECT_EQ(ctx_.settings.usePass, 1);
    EXPECT_EQ(dialogs_.shown.size(), 1u);  // the SDK's error
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_EQ(gEnds, 0);
  }
  rmdir(zc::IdentityFilePath().c_str());
}

TEST_F(Reset, ASettingsFileThatCannotBeDeletedIsClearedAndTheClientRestarts) {
  // A folder in the settings file's place cannot be unlinked, whoever runs the test.
  ASSERT_EQ(unlink(IniPath().c_str()), 0);
  ASSERT_EQ(mkdir(IniPath().c_str(), 0700), 0);
  zctest::WriteBytes(IniPath() + "/keep", "x");
  zc::ResetConfiguration(ctx_, 1);
  EXPECT_FALSE(Exists(zc::IdentityFilePath()));
  EXPECT_FALSE(Exists(Database()));
  ExpectAccountCleared();
  ExpectRestartedOnce();
  unlink((IniPath() + "/keep").c_str());
  rmdir(IniPath().c_str());
}

}  // namespace
}  // namespace program_password_test
