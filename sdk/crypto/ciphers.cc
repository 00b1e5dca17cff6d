#include "crypto/ciphers.h"

#include <cstring>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

[[noreturn]] void Fail(int64_t code, std::string text = std::string()) { throw SdkError(code, std::move(text)); }

const char* Direction(int64_t encrypt) { return encrypt != 0 ? "Encrypt -" : "Decrypt -"; }

std::string BlockText(const std::vector<uint8_t>& block) {
  const auto* p = reinterpret_cast<const char*>(block.data());
  return SanitizeUtf8(std::string_view(p, ::strnlen(p, block.size())));
}

// The hash pattern shared by HashOfString, HashOfMemory and HashOfFile.
struct HashLines {
  const char* proc;
  const char* queryText;
  const char* fillText;
};

template <class Call>
std::string RunHash(const HashLines& lines, bool bound, Call&& call) {
  if (!bound) Fail(kErrMissingDependency);
  SizedOutput r = RunSizePattern(call);
  if (r.stage == SizedOutput::kQuery) {
    ZF_CRYPTO_FAILURE(lines.proc, lines.queryText, r.code);
  } else if (r.stage == SizedOutput::kFill) {
    ZF_CRYPTO_FAILURE(lines.proc, lines.fillText, r.code);
  }
  if (r.code != 0) Fail(r.code);
  return r.Text();
}

}  // namespace

std::vector<uint8_t> sealkit_CipherBytes(int64_t encrypt, const std::string& algorithm, const void* data,
                                         int64_t length, const std::string& hexKey, const std::string& hexIV,
                                         int64_t padScheme, int64_t format) {
  RequireCryptoDLL();
  const SkCipherBytesFn fn = encrypt != 0 ? Sealkit().skEncryptBytes : Sealkit().skDecryptBytes;
  if (fn == nullptr) Fail(kErrMissingDependency);
  ZF_CRYPTO_LOG(kVerb, "sealkit_CipherBytes",
                "Doencrypt: " + std::to_string(encrypt) + " Algorithm: " + algorithm +
                    " padScheme: " + std::to_string(padScheme) + " Key: " + Redacted(hexKey));
  const char* what = encrypt != 0 ? "sk_EncryptBytes error code: " : "sk_DecryptBytes error code: ";
  SizedOutput r = RunSizePattern([&](void* buf, int64_t* len) {
    return fn(algorithm.c_str(), data, length, hexKey.c_str(), buf, len, padScheme, format, hexIV.c_str());
  });
  switch (r.stage) {
    case SizedOutput::kQuery: ZF_CRYPTO_FAILURE("sealkit_CipherBytes", what, r.code); Fail(r.code);
    case SizedOutput::kAlloc:
      ZF_CRYPTO_LOG(kCrit, "sealkit_CipherBytes", "Failed allocating " + std::to_string(r.length) + " bytes");
      Fail(r.code);
    case SizedOutput::kFill: ZF_CRYPTO_FAILURE("sealkit_CipherBytes", what, r.code); Fail(r.code);
    case SizedOutput::kDone: break;
  }
  return r.Block();
}

std::string sealkit_CipherString(int64_t encrypt, const std::string& algorithm, const std::string& source,
                                 const std::string& hexKey, int64_t padScheme, const std::string& hexIV) {
  RequireCryptoDLL();
  if (source.empty()) return std::string();
  const SkCipherStringFn fn = encrypt != 0 ? Sealkit().skEncryptString : Sealkit().skDecryptString;
  if (fn == nullptr) Fail(kErrMissingDependency);
  // Key and source stay out of the log: only whether they are set.
  ZF_CRYPTO_LOG(kVerb, "sealkit_CipherString",
                std::string(Direction(encrypt)) + " Algorithm: " + algorithm +
                    " padScheme: " + std::to_string(padScheme) + ", Key:" + Redacted(hexKey) + ", hexIV:" + hexIV +
                    " Source: " + Redacted(source));
  const char* what = encrypt != 0 ? "sk_EncryptString error code: " : "sk_DecryptString error code: ";
  SizedOutput r = RunSizePattern([&](char* buf, int64_t* len) {
    return fn(algorithm.c_str(), source.c_str(), hexKey.c_str(), buf, len, padScheme, hexIV.c_str());
  });
  if (r.stage == SizedOutput::kQuery) ZF_CRYPTO_FAILURE("sealkit_CipherString", what, r.code);
  if (r.stage == SizedOutput::kFill) ZF_CRYPTO_FAILURE("sealkit_CipherString", what, r.code);
  if (r.code != 0) Fail(r.code);
  return r.Text();
}

