// The device key: the machine code, or a key file on a drive bound to this
// machine, user and provider; and what the start-up does with settings whose
// check value was made under another key.
#include "services/device_key.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <regex>

#include "common/strings.h"
#include "services/client_globals.h"
#include "services/settings.h"
#include "settings_fixture.h"

namespace device_key_test {
namespace {

namespace fs = std::filesystem;
using zctest::ReadBytes;
using zctest::WriteBytes;

bool IsHexKey(const std::string& k) {
  return k.size() == 64 && std::all_of(k.begin(), k.end(), [](char c) { return std::isxdigit(c) != 0; });
}

class DeviceKey : public zctest::ClientStateTest {
 protected:
  void SetUp() override {
    ClientStateTest::SetUp();
    drive_ = home_ / "drive/";
    fs::create_directories(drive_);
    zc::ClientSettings& s = ctx_.settings;
    s.zovafyUsername = "alice@example.localhost";
    s.zovafyServer = "https://provider.localhost/";
    s.useSecDrive = drive_;
  }

  std::vector<std::string> KeyFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(drive_)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Writes the key file for the current settings and returns its path; its
  // random value and key are secrets from then on.
  std::string NewKeyFile() {
    const std::vector<std::string> before = KeyFiles();
    EXPECT_TRUE(zc::SaveClientDeviceKey(ctx_.settings, drive_));
    std::vector<std::string> after = KeyFiles();
    for (const std::string& b : before) after.erase(std::remove(after.begin(), after.end(), b), after.end());
    if (after.size() != 1) {
      ADD_FAILURE() << "no new key file";
      return std::string();
    }
    const std::string content = zf::TrimBlanks(ReadBytes(after[0]).substr(3));
    const std::string inner = zc::cryptoDecryptStr(zf::StringField(content, 1, "|"), zf::StringField(content, 3, "|"),
                                                   machineCode_, zf::StringField(content, 2, "|"));
    Secret(zf::StringField(inner, 1, "|"));
    Secret(zf::StringField(inner, 2, "|"));
    return after[0];
  }

  std::string drive_;
};

TEST_F(DeviceKey, WithoutDriveTheMachineCodeIsTheKey) {
  ctx_.settings.useSecDrive = "";
  EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), machineCode_);
  EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), machineCode_);
  EXPECT_TRUE(KeyFiles().empty());
}

TEST_F(DeviceKey, KeyFileReadsBack) {
  const std::string file = NewKeyFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(), std::regex("zovafy_[0-9A-Fa-f]{64}\\.zgk")));
  EXPECT_EQ(fs::path(file).parent_path().string() + "/", drive_);
  const std::string bytes = ReadBytes(file);
  ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(std::regex_match(bytes.substr(3), std::regex("cbc-aes-256\\|[0-9A-Fa-f]{32}\\|[0-9A-Fa-f]+")));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string key = zc::GetClientDeviceKey(ctx_.settings);
  EXPECT_TRUE(IsHexKey(key)) << key.size();
  EXPECT_NE(key, machineCode_);
  EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), key);

  // Blanks around the text do not matter.
  WriteBytes(file, "\xEF\xBB\xBF  " + bytes.substr(3) + "   ");
  EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), key);

  // Settings saved under that key open again with it.
  ctx_.deviceKey = key;
  ctx_.settings.zovafyPassword = "pw-Drive-1";
  Secret("pw-Drive-1");
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.zovafyPassword, "pw-Drive-1");
  EXPECT_EQ(ctx_.settings.cryptoValidate, zc::kCryptoValidateText);
}

TEST_F(DeviceKey, KeyFileBelongsToItsUserServerAndDrive) {
  ASSERT_FALSE(NewKeyFile().empty());
  const std::string key = zc::GetClientDeviceKey(ctx_.settings);
  ASSERT_TRUE(IsHexKey(key));
  const std::string other = home_ / "other/";
  fs::create_directories(other);
  const struct {
    const char* what;
    std::string user, server, drive, want;
  } cases[] = {
      {"same", "alice@example.localhost", "https://provider.localhost/", drive_, key},
      {"server changed", "alice@example.localhost", "https://other.localhost/", drive_, zc::kDeviceKeyMissing},
      {"user changed", "bob@example.localhost", "https://provider.localhost/", drive_, zc::kDeviceKeyMissing},
      {"other drive", "alice@example.localhost", "https://provider.localhost/", other, zc::kDeviceKeyMissing},
      // The name is made from lower-cased values, the key from the values as
      // they are: same file, failed reverse check.
      {"user in capitals", "ALICE@example.localhost", "https://provider.localhost/", drive_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.settings.zovafyUsername = c.user;
    ctx_.settings.zovafyServer = c.server;
    ctx_.settings.useSecDrive = c.drive;
    EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), c.want);
  }
}

