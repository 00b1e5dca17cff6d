// The binding against the fault-injection builds of libsealkit.so. The
// binding is set once per process, so ctest runs each suite with its own
// build (.../fault/<variant>) on the loader's path; run by hand, a suite
// whose build is not on the path skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/catalog.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto/pubkey.h"
#include "crypto_support.h"
#include "exports/frame.h"
#include "sdk_caught.h"
#include "identity/identity.h"

namespace zf::sdk {
namespace crypto_fault_test {
namespace {

using test::LogCapture;
using zf::test::Caught;

bool OnPath(const std::string& variant) {
  const char* p = std::getenv("LD_LIBRARY_PATH");
  const std::string want = "/fault/" + variant;
  const std::string path = p ? p : "";
  return path.size() >= want.size() && path.compare(path.size() - want.size(), want.size(), want) == 0;
}

#define REQUIRE_VARIANT(name) \
  if (!OnPath(name)) GTEST_SKIP() << "needs the " name " build on LD_LIBRARY_PATH"

const std::string kKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kDigest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// X25519 key pairs (private text, then public text) of the RFC 7748 vectors.
const std::string kAlice =
    "o4dw2cttdcsx2pawyfzfdmtgixpuyl4h5pajskvro752khnzfqvaquqpacmjgctvi5elpxolipxxlig36oqney4bv5hlusuy5ku3jzva";
const std::string kBob =
    "lwvqq7tcjkfew6pbp6fyhaao4zxtxmjjeymln7i4f6fsp74i4dvq32pnw7l3pxa3ju23mhbozzbvg47ygq6iln4gotnn7r7bi34ifnhq";

// Contexts the fault builds could not finish: kept reachable, as the library
// offers no other way to release them.
int64_t g_unfinished[4];

std::vector<std::string> CritLines(LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& l : log.Lines())
    if (l.rfind("CRIT: ", 0) == 0) out.push_back(l.substr(6));
  return out;
}

// Every wrapper that runs the size pattern, with the lines of a failed size
// query and of a failed second call.
struct SizedCall {
  const char* name;
  std::string queryLine;  // procedure(file.cc:N): fixed text
  std::string fillLine;
  bool zeroSizeIs68;     // RSA and the modular power keep 68 for a stated size of 0
  bool withLibraryText;  // the query line of the modular power has none
  std::function<std::string(int64_t*)> call;
};

std::vector<SizedCall> SizedCalls(const test::TempDir& dir, const test::RsaKeyPair& rsa) {
  test::WriteAll(dir / "f", "abc");
  const std::string file = dir / "f";
  return {
      {"HashOfString", "HashOfString(ciphers.cc:N): sk_StringHash NULL error code: ",
       "HashOfString(ciphers.cc:N): sk_StringHash error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return HashOfString("abc", "sha-256", 20); }); }},
      {"HashOfMemory", "HashOfMemory(ciphers.cc:N): sk_MemoryHash NULL error code: ",
       "HashOfMemory(ciphers.cc:N): sk_MemoryHash error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return HashOfMemory("abc", 3, "sha-256", 20); }); }},
      {"HashOfFile", "HashOfFile(ciphers.cc:N): sk_FileHash NULL error code: ",
       "HashOfFile(ciphers.cc:N): sk_FileHash error code: ", false, true,
       [file](int64_t* e) { return Caught(e, [&] { return HashOfFile(file, "sha-256", 20); }); }},
      {"HashFinish", "HashFinish(ciphers.cc:N): sk_HashFinish NULL error code: ",
       "HashFinish(ciphers.cc:N): sk_HashFinish error code: ", false, true,
       [](int64_t* e) {
         const int64_t ctx = Caught(e, [&] { return HashInit("sha-256"); });
         HashUpdate(ctx, "abc", 3);
         std::string digest = Caught(e, [&] { return HashFinish(ctx, 20); });
         if (*e != 0) g_unfinished[0] = ctx;
         return digest;
       }},
      {"EncryptString", "sealkit_CipherString(ciphers.cc:N): sk_EncryptString error code: ",
       "sealkit_CipherString(ciphers.cc:N): sk_EncryptString error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return EncryptString("ecb-aes-256", "text", kKey, ""); }); }},
      {"EncryptStringAsBytes", "sealkit_CipherBytes(ciphers.cc:N): sk_EncryptBytes error code: ",
       "sealkit_CipherBytes(ciphers.cc:N): sk_EncryptBytes error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return EncryptStringAsBytes("ecb-aes-256", "text", kKey, ""); }); }},
      {"GenerateRandomHEX", "skGenerateRandom(ciphers.cc:N): sk_GenerateRandom NULL error code: ",
       "skGenerateRandom(ciphers.cc:N): sk_GenerateRandom error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return GenerateRandomHEX(128); }); }},
      {"RSASign", "RSASign(pubkey.cc:N): sk_RSASign error code: ", "RSASign(pubkey.cc:N): sk_RSASign error code: ",
       true, true, [rsa](int64_t* e) { return Caught(e, [&] { return RSASign(kDigest, rsa.privateHex); }); }},
      {"RSAEncrypt", "RSAEncrypt(pubkey.cc:N): sk_RSAEncrypt error code: ",
       "RSAEncrypt(pubkey.cc:N): sk_RSAEncrypt error code: ", true, true,
       [rsa](int64_t* e) { return Caught(e, [&] { return RSAEncrypt(kDigest, rsa.publicHex); }); }},
      {"Curve25519Encrypt", "Curve25519Encrypt(pubkey.cc:N): sk_25519Encrypt error code: ",
       "Curve25519Encrypt(pubkey.cc:N): sk_25519Encrypt error code: ", false, true,
       [](int64_t* e) { return Caught(e, [&] { return Curve25519Encrypt("message", kAlice, kBob.substr(52), 21); }); }},
      {"GetRemainderFromGEM", "GetRemainderFromGEM(pubkey.cc:N): sk_GetRemainderFromGEM error code: ",
       "GetRemainderFromGEM(pubkey.cc:N): sk_GetRemainderFromGEM error code: ", true, false,
       [](int64_t* e) { return Caught(e, [&] { return GetRemainderFromGEM("2", "A", "1000"); }); }},
  };
}

enum class Stage { kQuery, kFill };

// Each call fails with the expected code, an empty result (RSA: the library's
// error text) and the line of the failing stage.
void ExpectSizedFailures(Stage stage, bool emptySizeQuery) {
  test::TempDir dir;
  const test::RsaKeyPair rsa = test::MakeRsaKeyPair(dir, 1024);
  ASSERT_FALSE(rsa.privateHex.empty());
  LogCapture log;
  for (const SizedCall& c : SizedCalls(dir, rsa)) {
    SCOPED_TRACE(c.name);
    log.Clear();
    int64_t e = -1;
    const std::string result = c.call(&e);
    const std::string libraryText = GetCryptoError();
    int64_t want = 99;
    if (stage == Stage::kQuery && emptySizeQuery && c.zeroSizeIs68) want = 68;
    EXPECT_EQ(e, want);
    const bool rsaText = std::string(c.name).rfind("RSA", 0) == 0;
    EXPECT_EQ(result, rsaText ? libraryText : "");
    std::string line = (stage == Stage::kQuery ? c.queryLine : c.fillLine) + GetErrorMessage(want);
    if (stage == Stage::kFill || c.withLibraryText) line += " [" + libraryText + "]";
    EXPECT_EQ(CritLines(log), std::vector<std::string>{line}) << log.All();
  }
}

TEST(MissingNewKey, LineOnceThenSilent75) {
  REQUIRE_VARIANT("no-newkey");
  LogCapture log;
  EXPECT_EQ(CheckCryptoDLL(), 75);
  EXPECT_EQ(CheckCryptoDLL(), 75);
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return HashOfString("abc", "sha-256", 20); }), "");
  EXPECT_EQ(e, 75);
  EXPECT_EQ(Caught(&e, [&] { return Generate25519Key(21); }), "");
  EXPECT_EQ(e, 75);
  EXPECT_EQ(GetMachineCode(), "");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "CRIT: __InitCryptoDLL(binding.cc:N): Cant find Generate25519Key. Please update your "
                             "sealkit package to version 6.1.0 or higher."});
}

TEST(MissingRSADecrypt, Silent75) {
  REQUIRE_VARIANT("no-rsadecrypt");
  LogCapture log;
  EXPECT_EQ(CheckCryptoDLL(), 75);
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return EncryptString("ecb-aes-256", "x", kKey, ""); }), "");
  EXPECT_EQ(e, 75);
  EXPECT_EQ(Caught(&e, [&] { return GenerateRandomHEX(128); }), "");
  EXPECT_EQ(e, 75);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
}

