#include "crypto/pubkey.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/catalog.h"
#include "common/errors.h"
#include "common/hex_codec.h"
#include "common/log.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

[[noreturn]] void Fail(int64_t code, std::string text = std::string()) { throw SdkError(code, std::move(text)); }

// Upper-case hex without leading zeros ("" for zero); false when not hex.
bool NormaliseHex(const std::string& hex, std::string* out) {
  if (hex.empty()) return false;
  out->clear();
  for (const char c : hex) {
    const int d = zf::hex::DigitValue(static_cast<unsigned char>(c));
    if (d < 0) return false;
    if (out->empty() && d == 0) continue;
    out->push_back(zf::hex::Digit(static_cast<unsigned>(d)));
  }
  return true;
}

int CompareHex(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// a - n for a normalised a >= n, n small.
std::string SubtractSmall(std::string a, int n) {
  int borrow = n;
  for (size_t i = a.size(); i-- > 0 && borrow > 0;) {
    int v = zf::hex::DigitValue(static_cast<unsigned char>(a[i])) - borrow;
    borrow = 0;
    while (v < 0) {
      v += 16;
      ++borrow;
    }
    a[i] = zf::hex::Digit(static_cast<unsigned>(v));
  }
  const size_t first = a.find_first_not_of('0');
  return first == std::string::npos ? std::string() : a.substr(first);
}

}  // namespace

bool IsKeyAgreementValueInRange(const std::string& valueHex, const std::string& modulusHex) {
  std::string v, m;
  if (!NormaliseHex(valueHex, &v) || !NormaliseHex(modulusHex, &m)) return false;
  if (CompareHex(m, "4") < 0) return false;  // 2..m-2 is empty
  if (CompareHex(v, "2") < 0) return false;
  return CompareHex(v, SubtractSmall(m, 2)) <= 0;
}

std::string RSAEncrypt(const std::string& messageHex, const std::string& publicKeyHex) {
  RequireCryptoDLL();
  const SkRSAEncryptFn fn = Sealkit().skRSAEncrypt;
  if (fn == nullptr) Fail(kErrMissingDependency);
  SizedOutput r = RunSizePattern(
      [&](char* buf, int64_t* len) { return fn(publicKeyHex.c_str(), messageHex.c_str(), buf, len); }, kErrOutOfMemory);
  if (r.code == 0 && r.length == 0) r.code = kErrInternal;  // no output is no success
  if (r.code == 0) return r.Text();
  std::string text = GetCryptoError();
  // The message is key material: logged only as set or empty.
  ZF_CRYPTO_LOG(kVerb, "RSAEncrypt",
                "sk_RSAEncrypt MessageHEX: " + Redacted(messageHex) + " PublicKeyHEX: " + publicKeyHex);
  ZF_CRYPTO_LOG(kCrit, "RSAEncrypt", "sk_RSAEncrypt error code: " + GetErrorMessage(r.code) + " [" + text + "]");
  Fail(r.code, std::move(text));
}

std::string RSASign(const std::string& messageHex, const std::string& privateKeyHex) {
  RequireCryptoDLL();
  const SkRSASignFn fn = Sealkit().skRSASign;
  if (fn == nullptr) Fail(kErrMissingDependency);
  SizedOutput r =
      RunSizePattern([&](char* buf, int64_t* len) { return fn(privateKeyHex.c_str(), messageHex.c_str(), buf, len); },
                     kErrOutOfMemory);
  if (r.code == 0 && r.length == 0) r.code = kErrInternal;
  if (r.code == 0) return r.Text();
  std::string text = GetCryptoError();
  ZF_CRYPTO_LOG(kCrit, "RSASign", "sk_RSASign error code: " + GetErrorMessage(r.code) + " [" + text + "]");
  Fail(r.code, std::move(text));
}

void RSAVerify(const std::string& messageHex, const std::string& signatureHex, const std::string& publicKeyHex) {
  RequireCryptoDLL();
  const SkRSAVerifyFn fn = Sealkit().skRSAVerify;
  if (fn == nullptr) Fail(kErrMissingDependency);
  const int64_t answer = fn(publicKeyHex.c_str(), messageHex.c_str(), signatureHex.c_str());
  if (answer == 0) return;
  ZF_CRYPTO_FAILURE("RSAVerify", "sk_RSAVerify error code: ", answer);
  Fail(answer, GetCryptoError());
}

