// RSA keys as hex of DER, PKCS#1 v1.5 signatures and OAEP encryption, all
// with SHA-256.
#pragma once
#include <cstdint>
#include <string_view>

#include "buffer.h"
#include "ossl.h"

namespace sk {

// SubjectPublicKeyInfo or PKCS#1 RSAPublicKey.
int64_t load_public_key(std::string_view hex, PkeyPtr& key);
// PKCS#8 PrivateKeyInfo or PKCS#1 RSAPrivateKey.
int64_t load_private_key(std::string_view hex, PkeyPtr& key);

int64_t rsa_sign(std::string_view private_hex, std::string_view message_hex, Bytes& signature);
int64_t rsa_verify(std::string_view public_hex, std::string_view message_hex, std::string_view signature_hex);
int64_t rsa_encrypt(std::string_view public_hex, std::string_view message_hex, Bytes& out);
int64_t rsa_decrypt(std::string_view private_hex, std::string_view message_hex, Bytes& out);

int64_t rsa_sign_export(const char* private_key, const char* message, char* out, int64_t* len);
int64_t rsa_verify_export(const char* public_key, const char* message, const char* signature);
int64_t rsa_encrypt_export(const char* public_key, const char* message, char* out, int64_t* len);
int64_t rsa_decrypt_export(const char* private_key, const char* message, char* out, int64_t* len);
int64_t rsa_generate_export(int64_t bits, char* private_out, int64_t* private_len, char* public_out,
                            int64_t* public_len);

}  // namespace sk
