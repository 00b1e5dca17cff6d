// The update check's safeguards without a network: the feed signature and
// the package hash, the administrator file, the lock file and its expiry,
// the built-in texts, and a check whose SDK session cannot be made.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/cmd_create.h"
#include "client_test_env.h"
#include "fake_sdk.h"
#include "log_capture.h"
#include "services/client_context.h"
#include "services/admin_file.h"
#include "services/auto_update.h"
#include "services/client_globals.h"
#include "services/seams.h"
#include "services/settings.h"
#include "services/update_verify.h"
#include "support/seam_fakes.h"

namespace update_checks_test {
namespace {

const std::string kDefaultAdministratorFile = zc::AdministratorFilePath();

std::string KeyText(const std::string& name) {
  std::string text = ReadTextFile(std::string(KEYS_DIR) + "/" + name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<unsigned char> Unhex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// RSA PKCS#1 v1.5 SHA-256 over the bytes with a private key of the test key
// set (hex of its DER), as upper-case hex: what the operator publishes.
std::string Sign(const std::string& keyFile, const std::string& data) {
  const std::vector<unsigned char> der = Unhex(KeyText(keyFile));
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return {};
  size_t n = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &n, bytes, data.size()) != 1) return {};
  std::vector<unsigned char> sig(n);
  if (EVP_DigestSign(ctx.get(), sig.data(), &n, bytes, data.size()) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[sig[i] >> 4]);
    out.push_back(kHex[sig[i] & 0x0F]);
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(UpdateFeedSignature, OnlyTheOperatorsSignatureOverTheExactBytes) {
  const std::string feed = "{\"zovamail\": {\"name\": \"zovafy\", \"linux deb\": {\"64\": []}}}\n";
  const std::string good = Sign("update_feed.key", feed);
  ASSERT_EQ(good.size(), 768u) << "a 3072-bit key signs with 384 bytes";
  std::string flipped = good;
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  const std::string key = zc::BuiltInUpdateFeedKey();
  const struct {
    const char* name;
    std::string feed, signature, key;
    bool valid;
  } cases[] = {
      {"as published", feed, good, key, true},
      {"lower-case digits", feed, Lower(good), key, true},
      {"line ends and blanks around", feed, " \r\n" + good + "\r\n", key, true},
      {"a blank inside", feed, good.substr(0, 10) + " " + good.substr(10), key, false},
      {"one digit changed", feed, flipped, key, false},
      {"one digit missing", feed, good.substr(1), key, false},
      {"signed with another key", feed, Sign("provider_other.key", feed), key, false},
      {"the feed changed after signing", feed + " ", good, key, false},
      {"the feed cut short", feed.substr(0, feed.size() - 1), good, key, false},
      {"no signature", feed, "", key, false},
      {"an error page", feed, "<html><body>404 not found</body></html>\n", key, false},
      {"the key of another signer", feed, good, KeyText("provider_other.pub"), false},
      {"no key", feed, good, "", false},
      {"a key text with more after it", feed, good, key + "00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zc::VerifyUpdateFeed(c.feed, c.signature, c.key), c.valid) << c.name;
}

TEST(UpdateFeedSignature, TheBuiltInKeyIsTheKeyFoldersUpdateKey) {
  EXPECT_EQ(zc::BuiltInUpdateFeedKey(), KeyText("update_feed.pub"));
}

TEST(UpdatePackageHash, MatchesOnlyTheWholeFileByItsSha256) {
  ClientTestEnv env;
  const std::string file = env / "package.deb";
  WriteTextFile(file, "abc");
  const std::string link = env / "link.deb";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string other = abc;
  other[63] = 'c';
  const struct {
    const char* name;
    std::string path, expected;
    bool match;
  } cases[] = {
      {"lower case", file, abc, true},
      {"upper case", file, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"last digit differs", file, other, false},
      {"63 digits", file, abc.substr(1), false},
      {"65 digits", file, abc + "0", false},
      {"not hex", file, "g" + abc.substr(1), false},
      {"empty", file, "", false},
      {"missing file", env / "missing.deb", abc, false},
      {"a symbolic link", link, abc, false},
      {"a folder", env.root(), abc, false},
  };
  for (const auto& c : cases) EXPECT_EQ(zc::FileMatchesSha256(c.path, c.expected), c.match) << c.name;
  EXPECT_EQ(zc::FileSha256(file), abc);
}

TEST(UpdateAdministratorFile, DenyUpdateCheckWhenSetToANumberOtherThanZero) {
  ClientTestEnv env;
  const std::string path = env / "zovafy.conf";
  zc::AdministratorFilePath() = path;
  const struct {
    const char* name;
    const char* text;  // null: no file
    int64_t denied;
  } cases[] = {
      {"no file", nullptr, 0},
      {"set to 1", "DenyUpdateCheck=1\n", 1},
      {"blanks and letter case", "  denyupdatecheck = 2 \r\n", 1},
      {"among other keys", "DenySend = 1\nDenyUpdateCheck = 1\n", 1},
      {"a number with text after it", "DenyUpdateCheck = 1 # by IT\n", 1},
      {"set to 0", "DenyUpdateCheck=0\n", 0},
      {"not a number", "DenyUpdateCheck=yes\n", 0},
      {"only another key", "DenySend=1\n", 0},
      {"commented out", "; DenyUpdateCheck=1\n# DenyUpdateCheck=1\n", 0},
      {"inside a group", "[client]\nDenyUpdateCheck=1\n", 0},
      {"empty file", "", 0},
  };
  for (const auto& c : cases) {
    unlink(path.c_str());
    if (c.text != nullptr) WriteTextFile(path, c.text);
    EXPECT_EQ(zc::au_IsUpdateCheckDenied(), c.denied) << c.name;
  }
  // A folder in its place cannot be read as a file.
  unlink(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(zc::au_IsUpdateCheckDenied());
  // Written with a byte-order mark.
  rmdir(path.c_str());
  WriteTextFile(path,
                "\xEF\xBB\xBF"
                "DenyUpdateCheck=1\n");
  EXPECT_TRUE(zc::au_IsUpdateCheckDenied());
  zc::AdministratorFilePath() = kDefaultAdministratorFile;
}

void SetFileAge(const std::string& path, int64_t seconds) {
  const time_t t = std::time(nullptr) - seconds;
  const struct timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0);
}

class UpdateLock : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    env_.userFolder();
    lock_ = zc::UpdateLockFile();
    ASSERT_EQ(lock_, env_.userFolder() + "updateCheck.dat");
  }
  void TearDown() override { zc::ReleaseUpdateLock(); }
  bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  ClientTestEnv env_;
  std::string lock_;
};

TEST_F(UpdateLock, MadeExclusivelyAndRemovedOnlyByItsMaker) {
  ASSERT_TRUE(zc::AcquireUpdateLock());
  const std::string text = ReadTextFile(lock_);
  EXPECT_TRUE(std::regex_match(text, std::regex("Doing update check at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
      << text;
  struct stat st;
  ASSERT_EQ(stat(lock_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Held: a second check (here or in another process) stays away.
  EXPECT_FALSE(zc::AcquireUpdateLock());
  zc::ReleaseUpdateLock();
  EXPECT_FALSE(Exists(lock_));

  // Another process's lock is not ours to remove.
  WriteTextFile(lock_, "Doing update check at 2024-01-01 10:00:00");
  EXPECT_FALSE(zc::AcquireUpdateLock());
  zc::ReleaseUpdateLock();
  EXPECT_TRUE(Exists(lock_));
}

TEST_F(UpdateLock, AStaleLockExpiresAFreshOneStays) {
  const struct {
    const char* name;
    int64_t age;  // seconds before now; negative: in the future
    bool stale;
  } cases[] = {
      {"just made", 0, false},
      {"59 minutes old", 59 * 60, false},
      {"two hours old", 2 * 3600, true},
      {"a week old", 7 * 86400, true},
      {"two hours ahead (clock set back)", -2 * 3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start-up removes only a stale lock.
    WriteTextFile(lock_, "Doing update check at 2024-01-01 10:00:00");
    SetFileAge(lock_, c.age);
    EXPECT_EQ(zc::IsUpdateLockStale(lock_), c.stale);
    EXPECT_EQ(zc::RemoveStaleUpdateLock(), c.stale ? 1 : 0);
    EXPECT_EQ(Exists(lock_), !c.stale);
    // A check takes a stale lock over and leaves a fresh one alone.
    WriteTextFile(lock_, "Doing update check at 2024-01-01 10:00:00");
    SetFileAge(lock_, c.age);
    EXPECT_EQ(zc::AcquireUpdateLock(), c.stale);
    zc::ReleaseUpdateLock();
    EXPECT_EQ(Exists(lock_), !c.stale);
    unlink(lock_.c_str());
  }
}

TEST_F(UpdateLock, NeverWrittenThroughASymbolicLink) {
  const std::string target = env_ / "victim.txt";
  WriteTextFile(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), lock_.c_str()), 0);
  EXPECT_FALSE(zc::AcquireUpdateLock());
  EXPECT_EQ(ReadTextFile(target), "keep me");
  // Once stale, the link itself goes; what it pointed at stays.
  SetFileAge(lock_, 2 * 3600);
  EXPECT_TRUE(zc::AcquireUpdateLock());
  EXPECT_EQ(ReadTextFile(target), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(lock_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(UpdateTexts, EveryLanguageWithItsPlaceholders) {
  const struct {
    const char* language;
    int64_t id;
    const char* expected;
  } cases[] = {
      {"en", 1, "New zovafy update available"},
      {"en", 2,
       "There is an update for zovafy to version 9.9.9-1 available.\n\nDo you want to download and install the "
       "new version?"},
      {"en", 4, "Your zovafy software is up to date.\n\nNo update needed."},
      {"de", 1, "Neues Update für zovafy verfügbar"},
      {"fr", 3, "Mise à jour"},
      {"cn", 3, "更新"},
      {"xx", 3, "Update"},
  };
  for (const auto& c : cases) {
    zc::InitLanguageAutoUpdate(c.language);
    EXPECT_EQ(zc::AutoUpdateTextVars(c.id, "VERSION", "9.9.9-1", "NAME", "zovafy"), c.expected)
        << c.language << " " << c.id;
  }
  // Every id in every language keeps its placeholders.
  for (const char* language : {"en", "de", "fr", "cn"}) {
    zc::InitLanguageAutoUpdate(language);
    for (int64_t id = 1; id <= 9; ++id) {
      const std::string text = zc::AutoUpdateText(id);
      EXPECT_FALSE(text.empty()) << language << " " << id;
      EXPECT_EQ(text.find("<VERSION>") != std::string::npos, id == 2 || id == 9) << language << " " << id;
      EXPECT_EQ(text.find("<NAME>") != std::string::npos, id == 1 || id == 2 || id == 4 || id == 9)
          << language << " " << id;
    }
  }
  EXPECT_EQ(zc::AutoUpdateText(100000), "?");
  zc::InitLanguageAutoUpdate("en");
}

// What a check does before it reaches the network.
class UpdateCheckOffline : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  void SetUp() override {
    fakesdk::Reset();
    fakesdk::BindFakeSdk();
    env_.userFolder();
    zc::AdministratorFilePath() = env_ / "zovafy.conf";
    zc::SetDialogs(&dialogs_);
    zc::SetLauncher(&launcher_);
    zc::InitLanguageAutoUpdate("en");
    context.settings = zc::ClientSettings{};
    context.customisation = zc::CustomisationPreferences{};
  }
  void TearDown() override {
    zc::SetDialogs(nullptr);
    zc::SetLauncher(nullptr);
    context.customisation = zc::CustomisationPreferences{};
    zc::AdministratorFilePath() = kDefaultAdministratorFile;
  }
  static void Done(int64_t result) { results_.push_back(result); }
  static std::vector<int64_t> results_;
  ClientTestEnv env_;
  zc_test::RecordingDialogs dialogs_;
  zc_test::RecordingLauncher launcher_;
};
std::vector<int64_t> UpdateCheckOffline::results_;

TEST_F(UpdateCheckOffline, WithoutASessionAManualCheckSaysSoAndKeepsTheDate) {
  fakesdk::state().newSessionFails = true;
  LogCapture log;
  for (const int64_t automatic : {0, 1}) {
    dialogs_.shown.clear();
    results_.clear();
    zc::au_CheckForUpdate(0, zc::kUpdateProductKey, {}, &Done, automatic, 23);
    EXPECT_TRUE(results_.empty());
    if (automatic == 0) {
      ASSERT_EQ(dialogs_.shown.size(), 1u);
      EXPECT_EQ(dialogs_.shown[0].title, "Info");
      EXPECT_EQ(dialogs_.shown[0].text, zc::AutoUpdateText(5));
    } else {
      EXPECT_TRUE(dialogs_.shown.empty());
    }
  }
  EXPECT_EQ(log.Count("Can not get session for update check! zovafy SDK problem?"), 2);
  EXPECT_EQ(log.Count("Start update-check. My requirement value is [" + zc::UpdateRequirement() + "]."), 2);
}

TEST_F(UpdateCheckOffline, NotDueDeniedOrSwitchedOffMakesNoSession) {
  const int64_t now = std::time(nullptr);
  const struct {
    const char* name;
    int64_t manual;
    int64_t lastCheck;
    const char* adminFile;  // null: none
    bool disableUpdate;
    std::vector<std::string> shown;
    bool dateSaved;
  } cases[] = {
      {"automatic, checked six days ago", 0, now - 6 * 86400, nullptr, false, {}, false},
      {"automatic, denied", 0, now - 8 * 86400, "DenyUpdateCheck=1\n", false, {}, true},
      {"manual, denied", 1, now - 100 * 86400, "DenyUpdateCheck=1\n", false, {zc::AutoUpdateText(8)}, true},
      {"automatic, switched off", 0, now - 8 * 86400, nullptr, true, {}, false},
      {"manual, switched off", 1, now - 100 * 86400, nullptr, true, {zc::AutoUpdateText(8)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakesdk::Reset();
    dialogs_.shown.clear();
    unlink((env_ / "zovafy.conf").c_str());
    if (c.adminFile != nullptr) WriteTextFile(env_ / "zovafy.conf", c.adminFile);
    context.customisation.DisableUpdate = c.disableUpdate ? 1 : 0;
    context.settings.lastUpdateCheck = c.lastCheck;
    zc::CheckForUpdate(context, c.manual);
    for (const std::string& call : fakesdk::CallNames()) EXPECT_EQ(call.rfind("zovafy", 0), std::string::npos) << call;
    std::vector<std::string> texts;
    for (const auto& s : dialogs_.shown) texts.push_back(s.text);
    EXPECT_EQ(texts, c.shown);
    if (c.dateSaved)
      EXPECT_GE(context.settings.lastUpdateCheck, now);
    else
      EXPECT_EQ(context.settings.lastUpdateCheck, c.lastCheck);
    // An automatic check leaves no lock behind.
    struct stat st;
    EXPECT_NE(lstat(zc::UpdateLockFile().c_str(), &st), 0);
  }
}

}  // namespace
}  // namespace update_checks_test