void sealkit_CipherFile(int64_t encrypt, const std::string& algorithm, const std::string& srcFile,
                        const std::string& hexKey, const std::string& destFile, int64_t padScheme,
                        const std::string& hexIV) {
  RequireCryptoDLL();
  const SkCipherFileFn fn = encrypt != 0 ? Sealkit().skEncryptFile : Sealkit().skDecryptFile;
  if (fn == nullptr) Fail(kErrMissingDependency);
  ZF_CRYPTO_LOG(kVerb, "sealkit_CipherFile",
                std::string(Direction(encrypt)) + " Algorithm: " + algorithm +
                    " padScheme: " + std::to_string(padScheme) + " srcFile:" + srcFile + ", destFile:" + destFile +
                    ", hexKey:" + Redacted(hexKey) + ", hexIV:" + hexIV);
  const int64_t answer =
      fn(algorithm.c_str(), srcFile.c_str(), hexKey.c_str(), destFile.c_str(), padScheme, hexIV.c_str());
  if (answer == 0) return;
  std::string text = GetCryptoError();
  ZF_CRYPTO_LOG(kCrit, "sealkit_CipherFile",
                std::string(encrypt != 0 ? "sk_EncryptFile error: " : "sk_DecryptFile error: ") + text);
  Fail(answer, std::move(text));
}

std::string sealkit_CipherStringAsBytes(int64_t encrypt, const std::string& algorithm, const std::string& text,
                                        const std::string& hexKey, const std::string& hexIV) {
  return BlockText(sealkit_CipherBytes(encrypt, algorithm, text.data(), static_cast<int64_t>(text.size()), hexKey,
                                       hexIV, kTextPadScheme, kHexFormat));
}

std::string EncryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          const std::string& hexIV) {
  return sealkit_CipherString(1, algorithm, text, hexKey, kTextPadScheme, hexIV);
}

std::string DecryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          const std::string& hexIV) {
  return sealkit_CipherString(0, algorithm, text, hexKey, kTextPadScheme, hexIV);
}

std::string EncryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 const std::string& hexIV) {
  return sealkit_CipherStringAsBytes(1, algorithm, text, hexKey, hexIV);
}

std::string DecryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 const std::string& hexIV) {
  return sealkit_CipherStringAsBytes(0, algorithm, text, hexKey, hexIV);
}

void EncryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                 const std::string& destFile, const std::string& hexIV) {
  sealkit_CipherFile(1, algorithm, srcFile, hexKey, destFile, kFilePadScheme, hexIV);
}

void DecryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                 const std::string& destFile, const std::string& hexIV) {
  sealkit_CipherFile(0, algorithm, srcFile, hexKey, destFile, kFilePadScheme, hexIV);
}

std::vector<uint8_t> skGenerateRandom(int64_t count, int64_t format) {
  RequireCryptoDLL();
  if (count < 0 || count > 2048) {
    ZF_CRYPTO_LOG(kCrit, "skGenerateRandom", "Unsupported length: '" + std::to_string(count) + "'");
    Fail(kErrInvalidParameter);
  }
  const SkGenerateRandomFn fn = Sealkit().skGenerateRandom;
  if (fn == nullptr) Fail(kErrMissingDependency);
  SizedOutput r = RunSizePattern([&](void* buf, int64_t* len) { return fn(count, format, buf, len); });
  switch (r.stage) {
    case SizedOutput::kQuery:
      ZF_CRYPTO_FAILURE("skGenerateRandom", "sk_GenerateRandom NULL error code: ", r.code);
      Fail(r.code);
    case SizedOutput::kAlloc:
      ZF_CRYPTO_LOG(kCrit, "skGenerateRandom", "failed to alloc " + std::to_string(r.length) + " bytes");
      Fail(r.code);
    case SizedOutput::kFill:
      ZF_CRYPTO_FAILURE("skGenerateRandom", "sk_GenerateRandom error code: ", r.code);
      Fail(r.code);
    case SizedOutput::kDone: break;
  }
  return r.Block();
}

