// The 26 exported functions: each hands its arguments to its family's code
// through the boundary.
#include "sealkit.h"

#include "boundary.h"
#include "encoding.h"
#include "error.h"
#include "hash.h"
#include "modexp.h"
#include "random.h"
#include "rsa.h"
#include "symmetric.h"
#include "x25519.h"

// Gives each function below C linkage, so its symbol is not name-mangled, and default visibility,
// so it stays exported even when the rest of the library is built with hidden symbols.
#define SK_EXPORT extern "C" __attribute__((visibility("default")))

// Unlike every other function here, this one does not pass through the boundary, so reading the
// message does not begin a call of its own.
SK_EXPORT const char* skGetError(void) { return sk::error_text(); }

// Encryption and decryption of files share cipher_file and differ only in its first argument, true
// to encrypt. The result goes to destFile, so there is no buffer and the plain run_export is used.
SK_EXPORT int64_t skEncryptFile(const char* algorithm, const char* srcFile, const char* hexKey, const char* destFile,
                                int64_t padScheme, const char* hexIV) {
  // The lambda captures by reference. It runs inside run_export before this function returns, so
  // the caller's pointers are still valid while it reads them.
  return sk::run_export("skEncryptFile",
                        [&] { return sk::cipher_file(true, algorithm, srcFile, hexKey, destFile, padScheme, hexIV); });
}

SK_EXPORT int64_t skDecryptFile(const char* algorithm, const char* srcFile, const char* hexKey, const char* destFile,
                                int64_t padScheme, const char* hexIV) {
  return sk::run_export("skDecryptFile",
                        [&] { return sk::cipher_file(false, algorithm, srcFile, hexKey, destFile, padScheme, hexIV); });
}

// The byte variants take data with an explicit length and write to out, with len as the in/out
// size. format is handed on to cipher_bytes unchanged.
SK_EXPORT int64_t skEncryptBytes(const char* algorithm, const void* data, int64_t length, const char* hexKey, void* out,
                                 int64_t* len, int64_t padScheme, int64_t format, const char* hexIV) {
  // Sized exports hand out and len to the boundary as well as to the body, so the boundary can
  // tell a size query, where out is null, from a call with a buffer.
  return sk::run_sized_export("skEncryptBytes", out, len, [&] {
    return sk::cipher_bytes(true, algorithm, data, length, hexKey, out, len, padScheme, format, hexIV);
  });
}

SK_EXPORT int64_t skDecryptBytes(const char* algorithm, const void* data, int64_t length, const char* hexKey, void* out,
                                 int64_t* len, int64_t padScheme, int64_t format, const char* hexIV) {
  return sk::run_sized_export("skDecryptBytes", out, len, [&] {
    return sk::cipher_bytes(false, algorithm, data, length, hexKey, out, len, padScheme, format, hexIV);
  });
}

// The string variants read source as text instead of a pointer with a length. Otherwise they
// follow the same sized pattern as the byte variants.
SK_EXPORT int64_t skEncryptString(const char* algorithm, const char* source, const char* hexKey, char* out,
                                  int64_t* len, int64_t padScheme, const char* hexIV) {
  return sk::run_sized_export("skEncryptString", out, len, [&] {
    return sk::cipher_string(true, algorithm, source, hexKey, out, len, padScheme, hexIV);
  });
}

SK_EXPORT int64_t skDecryptString(const char* algorithm, const char* source, const char* hexKey, char* out,
                                  int64_t* len, int64_t padScheme, const char* hexIV) {
  return sk::run_sized_export("skDecryptString", out, len, [&] {
    return sk::cipher_string(false, algorithm, source, hexKey, out, len, padScheme, hexIV);
  });
}

// The count of random bytes is checked inside generate_random against a range of 0 to 1 << 20.
SK_EXPORT int64_t skGenerateRandom(int64_t count, int64_t format, char* out, int64_t* len) {
  return sk::run_sized_export("skGenerateRandom", out, len,
                              [&] { return sk::generate_random(count, format, out, len); });
}

// Passes three hex texts, each ending in 'h', to the modular power. The answer is the remainder as
// hex text of the same form.
SK_EXPORT int64_t skGetRemainderFromGEM(const char* base, const char* exponent, const char* modulus, char* out,
                                        int64_t* len) {
  return sk::run_sized_export("skGetRemainderFromGEM", out, len,
                              [&] { return sk::remainder_from_gem(base, exponent, modulus, out, len); });
}

// Writes a new context number into *context. That number, not a pointer, is what skHashUpdate and
// skHashFinish take by value.
SK_EXPORT int64_t skHashInit(const char* algorithm, int64_t* context) {
  return sk::run_export("skHashInit", [&] { return sk::hash_init(algorithm, context); });
}

