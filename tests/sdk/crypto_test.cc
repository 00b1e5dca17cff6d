// The crypto layer over the built libsealkit.so: ciphers, hashes, random
// values, public-key operations and the machine code, with their codes and
// log lines. Digests are checked against libcrypto directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <set>
#include <thread>

#include "common/process.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto/pubkey.h"
#include "crypto_support.h"
#include "sdk_caught.h"

namespace zf::sdk {
namespace crypto_test {
namespace {

using test::LogCapture;
using test::ToHex;
using test::Upper;
using zf::test::Caught;

const std::string kKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kOtherKey = "FF0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kIV = "0F0E0D0C0B0A09080706050403020100";

std::string Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return ToHex(std::string(reinterpret_cast<char*>(d), sizeof d));
}

bool IsHex(const std::string& s) { return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }

class Crypto : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CheckCryptoDLL(), 0) << "libsealkit.so not found beside the tests"; }
  LogCapture log;
};

TEST_F(Crypto, TextCiphersRoundTrip) {
  struct Case {
    const char* cipher;
    const char* iv;
  } ciphers[] = {{"ecb-aes-256", ""}, {"cbc-aes-256", kIV.c_str()}};
  const std::string texts[] = {"a", "exactly sixteen!", "Grüße, Жук \xF0\x9F\x98\x80", std::string(1000, 'x')};
  for (const Case& c : ciphers) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(c.cipher) + " " + text.substr(0, 20));
      int64_t e = -1;
      const std::string ct = Caught(&e, [&] { return EncryptString(c.cipher, text, kKey, c.iv); });
      ASSERT_EQ(e, 0);
      EXPECT_TRUE(IsHex(ct)) << ct;
      EXPECT_THAT(ct, testing::Not(testing::HasSubstr("|")));
      EXPECT_EQ(Caught(&e, [&] { return DecryptString(c.cipher, ct, kKey, c.iv); }), text);
      EXPECT_EQ(e, 0);
      // The byte cipher gives the plaintext back as hex, not as text.
      const std::string hex = Caught(&e, [&] { return DecryptStringAsBytes(c.cipher, ct, kKey, c.iv); });
      EXPECT_EQ(e, 0);
      EXPECT_EQ(Upper(hex), ToHex(text));
      EXPECT_EQ(HexToString(hex), text);
      // Bytes in, hex out: all UTF-8 bytes are encrypted.
      const std::string ctb = Caught(&e, [&] { return EncryptStringAsBytes(c.cipher, text, kKey, c.iv); });
      EXPECT_EQ(e, 0);
      EXPECT_EQ(ctb.size() / 2, (text.size() / 16 + 1) * 16);
      EXPECT_EQ(HexToString(Caught(&e, [&] { return DecryptStringAsBytes(c.cipher, ctb, kKey, c.iv); })), text);
    }
  }
}

TEST_F(Crypto, EmptyTextAndWrongKey) {
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return EncryptString("ecb-aes-256", "", kKey, ""); }), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(Caught(&e, [&] { return DecryptString("ecb-aes-256", "", kKey, ""); }), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  // The byte form does call the library with an empty block: one padding block.
  EXPECT_EQ(Caught(&e, [&] { return EncryptStringAsBytes("ecb-aes-256", "", kKey, ""); }).size(), 32u);
  EXPECT_EQ(e, 0);

  const std::string ct = Caught(&e, [&] { return EncryptString("ecb-aes-256", "secret text", kKey, ""); });
  const std::string wrong = Caught(&e, [&] { return DecryptString("ecb-aes-256", ct, kOtherKey, ""); });
  EXPECT_TRUE(e != 0 || wrong != "secret text");
  if (e != 0) {
    EXPECT_EQ(wrong, "");
  }
}

