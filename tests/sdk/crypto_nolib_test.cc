// Without libsealkit.so on the loader's path: every crypto procedure answers
// 75, each binding attempt writes its line, and nothing crashes.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto/pubkey.h"
#include "crypto_support.h"
#include "exports/frame.h"
#include "identity/identity.h"

namespace zf::sdk {
namespace crypto_nolib_test {
namespace {

using test::LogCapture;

const char kCantUse[] =
    "CRIT: __InitCryptoDLL(binding.cc:N): Cant use libsealkit.so. Please download the latest program version "
    "and re-install.";

TEST(NoLibrary, EveryAttemptRetriesAndLogs) {
  LogCapture log;
  EXPECT_EQ(CheckCryptoDLL(), 75);
  EXPECT_EQ(CheckCryptoDLL(), 75);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{kCantUse, kCantUse}));
  EXPECT_EQ(GetCryptoError(), "");
}

TEST(NoLibrary, WrappersAnswer75WithOnlyTheBindingLine) {
  LogCapture log;
  std::vector<uint8_t> block;
  struct Case {
    const char* name;
    std::function<std::pair<int64_t, std::string>()> call;
  };
  const std::string key(64, 'A');
  const Case cases[] = {
      {"EncryptString",
       [&] {
         int64_t e = -1;
         auto r = EncryptString("ecb-aes-256", "x", key, &e, "");
         return std::make_pair(e, r);
       }},
      {"EncryptString empty",
       [&] {
         int64_t e = -1;
         auto r = EncryptString("ecb-aes-256", "", key, &e, "");
         return std::make_pair(e, r);
       }},
      {"DecryptStringAsBytes",
       [&] {
         int64_t e = -1;
         auto r = DecryptStringAsBytes("ecb-aes-256", "AB", key, &e, "");
         return std::make_pair(e, r);
       }},
      {"EncryptFile",
       [&] {
         int64_t e = -1;
         auto r = EncryptFile("cbc-aes-256", "/nonexistent", key, "/tmp/x", &e, "");
         return std::make_pair(e, r);
       }},
      {"CipherBytes",
       [&] {
         return std::make_pair(sealkit_CipherBytes(1, "ecb-aes-256", "x", 1, key, &block, "", 1, 20), std::string());
       }},
      {"skGenerateRandom", [&] { return std::make_pair(skGenerateRandom(16, 20, &block), std::string()); }},
      {"GenerateRandomHEX 0",
       [&] {
         int64_t e = -1;
         auto r = GenerateRandomHEX(0, &e);
         return std::make_pair(e, r);
       }},
      {"HashOfString",
       [&] {
         int64_t e = -1;
         auto r = HashOfString("", "sha-256", &e, 20);
         return std::make_pair(e, r);
       }},
      {"HashOfMemory",
       [&] {
         int64_t e = -1;
         auto r = HashOfMemory("a", 1, "sha-256", &e, 20);
         return std::make_pair(e, r);
       }},
      {"HashOfFile",
       [&] {
         int64_t e = -1;
         auto r = HashOfFile("/etc/hostname", "sha-256", &e, 20);
         return std::make_pair(e, r);
       }},
      {"HashInit",
       [&] {
         int64_t e = -1;
         auto c = HashInit("sha-256", &e);
         return std::make_pair(e, std::to_string(c));
       }},
      {"RSAEncrypt",
       [&] {
         int64_t e = -1;
         auto r = RSAEncrypt("AB", "CD", &e);
         return std::make_pair(e, r);
       }},
      {"RSASign",
       [&] {
         int64_t e = -1;
         auto r = RSASign("AB", "CD", &e);
         return std::make_pair(e, r);
       }},
      {"RSAVerify",
       [&] {
         int64_t e = -1;
         auto r = RSAVerify("AB", "CD", "EF", &e);
         return std::make_pair(e, r);
       }},
      {"Generate25519Key",
       [&] {
         int64_t e = -1;
         auto r = Generate25519Key(&e, 21);
         return std::make_pair(e, r);
       }},
      {"Curve25519Encrypt",
       [&] {
         int64_t e = -1;
         auto r = Curve25519Encrypt("m", "k", "p", &e, 21);
         return std::make_pair(e, r);
       }},
      {"Curve25519Decrypt",
       [&] {
         int64_t e = -1;
         auto r = Curve25519Decrypt("w", "k", &e, "p", 21);
         return std::make_pair(e, r);
       }},
      {"GetRemainderFromGEM",
       [&] {
         int64_t e = -1;
         auto r = GetRemainderFromGEM("2", "3", "17", &e);
         return std::make_pair(e, r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    auto [code, result] = c.call();
    EXPECT_EQ(code, 75);
    EXPECT_EQ(result, std::string(c.name) == "HashInit" ? "0" : "");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kCantUse});
  }
  // A context of 0 never reaches the library.
  int64_t e = -1;
  EXPECT_EQ(HashUpdate(0, "a", 1), 77);
  EXPECT_EQ(HashFinish(0, &e, 20), "");
  EXPECT_EQ(e, 77);
}

TEST(NoLibrary, ExportsSetOrKeepTheLastError) {
  SetLastError(0);
  G().singleByteEncoded = 1;
  EXPECT_EQ(std::string(static_cast<const char*>(cryptoRandom(128))), "");
  EXPECT_EQ(CurrentThreadState().lastError, 75);
  EXPECT_EQ(std::string(static_cast<const char*>(cryptoRandom(0))), "");
  EXPECT_EQ(CurrentThreadState().lastError, 75);
  EXPECT_EQ(std::string(static_cast<const char*>(cryptoHashOfString("sha-256", ""))), "");
  EXPECT_EQ(CurrentThreadState().lastError, 75);
  // The machine code fails quietly and leaves the last error as it was.
  SetLastError(42);
  EXPECT_EQ(std::string(static_cast<const char*>(cryptoGetMachineCode())), "");
  EXPECT_EQ(CurrentThreadState().lastError, 42);
  EXPECT_EQ(GetMachineCode(), "");
  // The key length is tested before anything else.
  EXPECT_EQ(std::string(static_cast<const char*>(cryptoEncrypt("ecb-aes-256", "x", "00", ""))), "");
  EXPECT_EQ(CurrentThreadState().lastError, 71);
  G().singleByteEncoded = 0;
}

TEST(NoLibrary, IdentityFilesFailSafely) {
  test::TempDir dir;
  const std::string path = dir / "user_identity.zif";
  const std::string old = "UserID=12\nProviderID=3\n";
  test::WriteAll(path, old);
  // Saving encrypted needs the machine code: refused, the old file stays.
  EXPECT_EQ(SaveIdentityFile("UserID=13\nProviderID=3\n", path, 1), 75);
  EXPECT_EQ(test::ReadAll(path), old);
  // A plain file still reads; an encrypted one cannot.
  IdentityInfo info;
  EXPECT_EQ(ReadIdentityFile(&info, path, 0), 0);
  EXPECT_EQ(info.UserID, "12");
  EXPECT_EQ(info.IdentityHash, "");
  test::WriteAll(path, std::string(64, 'A'));
  EXPECT_EQ(ReadIdentityFile(&info, path, 0), 99);
  // The wipe needs no crypto library.
  EXPECT_EQ(WipeIdentityFile(path), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace crypto_nolib_test
}  // namespace zf::sdk
