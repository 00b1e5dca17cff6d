// The crypto exports and zovafyRemoveIdentityFile through dlopen, in UTF-16
// and in UTF-8 mode, as the client calls them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "crypto_support.h"
#include "sdk_loader.h"
#include "sdk_text_mode.h"
#include "text.h"

namespace crypto_exports_test {
namespace {

using zf::test::ReadAll;
using zf::test::TempDir;
using zf::test::ToHex;
using zf::test::Upper;
using zf::test::WriteAll;

const std::string kKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const std::string kIV = "000102030405060708090A0B0C0D0E0F";

// Runs every case in both text modes.
class CryptoExports : public SdkTextModesTest {
 protected:
  std::string R(ZfText result) const {
    EXPECT_NE(result, nullptr);
    return SdkTextModesTest::R(result);
  }
};

TEST_P(CryptoExports, EncryptDecryptRoundTrip) {
  const std::string texts[] = {"plain ascii", "Grüße aus Köln, Жук", "emoji \xF0\x9F\x98\x80 outside the BMP",
                               std::string(300, 'z')};
  struct Cipher {
    const char* name;
    std::string iv;
  } ciphers[] = {{"ecb-aes-256", ""}, {"cbc-aes-256", kIV}};
  for (const Cipher& c : ciphers) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(c.name) + ": " + text.substr(0, 20));
      const std::string ct = R(Sdk().cryptoEncrypt(T(c.name), T(text), T(kKey), T(c.iv)));
      EXPECT_EQ(LastError(), 0);
      ASSERT_FALSE(ct.empty());
      EXPECT_EQ(R(Sdk().cryptoDecrypt(T(c.name), T(ct), T(kKey), T(c.iv))), text);
      EXPECT_EQ(LastError(), 0);
    }
  }
  // The empty text encrypts to the empty text.
  EXPECT_EQ(R(Sdk().cryptoEncrypt(T("ecb-aes-256"), T(""), T(kKey), T(""))), "");
  EXPECT_EQ(LastError(), 0);
}

TEST_P(CryptoExports, EcbMatchesTheOpensslProgram) {
  TempDir dir;
  const std::string data = "settings value: Grüße \xF0\x9F\x98\x80 and 32 more bytes of text.....";
  WriteAll(dir / "in", data);
  ASSERT_TRUE(
      zf::test::Run({"openssl", "enc", "-aes-256-ecb", "-K", kKey, "-nosalt", "-in", dir / "in", "-out", dir / "out"}));
  const std::string ct = R(Sdk().cryptoEncrypt(T("ecb-aes-256"), T(data), T(kKey), T("")));
  EXPECT_EQ(Upper(ct), ToHex(ReadAll(dir / "out")));
  // And the other way round: what the program encrypted decrypts here.
  EXPECT_EQ(R(Sdk().cryptoDecrypt(T("ecb-aes-256"), T(ToHex(ReadAll(dir / "out"))), T(kKey), T(""))), data);
}

