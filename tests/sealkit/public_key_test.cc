// RSA against the openssl command, the key forms, and the modular power.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "sealkit_calls.h"
#include "test_support.h"

// Declared so posix_spawnp can hand the current environment to the child.
extern char** environ;

namespace public_key_test {
namespace {

// Runs the openssl command from an argument vector; true on exit status 0.
bool openssl(std::vector<std::string> args) {
  // The program name becomes argv[0].
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  // The args copy owns the strings, so these pointers stay valid until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdout and stderr go to /dev/null so openssl output does not mix with the test log.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp searches PATH for openssl.
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Only a normal exit with status 0 counts as success; a signal or a non-zero status gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One key pair made by the openssl command, in every DER form we read.
class RsaWithOpenssl : public ::testing::Test {
 protected:
  // Runs once for the whole suite. key.der is the PKCS#8 private key, pub.der the
  // SubjectPublicKeyInfo, key1.der the traditional PKCS#1 private key and pub1.der the PKCS#1
  // RSAPublicKey.
  static void SetUpTestSuite() {
    // Heap-allocated, because the static directory must outlive every test and is deleted in
    // TearDownTestSuite.
    dir = new skt::TempDir();
    std::string k = dir->file("key.der");
    ASSERT_TRUE(
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-outform", "DER", "-out", k}));
    ASSERT_TRUE(
        openssl({"pkey", "-inform", "DER", "-in", k, "-pubout", "-outform", "DER", "-out", dir->file("pub.der")}));
    ASSERT_TRUE(
        openssl({"rsa", "-inform", "DER", "-in", k, "-traditional", "-outform", "DER", "-out", dir->file("key1.der")}));
    ASSERT_TRUE(openssl(
        {"rsa", "-inform", "DER", "-in", k, "-RSAPublicKey_out", "-outform", "DER", "-out", dir->file("pub1.der")}));
  }
  static void TearDownTestSuite() { delete dir; }
  // Reads one of the suite's DER files and gives it as hex, the form the library's key arguments
  // take.
  static std::string der_hex(const char* name) { return skt::hex(skt::read_file(dir->file(name))); }
  static skt::TempDir* dir;
};
skt::TempDir* RsaWithOpenssl::dir = nullptr;

TEST_F(RsaWithOpenssl, SignaturesAgreeBothWays) {
  // The message travels as 64 hex characters; openssl is given the 32 raw bytes.
  std::string msg = skt::random_hex(32).text;
  skt::write_file(dir->file("msg"), skt::unhex(msg));
  // pkeyutl signs a digest it is handed, so the raw SHA-256 of the message is written first.
  ASSERT_TRUE(openssl({"dgst", "-sha256", "-binary", "-out", dir->file("digest"), dir->file("msg")}));

  skt::Result ours = skt::rsa_sign(der_hex("key.der"), msg);
  ASSERT_EQ(ours.code, 0) << skGetError();
  // The PKCS#8 and traditional forms of the same key must give the same signature.
  EXPECT_EQ(skt::rsa_sign(der_hex("key1.der"), msg).text, ours.text);
  skt::write_file(dir->file("sig"), skt::unhex(ours.text));
  EXPECT_TRUE(openssl({"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", dir->file("pub.der"), "-pkeyopt",
                       "digest:sha256", "-in", dir->file("digest"), "-sigfile", dir->file("sig")}));

  ASSERT_TRUE(openssl({"pkeyutl", "-sign", "-keyform", "DER", "-inkey", dir->file("key.der"), "-pkeyopt",
                       "digest:sha256", "-in", dir->file("digest"), "-out", dir->file("sig2")}));
  std::string theirs = skt::hex(skt::read_file(dir->file("sig2")));
  EXPECT_EQ(theirs, ours.text);  // PKCS#1 v1.5 is deterministic
  for (const char* pub : {"pub.der", "pub1.der"})
    EXPECT_EQ(skRSAVerify(der_hex(pub).c_str(), msg.c_str(), theirs.c_str()), 0) << pub;
}

TEST_F(RsaWithOpenssl, OaepAgreesBothWays) {
  // 96 bytes given as 192 hex characters.
  std::string secret = skt::random_hex(96).text;
  skt::Result ct = skt::rsa_encrypt(der_hex("pub.der"), secret);
  ASSERT_EQ(ct.code, 0) << skGetError();
  // A 2048-bit key gives 256 bytes of ciphertext, which are 512 hex characters.
  EXPECT_EQ(ct.text.size(), 512u);
  skt::write_file(dir->file("ct"), skt::unhex(ct.text));
  // Both the OAEP digest and the MGF1 digest are set to SHA-256, so openssl pads the same way the
  // library does.
  const std::vector<std::string> oaep = {"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256",
                                         "-pkeyopt", "rsa_mgf1_md:sha256"};
  std::vector<std::string> dec = {"pkeyutl", "-decrypt",           "-keyform", "DER",
                                  "-inkey",  dir->file("key.der"), "-in",      dir->file("ct"),
                                  "-out",    dir->file("pt")};
  dec.insert(dec.end(), oaep.begin(), oaep.end());
  ASSERT_TRUE(openssl(dec));
  EXPECT_EQ(skt::hex(skt::read_file(dir->file("pt"))), secret);

  skt::write_file(dir->file("pt2"), skt::unhex(secret));
  std::vector<std::string> enc = {
      "pkeyutl", "-encrypt",       "-pubin", "-keyform",      "DER", "-inkey", dir->file("pub1.der"),
      "-in",     dir->file("pt2"), "-out",   dir->file("ct2")};
  enc.insert(enc.end(), oaep.begin(), oaep.end());
  ASSERT_TRUE(openssl(enc));
  std::string ct2 = skt::hex(skt::read_file(dir->file("ct2")));
  // Decrypts openssl's ciphertext with the traditional private form.
  EXPECT_EQ(skt::rsa_decrypt(der_hex("key1.der"), ct2).text, secret);
}

TEST_F(RsaWithOpenssl, RefusedKeysAndSignatures) {
  std::string msg = skt::random_hex(32).text;
  std::string key = der_hex("key.der"), pub = der_hex("pub.der");
  std::string sig = skt::rsa_sign(key, msg).text;
  // The public key of a freshly generated 1024-bit pair, which does not match sig.
  std::string other = skt::rsa_generate(1024).pub;
  std::string flipped = sig;
  // Hex digit 100 is changed, which alters one byte of the signature.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform", "DER", "-out",
                       dir->file("ec.der")}));
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512", "-outform", "DER", "-out",
                       dir->file("small.der")}));
  struct {
    const char* what;
    std::string pub, msg, sig;
    int64_t code;
  } verify[] = {
      {"valid", pub, msg, sig, 0},
      {"flipped digit", pub, msg, flipped, SK_ERR_CRYPTO},
      {"other key", other, msg, sig, SK_ERR_CRYPTO},
      {"other message", pub, skt::random_hex(32).text, sig, SK_ERR_CRYPTO},
      {"empty signature", pub, msg, "", SK_ERR_CRYPTO},
      {"truncated key", pub.substr(0, pub.size() - 20), msg, sig, SK_ERR_INVALID},
      {"trailing byte", pub + "00", msg, sig, SK_ERR_INVALID},
      {"private key as public", key, msg, sig, SK_ERR_INVALID},
      {"odd message", pub, msg.substr(1), sig, SK_ERR_INVALID},
      {"empty key", "", msg, sig, SK_ERR_INVALID},
  };
  for (const auto& c : verify) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(skRSAVerify(c.pub.c_str(), c.msg.c_str(), c.sig.c_str()), c.code);
  }
  EXPECT_EQ(skt::rsa_sign(der_hex("ec.der"), msg).code, SK_ERR_INVALID);
  EXPECT_EQ(skt::rsa_sign(der_hex("small.der"), msg).code, SK_ERR_INVALID);
  // Since the DER key already starts with "30", this keeps its first 101 bytes, while the header
  // still claims the full length.
  EXPECT_EQ(skt::rsa_sign("30" + key.substr(2, 200), msg).code, SK_ERR_INVALID);
  // OAEP with SHA-256 carries k - 66 bytes at most.
  EXPECT_EQ(skt::rsa_encrypt(pub, std::string(2 * 190, 'A')).code, 0);
  EXPECT_EQ(skt::rsa_encrypt(pub, std::string(2 * 191, 'A')).code, SK_ERR_INVALID);
  std::string ct = skt::rsa_encrypt(pub, "AB").text;
  // A single changed hex digit makes OAEP decoding fail as SK_ERR_CRYPTO.
  ct[10] = ct[10] == '0' ? '1' : '0';
  EXPECT_EQ(skt::rsa_decrypt(key, ct).code, SK_ERR_CRYPTO);
}