SK_EXPORT int64_t skHashUpdate(int64_t context, const void* data, int64_t length) {
  return sk::run_export("skHashUpdate", [&] { return sk::hash_update(context, data, length); });
}

// Sized because it returns the digest text. Except for a size answer, this call also ends the
// context.
SK_EXPORT int64_t skHashFinish(int64_t context, int64_t format, char* out, int64_t* len) {
  return sk::run_sized_export("skHashFinish", out, len, [&] { return sk::hash_finish(context, format, out, len); });
}

// The three one-shot hashes differ only in their input: a text, a pointer with a length, or a file
// path.
SK_EXPORT int64_t skStringHash(const char* text, const char* algorithm, int64_t format, char* out, int64_t* len) {
  return sk::run_sized_export("skStringHash", out, len,
                              [&] { return sk::string_hash(text, algorithm, format, out, len); });
}

SK_EXPORT int64_t skMemoryHash(const void* data, int64_t length, const char* algorithm, int64_t format, char* out,
                               int64_t* len) {
  return sk::run_sized_export("skMemoryHash", out, len,
                              [&] { return sk::memory_hash(data, length, algorithm, format, out, len); });
}

SK_EXPORT int64_t skFileHash(const char* path, const char* algorithm, int64_t format, char* out, int64_t* len) {
  return sk::run_sized_export("skFileHash", out, len, [&] { return sk::file_hash(path, algorithm, format, out, len); });
}

SK_EXPORT int64_t skEncodeBytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len) {
  return sk::run_sized_export("skEncodeBytes", out, len,
                              [&] { return sk::encode_bytes(data, length, format, out, len); });
}

SK_EXPORT int64_t skDecodeBytes(const char* text, int64_t format, void* out, int64_t* len) {
  return sk::run_sized_export("skDecodeBytes", out, len, [&] { return sk::decode_bytes(text, format, out, len); });
}

// Its out and len go only to new_key_export; the boundary is called with the name alone.
SK_EXPORT int64_t sk25519NewKey(char* out, int64_t* len, int64_t mode) {
  return sk::run_export("sk25519NewKey", [&] { return sk::new_key_export(out, len, mode); });
}

SK_EXPORT int64_t sk25519Encrypt(const char* message, const char* ownKeyPair, const char* peerPublicKey, char* out,
                                 int64_t* len, int64_t mode) {
  return sk::run_sized_export("sk25519Encrypt", out, len,
                              [&] { return sk::encrypt_export(message, ownKeyPair, peerPublicKey, out, len, mode); });
}

// Decrypt takes work as writable memory, and sk25519Get takes it as const, reading a text pointer
// through text for the given selector.
SK_EXPORT int64_t sk25519Decrypt(const char* wrapped, const char* ownKeyPair, const char* peerMaterial, void* work,
                                 int64_t* len, int64_t mode) {
  return sk::run_export("sk25519Decrypt",
                        [&] { return sk::decrypt_export(wrapped, ownKeyPair, peerMaterial, work, len, mode); });
}

SK_EXPORT int64_t sk25519Get(const void* work, int64_t selector, const char** text, int64_t* len, int64_t mode) {
  return sk::run_export("sk25519Get", [&] { return sk::get_export(work, selector, text, len, mode); });
}

// There are two output buffers, each with its own length. So the plain boundary is used, and
// rsa_generate_export makes its own size answers for both.
SK_EXPORT int64_t skGenerateRSAKey(int64_t bits, char* privateOut, int64_t* privateLen, char* publicOut,
                                   int64_t* publicLen) {
  return sk::run_export("skGenerateRSAKey",
                        [&] { return sk::rsa_generate_export(bits, privateOut, privateLen, publicOut, publicLen); });
}

SK_EXPORT int64_t skRSAEncrypt(const char* publicKey, const char* message, char* out, int64_t* len) {
  return sk::run_sized_export("skRSAEncrypt", out, len,
                              [&] { return sk::rsa_encrypt_export(publicKey, message, out, len); });
}

SK_EXPORT int64_t skRSADecrypt(const char* privateKey, const char* message, char* out, int64_t* len) {
  return sk::run_sized_export("skRSADecrypt", out, len,
                              [&] { return sk::rsa_decrypt_export(privateKey, message, out, len); });
}

SK_EXPORT int64_t skRSASign(const char* privateKey, const char* message, char* out, int64_t* len) {
  return sk::run_sized_export("skRSASign", out, len,
                              [&] { return sk::rsa_sign_export(privateKey, message, out, len); });
}

// There is no output buffer: only the return code tells whether the signature verified.
SK_EXPORT int64_t skRSAVerify(const char* publicKey, const char* message, const char* signature) {
  return sk::run_export("skRSAVerify", [&] { return sk::rsa_verify_export(publicKey, message, signature); });
}
