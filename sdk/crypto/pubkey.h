// RSA, Curve25519 and the modular power over libsealkit.so. Every procedure
// stores 0 or the failure code in its error variable (75 when the library is
// unusable, otherwise the library's code); a null error pointer is allowed.
// RSA keys, messages and signatures are hex texts (keys: hex of DER).
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

// On failure the RSA procedures return the library's error text.
std::string RSAEncrypt(const std::string& messageHex, const std::string& publicKeyHex, int64_t* error);
std::string RSASign(const std::string& messageHex, const std::string& privateKeyHex, int64_t* error);
// The empty text when the signature is valid (error 0); only error 0 means valid.
std::string RSAVerify(const std::string& messageHex, const std::string& signatureHex, const std::string& publicKeyHex,
                      int64_t* error);

// Callers pass the mode 21.
std::string Generate25519Key(int64_t* error, int32_t mode);
std::string Curve25519Encrypt(const std::string& message, const std::string& ownKeyPair,
                              const std::string& peerPublicKey, int64_t* error, int32_t mode);
std::string Curve25519Decrypt(const std::string& wrapped, const std::string& ownKeyPair, int64_t* error,
                              const std::string& peerMaterial, int32_t mode);

// base ^ exponent mod modulus, all hex texts. A base outside 2..modulus-2 is
// refused with 77: a received key-agreement value of 0, 1 or p-1 would make
// the shared value public.
std::string GetRemainderFromGEM(const std::string& base, const std::string& exponent, const std::string& modulus,
                                int64_t* error);
// True when value (hex) lies in 2..modulus-2 (modulus hex); false for a text
// that is not hex.
bool IsKeyAgreementValueInRange(const std::string& valueHex, const std::string& modulusHex);

}  // namespace zf::sdk
