// The settings file: its written form, reading back every value (the
// passwords through the SDK's cipher under the device key), hand-written and
// damaged files, the customisation file, and saves that fail part way.
#include "services/settings.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/catalog.h"
#include "services/client_globals.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

namespace fs = std::filesystem;
using zctest::ReadBytes;
using zctest::WriteBytes;

// Every stored field, for comparing two records.
#define ZC_STORED_FIELDS(X)                                                                                          \
  X(zovafyUsername)                                                                                                  \
  X(zovafyPassword) X(zovafyAccountType) X(zovafyServer) X(zovafyProviderData) X(zovafyProviderName)                 \
      X(zovafyProviderHP) X(zovafySupportMail) X(zovafySupportContact) X(zovafySenderName) X(zovafyCommAddress)      \
          X(proxy.proxySelection) X(proxy.proxyServer) X(proxy.proxyPACFile) X(proxy.proxyUsername)                  \
              X(proxy.proxyPassword) X(language) X(debugLevel) X(lastSafePosition) X(lastUpdateCheck) X(showTips)    \
                  X(citateCharacter) X(configChecksum) X(readerTop) X(readerLeft) X(readerWidth) X(readerHeight)     \
                      X(composeTop) X(composeLeft) X(composeWidth) X(composeHeight) X(useSystemMailer) X(smtpServer) \
                          X(smtpPort) X(smtpUsername) X(smtpPassword) X(senderAddress) X(returnAddress)              \
                              X(copyToSender) X(signature) X(ignoreSSLError) X(useTLS) X(rulesServerID) X(secKey)    \
                                  X(usePass) X(useSecDrive)

void ExpectSameStoredFields(const zc::ClientSettings& got, const zc::ClientSettings& want) {
#define ZC_EXPECT_FIELD(f) EXPECT_EQ(got.f, want.f) << #f;
  ZC_STORED_FIELDS(ZC_EXPECT_FIELD)
#undef ZC_EXPECT_FIELD
}

// A value differing from its default in every field.
zc::ClientSettings FullSettings() {
  zc::ClientSettings s;
  s.zovafyUsername = "alice@example.localhost";
  s.zovafyPassword = "pw-Alice-\xC3\xA4\xC3\xB6 = ;#[x]";
  s.zovafyAccountType = "business";
  s.zovafyServer = "https://provider.localhost/zovafy/";
  s.zovafyProviderData = "PD1|signed|data==";
  s.zovafyProviderName = "Provider \xE2\x82\xAC Ltd";
  s.zovafyProviderHP = "https://www.provider.localhost/";
  s.zovafySupportMail = "support@provider.localhost";
  s.zovafySupportContact = "+49 30 1234";
  s.zovafySenderName = "Alice A\xC3\x9F";
  s.zovafyCommAddress = "alice@mail.localhost";
  s.proxy.proxySelection = 1;
  s.proxy.proxyServer = "proxy.localhost:3128";
  s.proxy.proxyPACFile = "http://wpad.localhost/proxy.pac";
  s.proxy.proxyUsername = "proxyuser";
  s.proxy.proxyPassword = "pw-Proxy-77";
  s.language = "de";
  s.debugLevel = 4;
  s.lastSafePosition = "/home/alice/Dokumente \xC3\xBC/";
  s.lastUpdateCheck = 1700000000;
  s.showTips = 0;
  s.citateCharacter = "|";
  s.configChecksum = "c0ffee";
  s.readerTop = 11;
  s.readerLeft = -12;
  s.readerWidth = 813;
  s.readerHeight = 614;
  s.composeTop = 15;
  s.composeLeft = 16;
  s.composeWidth = 917;
  s.composeHeight = 618;
  s.useSystemMailer = 1;
  s.smtpServer = "smtp.localhost";
  s.smtpPort = 587;
  s.smtpUsername = "alice-smtp";
  s.smtpPassword = "pw-Smtp-\xE2\x82\xAC";
  s.senderAddress = "alice@example.localhost";
  s.returnAddress = "reply@example.localhost";
  s.copyToSender = 0;
  s.signature =
      "Gr\xC3\xBC\xC3\x9F"
      "e\nAlice\r\n-- \xE2\x82\xAC";
  s.ignoreSSLError = 1;
  s.useTLS = 0;
  s.rulesServerID = "rules-7";
  s.secKey = "5EC";
  s.usePass = 1;
  s.useSecDrive = "";
  return s;
}

