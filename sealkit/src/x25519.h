// Curve25519 key pairs and the mode-21 wrap: X25519, HKDF-SHA256 and
// AES-256-GCM, with both public keys in the clear header of the wrapped text.
#pragma once
#include <openssl/crypto.h>

#include <cstdint>
#include <string_view>

#include "buffer.h"

namespace sk {

constexpr int64_t kMode25519 = 21;
constexpr int64_t kSelectorText = 33;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct KeyPair {
  unsigned char priv[32];
  unsigned char pub[32];
  KeyPair() = default;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair() { OPENSSL_cleanse(priv, sizeof priv); }
};

// 104 characters: the private key text, then the public key text; the
// public half must belong to the private one.
int64_t parse_key_pair(std::string_view text, KeyPair& pair);
int64_t parse_public_key(std::string_view text, unsigned char pub[32]);
int64_t public_from_private(const unsigned char priv[32], unsigned char pub[32]);
// X25519 of a private key and a peer's public key; an all-zero result fails.
int64_t shared_secret(const unsigned char own_priv[32], const unsigned char peer[32], unsigned char secret[32]);

// The wrap with a given nonce (deterministic, for known answers).
int64_t wrap_with_nonce(std::string_view message, const KeyPair& own, const unsigned char peer[32],
                        const unsigned char nonce[kNonceSize], Bytes& out);
int64_t unwrap(std::string_view wrapped, const KeyPair& own, std::string_view peer_material, Bytes& plain);

int64_t new_key_export(char* out, int64_t* len, int64_t mode);
int64_t encrypt_export(const char* message, const char* own_pair, const char* peer_public, char* out, int64_t* len,
                       int64_t mode);
int64_t decrypt_export(const char* wrapped, const char* own_pair, const char* peer_material, void* work, int64_t* len,
                       int64_t mode);
int64_t get_export(const void* work, int64_t selector, const char** text, int64_t* len, int64_t mode);

}  // namespace sk
