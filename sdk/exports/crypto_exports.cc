// The crypto exports: the SDK's cipher, hash and random procedures and the
// machine code for callers without a session. All but cryptoGetMachineCode
// store their code, 0 on success, in the thread's last error.
#include "common/errors.h"
#include "common/log.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "exports/frame.h"

using namespace zf;
using namespace zf::sdk;

namespace {

// Keys of the 256-bit ciphers: 64 characters, as the callers count them.
bool HasKeyLength(const std::string& key) { return Utf16Length(key) == 64; }

}  // namespace

ZF_API ZfText cryptoEncrypt(ZfText cipher, ZfText plaintext, ZfText key, ZfText iv) {
  return TrapText("cryptoEncrypt", [&]() -> std::optional<std::string> {
    const std::string k = ArgText(key);
    if (!HasKeyLength(k)) {
      SetLastError(kErrParameterLength);
      return std::nullopt;
    }
    std::string out = EncryptString(ArgText(cipher), ArgText(plaintext), k, ArgText(iv));
    SetLastError(kOk);
    return out;
  });
}

ZF_API ZfText cryptoDecrypt(ZfText cipher, ZfText ciphertext, ZfText key, ZfText iv) {
  return TrapText("cryptoDecrypt", [&]() -> std::optional<std::string> {
    const std::string k = ArgText(key);
    if (!HasKeyLength(k)) {
      SetLastError(kErrParameterLength);
      return std::nullopt;
    }
    // The byte cipher yields the plaintext as hex.
    const std::string hex = DecryptStringAsBytes(ArgText(cipher), ArgText(ciphertext), k, ArgText(iv));
    SetLastError(kOk);
    return HexToString(hex);
  });
}

ZF_API ZfText cryptoHashOfString(ZfText algorithm, ZfText text) {
  return TrapText("cryptoHashOfString", [&]() -> std::optional<std::string> {
    const std::string alg = ArgText(algorithm);
    ZF_CRYPTO_LOG(kVerb, "cryptoHashOfString", "Algorithm: " + alg);
    std::string out = HashOfString(ArgText(text), alg, kHexFormat);
    SetLastError(kOk);
    return out;
  });
}

ZF_API ZfText cryptoHashOfFile(ZfText algorithm, ZfText path) {
  return TrapText("cryptoHashOfFile", [&]() -> std::optional<std::string> {
    std::string out = HashOfFile(ArgText(path), ArgText(algorithm), kHexFormat);
    SetLastError(kOk);
    return out;
  });
}

ZF_API ZfText cryptoRandom(int64_t bits) {
  return TrapText("cryptoRandom", [&]() -> std::optional<std::string> {
    std::string out = GenerateRandomHEX(bits);
    SetLastError(kOk);
    return out;
  });
}

ZF_API ZfText cryptoGetMachineCode(void) {
  return TrapText("cryptoGetMachineCode", [&]() -> std::optional<std::string> { return GetMachineCode(); });
}