class Settings : public zctest::ClientStateTest {
 protected:
  void SetUp() override {
    ClientStateTest::SetUp();
    const zc::ClientSettings full = FullSettings();
    for (const std::string* s : {&full.zovafyPassword, &full.proxy.proxyPassword, &full.smtpPassword}) Secret(*s);
    Secret(zc::kCryptoValidateText);
  }

  std::vector<std::string> UserDirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(UserDir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Settings, EveryValueSurvivesSaveAndLoad) {
  const zc::ClientSettings full = FullSettings();
  ctx_.settings = full;
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  ctx_.settings = zc::ClientSettings{};
  zc::LoadSettings(ctx_);

  const zc::ClientSettings& got = ctx_.settings;
  ExpectSameStoredFields(got, full);
  EXPECT_EQ(got.cryptoValidate, zc::kCryptoValidateText);
  EXPECT_EQ(got.clientVersion, zc::ClientVersion());
  EXPECT_EQ(got.fontName, "FreeSans");
  EXPECT_EQ(got.fontSize, 10.0f);

  // The file holds no secret in the clear, and is the user's alone.
  const std::string text = ReadBytes(IniPath());
  for (const std::string* s : {&full.zovafyPassword, &full.proxy.proxyPassword, &full.smtpPassword})
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(*s))) << *s;
  struct stat st;
  ASSERT_EQ(chmod(IniPath().c_str(), 0644), 0);
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  ASSERT_EQ(stat(IniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(UserDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(UserDirEntries(), std::vector<std::string>{"zovafy_client.ini"});
}

TEST_F(Settings, WrittenFormIsExact) {
  ctx_.customisation.ProviderURL = "https://default.localhost/";
  zc::ClientSettings s;
  s.zovafyUsername = "bob";
  s.zovafyPassword = "pw-Bob-1";
  s.zovafyServer = "";  // written as the customisation's provider
  s.proxy.proxySelection = 0;
  s.language = "en";
  s.clientVersion = "0.0.1-old";  // always written as the running version
  s.lastUpdateCheck = 1700000000;
  s.smtpServer = "smtp.localhost";
  s.smtpPassword = "pw-Smtp-2";
  s.signature =
      "Gr\xC3\xBC\xC3\x9F"
      "e\nBob";
  s.useSecDrive = "/media/key/";
  ctx_.settings = s;
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  ctx_.deviceKey = key;
  Secret(key);
  Secret("pw-Bob-1");
  Secret("pw-Smtp-2");
  ASSERT_TRUE(zc::SaveSettings(ctx_));

  // The encrypted values decrypt under the key; the rest is compared as text.
  std::string text = ReadBytes(IniPath());
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"zovafyPassword", "pw-Bob-1"}, {"password", "pw-Smtp-2"}, {"cryptoValidate", zc::kCryptoValidateText}};
  for (const auto& [name, clear] : secrets) {
    const std::string head = "\n" + name + " = ";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = text.find('\n', at + head.size());
    const std::string stored = text.substr(at + head.size(), end - at - head.size());
    EXPECT_EQ(zc::cryptoDecryptStr("ecb-aes-256", stored, key, ""), clear) << name;
    text.replace(at + head.size(), stored.size(), "<enc>");
  }
  const std::string want =
      "\xEF\xBB\xBF\n"
      "[USER]\n"
      "zovafyUsername = bob\n"
      "zovafyPassword = <enc>\n"
      "zovafyServer = https://default.localhost/\n"
      "zovafyProviderData = \n"
      "zovafySenderName = \n"
      "zovafyAccountType = \n"
      "zovafyProviderName = \n"
      "zovafySupportMail = \n"
      "zovafySupportContact = \n"
      "zovafyProviderHP = \n"
      "zovafyCommAddress = \n"
      "\n"
      "[PROXY]\n"
      "proxySelection = 0\n"
      "proxyServer = \n"
      "proxyPACFile = \n"
      "proxyUsername = \n"
      "proxyPassword = \n"
      "\n"
      "[GUI]\n"
      "language = en\n"
      "readerLeft = 100\n"
      "readerTop = 100\n"
      "readerWidth = 700\n"
      "readerHeight = 500\n"
      "composeLeft = 100\n"
      "composeTop = 100\n"
      "composeWidth = 750\n"
      "composeHeight = 500\n"
      "debugLevel = 0\n"
      "lastSafePosition = \n"
      "clientVersion = 4.4.2-4247.x86_64\n"
      "lastUpdateCheck = 1700000000\n"
      "showTips = 1\n"
      "citateCharacter = >\n"
      "configChecksum = \n"
      "\n"
      "[SMTP]\n"
      "useSystemMailer = 0\n"
      "server = smtp.localhost\n"
      "port = 25\n"
      "username = \n"
      "password = <enc>\n"
      "senderAddress = \n"
      "returnAddress = \n"
      "copyToSender = 1\n"
      "signature = RwByAPwA3wBlAAoAQgBvAGIA\n"
      "ignoreSSLError = 0\n"
      "useTLS = 1\n"
      "\n"
      "[OTHER]\n"
      "cryptoValidate = <enc>\n"
      "rulesServerID = \n"
      "secKey = \n"
      "usePass = 0\n"
      "useSecDrive = /media/key/\n";
  EXPECT_EQ(text, want);
}