TEST(MissingUncalled, FullyUsable) {
  REQUIRE_VARIANT("no-unused");
  LogCapture log;
  EXPECT_EQ(CheckCryptoDLL(), 0);
  int64_t e = -1;
  const std::string ct = Caught(&e, [&] { return EncryptString("ecb-aes-256", "text", kKey, ""); });
  EXPECT_EQ(e, 0);
  EXPECT_EQ(Caught(&e, [&] { return DecryptString("ecb-aes-256", ct, kKey, ""); }), "text");
  EXPECT_EQ(GetMachineCode().size(), 64u);
  EXPECT_EQ(CritLines(log).size(), 0u) << log.All();
}

TEST(MissingVerify, VerifyAnswers75OthersWork) {
  REQUIRE_VARIANT("no-verify");
  LogCapture log;
  EXPECT_EQ(CheckCryptoDLL(), 0);
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return RSAVerify(kDigest, "00", "00"); }), "");
  EXPECT_EQ(e, 75);
  EXPECT_EQ(Caught(&e, [&] { return HashOfString("abc", "sha-256", 20); }), kDigest);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(CritLines(log).size(), 0u) << log.All();
}

TEST(MissingGetError, FailuresLogAnEmptyLibraryText) {
  REQUIRE_VARIANT("no-geterror");
  LogCapture log;
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return HashOfString("abc", "no-such-hash", 20); }), "");
  EXPECT_NE(e, 0);
  EXPECT_EQ(CritLines(log), std::vector<std::string>{"HashOfString(ciphers.cc:N): sk_StringHash NULL error code: " +
                                                     GetErrorMessage(e) + " []"});
  EXPECT_EQ(GetCryptoError(), "");
  // RSAVerify hands the (missing) library text back: the empty text, code set.
  EXPECT_EQ(Caught(&e, [&] { return RSAVerify(kDigest, "00", "00"); }), "");
  EXPECT_NE(e, 0);
}