TEST_P(CryptoExports, KeyLengthAndBadInput) {
  struct Case {
    const char* name;
    std::string key;
    int64_t code;  // -1: any failure code
  } cases[] = {
      {"63 characters", kKey.substr(1), 71},
      {"65 characters", kKey + "0", 71},
      {"empty", "", 71},
      {"64 letters not hex", std::string(64, 'x'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(R(Sdk().cryptoEncrypt(T("ecb-aes-256"), T("data"), T(c.key), T(""))), "");
    const int64_t e1 = LastError();
    EXPECT_EQ(R(Sdk().cryptoDecrypt(T("ecb-aes-256"), T("00112233445566778899AABBCCDDEEFF"), T(c.key), T(""))), "");
    const int64_t e2 = LastError();
    if (c.code >= 0) {
      EXPECT_EQ(e1, c.code);
      EXPECT_EQ(e2, c.code);
    } else {
      EXPECT_NE(e1, 0);
      EXPECT_NE(e1, 71);
      EXPECT_NE(e2, 0);
    }
  }
  // Texts that are not ciphertexts, and IVs of the wrong length.
  const std::string bad[] = {"not hex at all", "ABC", "00112233"};
  for (const std::string& ct : bad) {
    SCOPED_TRACE(ct);
    EXPECT_EQ(R(Sdk().cryptoDecrypt(T("ecb-aes-256"), T(ct), T(kKey), T(""))), "");
    EXPECT_NE(LastError(), 0);
  }
  EXPECT_EQ(R(Sdk().cryptoEncrypt(T("cbc-aes-256"), T("data"), T(kKey), T("0011"))), "");
  EXPECT_NE(LastError(), 0);
  // Null arguments read as empty texts.
  EXPECT_EQ(R(Sdk().cryptoEncrypt(nullptr, nullptr, T(kKey), nullptr)), "");
  EXPECT_EQ(LastError(), 0);
}

TEST_P(CryptoExports, HashesAndRandom) {
  EXPECT_EQ(Upper(R(Sdk().cryptoHashOfString(T("sha-256"), T("")))),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Upper(R(Sdk().cryptoHashOfString(T("sha-1"), T("abc")))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(R(Sdk().cryptoHashOfString(T("no-such-hash"), T("abc"))), "");
  EXPECT_NE(LastError(), 0);

  TempDir dir;
  WriteAll(dir / "f", "abc");
  EXPECT_EQ(Upper(R(Sdk().cryptoHashOfFile(T("sha-256"), T(dir / "f")))),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(R(Sdk().cryptoHashOfFile(T("sha-256"), T(dir / "missing"))), "");
  EXPECT_NE(LastError(), 0);

  struct Case {
    int64_t bits;
    size_t digits;
    int64_t code;
  } cases[] = {{0, 0, 0}, {128, 32, 0}, {256, 64, 0}, {12, 0, 77}, {16392, 0, 77}, {-8, 0, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string r = R(Sdk().cryptoRandom(c.bits));
    EXPECT_EQ(r.size(), c.digits);
    EXPECT_EQ(r.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
    EXPECT_EQ(LastError(), c.code);
  }
}

TEST_P(CryptoExports, MachineCodeIsStableAndLeavesTheLastError) {
  Sdk().cryptoRandom(12);  // leaves 77 standing
  const std::string code = R(Sdk().cryptoGetMachineCode());
  EXPECT_EQ(code.size(), 64u);
  EXPECT_EQ(code.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  EXPECT_EQ(R(Sdk().cryptoGetMachineCode()), code);
  EXPECT_EQ(LastError(), 77);
}

TEST_P(CryptoExports, RemoveIdentityFileOverwritesInPlace) {
  TempDir dir;
  const std::string path = dir / "user_identity.zif", link = dir / "second name";
  const std::string data(1000, 'U');
  WriteAll(path, data);
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  Sdk().cryptoRandom(12);  // a success leaves the last error as it was
  EXPECT_EQ(Sdk().zovafyRemoveIdentityFile(T(path)), 1);
  EXPECT_EQ(LastError(), 77);
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::string after = ReadAll(link);
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_LT(std::count(after.begin(), after.end(), 'U'), 30);

  WriteAll(path, "");
  EXPECT_EQ(Sdk().zovafyRemoveIdentityFile(T(path)), 0);
  EXPECT_EQ(LastError(), 60);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Sdk().zovafyRemoveIdentityFile(T(dir / "missing")), 0);
  EXPECT_EQ(LastError(), 60);
  EXPECT_EQ(Sdk().zovafyRemoveIdentityFile(nullptr), 0);
  EXPECT_EQ(LastError(), 60);
}

INSTANTIATE_TEST_SUITE_P(Modes, CryptoExports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf8" : "Utf16"; });

}  // namespace
}  // namespace crypto_exports_test