TEST_F(Settings, HandWrittenFileLoads) {
  ctx_.customisation.SMTPServer = "smtp.site.localhost";
  WriteBytes(IniPath(),
             "[user]\n"
             "ZOVAFYUSERNAME=carol\n"
             "zovafyUsername = second one is ignored\n"
             "zovafyServer =   https://p.localhost/   \r\n"
             "; a comment\n"
             "[ Proxy ]\n"
             "proxySelection = -1\n"
             "proxyServer = pAc: http://wpad.localhost/proxy.pac\n"
             "[GUI]\n"
             "readerWidth = 640\n"
             "readerHeight = tall\n"
             "composeWidth = 99999999999999999999999\n"
             "debugLevel = 9\n"
             "[USER]\n"
             "zovafySenderName = Carol C.\n"
             "a line without an equals sign\n"
             "[SMT\n"
             "port = 2525\n"
             "[SMTP]\r\n"
             "port = 587\r\n"
             "useTLS = 0\n"
             "signature = RwByAPwA3wBlAAoAQgBvAGIA\n"
             "[OTHER]\n"
             "usePass = 1\n"
             "useSecDrive = /media/us");  // cut off in the middle of a line
  zc::LoadSettings(ctx_);
  const zc::ClientSettings& s = ctx_.settings;
  EXPECT_EQ(s.zovafyUsername, "carol");
  EXPECT_EQ(s.zovafyServer, "https://p.localhost/");
  EXPECT_EQ(s.zovafySenderName, "Carol C.");
  EXPECT_EQ(s.proxy.proxySelection, 2);
  EXPECT_EQ(s.proxy.proxyServer, "");
  EXPECT_EQ(s.proxy.proxyPACFile, "http://wpad.localhost/proxy.pac");
  EXPECT_EQ(s.readerWidth, 640);
  EXPECT_EQ(s.readerHeight, 500);
  EXPECT_EQ(s.composeWidth, 750);
  EXPECT_EQ(s.debugLevel, 9);
  EXPECT_EQ(s.smtpServer, "smtp.site.localhost");
  EXPECT_EQ(s.smtpPort, 587);
  EXPECT_EQ(s.useTLS, 0);
  EXPECT_EQ(s.signature,
            "Gr\xC3\xBC\xC3\x9F"
            "e\nBob");
  EXPECT_EQ(s.usePass, 1);
  EXPECT_EQ(s.useSecDrive, "/media/us");
  EXPECT_EQ(s.citateCharacter, ">");
  EXPECT_EQ(s.language, zf::GetSystemLanguage());
  EXPECT_EQ(s.clientVersion, zc::ClientVersion());
  EXPECT_EQ(s.cryptoValidate, "");
}

