/*
 * Loads RSA keys given as hex DER and uses them for SHA-256 PKCS#1 v1.5 signatures and for OAEP
 * encryption with SHA-256. It also generates new key pairs as PKCS#8 and SubjectPublicKeyInfo hex.
 * Each operation loads and checks its key, decodes its hex input, sets up an OpenSSL context and
 * runs. The export functions add the null length check and turn the bytes into hex text through
 * deliver_text. Keys outside 1024 to 16384 bits are refused on load, and generation stops at 8192.
 */
#include "rsa.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "encoding.h"
#include "error.h"

namespace sk {
namespace {

constexpr int kMinBits = 1024;
constexpr int kMaxBits = 16384;
// Generation has a lower ceiling than loading.
constexpr int kMaxGenerateBits = 8192;

// Any key type other than RSA, or any size outside the bounds, is kInvalid.
int64_t check_rsa(const PkeyPtr& key) {
  if (!EVP_PKEY_is_a(key.get(), "RSA")) return fail(kInvalid, "key is not an RSA key");
  int bits = EVP_PKEY_get_bits(key.get());
  if (bits < kMinBits || bits > kMaxBits)
    return fail(kInvalid, "RSA key of " + std::to_string(bits) + " bits is not accepted");
  return kOk;
}

int64_t decode_hex(std::string_view hex, const char* what, Bytes& out) {
  if (!hex_decode(hex, out)) return fail(kInvalid, std::string(what) + " is not hex");
  return kOk;
}

// The key must take up the whole text: no trailing bytes.
template <class Parse>
bool parse_whole(const Bytes& der, PkeyPtr& key, Parse parse) {
  // The parser advances p past what it consumed, so comparing p with the end detects trailing
  // bytes.
  const unsigned char* p = der.data();
  EVP_PKEY* k = parse(&p, static_cast<long>(der.size()));
  if (k == nullptr) return false;
  // A key followed by extra bytes is freed and refused.
  if (p != der.data() + der.size()) {
    EVP_PKEY_free(k);
    return false;
  }
  key.reset(k);
  return true;
}

int64_t pkey_setup(PkeyCtxPtr& ctx, EVP_PKEY* key) {
  ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return fail_openssl(kSize, "out of memory");
  return kOk;
}

// Encryption and decryption both call this, so the OAEP digest and the MGF1 digest, each SHA-256,
// always match.
int64_t set_oaep(EVP_PKEY_CTX* ctx) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr) != 1)
    return fail_openssl(kCrypto, "OAEP setup failed");
  return kOk;
}

int64_t deliver_hex(const Bytes& raw, char* out, int64_t* len) {
  Bytes hex;
  hex_append(raw, hex);
  return deliver_text(hex, out, len);
}

// Upper bounds of the DER sizes of a fresh key: PKCS#8 holds about 4.5
// modulus lengths, SubjectPublicKeyInfo one and a little.
size_t private_text_bound(int64_t bits) { return 2 * (5 * static_cast<size_t>(bits + 7) / 8 + 128) + 1; }
// For 2048 bits these give 2 * (1280 + 128) + 1 = 2817 characters for the private text and 2 *
// (256 + 64) + 1 = 641 for the public one.
size_t public_text_bound(int64_t bits) { return 2 * (static_cast<size_t>(bits + 7) / 8 + 64) + 1; }

}  // namespace

// Tries SubjectPublicKeyInfo first and then a bare PKCS#1 RSA public key. Each parse must use the
// whole DER.
int64_t load_public_key(std::string_view hex, PkeyPtr& key) {
  Bytes der;
  int64_t rc = decode_hex(hex, "public key", der);
  if (rc != kOk) return rc;
  bool ok =
      parse_whole(der, key, [](const unsigned char** p, long n) { return d2i_PUBKEY(nullptr, p, n); }) ||
      parse_whole(der, key, [](const unsigned char** p, long n) { return d2i_PublicKey(EVP_PKEY_RSA, nullptr, p, n); });
  if (!ok) return fail_openssl(kInvalid, "public key is not RSA DER");
  return check_rsa(key);
}

