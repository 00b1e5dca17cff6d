// Without libsealkit.so on the loader's path: every crypto procedure answers
// 75, each binding attempt writes its line, and nothing crashes.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto/pubkey.h"
#include "crypto_support.h"
#include "sdk_caught.h"
#include "exports/frame.h"
#include "identity/identity.h"

namespace zf::sdk {
namespace crypto_nolib_test {
namespace {

using test::LogCapture;
using zf::test::Caught;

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
         auto r = Caught(&e, [&] { return EncryptString("ecb-aes-256", "x", key, ""); });
         return std::make_pair(e, r);
       }},
      {"EncryptString empty",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return EncryptString("ecb-aes-256", "", key, ""); });
         return std::make_pair(e, r);
       }},
      {"DecryptStringAsBytes",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return DecryptStringAsBytes("ecb-aes-256", "AB", key, ""); });
         return std::make_pair(e, r);
       }},
      {"EncryptFile",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return EncryptFile("cbc-aes-256", "/nonexistent", key, "/tmp/x", ""); });
         return std::make_pair(e, r);
       }},
      {"CipherBytes",
       [&] {
         return std::make_pair(CodeOf([&] { block = sealkit_CipherBytes(1, "ecb-aes-256", "x", 1, key, "", 1, 20); }),
                               std::string());
       }},
      {"skGenerateRandom",
       [&] { return std::make_pair(CodeOf([&] { block = skGenerateRandom(16, 20); }), std::string()); }},
      {"GenerateRandomHEX 0",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return GenerateRandomHEX(0); });
         return std::make_pair(e, r);
       }},
      {"HashOfString",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return HashOfString("", "sha-256", 20); });
         return std::make_pair(e, r);
       }},
      {"HashOfMemory",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return HashOfMemory("a", 1, "sha-256", 20); });
         return std::make_pair(e, r);
       }},
      {"HashOfFile",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return HashOfFile("/etc/hostname", "sha-256", 20); });
         return std::make_pair(e, r);
       }},
      {"HashInit",
       [&] {
         int64_t e = -1;
         auto c = Caught(&e, [&] { return HashInit("sha-256"); });
         return std::make_pair(e, std::to_string(c));
       }},
      {"RSAEncrypt",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return RSAEncrypt("AB", "CD"); });
         return std::make_pair(e, r);
       }},
      {"RSASign",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return RSASign("AB", "CD"); });
         return std::make_pair(e, r);
       }},
      {"RSAVerify",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return RSAVerify("AB", "CD", "EF"); });
         return std::make_pair(e, r);
       }},
      {"Generate25519Key",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return Generate25519Key(21); });
         return std::make_pair(e, r);
       }},
      {"Curve25519Encrypt",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return Curve25519Encrypt("m", "k", "p", 21); });
         return std::make_pair(e, r);
       }},
      {"Curve25519Decrypt",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return Curve25519Decrypt("w", "k", "p", 21); });
         return std::make_pair(e, r);
       }},
      {"GetRemainderFromGEM",
       [&] {
         int64_t e = -1;
         auto r = Caught(&e, [&] { return GetRemainderFromGEM("2", "3", "17"); });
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
  EXPECT_EQ(Caught(&e, [&] { return HashFinish(0, 20); }), "");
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
  // A plain file reads, but without its hash the identity is refused; an
  // encrypted one cannot be read at all.
  IdentityInfo info;
  EXPECT_EQ(ReadIdentityFile(&info, path, 0), 99);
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