// A missing key reads as the new record's value, except where it comes from
// elsewhere: the site's port, the time of reading, the program's version and
// the system language. A new record's update check is due at once.
TEST_F(Settings, MissingKeysReadAsTheNewRecordOrTheirFallback) {
  ctx_.customisation.SMTPPort = 465;
  const int64_t before = static_cast<int64_t>(time(nullptr));
  zc::LoadSettings(ctx_);
  const zc::ClientSettings& got = ctx_.settings;
  EXPECT_GE(got.lastUpdateCheck, before);
  EXPECT_LE(got.lastUpdateCheck, static_cast<int64_t>(time(nullptr)));
  EXPECT_EQ(got.smtpPort, 465);

  zc::ClientSettings want;
  EXPECT_EQ(want.lastUpdateCheck, 0);
  EXPECT_EQ(want.smtpPort, 25);
  want.lastUpdateCheck = got.lastUpdateCheck;
  want.smtpPort = 465;
  want.clientVersion = zc::ClientVersion();
  want.language = zf::GetSystemLanguage();
  ExpectSameStoredFields(got, want);
  EXPECT_EQ(got.cryptoValidate, "");
}

TEST_F(Settings, LineBreaksInValuesAddNoKeys) {
  zc::ClientSettings s = FullSettings();
  s.lastSafePosition = "/home/a\n[OTHER]\nuseSecDrive = /evil/\n";
  s.zovafySenderName = "Eve\r\nusePass = 0";
  s.zovafyProviderName = std::string("Nul\0[GUI]", 9);
  ctx_.settings = s;
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  ctx_.settings = zc::ClientSettings{};
  zc::LoadSettings(ctx_);
  const zc::ClientSettings& got = ctx_.settings;
  EXPECT_EQ(got.lastSafePosition, "/home/a [OTHER] useSecDrive = /evil/");
  EXPECT_EQ(got.zovafySenderName, "Eve  usePass = 0");
  EXPECT_EQ(got.zovafyProviderName, "Nul [GUI]");
  EXPECT_EQ(got.useSecDrive, "");
  EXPECT_EQ(got.usePass, 1);
  EXPECT_EQ(got.signature, s.signature);  // its line breaks travel inside the Base64
  EXPECT_EQ(got.cryptoValidate, zc::kCryptoValidateText);
}

