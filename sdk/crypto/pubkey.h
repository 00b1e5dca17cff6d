// RSA, Curve25519 and the modular power over libsealkit.so. A failure
// throws SdkError with its code (75 when the library is unusable, otherwise
// the library's code); the RSA procedures put the library's error text in it.
// RSA keys, messages and signatures are hex texts (keys: hex of DER).
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

std::string RSAEncrypt(const std::string& messageHex, const std::string& publicKeyHex);
std::string RSASign(const std::string& messageHex, const std::string& privateKeyHex);
// Returns when the signature is valid; any other answer of the library throws.
void RSAVerify(const std::string& messageHex, const std::string& signatureHex, const std::string& publicKeyHex);

// Callers pass the mode 21.
std::string Generate25519Key(int32_t mode);
std::string Curve25519Encrypt(const std::string& message, const std::string& ownKeyPair,
                              const std::string& peerPublicKey, int32_t mode);
std::string Curve25519Decrypt(const std::string& wrapped, const std::string& ownKeyPair,
                              const std::string& peerMaterial, int32_t mode);

// base ^ exponent mod modulus, all hex texts. A base outside 2..modulus-2 is
// refused with 77: a received key-agreement value of 0, 1 or p-1 would make
// the shared value public.
std::string GetRemainderFromGEM(const std::string& base, const std::string& exponent, const std::string& modulus);
// True when value (hex) lies in 2..modulus-2 (modulus hex); false for a text
// that is not hex.
bool IsKeyAgreementValueInRange(const std::string& valueHex, const std::string& modulusHex);

}  // namespace zf::sdk