TEST(RsaGenerate, SizesAndForms) {
  int64_t lp = 0, lq = 0;
  // With both buffers null, one call reports both sizes.
  ASSERT_EQ(skGenerateRSAKey(1024, nullptr, &lp, nullptr, &lq), SK_ERR_SIZE);
  ASSERT_GT(lp, 0);
  ASSERT_GT(lq, 0);
  std::vector<char> p(static_cast<size_t>(lp), '#'), q(static_cast<size_t>(lq), '#');
  int64_t small = 10, lq2 = lq;
  // The private capacity of 10 is too small, so the call writes neither buffer, even though q is
  // large enough.
  EXPECT_EQ(skGenerateRSAKey(1024, p.data(), &small, q.data(), &lq2), SK_ERR_SIZE);
  EXPECT_EQ(std::string(p.data(), p.size()), std::string(p.size(), '#'));
  EXPECT_EQ(std::string(q.data(), q.size()), std::string(q.size(), '#'));
  ASSERT_EQ(skGenerateRSAKey(1024, p.data(), &lp, q.data(), &lq), 0);
  // Both buffers come back as terminated hex strings.
  std::string priv = p.data(), pub = q.data();
  // PKCS#8: version 0 and the rsaEncryption algorithm after the outer header.
  EXPECT_EQ(priv.substr(8, 36), "020100300D06092A864886F70D0101010500");
  EXPECT_EQ(pub.substr(0, 6), "30819F");  // SubjectPublicKeyInfo of a 1024-bit key
  std::string msg = skt::random_hex(32).text;
  EXPECT_EQ(skRSAVerify(pub.c_str(), msg.c_str(), skt::rsa_sign(priv, msg).text.c_str()), 0);
  // 512 bits are refused for generation, just as the 512-bit openssl key was refused for signing.
  EXPECT_EQ(skGenerateRSAKey(512, nullptr, &lp, nullptr, &lq), SK_ERR_INVALID);
}