TEST_F(Settings, ProxyValuesAreNormalisedOnLoad) {
  struct Case {
    int64_t selection;
    std::string server;
    int64_t wantSelection;
    std::string wantServer, wantPac, wantUser, wantPassword;
  };
  const Case cases[] = {
      {-1, "proxy.localhost:3128", 1, "proxy.localhost:3128", "", "", ""},
      {-1, "", 0, "", "", "", ""},
      {1, "PAC: http://wpad.localhost/a.pac", 2, "", "http://wpad.localhost/a.pac", "", ""},
      {0, "pac:file:///etc/proxy.pac", 2, "", "file:///etc/proxy.pac", "", ""},
      {1, "http://us%40er:pw-Url%3A1@proxy.localhost:8080", 1, "http://proxy.localhost:8080", "", "us@er", "pw-Url:1"},
      {1, "puser:pw-Url-2@proxy.localhost:8080/", 1, "proxy.localhost:8080/", "", "puser", "pw-Url-2"},
      {1, "socks5://only-user@proxy.localhost:1080", 1, "socks5://proxy.localhost:1080", "", "only-user", ""},
      {1, "http://proxy.localhost:8080/p@th", 1, "http://proxy.localhost:8080/p@th", "", "", ""},
  };
  Secret("pw-Url:1");
  Secret("pw-Url%3A1");
  Secret("pw-Url-2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    WriteBytes(IniPath(),
               "[PROXY]\nproxySelection = " + std::to_string(c.selection) + "\nproxyServer = " + c.server + "\n");
    zc::LoadSettings(ctx_);
    const zc::ProxySettings& p = ctx_.settings.proxy;
    EXPECT_EQ(p.proxySelection, c.wantSelection);
    EXPECT_EQ(p.proxyServer, c.wantServer);
    EXPECT_EQ(p.proxyPACFile, c.wantPac);
    EXPECT_EQ(p.proxyUsername, c.wantUser);
    EXPECT_EQ(p.proxyPassword, c.wantPassword);
    // Saved again, the password is stored encrypted only.
    ASSERT_TRUE(zc::SaveSettings(ctx_));
    if (!c.wantPassword.empty()) {
      EXPECT_THAT(ReadBytes(IniPath()), testing::Not(testing::HasSubstr(c.wantPassword)));
    }
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.proxy.proxyPassword, c.wantPassword);
  }
}

TEST_F(Settings, ProxyUrlSetInMemoryIsSplitBeforeWriting) {
  ctx_.settings.proxy.proxyServer = "http://env:pw-Env-3@proxy.localhost:3128";
  Secret("pw-Env-3");
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  EXPECT_THAT(ReadBytes(IniPath()), testing::Not(testing::HasSubstr("pw-Env-3")));
  EXPECT_EQ(ctx_.settings.proxy.proxyServer, "http://proxy.localhost:3128");
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.proxy.proxyUsername, "env");
  EXPECT_EQ(ctx_.settings.proxy.proxyPassword, "pw-Env-3");
}

// What a damaged or odd settings file gives: the defaults, and a save
// afterwards either replaces it cleanly or leaves it alone.
TEST_F(Settings, UnusableFilesGiveDefaults) {
  struct Case {
    const char* name;
    std::function<void(const std::string& ini, const std::string& elsewhere)> make;
    int64_t saveResult;
  };
  const Case cases[] = {
      {"missing", [](const std::string&, const std::string&) {}, 0},
      {"empty", [](const std::string& ini, const std::string&) { WriteBytes(ini, ""); }, 0},
      {"only a byte-order mark", [](const std::string& ini, const std::string&) { WriteBytes(ini, "\xEF\xBB\xBF"); },
       0},
      {"binary",
       [](const std::string& ini, const std::string&) {
         WriteBytes(ini, std::string("\x00\xFF\xFE[USER]\nzovafyUsername = x\n", 29));
       },
       0},
      {"a folder",
       [](const std::string& ini, const std::string&) {
         fs::create_directory(ini);
         WriteBytes(ini + "/inside", "[USER]\nzovafyUsername = x\n");
       },
       1},
      {"a link to a file elsewhere",
       [](const std::string& ini, const std::string& elsewhere) {
         WriteBytes(elsewhere, "[USER]\nzovafyUsername = x\n");
         fs::create_symlink(elsewhere, ini);
       },
       0},
      {"a dangling link",
       [](const std::string& ini, const std::string& elsewhere) { fs::create_symlink(elsewhere + ".none", ini); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(UserDir());
    fs::create_directory(UserDir());
    const std::string elsewhere = home_ / "elsewhere.ini";
    fs::remove(elsewhere);
    c.make(IniPath(), elsewhere);
    const std::string elsewhereBefore = ReadBytes(elsewhere);

    ctx_.settings.zovafyUsername = "stale";
    zc::LoadSettings(ctx_);
    EXPECT_EQ(ctx_.settings.zovafyUsername, "");
    EXPECT_EQ(ctx_.settings.smtpPort, 25);
    EXPECT_EQ(ctx_.settings.readerWidth, 700);

    ctx_.settings.zovafyUsername = "new";
    EXPECT_EQ(zc::SaveSettings(ctx_), c.saveResult == 0);
    EXPECT_EQ(ReadBytes(elsewhere), elsewhereBefore);  // never written through a link
    if (c.saveResult == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(IniPath())));
      zc::LoadSettings(ctx_);
      EXPECT_EQ(ctx_.settings.zovafyUsername, "new");
    } else {
      EXPECT_TRUE(fs::is_directory(IniPath()));
    }
    // No temporary file is left behind.
    EXPECT_EQ(UserDirEntries(), std::vector<std::string>{"zovafy_client.ini"});
  }
}

