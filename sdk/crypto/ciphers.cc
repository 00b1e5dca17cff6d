#include "crypto/ciphers.h"

#include <cstring>

#include "common/errors.h"
#include "common/log.h"
#include "common/utf.h"
#include "crypto/binding.h"

namespace zf::sdk {
namespace {

void SetError(int64_t* error, int64_t code) {
  if (error != nullptr) *error = code;
}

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
std::string RunHash(const HashLines& lines, bool bound, int64_t* error, Call&& call) {
  if (!bound) {
    SetError(error, kErrMissingDependency);
    return std::string();
  }
  SizedOutput r = RunSizePattern(call);
  if (r.stage == SizedOutput::kQuery) {
    ZF_CRYPTO_FAILURE(lines.proc, lines.queryText, r.code);
  } else if (r.stage == SizedOutput::kFill) {
    ZF_CRYPTO_FAILURE(lines.proc, lines.fillText, r.code);
  }
  SetError(error, r.code);
  return r.code == 0 ? r.Text() : std::string();
}

}  // namespace

int64_t sealkit_CipherBytes(int64_t encrypt, const std::string& algorithm, const void* data, int64_t length,
                            const std::string& hexKey, std::vector<uint8_t>* out, const std::string& hexIV,
                            int64_t padScheme, int64_t format) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) return c;
  const SkCipherBytesFn fn = encrypt != 0 ? Sealkit().skEncryptBytes : Sealkit().skDecryptBytes;
  if (fn == nullptr) return kErrMissingDependency;
  ZF_CRYPTO_LOG(kVerb, "sealkit_CipherBytes",
                "Doencrypt: " + std::to_string(encrypt) + " Algorithm: " + algorithm +
                    " padScheme: " + std::to_string(padScheme) + " Key: " + Redacted(hexKey));
  const char* what = encrypt != 0 ? "sk_EncryptBytes error code: " : "sk_DecryptBytes error code: ";
  SizedOutput r = RunSizePattern([&](void* buf, int64_t* len) {
    return fn(algorithm.c_str(), data, length, hexKey.c_str(), buf, len, padScheme, format, hexIV.c_str());
  });
  switch (r.stage) {
    case SizedOutput::kQuery: ZF_CRYPTO_FAILURE("sealkit_CipherBytes", what, r.code); return r.code;
    case SizedOutput::kAlloc:
      ZF_CRYPTO_LOG(kCrit, "sealkit_CipherBytes", "Failed allocating " + std::to_string(r.length) + " bytes");
      return r.code;
    case SizedOutput::kFill: ZF_CRYPTO_FAILURE("sealkit_CipherBytes", what, r.code); return r.code;
    case SizedOutput::kDone: break;
  }
  if (out != nullptr) *out = r.Block();
  return 0;
}

std::string sealkit_CipherString(int64_t encrypt, const std::string& algorithm, const std::string& source,
                                 const std::string& hexKey, int64_t padScheme, const std::string& hexIV,
                                 int64_t* error) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  if (source.empty()) {
    SetError(error, 0);
    return std::string();
  }
  const SkCipherStringFn fn = encrypt != 0 ? Sealkit().skEncryptString : Sealkit().skDecryptString;
  if (fn == nullptr) {
    SetError(error, kErrMissingDependency);
    return std::string();
  }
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
  SetError(error, r.code);
  return r.code == 0 ? r.Text() : std::string();
}

std::string sealkit_CipherFile(int64_t encrypt, const std::string& algorithm, const std::string& srcFile,
                               const std::string& hexKey, const std::string& destFile, int64_t padScheme,
                               const std::string& hexIV, int64_t* error) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  const SkCipherFileFn fn = encrypt != 0 ? Sealkit().skEncryptFile : Sealkit().skDecryptFile;
  if (fn == nullptr) {
    SetError(error, kErrMissingDependency);
    return std::string();
  }
  ZF_CRYPTO_LOG(kVerb, "sealkit_CipherFile",
                std::string(Direction(encrypt)) + " Algorithm: " + algorithm +
                    " padScheme: " + std::to_string(padScheme) + " srcFile:" + srcFile + ", destFile:" + destFile +
                    ", hexKey:" + Redacted(hexKey) + ", hexIV:" + hexIV);
  const int64_t answer =
      fn(algorithm.c_str(), srcFile.c_str(), hexKey.c_str(), destFile.c_str(), padScheme, hexIV.c_str());
  if (answer == 0) {
    SetError(error, 0);
    return std::string();
  }
  std::string text = GetCryptoError();
  ZF_CRYPTO_LOG(kCrit, "sealkit_CipherFile",
                std::string(encrypt != 0 ? "sk_EncryptFile error: " : "sk_DecryptFile error: ") + text);
  SetError(error, answer);
  return text;
}

std::string sealkit_CipherStringAsBytes(int64_t encrypt, const std::string& algorithm, const std::string& text,
                                        const std::string& hexKey, int64_t* error, const std::string& hexIV) {
  std::vector<uint8_t> block;
  const int64_t code = sealkit_CipherBytes(encrypt, algorithm, text.data(), static_cast<int64_t>(text.size()), hexKey,
                                           &block, hexIV, kTextPadScheme, kHexFormat);
  SetError(error, code);
  return code == 0 ? BlockText(block) : std::string();
}

std::string EncryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          int64_t* error, const std::string& hexIV) {
  return sealkit_CipherString(1, algorithm, text, hexKey, kTextPadScheme, hexIV, error);
}