int64_t load_private_key(std::string_view hex, PkeyPtr& key) {
  Bytes der;
  int64_t rc = decode_hex(hex, "private key", der);
  if (rc != kOk) return rc;
  // d2i_AutoPrivateKey works out the key type itself, so check_rsa is what refuses a non-RSA key.
  bool ok = parse_whole(der, key, [](const unsigned char** p, long n) { return d2i_AutoPrivateKey(nullptr, p, n); });
  if (!ok) return fail_openssl(kInvalid, "private key is not RSA DER");
  return check_rsa(key);
}

int64_t rsa_sign(std::string_view private_hex, std::string_view message_hex, Bytes& signature) {
  PkeyPtr key;
  Bytes msg;
  int64_t rc = load_private_key(private_hex, key);
  if (rc == kOk) rc = decode_hex(message_hex, "message", msg);
  if (rc != kOk) return rc;
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx is owned by the digest context, so it is not freed here.
  if (!md || EVP_DigestSignInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return fail_openssl(kCrypto, "signature setup failed");
  // Sized to the modulus length, then trimmed to what was written.
  size_t n = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  signature.resize(n);
  if (EVP_DigestSign(md.get(), signature.data(), &n, msg.data(), msg.size()) != 1)
    return fail_openssl(kCrypto, "signing failed");
  signature.resize(n);
  return kOk;
}

// A mismatched signature and a malformed one both end as kCrypto; only kOk means the signature
// holds.
int64_t rsa_verify(std::string_view public_hex, std::string_view message_hex, std::string_view signature_hex) {
  PkeyPtr key;
  Bytes msg, sig;
  int64_t rc = load_public_key(public_hex, key);
  if (rc == kOk) rc = decode_hex(message_hex, "message", msg);
  if (rc == kOk) rc = decode_hex(signature_hex, "signature", sig);
  if (rc != kOk) return rc;
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return fail_openssl(kCrypto, "verification setup failed");
  if (EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) != 1)
    return fail_openssl(kCrypto, "signature does not verify");
  return kOk;
}

int64_t rsa_encrypt(std::string_view public_hex, std::string_view message_hex, Bytes& out) {
  PkeyPtr key;
  Bytes msg;
  int64_t rc = load_public_key(public_hex, key);
  if (rc == kOk) rc = decode_hex(message_hex, "message", msg);
  if (rc != kOk) return rc;
  size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  // OAEP with SHA-256 carries at most k - 66 bytes.
  if (msg.size() + 66 > k) return fail(kInvalid, "message too long for the key");
  PkeyCtxPtr ctx;
  rc = pkey_setup(ctx, key.get());
  if (rc != kOk) return rc;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return fail_openssl(kCrypto, "encryption setup failed");
  rc = set_oaep(ctx.get());
  if (rc != kOk) return rc;
  // k is an upper bound for the ciphertext; out is trimmed to the written size.
  out.resize(k);
  size_t n = k;
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, msg.data(), msg.size()) != 1)
    return fail_openssl(kCrypto, "encryption failed");
  out.resize(n);
  return kOk;
}

int64_t rsa_decrypt(std::string_view private_hex, std::string_view message_hex, Bytes& out) {
  PkeyPtr key;
  Bytes ct;
  int64_t rc = load_private_key(private_hex, key);
  if (rc == kOk) rc = decode_hex(message_hex, "ciphertext", ct);
  if (rc != kOk) return rc;
  PkeyCtxPtr ctx;
  rc = pkey_setup(ctx, key.get());
  if (rc != kOk) return rc;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1) return fail_openssl(kCrypto, "decryption setup failed");
  rc = set_oaep(ctx.get());
  if (rc != kOk) return rc;
  // The plaintext is never longer than the modulus, so k bytes suffice before trimming.
  size_t n = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  out.resize(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, ct.data(), ct.size()) != 1)
    return fail_openssl(kCrypto, "decryption failed");
  out.resize(n);
  return kOk;
}