TEST_F(Settings, SecretThatCannotBeEncryptedKeepsTheOldFile) {
  ctx_.settings = FullSettings();
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  const std::string before = ReadBytes(IniPath());
  for (const char* key : {"", zc::kDeviceKeyMissing, "short"}) {
    SCOPED_TRACE(key);
    ctx_.deviceKey = key;
    ctx_.settings.zovafyUsername = "changed";
    EXPECT_FALSE(zc::SaveSettings(ctx_));
    EXPECT_EQ(ReadBytes(IniPath()), before);
  }
}

// A save cut short by a full disk leaves the old file as it was, whether the
// write fails or the process is killed in the middle of it.
TEST_F(Settings, SaveInterruptedByFullDiskKeepsTheOldFile) {
  ctx_.settings = FullSettings();
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  const std::string before = ReadBytes(IniPath());
  ASSERT_GT(before.size(), 200u);

  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed by SIGXFSZ" : "write fails");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only the settings write may meet the limit, not a log line.
      zf::SetLogLevel(zf::kLogOff);
      zc::sdk::zovafySetLogLevel(0);
      signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
      rlimit limit{100, 100};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
      ctx_.settings.zovafySenderName = std::string(400, 'x');
      _exit(zc::SaveSettings(ctx_) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(UserDirEntries(), std::vector<std::string>{"zovafy_client.ini"});
    }
    EXPECT_EQ(ReadBytes(IniPath()), before);
  }
  zc::LoadSettings(ctx_);
  ExpectSameStoredFields(ctx_.settings, FullSettings());
}

class Customisation : public zctest::ClientStateTest {
 protected:
  void SetUp() override {
    ClientStateTest::SetUp();
    programDir_ = home_ / "program/";
    fs::create_directories(programDir_);
    fs::create_directories(UserDir());
  }
  std::string programDir_;
};