std::string DecryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          int64_t* error, const std::string& hexIV) {
  return sealkit_CipherString(0, algorithm, text, hexKey, kTextPadScheme, hexIV, error);
}

std::string EncryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 int64_t* error, const std::string& hexIV) {
  return sealkit_CipherStringAsBytes(1, algorithm, text, hexKey, error, hexIV);
}

std::string DecryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 int64_t* error, const std::string& hexIV) {
  return sealkit_CipherStringAsBytes(0, algorithm, text, hexKey, error, hexIV);
}

std::string EncryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                        const std::string& destFile, int64_t* error, const std::string& hexIV) {
  return sealkit_CipherFile(1, algorithm, srcFile, hexKey, destFile, kFilePadScheme, hexIV, error);
}

std::string DecryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                        const std::string& destFile, int64_t* error, const std::string& hexIV) {
  return sealkit_CipherFile(0, algorithm, srcFile, hexKey, destFile, kFilePadScheme, hexIV, error);
}

int64_t skGenerateRandom(int64_t count, int64_t format, std::vector<uint8_t>* out) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) return c;
  if (count < 0 || count > 2048) {
    ZF_CRYPTO_LOG(kCrit, "skGenerateRandom", "Unsupported length: '" + std::to_string(count) + "'");
    return kErrInvalidParameter;
  }
  const SkGenerateRandomFn fn = Sealkit().skGenerateRandom;
  if (fn == nullptr) return kErrMissingDependency;
  SizedOutput r = RunSizePattern([&](void* buf, int64_t* len) { return fn(count, format, buf, len); });
  switch (r.stage) {
    case SizedOutput::kQuery:
      ZF_CRYPTO_FAILURE("skGenerateRandom", "sk_GenerateRandom NULL error code: ", r.code);
      return r.code;
    case SizedOutput::kAlloc:
      ZF_CRYPTO_LOG(kCrit, "skGenerateRandom", "failed to alloc " + std::to_string(r.length) + " bytes");
      return r.code;
    case SizedOutput::kFill:
      ZF_CRYPTO_FAILURE("skGenerateRandom", "sk_GenerateRandom error code: ", r.code);
      return r.code;
    case SizedOutput::kDone: break;
  }
  if (out != nullptr) *out = r.Block();
  return 0;
}

std::string GenerateRandomHEX(int64_t bits, int64_t* error) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  if (bits == 0) {
    SetError(error, 0);
    return std::string();
  }
  if (bits % 8 != 0) {
    ZF_CRYPTO_LOG(kCrit, "GenerateRandomHEX",
                  "Unsupported bitlength must be divisible by 8: '" + std::to_string(bits) + "'");
    SetError(error, kErrInvalidParameter);
    return std::string();
  }
  std::vector<uint8_t> block;
  const int64_t code = skGenerateRandom(bits / 8, kHexFormat, &block);
  SetError(error, code);
  return code == 0 ? BlockText(block) : std::string();
}

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t* error, int64_t format) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  const SkStringHashFn fn = Sealkit().skStringHash;
  static const HashLines kLines{"HashOfString", "sk_StringHash NULL error code: ", "sk_StringHash error code: "};
  return RunHash(kLines, fn != nullptr, error,
                 [&](char* buf, int64_t* len) { return fn(text.c_str(), algorithm.c_str(), format, buf, len); });
}

std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm, int64_t* error,
                         int64_t format) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  const SkMemoryHashFn fn = Sealkit().skMemoryHash;
  static const HashLines kLines{"HashOfMemory", "sk_MemoryHash NULL error code: ", "sk_MemoryHash error code: "};
  return RunHash(kLines, fn != nullptr, error,
                 [&](char* buf, int64_t* len) { return fn(data, length, algorithm.c_str(), format, buf, len); });
}

std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t* error, int64_t format) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return std::string();
  }
  const SkFileHashFn fn = Sealkit().skFileHash;
  static const HashLines kLines{"HashOfFile", "sk_FileHash NULL error code: ", "sk_FileHash error code: "};
  return RunHash(kLines, fn != nullptr, error,
                 [&](char* buf, int64_t* len) { return fn(path.c_str(), algorithm.c_str(), format, buf, len); });
}

int64_t HashInit(const std::string& algorithm, int64_t* error) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) {
    SetError(error, c);
    return 0;
  }
  const SkHashInitFn fn = Sealkit().skHashInit;
  if (fn == nullptr) {
    SetError(error, kErrMissingDependency);
    return 0;
  }
  int64_t context = 0;
  int64_t answer = fn(algorithm.c_str(), &context);
  // A success without a context would pass for a failure with no code.
  if (answer == 0 && context == 0) answer = kErrInternal;
  if (answer != 0) {
    ZF_CRYPTO_FAILURE("HashInit", "sk_HashInit error code: ", answer);
    SetError(error, answer);
    return 0;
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

std::string HashFinish(int64_t context, int64_t* error, int64_t format) {
  if (context == 0) {
    SetError(error, kErrInvalidParameter);
    return std::string();
  }
  const SkHashFinishFn fn = Sealkit().skHashFinish;
  static const HashLines kLines{"HashFinish", "sk_HashFinish NULL error code: ", "sk_HashFinish error code: "};
  return RunHash(kLines, fn != nullptr, error, [&](char* buf, int64_t* len) { return fn(context, format, buf, len); });
}

int64_t _hashCb_init(int64_t /*ignored*/) {
  int64_t error = 0;
  return HashInit("sha-256", &error);
}

std::string _hashCb_finish(int64_t context) {
  int64_t error = 0;
  return HashFinish(context, &error, kHexFormat);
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
