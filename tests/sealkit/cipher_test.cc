// AES-256 ECB and CBC and Twofish-256 CBC over byte blocks, texts and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sealkit_calls.h"
#include "test_support.h"

namespace cipher_test {
namespace {

const std::string kKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const std::string kIv = "000102030405060708090A0B0C0D0E0F";

TEST(Cipher, PkcsSevenLengthsAndFormsAgree) {
  // Every form gives the same ciphertext for the same bytes; PKCS#7 adds 1
  // to 16 bytes, so the length depends on the input length only.
  for (const std::string alg : {"ecb-aes-256", "cbc-aes-256"}) {
    for (size_t n : {0, 1, 15, 16, 17, 1000}) {
      SCOPED_TRACE(alg + " " + std::to_string(n));
      std::string plain(n, 'x');
      skt::Result s = skt::encrypt_string(alg, plain, kKey, kIv);
      skt::Result b = skt::encrypt_bytes(alg, plain, kKey, kIv);
      ASSERT_EQ(s.code, 0);
      EXPECT_EQ(s.text, b.text);
      EXPECT_EQ(s.text.size(), 2 * (n / 16 + 1) * 16);
      EXPECT_EQ(s.text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(skt::decrypt_string(alg, s.text, kKey, kIv).text, plain);
      EXPECT_EQ(skt::decrypt_bytes(alg, s.text, kKey, kIv).text, skt::hex(plain));
    }
  }
}

TEST(Cipher, LowerCaseInputReadsAsUpperCase) {
  skt::Result ct = skt::encrypt_string("cbc-aes-256", "Grüße Ж", kKey, kIv);
  std::string lower = ct.text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string lowKey = kKey, lowIv = kIv;
  for (char& c : lowKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lowIv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(skt::decrypt_string("CBC-AES-256", lower, lowKey, lowIv).text, "Grüße Ж");
}

TEST(Cipher, CbcDependsOnIvEcbIgnoresIt) {
  std::string other = "FF" + kIv.substr(2);
  EXPECT_NE(skt::encrypt_string("cbc-aes-256", "text", kKey, kIv).text,
            skt::encrypt_string("cbc-aes-256", "text", kKey, other).text);
  EXPECT_EQ(skt::encrypt_string("ecb-aes-256", "text", kKey, "").text,
            skt::encrypt_string("ecb-aes-256", "text", kKey, kIv).text);
}

TEST(Cipher, EmptyCiphertextIsEmptyPlaintext) {
  EXPECT_EQ(skt::decrypt_string("ecb-aes-256", "", kKey, "").code, 0);
  skt::Result r = skt::decrypt_bytes("cbc-aes-256", "", kKey, kIv);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
}

TEST(Cipher, ByteBlocksNeedNoTerminator) {
  // Blocks of exactly their length on the heap: a read past the end shows
  // under the sanitizer build.
  std::string ct = skt::encrypt_string("ecb-aes-256", "block", kKey, "").text;
  std::vector<char> exact(ct.begin(), ct.end());
  std::vector<char> out(64);
  int64_t len = static_cast<int64_t>(out.size());
  ASSERT_EQ(skDecryptBytes("ecb-aes-256", exact.data(), static_cast<int64_t>(exact.size()), kKey.c_str(), out.data(),
                           &len, 1, SK_FORMAT_HEX, ""),
            0);
  EXPECT_STREQ(out.data(), skt::hex("block").c_str());
  std::vector<char> odd(exact.begin(), exact.end() - 1);
  EXPECT_EQ(skDecryptBytes("ecb-aes-256", odd.data(), static_cast<int64_t>(odd.size()), kKey.c_str(), out.data(), &len,
                           1, SK_FORMAT_HEX, ""),
            SK_ERR_INVALID);
  std::vector<char> plain = {'a', 'b', 'c'};
  len = static_cast<int64_t>(out.size());
  ASSERT_EQ(skEncryptBytes("ecb-aes-256", plain.data(), 3, kKey.c_str(), out.data(), &len, 1, SK_FORMAT_HEX, ""), 0);
  EXPECT_EQ(std::string(out.data()), skt::encrypt_string("ecb-aes-256", "abc", kKey, "").text);
}

TEST(Cipher, WrongKeyFailsThePaddingCheck) {
  // The team's decryption is the only check a wrong key meets: the answer
  // must be a code, never garbage with 0.
  skt::Result ct = skt::encrypt_string("cbc-aes-256", "secret text", kKey, kIv);
  std::string wrong = "11" + kKey.substr(2);
  EXPECT_EQ(skt::decrypt_string("cbc-aes-256", ct.text, wrong, kIv).code, SK_ERR_CRYPTO);
  EXPECT_EQ(skt::decrypt_bytes("cbc-aes-256", ct.text, wrong, kIv).code, SK_ERR_CRYPTO);
  EXPECT_NE(std::string(skGetError()), "");
}

// The Twofish known answers of its designers (the 256-bit key of the
// paper's test vectors and the first 256-bit rows of the ECB table) through
// CBC with a zero IV and no padding, where one block is one ECB block.
TEST(Cipher, TwofishKnownAnswers) {
  const std::string zero32(32, '0'), zero64(64, '0');
  struct Case {
    std::string key, plain, cipher;
  };
  const Case cases[] = {
      {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", zero32, "37527BE0052334B89F0CFCCAE87CFA20"},
      {zero64, zero32, "57FF739D4DC92C1BD7FC01700CC8216F"},
      {zero64, "57FF739D4DC92C1BD7FC01700CC8216F", "D43BB7556EA32E46F2A282B7D45B4E0D"},
      {"57FF739D4DC92C1BD7FC01700CC8216F" + zero32, "D43BB7556EA32E46F2A282B7D45B4E0D",
       "90AFE91BB288544F2C32DC239B2635E6"},
      {"D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F", "90AFE91BB288544F2C32DC239B2635E6",
       "6CB4561C40BF0A9705931CB6D408E7FA"},
      // Two blocks: the second is the table's second row, chained by CBC.
      {zero64, zero64, "57FF739D4DC92C1BD7FC01700CC8216FD43BB7556EA32E46F2A282B7D45B4E0D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.plain);
    const std::string plain = skt::unhex(c.plain);
    EXPECT_EQ(skt::encrypt_bytes("cbc-tf-256", plain, c.key, zero32, 0).text, c.cipher);
    const skt::Result back = skt::decrypt_bytes("CBC-TF-256", c.cipher, c.key, zero32, 0);
    EXPECT_EQ(back.code, 0);
    EXPECT_EQ(back.text, c.plain);
  }
}

TEST(Cipher, TwofishPaddingFormsAndFiles) {
  skt::TempDir dir;
  for (size_t n : {0, 1, 15, 16, 17, 70000}) {
    SCOPED_TRACE(n);
    std::string plain(n, '\0');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
    const skt::Result s = skt::encrypt_string("cbc-tf-256", plain, kKey, kIv);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(s.text, skt::encrypt_bytes("cbc-tf-256", plain, kKey, kIv).text);
    EXPECT_EQ(s.text.size(), 2 * (n / 16 + 1) * 16);
    EXPECT_NE(s.text, skt::encrypt_string("cbc-aes-256", plain, kKey, kIv).text);
    EXPECT_EQ(skt::decrypt_string("cbc-tf-256", s.text, kKey, kIv).text, plain);
    // The file forms read and write the same bytes.
    skt::write_file(dir.file("plain"), plain);
    ASSERT_EQ(skEncryptFile("cbc-tf-256", dir.file("plain").c_str(), kKey.c_str(), dir.file("ct").c_str(), SK_PAD_FILE,
                            kIv.c_str()),
              0);
    EXPECT_EQ(skt::hex(skt::read_file(dir.file("ct"))), s.text);
    ASSERT_EQ(skDecryptFile("cbc-tf-256", dir.file("ct").c_str(), kKey.c_str(), dir.file("back").c_str(), SK_PAD_FILE,
                            kIv.c_str()),
              0);
    EXPECT_EQ(skt::read_file(dir.file("back")), plain);
  }
  // A wrong key fails the padding check; so does a damaged last block.
  const std::string ct = skt::encrypt_string("cbc-tf-256", "secret text", kKey, kIv).text;
  EXPECT_EQ(skt::decrypt_string("cbc-tf-256", ct, "11" + kKey.substr(2), kIv).code, SK_ERR_CRYPTO);
  std::string damaged = ct;
  damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
  EXPECT_EQ(skt::decrypt_string("cbc-tf-256", damaged, kKey, kIv).code, SK_ERR_CRYPTO);
  EXPECT_EQ(skt::decrypt_string("cbc-tf-256", ct.substr(0, ct.size() - 2), kKey, kIv).code, SK_ERR_CRYPTO);
}

TEST(Cipher, BadArguments) {
  std::string ct = skt::encrypt_string("cbc-aes-256", "secret text over two blocks", kKey, kIv).text;
  ASSERT_EQ(ct.size(), 64u);
  struct Case {
    const char* what;
    std::string alg, text, key, iv;
    int64_t pad;
    bool decrypt;
    int64_t code;
  } cases[] = {
      {"unknown pad scheme", "ecb-aes-256", "x", kKey, "", 3, false, SK_ERR_INVALID},
      {"no padding, partial block", "ecb-aes-256", "12345", kKey, "", 0, false, SK_ERR_INVALID},
      {"no padding, whole block", "ecb-aes-256", std::string(16, 'a'), kKey, "", 0, false, 0},
      {"IV of 17 bytes", "cbc-aes-256", "x", kKey, kIv + "00", 1, false, SK_ERR_LENGTH},
      {"non-hex IV", "cbc-aes-256", "x", kKey, std::string(32, 'g'), 1, false, SK_ERR_INVALID},
      {"truncated by half a block", "cbc-aes-256", ct.substr(0, ct.size() - 16), kKey, kIv, 1, true, SK_ERR_CRYPTO},
      {"one block only", "cbc-aes-256", ct.substr(0, 32), kKey, kIv, 1, true, SK_ERR_CRYPTO},
      {"decrypt with unknown cipher", "twofish", ct, kKey, kIv, 1, true, SK_ERR_INVALID},
      {"AES ciphertext read as Twofish", "cbc-tf-256", ct, kKey, kIv, 1, true, SK_ERR_CRYPTO},
      {"Twofish without an IV", "cbc-tf-256", "x", kKey, "", 1, false, SK_ERR_LENGTH},
      {"Twofish with a 128-bit key", "cbc-tf-256", "x", kKey.substr(0, 32), kIv, 1, false, SK_ERR_LENGTH},
      {"Twofish, no padding, partial block", "cbc-tf-256", "12345", kKey, kIv, 0, false, SK_ERR_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skt::Result r = c.decrypt ? skt::decrypt_string(c.alg, c.text, c.key, c.iv, c.pad)
                              : skt::encrypt_string(c.alg, c.text, c.key, c.iv, c.pad);
    EXPECT_EQ(r.code, c.code);
  }
  int64_t len = 0;
  EXPECT_EQ(skEncryptBytes("ecb-aes-256", "abc", 3, kKey.c_str(), nullptr, &len, 1, 21, ""), SK_ERR_INVALID);
  EXPECT_EQ(skEncryptBytes("ecb-aes-256", "abc", -1, kKey.c_str(), nullptr, &len, 1, 20, ""), SK_ERR_INVALID);
  EXPECT_EQ(skEncryptBytes("ecb-aes-256", nullptr, 5, kKey.c_str(), nullptr, &len, 1, 20, ""), SK_ERR_INVALID);
  EXPECT_EQ(skEncryptString(nullptr, "x", kKey.c_str(), nullptr, &len, 1, ""), SK_ERR_INVALID);
  EXPECT_EQ(skEncryptString("ecb-aes-256", "x", kKey.c_str(), nullptr, nullptr, 1, ""), SK_ERR_INVALID);
}

class CipherFile : public ::testing::Test {
 protected:
  skt::TempDir dir;
  int64_t encrypt(const std::string& src, const std::string& dst, const std::string& key = kKey) {
    return skEncryptFile("cbc-aes-256", src.c_str(), key.c_str(), dst.c_str(), SK_PAD_FILE, kIv.c_str());
  }
  int64_t decrypt(const std::string& src, const std::string& dst, const std::string& key = kKey) {
    return skDecryptFile("cbc-aes-256", src.c_str(), key.c_str(), dst.c_str(), SK_PAD_FILE, kIv.c_str());
  }
};

TEST_F(CipherFile, RawCiphertextOfTheByteForm) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{(1 << 20) + 1}}) {
    SCOPED_TRACE(n);
    std::string plain = skt::unhex(skt::random_hex(static_cast<int64_t>(n)).text);
    skt::write_file(dir.file("plain"), plain);
    ASSERT_EQ(encrypt(dir.file("plain"), dir.file("enc")), 0) << skGetError();
    std::string enc = skt::read_file(dir.file("enc"));
    EXPECT_EQ(skt::hex(enc), skt::encrypt_bytes("cbc-aes-256", plain, kKey, kIv).text);
    ASSERT_EQ(decrypt(dir.file("enc"), dir.file("dec")), 0) << skGetError();
    EXPECT_EQ(skt::read_file(dir.file("dec")), plain);
    struct stat st;
    ASSERT_EQ(stat(dir.file("enc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(CipherFile, FailureLeavesTheOldDestinationAndNoLeftovers) {
  skt::write_file(dir.file("plain"), "some text to protect");
  ASSERT_EQ(encrypt(dir.file("plain"), dir.file("enc")), 0);
  skt::write_file(dir.file("dec"), "earlier content");
  EXPECT_EQ(decrypt(dir.file("enc"), dir.file("dec"), "11" + kKey.substr(2)), SK_ERR_CRYPTO);
  EXPECT_EQ(skt::read_file(dir.file("dec")), "earlier content");
  skt::write_file(dir.file("short"), std::string(20, 'x'));
  EXPECT_EQ(decrypt(dir.file("short"), dir.file("dec")), SK_ERR_CRYPTO);
  EXPECT_EQ(skt::count_entries(dir.path()), 4);  // plain, enc, dec, short
}

TEST_F(CipherFile, SymbolicLinkAtTheDestinationIsReplacedNotFollowed) {
  skt::write_file(dir.file("plain"), "data");
  skt::write_file(dir.file("victim"), "keep me");
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(encrypt(dir.file("plain"), dir.file("link")), 0);
  EXPECT_EQ(skt::read_file(dir.file("victim")), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CipherFile, UnusablePaths) {
  skt::write_file(dir.file("plain"), "data");
  EXPECT_EQ(encrypt(dir.file("missing"), dir.file("out")), SK_ERR_FILE);
  EXPECT_EQ(encrypt(dir.path(), dir.file("out")), SK_ERR_FILE);
  EXPECT_EQ(encrypt(dir.file("plain"), dir.file("no/such/folder")), SK_ERR_FILE);
  EXPECT_EQ(encrypt(dir.file("plain"), dir.path()), SK_ERR_FILE);
  EXPECT_EQ(encrypt(dir.file("plain"), ""), SK_ERR_INVALID);
  EXPECT_EQ(encrypt(dir.file("plain"), dir.file("out"), "00"), SK_ERR_LENGTH);
  EXPECT_EQ(skt::count_entries(dir.path()), 1);
}

}  // namespace
}  // namespace cipher_test