TEST_F(Customisation, ProgramFolderFirstThenUserFolderThenDefaults) {
  const std::string site =
      "\xEF\xBB\xBF[MAIN]\nProviderURL = https://site.localhost/\nProviderHomepage = https://www.site.localhost/\n"
      "ProviderName = Site\nProxyServer = proxy.site.localhost:3128\nSMTPServer = smtp.site.localhost\n"
      "SMTPPort = 465\nAdditionalTemp = /var/tmp/site\n[GUI]\nClientHeader = <PROVIDER> - <VERSION>\n"
      "DisableSMTP = 1\nDisableUpdate = 1\nDisablePLS = 1\n";
  WriteBytes(UserDir() + "customize.ini", "[MAIN]\nProviderURL = https://user.localhost/\n");
  WriteBytes(programDir_ + "customize.ini", site);

  zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
  const zc::CustomisationPreferences& c = ctx_.customisation;
  EXPECT_EQ(c.ProviderURL, "https://site.localhost/");
  EXPECT_EQ(c.ProviderHomepage, "https://www.site.localhost/");
  EXPECT_EQ(c.ProviderName, "Site");
  EXPECT_EQ(c.ProxyServer, "proxy.site.localhost:3128");
  EXPECT_EQ(c.SMTPServer, "smtp.site.localhost");
  EXPECT_EQ(c.SMTPPort, 465);
  EXPECT_EQ(c.AdditionalTemp, "/var/tmp/site/");
  EXPECT_EQ(c.ClientHeader, "<PROVIDER> - <VERSION>");
  EXPECT_EQ(c.DisableSMTP, 1);
  EXPECT_EQ(c.DisableUpdate, 1);
  EXPECT_EQ(c.DisablePLS, 1);

  // The site values are the defaults of a missing settings file.
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.zovafyServer, "https://site.localhost/");
  EXPECT_EQ(ctx_.settings.proxy.proxyServer, "proxy.site.localhost:3128");
  EXPECT_EQ(ctx_.settings.proxy.proxySelection, 0);
  EXPECT_EQ(ctx_.settings.smtpServer, "smtp.site.localhost");
  EXPECT_EQ(ctx_.settings.smtpPort, 465);

  // An empty file in the program folder counts as none.
  WriteBytes(programDir_ + "customize.ini", "");
  zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
  EXPECT_EQ(ctx_.customisation.ProviderURL, "https://user.localhost/");
  EXPECT_EQ(ctx_.customisation.SMTPPort, 25);

  fs::remove(UserDir() + "customize.ini");
  zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
  EXPECT_EQ(ctx_.customisation.ProviderURL, "");
  EXPECT_EQ(ctx_.customisation.SMTPPort, 25);
  EXPECT_EQ(ctx_.customisation.ClientHeader, "<PROVIDER> " + zc::TitleLine());
  EXPECT_EQ(ctx_.customisation.DisablePLS, 0);
  EXPECT_EQ(ctx_.customisation.AdditionalTemp, "");
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.smtpPort, 25);
}

TEST_F(Customisation, EnvironmentTemporaryFolderWins) {
  WriteBytes(programDir_ + "customize.ini", "[MAIN]\nAdditionalTemp = /var/tmp/site/\n");
  const struct {
    const char* env;
    const char* want;
  } cases[] = {{nullptr, "/var/tmp/site/"},
               {"", "/var/tmp/site/"},
               {"/var/tmp/x", "/var/tmp/x/"},
               {"/var/tmp/y/", "/var/tmp/y/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("ZOVAFYTEMP", c.env, 1);
    else
      unsetenv("ZOVAFYTEMP");
    zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
    EXPECT_EQ(ctx_.customisation.AdditionalTemp, c.want);
  }
  unsetenv("ZOVAFYTEMP");
}

TEST_F(Customisation, EmptyServerIsSavedAsTheSiteProvider) {
  WriteBytes(programDir_ + "customize.ini", "[MAIN]\nProviderURL = https://site.localhost/\n");
  zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
  ctx_.settings.zovafyServer = "";
  ASSERT_TRUE(zc::SaveSettings(ctx_));
  WriteBytes(programDir_ + "customize.ini", "");
  zc::ReadCustomisationPreferences(&ctx_.customisation, programDir_);
  zc::LoadSettings(ctx_);
  EXPECT_EQ(ctx_.settings.zovafyServer, "https://site.localhost/");
}

TEST(DecodeBase64, ReadsUtf16LittleEndian) {
  EXPECT_EQ(zc::DecodeBase64(""), "");
  EXPECT_EQ(zc::DecodeBase64("RwByAPwA3wBlAAoAQgBvAGIA"),
            "Gr\xC3\xBC\xC3\x9F"
            "e\nBob");
  EXPECT_EQ(zc::DecodeBase64("QQBC"), "A");  // a trailing odd byte is dropped
}

}  // namespace
}  // namespace settings_test