// Numbers are hex with an 'h' or 'H' suffix and any case of digits. Results are upper case, padded
// to an even digit count: 2^0xA = 1024 = 0x400 mod 0x1000 comes back as "0400h".
TEST(ModularPower, KnownAnswersAndForms) {
  struct {
    const char *b, *e, *m, *result;
  } cases[] = {
      {"2h", "Ah", "1000h", "0400h"},   {"3h", "2h", "100h", "09h"},    {"0h", "5h", "7h", "00h"},
      {"5h", "0h", "7h", "01h"},        {"0009h", "1h", "100h", "09h"}, {"abcH", "1h", "fffh", "0ABCh"},
      {"FFFFh", "2h", "10000h", "01h"}, {"7h", "3h", "10h", "07h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.b) + "^" + c.e + " mod " + c.m);
    EXPECT_EQ(skt::gem(c.b, c.e, c.m).text, c.result);
  }
  // Refused moduli: 1 and 0, a suffix with no digits, no suffix, a sign and an inner space.
  for (const char* m : {"1h", "0h", "h", "7", "-7h", "7 h"})
    EXPECT_EQ(skt::gem("2h", "3h", m).code, SK_ERR_INVALID) << m;
  // An exponent of 4097 hex digits is refused.
  EXPECT_EQ(skt::gem("2h", std::string(4097, 'F') + "h", "7h").code, SK_ERR_INVALID);
}

}  // namespace
}  // namespace public_key_test
