// Binding to the outside crypto library "libsealkit.so": opened by its bare
// name on the first crypto call and bound function by function. The SDK
// declares the entry points itself; every argument is one 64-bit slot.
#pragma once
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace zf::sdk {

using SkGetErrorFn = const char* (*)();
using SkCipherFileFn = int64_t (*)(const char* algorithm, const char* srcFile, const char* hexKey, const char* destFile,
                                   int64_t padScheme, const char* hexIV);
using SkCipherBytesFn = int64_t (*)(const char* algorithm, const void* data, int64_t length, const char* hexKey,
                                    void* out, int64_t* len, int64_t padScheme, int64_t format, const char* hexIV);
using SkCipherStringFn = int64_t (*)(const char* algorithm, const char* source, const char* hexKey, char* out,
                                     int64_t* len, int64_t padScheme, const char* hexIV);
using SkGenerateRandomFn = int64_t (*)(int64_t count, int64_t format, void* out, int64_t* len);
using SkRemainderFn = int64_t (*)(const char* base, const char* exponent, const char* modulus, char* out, int64_t* len);
using SkHashInitFn = int64_t (*)(const char* algorithm, int64_t* context);
using SkHashUpdateFn = int64_t (*)(int64_t context, const void* data, int64_t length);
using SkHashFinishFn = int64_t (*)(int64_t context, int64_t format, char* out, int64_t* len);
using SkStringHashFn = int64_t (*)(const char* text, const char* algorithm, int64_t format, char* out, int64_t* len);
using SkMemoryHashFn = int64_t (*)(const void* data, int64_t length, const char* algorithm, int64_t format, char* out,
                                   int64_t* len);
using SkFileHashFn = int64_t (*)(const char* path, const char* algorithm, int64_t format, char* out, int64_t* len);
using Sk25519NewKeyFn = int64_t (*)(char* out, int64_t* len, int64_t mode);
using Sk25519EncryptFn = int64_t (*)(const char* message, const char* ownKeyPair, const char* peerPublicKey, char* out,
                                     int64_t* len, int64_t mode);
using Sk25519DecryptFn = int64_t (*)(const char* wrapped, const char* ownKeyPair, const char* peerMaterial, void* work,
                                     int64_t* len, int64_t mode);
using Sk25519GetFn = int64_t (*)(const void* work, int64_t selector, const char** text, int64_t* len, int64_t mode);
using SkRSAEncryptFn = int64_t (*)(const char* publicKeyHex, const char* messageHex, char* out, int64_t* len);
using SkRSASignFn = int64_t (*)(const char* privateKeyHex, const char* messageHex, char* out, int64_t* len);
using SkRSAVerifyFn = int64_t (*)(const char* publicKeyHex, const char* messageHex, const char* signatureHex);
// Bound but never called by the SDK.
using SkUncalledFn = void (*)();

// The 26 names in the order in which they are bound.
#define ZF_SEALKIT_ENTRY_POINTS(X)        \
  X(skGetError, SkGetErrorFn)             \
  X(skEncryptFile, SkCipherFileFn)        \
  X(skDecryptFile, SkCipherFileFn)        \
  X(skEncryptBytes, SkCipherBytesFn)      \
  X(skDecryptBytes, SkCipherBytesFn)      \
  X(skEncryptString, SkCipherStringFn)    \
  X(skDecryptString, SkCipherStringFn)    \
  X(skGenerateRandom, SkGenerateRandomFn) \
  X(skGetRemainderFromGEM, SkRemainderFn) \
  X(skHashInit, SkHashInitFn)             \
  X(skHashUpdate, SkHashUpdateFn)         \
  X(skHashFinish, SkHashFinishFn)         \
  X(skStringHash, SkStringHashFn)         \
  X(skMemoryHash, SkMemoryHashFn)         \
  X(skFileHash, SkFileHashFn)             \
  X(skEncodeBytes, SkUncalledFn)          \
  X(skDecodeBytes, SkUncalledFn)          \
  X(sk25519NewKey, Sk25519NewKeyFn)       \
  X(sk25519Encrypt, Sk25519EncryptFn)     \
  X(sk25519Decrypt, Sk25519DecryptFn)     \
  X(sk25519Get, Sk25519GetFn)             \
  X(skGenerateRSAKey, SkUncalledFn)       \
  X(skRSAEncrypt, SkRSAEncryptFn)         \
  X(skRSADecrypt, SkUncalledFn)           \
  X(skRSASign, SkRSASignFn)               \
  X(skRSAVerify, SkRSAVerifyFn)

struct SealkitApi {
#define ZF_SEALKIT_MEMBER(name, type) type name = nullptr;
  ZF_SEALKIT_ENTRY_POINTS(ZF_SEALKIT_MEMBER)
#undef ZF_SEALKIT_MEMBER
};

// Constants the SDK passes to the library.
constexpr int64_t kHexFormat = 20;
constexpr int64_t kTextPadScheme = 1;
constexpr int64_t kFilePadScheme = 2;
constexpr int64_t kCurveMode = 21;
constexpr int64_t kCurveGetText = 33;
constexpr int64_t kCurveKeyPairChars = 130;
constexpr int64_t kSizeAnswer = 68;

// Opens and binds; called only by CheckCryptoDLL, under its lock.
void __InitCryptoDLL();
// 0 when the library is usable (skRSADecrypt and sk25519NewKey bound), else
// 75. Binds on the first call; a missing library is tried again each time.
int64_t CheckCryptoDLL();
// Throws SdkError with CheckCryptoDLL's code unless the library is usable.
void RequireCryptoDLL();
// The bound entry points. Valid after CheckCryptoDLL answered 0; a missing
// name stays null, so callers test their own pointer.
const SealkitApi& Sealkit();
// The library's last error text, at most 512 bytes; empty when the library
// offers none.
std::string GetCryptoError();

// A failed library call: proc + "(" + file + ":" + line + "): " + what +
// catalog text + " [" + library text + "]", at level 1.
void CryptoFailureLog(const char* proc, const char* file, int line, std::string_view what, int64_t code);

// Output of one two-call size pattern (query, buffer, fill).
struct SizedOutput {
  enum Stage { kQuery, kAlloc, kFill, kDone } stage = kQuery;
  int64_t code = 0;
  int64_t length = 0;        // the library's length after the last call
  std::vector<char> buffer;  // zero-filled, one byte beyond the stated size
  // The output read as NUL-terminated UTF-8 inside the buffer.
  std::string Text() const;
  // The output as a block of the final length (never beyond the buffer).
  std::vector<uint8_t> Block() const;
};

// Runs the size pattern with call(out, &len). A query that does not answer
// 68, or answers 68 with no size, fails: an answer of 0 becomes 99, so no
// empty result is passed off as a success. zeroSizeCode is the code of a
// stated size of 0 (99, or 68 where the caller's contract says so).
constexpr int64_t kMaxOutputSize = int64_t{1} << 30;

template <class Call>
SizedOutput RunSizePattern(Call&& call, int64_t zeroSizeCode = 99) {
  SizedOutput r;
  int64_t len = 0;
  const int64_t answer = call(nullptr, &len);
  if (answer != kSizeAnswer) {
    r.code = answer == 0 ? 99 : answer;
    return r;
  }
  if (len == 0) {
    r.code = zeroSizeCode;
    return r;
  }
  r.stage = SizedOutput::kAlloc;
  r.length = len;
  if (len < 0 || len > kMaxOutputSize) {
    r.code = 68;
    return r;
  }
  try {
    r.buffer.assign(static_cast<size_t>(len) + 1, 0);
  } catch (const std::bad_alloc&) {
    r.code = 68;
    return r;
  }
  r.stage = SizedOutput::kFill;
  const int64_t second = call(r.buffer.data(), &len);
  r.length = len;
  if (second != 0) {
    r.code = second;
    return r;
  }
  r.stage = SizedOutput::kDone;
  r.code = 0;
  return r;
}

}  // namespace zf::sdk

// A line of the crypto layer under a fixed procedure name, with this source
// file and line like every other line.
#define ZF_CRYPTO_LOG(level, proc, text) ZF_LOGP((level), (proc), (text))
#define ZF_CRYPTO_FAILURE(proc, what, code) ::zf::sdk::CryptoFailureLog((proc), __FILE_NAME__, __LINE__, (what), (code))