TEST_F(Crypto, BadKeysIvsAndTextsGiveCodes) {
  struct Case {
    const char* name;
    const char* cipher;
    std::string text;
    std::string key;
    std::string iv;
    bool decrypt;
  } cases[] = {
      {"short key", "ecb-aes-256", "x", kKey.substr(2), "", false},
      {"long key", "ecb-aes-256", "x", kKey + "00", "", false},
      {"key not hex", "ecb-aes-256", "x", std::string(64, 'g'), "", false},
      {"iv short", "cbc-aes-256", "x", kKey, "0011", false},
      {"iv not hex", "cbc-aes-256", "x", kKey, std::string(32, 'z'), false},
      {"ciphertext not hex", "ecb-aes-256", "zz not hex", kKey, "", true},
      {"ciphertext odd length", "ecb-aes-256", "ABC", kKey, "", true},
      {"ciphertext not whole blocks", "ecb-aes-256", "00112233", kKey, "", true},
      {"unknown cipher", "rot-13", "x", kKey, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int asBytes = 0; asBytes < 2; ++asBytes) {
      int64_t e = 0;
      std::string r;
      if (asBytes)
        r = Caught(&e, [&] { return sealkit_CipherStringAsBytes(c.decrypt ? 0 : 1, c.cipher, c.text, c.key, c.iv); });
      else
        r = Caught(&e, [&] { return sealkit_CipherString(c.decrypt ? 0 : 1, c.cipher, c.text, c.key, 1, c.iv); });
      EXPECT_NE(e, 0);
      EXPECT_EQ(r, "");
    }
  }
  // The failure line names the call and carries the library's text.
  log.Clear();
  int64_t e = 0;
  Caught(&e, [&] { return EncryptString("rot-13", "x", kKey, ""); });
  bool found = false;
  for (const std::string& l : log.Lines())
    found |=
        l.rfind("CRIT: sealkit_CipherString(ciphers.cc:N): sk_EncryptString error code: ", 0) == 0 && l.back() == ']';
  EXPECT_TRUE(found) << log.All();
}