TEST(SizeQueryAnswersZero, IsAFailureNotAnEmptySuccess) {
  REQUIRE_VARIANT("size-zero");
  ExpectSizedFailures(Stage::kQuery, false);
  // Nothing is cached from a failed hash; identity files are not touched.
  EXPECT_EQ(GetMachineCode(), "");
  EXPECT_EQ(GetMachineCode(), "");
  test::TempDir dir;
  test::WriteAll(dir / "id.zif", "UserID=12\nProviderID=3");
  EXPECT_NE(SaveIdentityFile("UserID=13\nProviderID=3", dir / "id.zif", 1), 0);
  EXPECT_EQ(test::ReadAll(dir / "id.zif"), "UserID=12\nProviderID=3");
}

// A usable library whose hash fails: an identity is refused rather than
// passed on with an empty identity hash, from a text, from a file and as the
// built-in identity through its export.
TEST(SizeQueryAnswersZero, IdentityWithoutItsHashIsRefused) {
  REQUIRE_VARIANT("size-zero");
  const std::string text = "UserID=12\nProviderID=3\nPublicKey=AB\nOwnerName=Max\n";
  IdentityInfo info;
  EXPECT_EQ(identityFileStringToStruct(&info, text), 99);
  EXPECT_EQ(info.IdentityHash, "");
  test::TempDir dir;
  test::WriteAll(dir / "id.zif", text);
  EXPECT_EQ(ReadIdentityFile(&info, dir / "id.zif", 0), 99);
  G().singleByteEncoded = 1;
  SetLastError(0);
  EXPECT_EQ(std::string(static_cast<const char*>(zovafyGetIdentity(nullptr))), "");
  EXPECT_EQ(CurrentThreadState().lastError, 99);
  G().singleByteEncoded = 0;
}

TEST(SizeQueryAnswersNoSize, IsAFailure) {
  REQUIRE_VARIANT("size-empty");
  ExpectSizedFailures(Stage::kQuery, true);
}

TEST(SecondCallFails, LogsTheSecondLineAndHandsNothingOn) {
  REQUIRE_VARIANT("second-call");
  ExpectSizedFailures(Stage::kFill, false);
  std::vector<uint8_t> block{1, 2, 3};
  EXPECT_EQ(CodeOf([&] { block = sealkit_CipherBytes(1, "ecb-aes-256", "x", 1, kKey, "", 1, 20); }), 99);
  EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(CodeOf([&] { block = skGenerateRandom(16, 20); }), 99);
  EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(LongErrorText, CutAt512Bytes) {
  REQUIRE_VARIANT("long-error");
  LogCapture log;
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return HashOfString("abc", "no-such-hash", 20); }), "");
  const std::string text = GetCryptoError();
  // 511 bytes, then the two-byte character cut in half: U+FFFD.
  ASSERT_EQ(text.size(), 514u);
  EXPECT_EQ(text.substr(511), "\xEF\xBF\xBD");
  EXPECT_EQ(text.rfind("injected long error text ", 0), 0u);
  const std::vector<std::string> lines = CritLines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "...\xEF\xBF\xBD]");
}

}  // namespace
}  // namespace crypto_fault_test
}  // namespace zf::sdk
