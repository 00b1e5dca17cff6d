#include "x25519.h"

#include <openssl/core_names.h>

#include <cstring>
#include <string>

#include "encoding.h"
#include "error.h"
#include "ossl.h"
#include "random.h"

namespace sk {
namespace {

constexpr char kLabel[] = "sealkit-25519-21";
constexpr size_t kHeaderSize = 2 * kKeyTextLength;
constexpr size_t kMinWrapped = kHeaderSize + 2 * (kNonceSize + kTagSize);
constexpr size_t kMaxMessage = 1 << 20;

int64_t check_mode(int64_t mode) {
  if (mode != kMode25519) return fail(kInvalid, "unsupported mode " + std::to_string(mode));
  return kOk;
}

// Key = HKDF-SHA256(X25519 secret, no salt, label | sender | recipient).
int64_t wrap_key(const unsigned char own_priv[32], const unsigned char peer[32], const unsigned char sender[32],
                 const unsigned char recipient[32], unsigned char key[32]) {
  unsigned char secret[32];
  int64_t rc = shared_secret(own_priv, peer, secret);
  if (rc != kOk) return rc;

  unsigned char info[sizeof kLabel - 1 + 64];
  std::memcpy(info, kLabel, sizeof kLabel - 1);
  std::memcpy(info + sizeof kLabel - 1, sender, 32);
  std::memcpy(info + sizeof kLabel - 1 + 32, recipient, 32);
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  KdfCtxPtr kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret, sizeof secret),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info),
      OSSL_PARAM_construct_end(),
  };
  int ok = kctx && EVP_KDF_derive(kctx.get(), key, 32, params) == 1;
  OPENSSL_cleanse(secret, sizeof secret);
  if (!ok) return fail_openssl(kCrypto, "key derivation failed");
  return kOk;
}

int64_t gcm(bool encrypt, const unsigned char key[32], const unsigned char nonce[kNonceSize], const unsigned char* aad,
            size_t aad_size, const unsigned char* in, size_t n, unsigned char tag[kTagSize], Bytes& out) {
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key, nonce, encrypt ? 1 : 0, nullptr) != 1)
    return fail_openssl(kCrypto, "cipher setup failed");
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), nullptr, &written, aad, static_cast<int>(aad_size)) != 1)
    return fail_openssl(kCrypto, "cipher update failed");
  out.resize(n + kTagSize);
  int total = 0;
  if (n > 0) {
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in, static_cast<int>(n)) != 1)
      return fail_openssl(kCrypto, "cipher update failed");
    total = written;
  }
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1)
    return fail_openssl(kCrypto, "cipher setup failed");
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &written) != 1) {
    if (!encrypt) return fail_openssl(kCrypto, "wrapped text does not authenticate");
    return fail_openssl(kCrypto, "cipher final failed");
  }
  total += written;
  out.resize(static_cast<size_t>(total));
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) != 1)
    return fail_openssl(kCrypto, "cipher final failed");
  return kOk;
}

// The two public keys at the front of a wrapped text.
bool parse_header(std::string_view text, unsigned char sender[32], unsigned char recipient[32]) {
  return text.size() >= kHeaderSize && key_text_decode(text.substr(0, kKeyTextLength), sender) &&
         key_text_decode(text.substr(kKeyTextLength, kKeyTextLength), recipient);
}

}  // namespace

int64_t shared_secret(const unsigned char own_priv[32], const unsigned char peer[32], unsigned char secret[32]) {
  PkeyPtr mine(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own_priv, 32));
  PkeyPtr theirs(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer, 32));
  if (!mine || !theirs) return fail_openssl(kCrypto, "key setup failed");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  size_t n = 32;
  // OpenSSL refuses an all-zero secret, which a low-order peer key gives.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret, &n) != 1 || n != 32) {
    OPENSSL_cleanse(secret, 32);
    return fail_openssl(kCrypto, "key agreement failed");
  }
  return kOk;
}

int64_t public_from_private(const unsigned char priv[32], unsigned char pub[32]) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, priv, 32));
  size_t n = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub, &n) != 1 || n != 32)
    return fail_openssl(kCrypto, "public key derivation failed");
  return kOk;
}

int64_t parse_key_pair(std::string_view text, KeyPair& pair) {
  if (text.size() != 2 * kKeyTextLength || !key_text_decode(text.substr(0, kKeyTextLength), pair.priv) ||
      !key_text_decode(text.substr(kKeyTextLength), pair.pub))
    return fail(kInvalid, "key pair is not two 52-character key texts");
  unsigned char derived[32];
  int64_t rc = public_from_private(pair.priv, derived);
  if (rc != kOk) return rc;
  if (CRYPTO_memcmp(derived, pair.pub, 32) != 0)
    return fail(kInvalid, "public half of the key pair does not match its private half");
  return kOk;
}

int64_t parse_public_key(std::string_view text, unsigned char pub[32]) {
  if (!key_text_decode(text, pub)) return fail(kInvalid, "public key is not a 52-character key text");
  return kOk;
}

int64_t wrap_with_nonce(std::string_view message, const KeyPair& own, const unsigned char peer[32],
                        const unsigned char nonce[kNonceSize], Bytes& out) {
  if (message.size() > kMaxMessage) return fail(kInvalid, "message too long");
  unsigned char key[32];
  int64_t rc = wrap_key(own.priv, peer, own.pub, peer, key);
  if (rc != kOk) return rc;
  out.clear();
  key_text_append(own.pub, out);
  key_text_append(peer, out);
  Bytes sealed;
  unsigned char tag[kTagSize];
  rc = gcm(true, key, nonce, out.data(), kHeaderSize, reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), tag, sealed);
  OPENSSL_cleanse(key, sizeof key);
  if (rc != kOk) return rc;
  hex_append(nonce, kNonceSize, out);
  hex_append(sealed, out);
  hex_append(tag, kTagSize, out);
  return kOk;
}