TEST_F(Crypto, FileCiphers) {
  test::TempDir dir;
  const std::string src = dir / "plain", enc = dir / "enc", dec = dir / "dec";
  std::string data;
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>(i * 7));
  test::WriteAll(src, data);
  int64_t e = -1;
  EXPECT_EQ(Caught(&e, [&] { return EncryptFile("cbc-aes-256", src, kKey, enc, kIV); }), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(Caught(&e, [&] { return DecryptFile("cbc-aes-256", enc, kKey, dec, kIV); }), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(test::ReadAll(dec), data);

  log.Clear();
  const std::string text = Caught(&e, [&] { return DecryptFile("cbc-aes-256", dir / "missing", kKey, dec, kIV); });
  EXPECT_NE(e, 0);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(log.Count("CRIT: sealkit_CipherFile(ciphers.cc:N): sk_DecryptFile error: " + text), 1u) << log.All();
}

TEST_F(Crypto, RandomValues) {
  struct Case {
    int64_t bits;
    int64_t code;
    size_t digits;
    const char* line;
  } cases[] = {
      {0, 0, 0, nullptr},
      {8, 0, 2, nullptr},
      {128, 0, 32, nullptr},
      {16384, 0, 4096, nullptr},
      {12, 77, 0, "CRIT: GenerateRandomHEX(ciphers.cc:N): Unsupported bitlength must be divisible by 8: '12'"},
      {16392, 77, 0, "CRIT: skGenerateRandom(ciphers.cc:N): Unsupported length: '2049'"},
      {-8, 77, 0, "CRIT: skGenerateRandom(ciphers.cc:N): Unsupported length: '-1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    log.Clear();
    int64_t e = -1;
    const std::string r = Caught(&e, [&] { return GenerateRandomHEX(c.bits); });
    EXPECT_EQ(e, c.code);
    EXPECT_EQ(r.size(), c.digits);
    EXPECT_TRUE(IsHex(r));
    if (c.line) {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    }
  }
  int64_t e = 0;
  EXPECT_NE(Caught(&e, [&] { return GenerateRandomHEX(256); }), Caught(&e, [&] { return GenerateRandomHEX(256); }));
}

TEST_F(Crypto, HashesAgreeWithLibcrypto) {
  test::TempDir dir;
  const std::string inputs[] = {"", "abc", "Grüße \xF0\x9F\x98\x80", std::string(100000, 'q')};
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.size());
    const std::string want = Sha256Hex(in);
    int64_t e = -1;
    EXPECT_EQ(Upper(Caught(&e, [&] { return HashOfString(in, "sha-256", 20); })), want);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(Upper(Caught(&e, [&] { return HashOfString(in, "SHA-256", 20); })), want);
    EXPECT_EQ(
        Upper(Caught(&e, [&] { return HashOfMemory(in.data(), static_cast<int64_t>(in.size()), "sha-256", 20); })),
        want);
    test::WriteAll(dir / "f", in);
    EXPECT_EQ(Upper(Caught(&e, [&] { return HashOfFile(dir / "f", "sha-256", 20); })), want);
    EXPECT_EQ(e, 0);
    // Step by step, in uneven pieces, through the PDF layer's callbacks.
    const int64_t ctx = _hashCb_init(-1);
    ASSERT_NE(ctx, 0);
    for (size_t at = 0; at < in.size(); at += 777)
      EXPECT_EQ(HashUpdate(ctx, in.data() + at, static_cast<int64_t>(std::min<size_t>(777, in.size() - at))), 0);
    EXPECT_EQ(Upper(_hashCb_finish(ctx)), want);
  }
  int64_t e = -1;
  EXPECT_EQ(Upper(Caught(&e, [&] { return HashOfString("abc", "sha-1", 20); })),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(Crypto, HashFailuresLogTheirLines) {
  int64_t e = 0;
  EXPECT_EQ(Caught(&e, [&] { return HashOfString("x", "no-such-hash", 20); }), "");
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: HashOfString(ciphers.cc:N): sk_StringHash NULL error code: "), 1u) << log.All();
  e = 0;
  EXPECT_EQ(Caught(&e, [&] { return HashOfFile("/nonexistent/file", "sha-256", 20); }), "");
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: HashOfFile(ciphers.cc:N)"), 1u) << log.All();
  e = 0;
  EXPECT_EQ(Caught(&e, [&] { return HashInit("no-such-hash"); }), 0);
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: HashInit(ciphers.cc:N): sk_HashInit error code: "), 1u) << log.All();
  // A failed HashInit's context is refused without a library call.
  EXPECT_EQ(HashUpdate(0, "x", 1), 77);
  EXPECT_EQ(Caught(&e, [&] { return HashFinish(0, 20); }), "");
  EXPECT_EQ(e, 77);
}

TEST_F(Crypto, HexToStringRule) {
  struct Case {
    std::string hex;
    std::string text;
  } cases[] = {
      {"414", "A"},
      {std::string("41\0"
                   "04",
                   5),
       "A"},
      {"41004", "A"},
      {"4142", "AB"},
      {"d096", "\xD0\x96"},
      {"D096", "\xD0\x96"},
      {"", ""},
      {"C3", "\xEF\xBF\xBD"},  // a lone lead byte is no text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(HexToString(c.hex), c.text);
  }
}

TEST_F(Crypto, SecretsStayOutOfTheLog) {
  const std::string plaintext = "my very secret plaintext";
  int64_t e = 0;
  const std::string ct = Caught(&e, [&] { return EncryptString("cbc-aes-256", plaintext, kKey, kIV); });
  Caught(&e, [&] { return DecryptString("cbc-aes-256", ct, kKey, kIV); });
  Caught(&e, [&] { return EncryptStringAsBytes("ecb-aes-256", plaintext, kKey, ""); });
  test::TempDir dir;
  test::WriteAll(dir / "p", plaintext);
  Caught(&e, [&] { return EncryptFile("cbc-aes-256", dir / "p", kKey, dir / "c", kIV); });
  const std::string all = log.All();
  EXPECT_THAT(all, testing::HasSubstr("sealkit_CipherString(ciphers.cc:N): Encrypt - Algorithm: cbc-aes-256 padScheme: 1, Key:set,"))
      << all;
  EXPECT_THAT(all, testing::HasSubstr("sealkit_CipherBytes(ciphers.cc:N): Doencrypt: 1 Algorithm: ecb-aes-256 padScheme: 1 Key: set"))
      << all;
  EXPECT_THAT(all, testing::HasSubstr("sealkit_CipherFile(ciphers.cc:N): Encrypt - Algorithm: cbc-aes-256 padScheme: 2"));
  EXPECT_THAT(all, testing::Not(testing::HasSubstr(kKey)));
  EXPECT_THAT(all, testing::Not(testing::HasSubstr(plaintext)));
}

TEST_F(Crypto, RsaSignVerifyEncrypt) {
  test::TempDir dir;
  const test::RsaKeyPair k = test::MakeRsaKeyPair(dir, 2048);
  ASSERT_FALSE(k.privateHex.empty());
  const test::RsaKeyPair other = test::MakeRsaKeyPair(dir, 2048);
  const std::string digest = Sha256Hex("login data");
  int64_t e = -1;
  const std::string sig = Caught(&e, [&] { return RSASign(digest, k.privateHex); });
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(IsHex(sig));
  EXPECT_EQ(sig.size(), 512u);
  EXPECT_EQ(Caught(&e, [&] { return RSAVerify(digest, sig, k.publicHex); }), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();

  std::string flipped = sig;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Bad {
    const char* name;
    std::string message, signature, key;
  } bad[] = {{"flipped signature", digest, flipped, k.publicHex},
             {"other key", digest, sig, other.publicHex},
             {"other message", Sha256Hex("other"), sig, k.publicHex},
             {"key not hex", digest, sig, "XYZ"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    log.Clear();
    e = 0;
    const std::string text = Caught(&e, [&] { return RSAVerify(b.message, b.signature, b.key); });
    EXPECT_NE(e, 0);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Count("CRIT: RSAVerify(pubkey.cc:N): sk_RSAVerify error code: "), 1u) << log.All();
    EXPECT_EQ(text, GetCryptoError());
  }

  log.Clear();
  const std::string wrapped = Caught(&e, [&] { return RSAEncrypt(digest + digest, k.publicHex); });
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(IsHex(wrapped));
  EXPECT_FALSE(wrapped.empty());
  // A failure writes two lines; the message is key material and stays out.
  const std::string text = Caught(&e, [&] { return RSAEncrypt(digest, "00FF"); });
  EXPECT_NE(e, 0);
  EXPECT_FALSE(text.empty());
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.All();
  EXPECT_EQ(lines[0].rfind("VERB: RSAEncrypt(pubkey.cc:N): sk_RSAEncrypt MessageHEX: set PublicKeyHEX", 0), 0u);
  EXPECT_THAT(lines[0], testing::HasSubstr(" PublicKeyHEX: 00FF"));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr(digest)));
  EXPECT_EQ(lines[1].rfind("CRIT: RSAEncrypt(pubkey.cc:N): sk_RSAEncrypt error code: ", 0), 0u);

  log.Clear();
  const std::string signText = Caught(&e, [&] { return RSASign(digest, "00FF"); });
  EXPECT_EQ(signText, GetCryptoError());
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: RSASign(pubkey.cc:N): sk_RSASign error code: "), 1u) << log.All();
}

TEST_F(Crypto, Curve25519WrapAndUnwrap) {
  int64_t e = -1;
  const std::string client = Caught(&e, [&] { return Generate25519Key(21); });
  ASSERT_EQ(e, 0);
  const std::string clearing = Caught(&e, [&] { return Generate25519Key(21); });
  ASSERT_EQ(client.size(), 104u);
  EXPECT_EQ(client.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  EXPECT_NE(client, clearing);
  const std::string clientPublic = client.substr(52), clearingPublic = clearing.substr(52);

  // The client wraps to the clearing key; the clearing side reads it.
  const std::string message = Sha256Hex("container key") + Sha256Hex("container hash");
  const std::string sent = Caught(&e, [&] { return Curve25519Encrypt(message, client, clearingPublic, 21); });
  ASSERT_EQ(e, 0);
  EXPECT_EQ(Caught(&e, [&] { return Curve25519Decrypt(sent, clearing, clientPublic, 21); }), message);
  EXPECT_EQ(e, 0);
  // Its answer is wrapped to the client, which names what it sent as peer.
  const std::string reply = Caught(&e, [&] { return Curve25519Encrypt("message key", clearing, clientPublic, 21); });
  EXPECT_EQ(Caught(&e, [&] { return Curve25519Decrypt(reply, client, sent, 21); }), "message key");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();

  std::string tampered = reply;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  struct Bad {
    const char* name;
    std::string wrapped, own, peer;
  } bad[] = {{"tampered", tampered, client, sent},
             {"other recipient", reply, clearing, ""},
             {"unexpected sender", reply, client, client.substr(52)},
             {"empty", "", client, ""},
             {"not a wrapped text", "hello", client, ""}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    log.Clear();
    e = 0;
    EXPECT_EQ(Caught(&e, [&] { return Curve25519Decrypt(b.wrapped, b.own, b.peer, 21); }), "");
    EXPECT_NE(e, 0);
    EXPECT_EQ(log.Count("CRIT: Curve25519Decrypt(pubkey.cc:N): sk25519Decrypt error code: "), 1u) << log.All();
  }
  log.Clear();
  EXPECT_EQ(Caught(&e, [&] { return Curve25519Encrypt("m", client, "not a key", 21); }), "");
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: Curve25519Encrypt(pubkey.cc:N): sk_25519Encrypt error code: "), 1u) << log.All();
  EXPECT_EQ(Caught(&e, [&] { return Generate25519Key(22); }), "");
  EXPECT_NE(e, 0);
  EXPECT_EQ(log.Count("CRIT: Generate25519Key(pubkey.cc:N): sk_Generate25519Key error code: "), 1u);
}

TEST_F(Crypto, ModularPowerAndPeerValueRange) {
  int64_t e = -1;
  // 2^10 mod 0x1000 = 0x400; 3^2 mod 0x100 = 9.
  EXPECT_EQ(std::stoull(Caught(&e, [&] { return GetRemainderFromGEM("2", "A", "1000"); }), nullptr, 16), 0x400u);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(std::stoull(Caught(&e, [&] { return GetRemainderFromGEM("03", "2", "100"); }), nullptr, 16), 9u);
  EXPECT_EQ(std::stoull(Caught(&e, [&] { return GetRemainderFromGEM("fe", "1", "100"); }), nullptr, 16), 0xFEu);
  EXPECT_EQ(e, 0);
  const char* refused[] = {"0", "1", "FF", "100", "1FF", "", "xyz", "-2"};
  for (const char* base : refused) {
    SCOPED_TRACE(base);
    log.Clear();
    e = 0;
    EXPECT_EQ(Caught(&e, [&] { return GetRemainderFromGEM(base, "3", "100"); }), "");
    EXPECT_EQ(e, 77);
    EXPECT_EQ(log.Count("CRIT: GetRemainderFromGEM(pubkey.cc:N): "), 1u);
  }
  struct Range {
    const char* value;
    const char* modulus;
    bool ok;
  } ranges[] = {{"2", "5", true},          {"3", "5", true},    {"4", "5", false},       {"2", "4", true},
                {"2", "3", false},         {"0002", "5", true}, {"FFFE", "10000", true}, {"FFFF", "10000", false},
                {"10000", "10000", false}, {"2", "", false}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::string(r.value) + " " + r.modulus);
    EXPECT_EQ(IsKeyAgreementValueInRange(r.value, r.modulus), r.ok);
  }
}

// No fixture: in its own process the threads make the first crypto calls,
// binding the library and filling the cache at the same time.
TEST(MachineCode, HostDigestOnEveryThreadFromTheFirstCall) {
  const std::string want = Sha256Hex(GetComputerName() + kMachineCodeSuffix);
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetMachineCode(); });
  for (std::thread& t : threads) t.join();
  for (const std::string& code : seen) EXPECT_EQ(Upper(code), want);
  EXPECT_EQ(GetMachineCode(), seen[0]);
  EXPECT_EQ(std::string(kMachineCodeSuffix).size(), 17u);
}

}  // namespace
}  // namespace crypto_test
}  // namespace zf::sdk
