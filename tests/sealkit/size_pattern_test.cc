// The size pattern of every function whose output size a caller cannot
// know, and the per-thread error text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sealkit_calls.h"
#include "test_support.h"

namespace size_pattern_test {
namespace {

using Call = std::function<int64_t(char*, int64_t*)>;

struct SizedCase {
  const char* name;
  Call call;
  bool text;  // output ends with a NUL
};

std::vector<SizedCase> sized_cases(const std::string& file) {
  static const std::string key(64, 'A'), iv(32, 'B');
  static const std::string ct = skt::encrypt_string("cbc-aes-256", "plain text", key, iv).text;
  static const skt::RsaKey rsa = skt::rsa_generate(1024);
  static const std::string msg = skt::random_hex(32).text;
  static const std::string oaep = skt::rsa_encrypt(rsa.pub, msg).text;
  static const std::string a = skt::new_pair(), b = skt::new_pair();
  return {
      {"skEncryptBytes",
       [](char* o, int64_t* l) {
         return skEncryptBytes("cbc-aes-256", "abc", 3, key.c_str(), o, l, 1, 20, iv.c_str());
       },
       true},
      {"skDecryptBytes",
       [](char* o, int64_t* l) {
         return skDecryptBytes("cbc-aes-256", ct.data(), static_cast<int64_t>(ct.size()), key.c_str(), o, l, 1, 20,
                               iv.c_str());
       },
       true},
      {"skEncryptString",
       [](char* o, int64_t* l) { return skEncryptString("ecb-aes-256", "abc", key.c_str(), o, l, 1, ""); }, true},
      {"skDecryptString",
       [](char* o, int64_t* l) { return skDecryptString("cbc-aes-256", ct.c_str(), key.c_str(), o, l, 1, iv.c_str()); },
       true},
      {"skGenerateRandom", [](char* o, int64_t* l) { return skGenerateRandom(16, 20, o, l); }, true},
      {"skGetRemainderFromGEM", [](char* o, int64_t* l) { return skGetRemainderFromGEM("2h", "3h", "10001h", o, l); },
       true},
      {"skStringHash", [](char* o, int64_t* l) { return skStringHash("abc", "sha-1", 20, o, l); }, true},
      {"skMemoryHash", [](char* o, int64_t* l) { return skMemoryHash("abc", 3, "sha-256", 20, o, l); }, true},
      {"skFileHash", [file](char* o, int64_t* l) { return skFileHash(file.c_str(), "md5", 20, o, l); }, true},
      {"skEncodeBytes", [](char* o, int64_t* l) { return skEncodeBytes("\x01\xFE", 2, 20, o, l); }, true},
      {"skDecodeBytes", [](char* o, int64_t* l) { return skDecodeBytes("01fe", 20, o, l); }, false},
      {"sk25519Encrypt",
       [](char* o, int64_t* l) { return sk25519Encrypt("m", a.c_str(), skt::public_of(b).c_str(), o, l, 21); }, true},
      {"skRSAEncrypt", [](char* o, int64_t* l) { return skRSAEncrypt(rsa.pub.c_str(), msg.c_str(), o, l); }, true},
      {"skRSADecrypt", [](char* o, int64_t* l) { return skRSADecrypt(rsa.priv.c_str(), oaep.c_str(), o, l); }, true},
      {"skRSASign", [](char* o, int64_t* l) { return skRSASign(rsa.priv.c_str(), msg.c_str(), o, l); }, true},
  };
}

TEST(SizePattern, NullThenShortThenExact) {
  skt::TempDir dir;
  skt::write_file(dir.file("f"), "file content");
  for (const SizedCase& c : sized_cases(dir.file("f"))) {
    SCOPED_TRACE(c.name);
    int64_t needed = 0;
    ASSERT_EQ(c.call(nullptr, &needed), SK_ERR_SIZE) << skGetError();
    ASSERT_GT(needed, 0);

    std::vector<char> buf(static_cast<size_t>(needed) + 8, '#');
    int64_t len = needed - 1;
    EXPECT_EQ(c.call(buf.data(), &len), SK_ERR_SIZE);
    EXPECT_EQ(len, needed);
    EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(buf.size(), '#'));

    len = needed;
    ASSERT_EQ(c.call(buf.data(), &len), SK_OK) << skGetError();
    EXPECT_EQ(len, needed);
    if (c.text) {
      EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(needed - 1));
    }
    EXPECT_EQ(std::string(buf.data() + needed, 8), "########");
    EXPECT_STREQ(skGetError(), "");

    EXPECT_EQ(c.call(buf.data(), nullptr), SK_ERR_INVALID);
  }
}

TEST(SizePattern, HashFinish) {
  int64_t ctx = 0;
  ASSERT_EQ(skHashInit("sha-256", &ctx), 0);
  int64_t needed = 0;
  ASSERT_EQ(skHashFinish(ctx, 20, nullptr, &needed), SK_ERR_SIZE);
  EXPECT_EQ(needed, 65);
  std::vector<char> buf(80, '#');
  int64_t len = needed - 1;
  EXPECT_EQ(skHashFinish(ctx, 20, buf.data(), &len), SK_ERR_SIZE);
  EXPECT_EQ(buf[0], '#');
  len = needed;
  ASSERT_EQ(skHashFinish(ctx, 20, buf.data(), &len), 0);
  EXPECT_STREQ(buf.data(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(ErrorText, PerThreadAndClearedBySuccess) {
  int64_t len = 0;
  EXPECT_EQ(skEncryptString("rot13", "x", "", nullptr, &len, 1, ""), SK_ERR_INVALID);
  std::string mine = skGetError();
  EXPECT_THAT(mine, testing::HasSubstr("skEncryptString"));
  std::string other;
  std::thread([&] {
    other = skGetError();
    skt::random_hex(4);
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(std::string(skGetError()), mine);
  skt::random_hex(4);
  EXPECT_STREQ(skGetError(), "");
}

TEST(Threads, CallsFromManyThreads) {
  const std::string key(64, 'C'), iv(32, 'D');
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
        skt::Result ct = skt::encrypt_string("cbc-aes-256", text, key, iv);
        if (skt::decrypt_string("cbc-aes-256", ct.text, key, iv).text != text) ++bad[t];
        int64_t ctx = 0;
        if (skHashInit("sha-1", &ctx) != 0 || skHashUpdate(ctx, text.data(), 3) != 0) ++bad[t];
        char out[41];
        int64_t len = sizeof out;
        if (skHashFinish(ctx, 20, out, &len) != 0) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace size_pattern_test