int64_t unwrap(std::string_view wrapped, const KeyPair& own, std::string_view peer_material, Bytes& plain) {
  unsigned char sender[32], recipient[32];
  if (wrapped.size() < kMinWrapped || !parse_header(wrapped, sender, recipient))
    return fail(kInvalid, "not a wrapped text");
  Bytes body;
  if (!hex_decode(wrapped.substr(kHeaderSize), body)) return fail(kInvalid, "not a wrapped text");
  if (CRYPTO_memcmp(recipient, own.pub, 32) != 0) return fail(kCrypto, "wrapped for another recipient");

  // The peer material names the sender to expect: its public key, or the
  // text we wrapped to it (the sender of an answer is whom we wrapped to).
  if (!peer_material.empty()) {
    unsigned char expected[32];
    if (peer_material.size() == kKeyTextLength) {
      int64_t rc = parse_public_key(peer_material, expected);
      if (rc != kOk) return rc;
    } else {
      unsigned char our_side[32];
      if (peer_material.size() < kMinWrapped || !parse_header(peer_material, our_side, expected))
        return fail(kInvalid, "peer material is neither a key text nor a wrapped text");
      if (CRYPTO_memcmp(our_side, own.pub, 32) != 0)
        return fail(kInvalid, "peer material was not wrapped with this key pair");
    }
    if (CRYPTO_memcmp(expected, sender, 32) != 0) return fail(kCrypto, "wrapped text comes from an unexpected sender");
  }

  unsigned char key[32];
  int64_t rc = wrap_key(own.priv, sender, sender, recipient, key);
  if (rc != kOk) return rc;
  const unsigned char* nonce = body.data();
  size_t sealed = body.size() - kNonceSize - kTagSize;
  unsigned char tag[kTagSize];
  std::memcpy(tag, body.data() + kNonceSize + sealed, kTagSize);
  rc = gcm(false, key, nonce, reinterpret_cast<const unsigned char*>(wrapped.data()), kHeaderSize,
           body.data() + kNonceSize, sealed, tag, plain);
  OPENSSL_cleanse(key, sizeof key);
  return rc;
}

int64_t new_key_export(char* out, int64_t* len, int64_t mode) {
  int64_t rc = check_mode(mode);
  if (rc == kOk) rc = size_check(out, len, 2 * kKeyTextLength + 1);
  if (rc != kOk) return rc;
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  KeyPair pair;
  size_t np = 32, nq = 32;
  if (!key || EVP_PKEY_get_raw_private_key(key.get(), pair.priv, &np) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pair.pub, &nq) != 1)
    return fail_openssl(kCrypto, "key generation failed");
  Bytes text;
  key_text_append(pair.priv, text);
  key_text_append(pair.pub, text);
  return deliver_text(text, out, len);
}

int64_t encrypt_export(const char* message, const char* own_pair, const char* peer_public, char* out, int64_t* len,
                       int64_t mode) {
  int64_t rc = check_mode(mode);
  if (rc != kOk) return rc;
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  KeyPair own;
  unsigned char peer[32];
  rc = parse_key_pair(text_arg(own_pair), own);
  if (rc == kOk) rc = parse_public_key(text_arg(peer_public), peer);
  if (rc != kOk) return rc;
  unsigned char nonce[kNonceSize];
  Bytes random;
  rc = random_bytes(kNonceSize, random);
  if (rc != kOk) return rc;
  std::memcpy(nonce, random.data(), kNonceSize);
  Bytes wrapped;
  rc = wrap_with_nonce(text_arg(message), own, peer, nonce, wrapped);
  if (rc != kOk) return rc;
  return deliver_text(wrapped, out, len);
}

int64_t decrypt_export(const char* wrapped, const char* own_pair, const char* peer_material, void* work, int64_t* len,
                       int64_t mode) {
  int64_t rc = check_mode(mode);
  if (rc != kOk) return rc;
  if (len == nullptr || work == nullptr) return fail(kInvalid, "work buffer is null");
  std::string_view text = text_arg(wrapped);
  if (text.empty()) return fail(kInvalid, "empty wrapped text");
  KeyPair own;
  rc = parse_key_pair(text_arg(own_pair), own);
  if (rc != kOk) return rc;
  Bytes plain;
  rc = unwrap(text, own, text_arg(peer_material), plain);
  if (rc != kOk) return rc;
  // *len is the buffer's capacity; it comes back as the text's length.
  rc = deliver_text(plain, work, len);
  if (rc == kOk) *len = static_cast<int64_t>(plain.size());
  return rc;
}

int64_t get_export(const void* work, int64_t selector, const char** text, int64_t* len, int64_t mode) {
  // Valid until the next call on this thread; the caller copies it.
  thread_local std::string t_plain;
  int64_t rc = check_mode(mode);
  if (rc != kOk) return rc;
  if (selector != kSelectorText) return fail(kInvalid, "unsupported selector " + std::to_string(selector));
  if (work == nullptr || text == nullptr || len == nullptr || *len < 0)
    return fail(kInvalid, "missing work buffer, text pointer or length");
  OPENSSL_cleanse(t_plain.data(), t_plain.size());
  t_plain.assign(static_cast<const char*>(work), static_cast<size_t>(*len));
  *text = t_plain.c_str();
  return kOk;
}

}  // namespace sk
