// Loads "libsealkit.so" by its bare name, as the SDK does, from the folder
// LD_LIBRARY_PATH names, and checks the build found there: the real library
// or one of the fault-injection builds (SEALKIT_VARIANT).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace load_test {
namespace {

// Twenty-six exported names. missing() reports them in this order, so the expected lists below
// must follow it.
const char* const kNames[] = {
    "skGetError",      "skEncryptFile",    "skDecryptFile",    "skEncryptBytes",        "skDecryptBytes",
    "skEncryptString", "skDecryptString",  "skGenerateRandom", "skGetRemainderFromGEM", "skHashInit",
    "skHashUpdate",    "skHashFinish",     "skStringHash",     "skMemoryHash",          "skFileHash",
    "skEncodeBytes",   "skDecodeBytes",    "sk25519NewKey",    "sk25519Encrypt",        "sk25519Decrypt",
    "sk25519Get",      "skGenerateRSAKey", "skRSAEncrypt",     "skRSADecrypt",          "skRSASign",
    "skRSAVerify"};

using StringHash = int64_t (*)(const char*, const char*, int64_t, char*, int64_t*);
using GetError = const char* (*)();

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("SEALKIT_VARIANT");
    // With SEALKIT_VARIANT unset, the real library is expected.
    variant = v ? v : "real";
    // A bare name makes the dynamic loader search its usual paths, LD_LIBRARY_PATH among them.
    // RTLD_LAZY leaves function symbols unresolved until first called.
    lib = dlopen("libsealkit.so", RTLD_LAZY | RTLD_GLOBAL);
    // A failed ASSERT in SetUp ends the test before its body runs.
    ASSERT_NE(lib, nullptr) << dlerror();
  }
  // Names that dlsym cannot find, in kNames order.
  std::vector<std::string> missing() const {
    std::vector<std::string> out;
    for (const char* n : kNames)
      if (dlsym(lib, n) == nullptr) out.push_back(n);
    return out;
  }
  int64_t hash_size_query(int64_t* len) {
    auto f = reinterpret_cast<StringHash>(dlsym(lib, "skStringHash"));
    // A null buffer makes this a size query, with 20 passed as the format.
    return f("abc", "sha-256", 20, nullptr, len);
  }
  std::string variant;
  void* lib = nullptr;
};

TEST_F(Load, VariantBehaves) {
  using V = std::vector<std::string>;
  int64_t len = 0;
  if (variant == "real") {
    EXPECT_EQ(missing(), V{});
    EXPECT_EQ(hash_size_query(&len), 68);
    // SHA-256 gives 32 bytes, which are 64 hex digits plus a terminator: 65.
    EXPECT_EQ(len, 65);
  } else if (variant == "no-newkey") {
    EXPECT_EQ(missing(), V{"sk25519NewKey"});
  } else if (variant == "no-rsadecrypt") {
    EXPECT_EQ(missing(), V{"skRSADecrypt"});
  } else if (variant == "no-unused") {
    // This build drops three names at once, and the list keeps kNames order.
    EXPECT_EQ(missing(), (V{"skEncodeBytes", "skDecodeBytes", "skGenerateRSAKey"}));
  } else if (variant == "no-verify") {
    EXPECT_EQ(missing(), V{"skRSAVerify"});
  } else if (variant == "no-geterror") {
    EXPECT_EQ(missing(), V{"skGetError"});
  } else if (variant == "size-zero") {
    EXPECT_EQ(hash_size_query(&len), 0);
  } else if (variant == "size-empty") {
    EXPECT_EQ(hash_size_query(&len), 68);
    EXPECT_EQ(len, 0);
  } else if (variant == "second-call") {
    EXPECT_EQ(hash_size_query(&len), 68);
    std::vector<char> buf(static_cast<size_t>(len));
    auto f = reinterpret_cast<StringHash>(dlsym(lib, "skStringHash"));
    // The size query works here, but the call with a buffer of the reported size answers 99.
    EXPECT_EQ(f("abc", "sha-256", 20, buf.data(), &len), 99);
  } else if (variant == "long-error") {
    EXPECT_EQ(hash_size_query(&len), 68);
    auto f = reinterpret_cast<StringHash>(dlsym(lib, "skStringHash"));
    EXPECT_EQ(f("abc", "no-such-hash", 20, nullptr, &len), 77);
    const char* text = reinterpret_cast<GetError>(dlsym(lib, "skGetError"))();
    // The error text is 600 bytes long. The two checked bytes form one two-byte UTF-8 sequence at
    // indexes 511 and 512, so a cut at 512 bytes would split it.
    ASSERT_EQ(std::strlen(text), 600u);
    EXPECT_EQ(static_cast<unsigned char>(text[511]), 0xC3);
    EXPECT_EQ(static_cast<unsigned char>(text[512]), 0xA9);
  } else {
    // An unknown variant name fails the test instead of passing silently.
    FAIL() << "unknown variant " << variant;
  }
}

}  // namespace
}  // namespace load_test