TEST_F(DeviceKey, DamagedKeyFilesGiveNoKey) {
  // Content that is valid for another user, under this user's name.
  ctx_.settings.zovafyUsername = "bob@example.localhost";
  const std::string bobs = NewKeyFile();
  const std::string bobContent = ReadBytes(bobs);
  fs::remove(bobs);
  ctx_.settings.zovafyUsername = "alice@example.localhost";
  const std::string file = NewKeyFile();
  ASSERT_FALSE(file.empty());

  const std::string iv = zc::cryptoRandomStr(128);
  const std::string noKey =
      "cbc-aes-256|" + iv + "|" + zc::cryptoEncryptStr("cbc-aes-256", "0011223344556677|", machineCode_, iv);
  const struct {
    const char* what;
    std::string content;  // nullopt-like: "<folder>" puts a folder there
    std::string want;
  } cases[] = {
      {"empty", "", zc::kDeviceKeyMissing},
      {"blanks only", "\xEF\xBB\xBF    ", zc::kDeviceKeyMissing},
      {"a folder", "<folder>", zc::kDeviceKeyMissing},
      {"not a key file", "garbage", ""},
      {"cut short", "cbc-aes-256|", ""},
      {"wrong cipher text", "cbc-aes-256|00112233445566778899AABBCCDDEEFF|00112233445566778899AABBCCDDEEFF", ""},
      {"no key inside", noKey, ""},
      {"another user's content", bobContent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    if (c.content == "<folder>")
      fs::create_directory(file);
    else
      WriteBytes(file, c.content);
    EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), c.want);
  }
  fs::remove_all(file);
  EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), zc::kDeviceKeyMissing);
}

// No built-in key stands in for a machine code the SDK cannot give.
TEST_F(DeviceKey, NoMachineCodeMeansNoKey) {
  const auto real = zc::sdk::cryptoGetMachineCode;
  zc::sdk::cryptoGetMachineCode = []() -> ZfText { return nullptr; };
  for (const std::string& drive : {std::string(), drive_}) {
    SCOPED_TRACE(drive);
    ctx_.settings.useSecDrive = drive;
    EXPECT_EQ(zc::GetClientDeviceKey(ctx_.settings), "");
    EXPECT_FALSE(zc::SaveClientDeviceKey(ctx_.settings, drive_));
  }
  zc::sdk::cryptoGetMachineCode = real;
  EXPECT_TRUE(KeyFiles().empty());
}

TEST_F(DeviceKey, NoDriveWritesNothing) {
  EXPECT_FALSE(zc::SaveClientDeviceKey(ctx_.settings, ""));
  EXPECT_TRUE(KeyFiles().empty());
}