std::string Generate25519Key(int32_t mode) {
  RequireCryptoDLL();
  const Sk25519NewKeyFn fn = Sealkit().sk25519NewKey;
  std::vector<char> buf(kCurveKeyPairChars + 1, 0);
  int64_t len = kCurveKeyPairChars;
  const int64_t answer = fn(buf.data(), &len, static_cast<int64_t>(mode));
  if (answer != 0) {
    ZF_CRYPTO_FAILURE("Generate25519Key", "sk_Generate25519Key error code: ", answer);
    Fail(answer);
  }
  return Latin1ToUtf8(std::string_view(buf.data(), ::strnlen(buf.data(), kCurveKeyPairChars)));
}

std::string Curve25519Encrypt(const std::string& message, const std::string& ownKeyPair,
                              const std::string& peerPublicKey, int32_t mode) {
  RequireCryptoDLL();
  const Sk25519EncryptFn fn = Sealkit().sk25519Encrypt;
  if (fn == nullptr) Fail(kErrMissingDependency);
  SizedOutput r = RunSizePattern([&](char* buf, int64_t* len) {
    return fn(message.c_str(), ownKeyPair.c_str(), peerPublicKey.c_str(), buf, len, static_cast<int64_t>(mode));
  });
  if (r.stage == SizedOutput::kQuery) ZF_CRYPTO_FAILURE("Curve25519Encrypt", "sk_25519Encrypt error code: ", r.code);
  if (r.stage == SizedOutput::kFill) ZF_CRYPTO_FAILURE("Curve25519Encrypt", "sk_25519Encrypt error code: ", r.code);
  if (r.code != 0) Fail(r.code);
  return r.Text();
}

std::string Curve25519Decrypt(const std::string& wrapped, const std::string& ownKeyPair,
                              const std::string& peerMaterial, int32_t mode) {
  RequireCryptoDLL();
  const Sk25519DecryptFn decrypt = Sealkit().sk25519Decrypt;
  const Sk25519GetFn get = Sealkit().sk25519Get;
  if (decrypt == nullptr || get == nullptr) Fail(kErrMissingDependency);
  // Two bytes per character, and never a zero-byte block.
  std::vector<char> work(2 * wrapped.size() + 1, 0);
  int64_t len = static_cast<int64_t>(Utf16Length(wrapped));
  int64_t answer =
      decrypt(wrapped.c_str(), ownKeyPair.c_str(), peerMaterial.c_str(), work.data(), &len, static_cast<int64_t>(mode));
  if (answer != 0) {
    ZF_CRYPTO_FAILURE("Curve25519Decrypt", "sk25519Decrypt error code: ", answer);
    Fail(answer);
  }
  const char* text = nullptr;
  answer = get(work.data(), kCurveGetText, &text, &len, static_cast<int64_t>(mode));
  if (answer == 0 && text == nullptr) answer = kErrInternal;
  if (answer != 0) {
    ZF_CRYPTO_FAILURE("Curve25519Decrypt", "sk_25519Get error code: ", answer);
    Fail(answer);
  }
  return SanitizeUtf8(std::string_view(text, ::strnlen(text, static_cast<size_t>(kMaxOutputSize))));
}

std::string GetRemainderFromGEM(const std::string& base, const std::string& exponent, const std::string& modulus) {
  RequireCryptoDLL();
  const SkRemainderFn fn = Sealkit().skGetRemainderFromGEM;
  if (fn == nullptr) Fail(kErrMissingDependency);
  if (!IsKeyAgreementValueInRange(base, modulus)) {
    ZF_CRYPTO_LOG(kCrit, "GetRemainderFromGEM", "base outside 2..modulus-2 refused");
    Fail(kErrInvalidParameter);
  }
  const std::string b = base + "h", e = exponent + "h", m = modulus + "h";
  SizedOutput r = RunSizePattern([&](char* buf, int64_t* len) { return fn(b.c_str(), e.c_str(), m.c_str(), buf, len); },
                                 kErrOutOfMemory);
  if (r.stage == SizedOutput::kQuery) {
    ZF_CRYPTO_LOG(kCrit, "GetRemainderFromGEM", "sk_GetRemainderFromGEM error code: " + GetErrorMessage(r.code));
  } else if (r.stage == SizedOutput::kFill) {
    ZF_CRYPTO_FAILURE("GetRemainderFromGEM", "sk_GetRemainderFromGEM error code: ", r.code);
  }
  if (r.code != 0) Fail(r.code);
  std::string text = r.Text();
  if (!text.empty()) text.pop_back();  // the library's end marker
  return text;
}

}  // namespace zf::sdk