std::string GenerateRandomHEX(int64_t bits) {
  RequireCryptoDLL();
  if (bits == 0) return std::string();
  if (bits % 8 != 0) {
    ZF_CRYPTO_LOG(kCrit, "GenerateRandomHEX",
                  "Unsupported bitlength must be divisible by 8: '" + std::to_string(bits) + "'");
    Fail(kErrInvalidParameter);
  }
  return BlockText(skGenerateRandom(bits / 8, kHexFormat));
}

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t format) {
  RequireCryptoDLL();
  const SkStringHashFn fn = Sealkit().skStringHash;
  static const HashLines kLines{"HashOfString", "sk_StringHash NULL error code: ", "sk_StringHash error code: "};
  return RunHash(kLines, fn != nullptr,
                 [&](char* buf, int64_t* len) { return fn(text.c_str(), algorithm.c_str(), format, buf, len); });
}

std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm, int64_t format) {
  RequireCryptoDLL();
  const SkMemoryHashFn fn = Sealkit().skMemoryHash;
  static const HashLines kLines{"HashOfMemory", "sk_MemoryHash NULL error code: ", "sk_MemoryHash error code: "};
  return RunHash(kLines, fn != nullptr,
                 [&](char* buf, int64_t* len) { return fn(data, length, algorithm.c_str(), format, buf, len); });
}

std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t format) {
  RequireCryptoDLL();
  const SkFileHashFn fn = Sealkit().skFileHash;
  static const HashLines kLines{"HashOfFile", "sk_FileHash NULL error code: ", "sk_FileHash error code: "};
  return RunHash(kLines, fn != nullptr,
                 [&](char* buf, int64_t* len) { return fn(path.c_str(), algorithm.c_str(), format, buf, len); });
}

int64_t HashInit(const std::string& algorithm) {
  RequireCryptoDLL();
  const SkHashInitFn fn = Sealkit().skHashInit;
  if (fn == nullptr) Fail(kErrMissingDependency);
  int64_t context = 0;
  int64_t answer = fn(algorithm.c_str(), &context);
  // A success without a context would pass for a failure with no code.
  if (answer == 0 && context == 0) answer = kErrInternal;
  if (answer != 0) {
    ZF_CRYPTO_FAILURE("HashInit", "sk_HashInit error code: ", answer);
    Fail(answer);
  }
  return context;
}

int64_t HashUpdate(int64_t context, const void* data, int64_t length) {
  if (context == 0) return kErrInvalidParameter;
  const SkHashUpdateFn fn = Sealkit().skHashUpdate;
  if (fn == nullptr) return kErrMissingDependency;
  const int64_t answer = fn(context, data, length);
  if (answer != 0) ZF_CRYPTO_FAILURE("HashUpdate", "sk_HashUpdate error code: ", answer);
  return answer;
}

std::string HashFinish(int64_t context, int64_t format) {
  if (context == 0) Fail(kErrInvalidParameter);
  const SkHashFinishFn fn = Sealkit().skHashFinish;
  static const HashLines kLines{"HashFinish", "sk_HashFinish NULL error code: ", "sk_HashFinish error code: "};
  return RunHash(kLines, fn != nullptr, [&](char* buf, int64_t* len) { return fn(context, format, buf, len); });
}

int64_t _hashCb_init(int64_t /*ignored*/) {
  int64_t context = 0;
  CodeOf([&] { context = HashInit("sha-256"); });
  return context;
}

std::string _hashCb_finish(int64_t context) {
  std::string digest;
  CodeOf([&] { digest = HashFinish(context, kHexFormat); });
  return digest;
}

std::string HexToString(const std::string& hex) {
  // The low 8 bits of each UTF-16 unit count, as callers' texts are read.
  const std::u16string units = Utf8ToUtf16(hex);
  std::string bytes;
  int high = -1;
  for (char16_t unit : units) {
    const unsigned b = unit & 0xFFu;
    if (b == 0) break;
    const unsigned v = b % 32;
    const int nibble = static_cast<int>(v < 7 ? v + 9 : b % 16);
    if (high < 0) {
      high = nibble;
    } else {
      const char byte = static_cast<char>((high << 4) | nibble);
      high = -1;
      if (byte == 0) break;
      bytes.push_back(byte);
    }
  }
  return SanitizeUtf8(bytes);
}

}  // namespace zf::sdk