int64_t rsa_sign_export(const char* private_key, const char* message, char* out, int64_t* len) {
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  if (out == nullptr) {
    // A signature is always one modulus long: no need to sign for the size.
    PkeyPtr key;
    Bytes msg;
    // The key and message are still loaded and decoded, so the size query fails on the same inputs
    // as the real call. A 2048-bit key answers 513.
    int64_t rc = load_private_key(text_arg(private_key), key);
    if (rc == kOk) rc = decode_hex(text_arg(message), "message", msg);
    if (rc != kOk) return rc;
    return size_check(out, len, 2 * static_cast<size_t>(EVP_PKEY_get_size(key.get())) + 1);
  }
  Bytes sig;
  int64_t rc = rsa_sign(text_arg(private_key), text_arg(message), sig);
  if (rc != kOk) return rc;
  return deliver_hex(sig, out, len);
}

int64_t rsa_verify_export(const char* public_key, const char* message, const char* signature) {
  return rsa_verify(text_arg(public_key), text_arg(message), text_arg(signature));
}

int64_t rsa_encrypt_export(const char* public_key, const char* message, char* out, int64_t* len) {
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  Bytes ct;
  // The whole encryption runs on every call before deliver_hex; there is no size shortcut as in
  // signing.
  int64_t rc = rsa_encrypt(text_arg(public_key), text_arg(message), ct);
  if (rc != kOk) return rc;
  return deliver_hex(ct, out, len);
}

int64_t rsa_decrypt_export(const char* private_key, const char* message, char* out, int64_t* len) {
  if (len == nullptr) return fail(kInvalid, "length pointer is null");
  Bytes plain;
  int64_t rc = rsa_decrypt(text_arg(private_key), text_arg(message), plain);
  if (rc != kOk) return rc;
  return deliver_hex(plain, out, len);
}

int64_t rsa_generate_export(int64_t bits, char* private_out, int64_t* private_len, char* public_out,
                            int64_t* public_len) {
  if (private_len == nullptr || public_len == nullptr) return fail(kInvalid, "length pointer is null");
  if (bits < kMinBits || bits > kMaxGenerateBits)
    return fail(kInvalid, "key size " + std::to_string(bits) + " out of range");
  // If either buffer is null, this is a size query: bounds for both are written and no key is
  // generated.
  if (private_out == nullptr || public_out == nullptr) {
    *private_len = static_cast<int64_t>(private_text_bound(bits));
    *public_len = static_cast<int64_t>(public_text_bound(bits));
    return kSize;
  }
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) return fail_openssl(kCrypto, "key generation failed");

  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  if (p8 == nullptr) return fail_openssl(kCrypto, "key encoding failed");
  unsigned char* der = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (n <= 0) return fail_openssl(kCrypto, "key encoding failed");
  Bytes priv;
  hex_append(der, static_cast<size_t>(n), priv);
  // The private DER is wiped before freeing.
  OPENSSL_clear_free(der, static_cast<size_t>(n));

  der = nullptr;
  n = i2d_PUBKEY(key.get(), &der);
  if (n <= 0) return fail_openssl(kCrypto, "key encoding failed");
  Bytes pub;
  hex_append(der, static_cast<size_t>(n), pub);
  OPENSSL_free(der);

  // Both texts or neither: a short buffer discards this key.
  if (*private_len < static_cast<int64_t>(priv.size() + 1) || *public_len < static_cast<int64_t>(pub.size() + 1)) {
    *private_len = static_cast<int64_t>(priv.size() + 1);
    *public_len = static_cast<int64_t>(pub.size() + 1);
    return kSize;
  }
  // Both sizes were checked just above, so the results of these calls are not examined.
  deliver_text(priv, private_out, private_len);
  deliver_text(pub, public_out, public_len);
  return kOk;
}

}  // namespace sk
