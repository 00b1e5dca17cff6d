// Digests and random numbers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sealkit_calls.h"
#include "test_support.h"

namespace hash_test {
namespace {

// Shared by the "sha-256" and "SHA-256" cases, which shows the algorithm name is matched without
// regard to case.
const char kSha256Abc[] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

TEST(Hash, KnownAnswers) {
  struct {
    const char* alg;
    const char* text;
    const char* digest;
  } cases[] = {
      {"sha-1", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"sha-1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"sha-256", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"sha-256", "abc", kSha256Abc},
      {"SHA-256", "abc", kSha256Abc},
      {"md5", "", "D41D8CD98F00B204E9800998ECF8427E"},
      {"MD5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alg) + " '" + c.text + "'");
    // The string call and the memory call must give the same upper-case hex digest for the same
    // bytes.
    EXPECT_EQ(skt::string_hash(c.alg, c.text).text, c.digest);
    EXPECT_EQ(skt::memory_hash(c.alg, c.text).text, c.digest);
  }
  // Case aside, the name must match exactly; "sha256" without the hyphen is refused.
  EXPECT_EQ(skt::string_hash("sha256", "abc").code, SK_ERR_INVALID);
}

TEST(Hash, FileAndStepsEqualTheOneShotDigest) {
  skt::TempDir dir;
  // 200000 random bytes, decoded from 400000 hex characters.
  std::string data = skt::unhex(skt::random_hex(200000).text);
  skt::write_file(dir.file("f"), data);
  std::string expected = skt::memory_hash("sha-256", data).text;
  std::string path = dir.file("f");
  EXPECT_EQ(
      skt::sized([&](char* o, int64_t* l) { return skFileHash(path.c_str(), "sha-256", SK_FORMAT_HEX, o, l); }).text,
      expected);

  int64_t ctx = 0;
  ASSERT_EQ(skHashInit("sha-256", &ctx), 0);
  // Steps of 7001 do not divide 200000: 28 full steps cover 196028 bytes and the last one takes
  // 3972.
  for (size_t at = 0; at < data.size(); at += 7001)
    ASSERT_EQ(skHashUpdate(ctx, data.data() + at, static_cast<int64_t>(std::min<size_t>(7001, data.size() - at))), 0);
  // An empty update with a null pointer is accepted and changes nothing.
  ASSERT_EQ(skHashUpdate(ctx, nullptr, 0), 0);
  // The size query leaves the context alive; only the final call ends it.
  int64_t len = 0;
  ASSERT_EQ(skHashFinish(ctx, SK_FORMAT_HEX, nullptr, &len), SK_ERR_SIZE);
  ASSERT_EQ(skHashFinish(ctx, SK_FORMAT_HEX, nullptr, &len), SK_ERR_SIZE);
  std::string out(static_cast<size_t>(len), '\0');
  ASSERT_EQ(skHashFinish(ctx, SK_FORMAT_HEX, out.data(), &len), 0);
  // Going through c_str drops the terminator that len counted.
  EXPECT_EQ(std::string(out.c_str()), expected);
  // Once the final call has succeeded, the handle is no longer known.
  EXPECT_EQ(skHashUpdate(ctx, "x", 1), SK_ERR_INVALID);
}

TEST(Hash, BadContextsAndPaths) {
  int64_t len = 0;
  EXPECT_EQ(skHashUpdate(0, "x", 1), SK_ERR_INVALID);
  // A number that Init never returned is refused, just as 0 is.
  EXPECT_EQ(skHashUpdate(123456789, "x", 1), SK_ERR_INVALID);
  EXPECT_EQ(skHashFinish(0, SK_FORMAT_HEX, nullptr, &len), SK_ERR_INVALID);
  EXPECT_EQ(skHashInit("sha-3", &len), SK_ERR_INVALID);
  // With no place to put the handle, Init fails.
  EXPECT_EQ(skHashInit("sha-256", nullptr), SK_ERR_INVALID);
  // A failed final call still releases the context.
  int64_t ctx = 0;
  ASSERT_EQ(skHashInit("sha-1", &ctx), 0);
  // Format 21 is refused on the final call.
  EXPECT_EQ(skHashFinish(ctx, 21, nullptr, &len), SK_ERR_INVALID);
  EXPECT_EQ(skHashUpdate(ctx, "x", 1), SK_ERR_INVALID);

  skt::TempDir dir;
  // A missing file and a directory both fail as SK_ERR_FILE.
  for (const std::string& p : {dir.file("missing"), dir.path()}) {
    char out[80];
    len = sizeof out;
    EXPECT_EQ(skFileHash(p.c_str(), "sha-256", SK_FORMAT_HEX, out, &len), SK_ERR_FILE);
  }
}

TEST(Random, CountsAndHexForm) {
  for (int64_t n : {0, 1, 16, 2048}) {
    skt::Result r = skt::random_hex(n);
    ASSERT_EQ(r.code, 0);
    // Two upper-case hex digits for each byte; a count of 0 gives empty text with code 0.
    EXPECT_EQ(r.text.size(), static_cast<size_t>(2 * n));
    EXPECT_EQ(r.text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(skt::random_hex(16).text);
  // Twenty draws of 16 bytes are expected to be all different.
  EXPECT_EQ(seen.size(), 20u);
  int64_t len = 0;
  EXPECT_EQ(skGenerateRandom(-1, SK_FORMAT_HEX, nullptr, &len), SK_ERR_INVALID);
  // Format 0 is refused, just as a negative count is.
  EXPECT_EQ(skGenerateRandom(16, 0, nullptr, &len), SK_ERR_INVALID);
}

}  // namespace
}  // namespace hash_test