// The login or a new provider configuration changes the user name or server
// while the key file is in use: the next start still opens the settings.
TEST_F(DeviceKey, NameChangeWritesANewKeyFile) {
  ASSERT_FALSE(NewKeyFile().empty());
  ctx_.deviceKey = zc::GetClientDeviceKey(ctx_.settings);
  ASSERT_TRUE(IsHexKey(ctx_.deviceKey));
  ctx_.settings.zovafyPassword = "pw-Renew-1";
  ctx_.settings.smtpPassword = "pw-Renew-2";
  Secret("pw-Renew-1");
  Secret("pw-Renew-2");
  ASSERT_TRUE(zc::SaveSettings(ctx_));

  const struct {
    const char* what;
    std::function<void(zc::ClientSettings&)> change;
  } changes[] = {
      {"user name from the login", [](zc::ClientSettings& s) { s.zovafyUsername = "Alice@Example.localhost"; }},
      {"server from the configuration", [](zc::ClientSettings& s) { s.zovafyServer = "https://new.localhost/"; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    const std::string oldKey = ctx_.deviceKey;
    const size_t filesBefore = KeyFiles().size();
    c.change(ctx_.settings);
    ASSERT_TRUE(zc::SaveSettings(ctx_));
    EXPECT_TRUE(IsHexKey(ctx_.deviceKey));
    EXPECT_NE(ctx_.deviceKey, oldKey);
    Secret(ctx_.deviceKey);
    // A case change keeps the file name: the file is replaced.
    EXPECT_GE(KeyFiles().size(), filesBefore);

    // The next start, as the program does it.
    const zc::ClientSettings expected = ctx_.settings;
    ctx_.settings = zc::ClientSettings{};
    ctx_.deviceKey.clear();
    zc::LoadSettings(ctx_);
    ctx_.deviceKey = zc::GetClientDeviceKey(ctx_.settings);
    ASSERT_TRUE(IsHexKey(ctx_.deviceKey)) << ctx_.deviceKey;
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.zovafyUsername, expected.zovafyUsername);
    EXPECT_EQ(ctx_.settings.zovafyServer, expected.zovafyServer);
    EXPECT_EQ(ctx_.settings.zovafyPassword, "pw-Renew-1");
    EXPECT_EQ(ctx_.settings.smtpPassword, "pw-Renew-2");
    EXPECT_EQ(ctx_.settings.cryptoValidate, zc::kCryptoValidateText);
  }

  // Without a key file in use nothing is written.
  ctx_.settings.useSecDrive = "";
  ctx_.deviceKey = machineCode_;
  const size_t files = KeyFiles().size();
  ctx_.settings.zovafyUsername = "carol@example.localhost";
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  EXPECT_EQ(KeyFiles().size(), files);
  EXPECT_EQ(ctx_.deviceKey, machineCode_);
}

constexpr const char* kResetText =
    "Some details of your zovafy configuration must be re-entered (due to hardware changes or an update).\n\n"
    "Please re-enter all passwords in the configuration to fix this.\n\n"
    "If you are using an individual identity file, please request it again using your unlock code.";

// Settings written under another computer's key: the passwords come out
// empty, the check value fails and the start-up resets and restarts.
TEST_F(DeviceKey, CheckValueFromAnotherKeyResetsTheConfiguration) {
  zc::ClientSettings& s = ctx_.settings;
  s.useSecDrive = "";
  s.zovafyPassword = "pw-Other-1";
  s.smtpPassword = "pw-Other-2";
  Secret("pw-Other-1");
  Secret("pw-Other-2");
  const std::string otherKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90";
  Secret(otherKey);
  ctx_.deviceKey = otherKey;
  ASSERT_TRUE(zc::SaveSettings(ctx_));

  const std::string identity = zc::IdentityFilePath();
  const std::string original(4096, 'I');
  WriteBytes(identity, original);
  const std::string link = home_ / "identity.link";
  ASSERT_EQ(::link(identity.c_str(), link.c_str()), 0);

  // Start-up: first reading, device key, second reading.
  ctx_.settings = zc::ClientSettings{};
  ctx_.deviceKey.clear();
  zc::LoadSettings(ctx_);
  ctx_.deviceKey = zc::GetClientDeviceKey(ctx_.settings);
  ASSERT_EQ(ctx_.deviceKey, machineCode_);
  zc::LoadSettings(ctx_);
  EXPECT_EQ(s.zovafyServer, "https://provider.localhost/");
  EXPECT_EQ(s.zovafyPassword, "");
  EXPECT_EQ(s.smtpPassword, "");
  ASSERT_FALSE(s.cryptoValidate.empty());
  ASSERT_NE(s.cryptoValidate, zc::kCryptoValidateText);

  zc::ResetAfterInvalidCheckValue(ctx_.settings, "zovafy client", kResetText);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "zovafy client");
  EXPECT_EQ(dialogs_.shown[0].text, kResetText);
  EXPECT_EQ(s.zovafyServer, "");
  EXPECT_FALSE(fs::exists(identity));
  EXPECT_NE(ReadBytes(link), original);  // overwritten before it was deleted
  EXPECT_EQ(ReadBytes(link).size(), original.size());
  EXPECT_FALSE(fs::exists(fs::symlink_status(IniPath())));
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  ASSERT_EQ(launcher_.started.size(), 1u);
  EXPECT_EQ(launcher_.started[0], std::vector<std::string>{std::string(self, static_cast<size_t>(n))});

  // Nothing left to remove: still one message and one restart, no failure.
  dialogs_.shown.clear();
  launcher_.started.clear();
  zc::ResetAfterInvalidCheckValue(ctx_.settings, "zovafy client", kResetText);
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(launcher_.started.size(), 1u);
}

}  // namespace
}  // namespace device_key_test
