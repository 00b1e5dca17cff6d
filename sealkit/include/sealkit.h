/* sealkit: ciphers, hashes, random numbers, RSA, Curve25519 and modular
 * powers for libzovafy2, over OpenSSL's libcrypto.
 *
 * Every argument is one 64-bit value; texts are NUL-terminated UTF-8 and are
 * not kept after a call returns. Results are codes: 0 success, 68 a size
 * answer (see below), anything else a failure whose reason skGetError()
 * describes on the same thread. Text forms are described in FORMAT.md.
 *
 * Size pattern: a function with an output buffer `out` and a length `*len`
 * answers out == NULL with 68 and the needed size (terminating NUL included)
 * in *len; a buffer whose *len is below the needed size gets 68, the needed
 * size and no byte written; a large enough one gets 0 and *len = the bytes
 * written. */
#ifndef SEALKIT_H
#define SEALKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEALKIT_VERSION "6.1.0"

/* Result codes (ids of the ErrorMessages catalog). */
#define SK_OK 0
#define SK_ERR_SIZE 68        /* size answer, buffer too small, out of memory */
#define SK_ERR_FILE 69        /* a file cannot be opened, read or written */
#define SK_ERR_LENGTH 71      /* key or IV of the wrong length */
#define SK_ERR_INVALID 77     /* malformed argument */
#define SK_ERR_UNSUPPORTED 80 /* known algorithm this build does not offer */
#define SK_ERR_CRYPTO 99      /* padding, tag or signature check failed */

#define SK_FORMAT_HEX 20 /* the only output format: upper-case hex text */
#define SK_PAD_NONE 0    /* no padding: lengths must be multiples of 16 */
#define SK_PAD_PKCS7 1   /* PKCS#7, strings and byte blocks */
#define SK_PAD_FILE 2    /* PKCS#7, files */
#define SK_MODE_25519 21 /* X25519 + HKDF-SHA256 + AES-256-GCM */
#define SK_GET_TEXT 33   /* sk25519Get: the unwrapped text */

const char* skGetError(void);

int64_t skEncryptFile(const char* algorithm, const char* srcFile, const char* hexKey, const char* destFile,
                      int64_t padScheme, const char* hexIV);
int64_t skDecryptFile(const char* algorithm, const char* srcFile, const char* hexKey, const char* destFile,
                      int64_t padScheme, const char* hexIV);

int64_t skEncryptBytes(const char* algorithm, const void* data, int64_t length, const char* hexKey, void* out,
                       int64_t* len, int64_t padScheme, int64_t format, const char* hexIV);
int64_t skDecryptBytes(const char* algorithm, const void* data, int64_t length, const char* hexKey, void* out,
                       int64_t* len, int64_t padScheme, int64_t format, const char* hexIV);

int64_t skEncryptString(const char* algorithm, const char* source, const char* hexKey, char* out, int64_t* len,
                        int64_t padScheme, const char* hexIV);
int64_t skDecryptString(const char* algorithm, const char* source, const char* hexKey, char* out, int64_t* len,
                        int64_t padScheme, const char* hexIV);

int64_t skGenerateRandom(int64_t count, int64_t format, char* out, int64_t* len);

int64_t skGetRemainderFromGEM(const char* base, const char* exponent, const char* modulus, char* out, int64_t* len);

int64_t skHashInit(const char* algorithm, int64_t* context);
int64_t skHashUpdate(int64_t context, const void* data, int64_t length);
int64_t skHashFinish(int64_t context, int64_t format, char* out, int64_t* len);
int64_t skStringHash(const char* text, const char* algorithm, int64_t format, char* out, int64_t* len);
int64_t skMemoryHash(const void* data, int64_t length, const char* algorithm, int64_t format, char* out, int64_t* len);
int64_t skFileHash(const char* path, const char* algorithm, int64_t format, char* out, int64_t* len);

int64_t skEncodeBytes(const void* data, int64_t length, int64_t format, char* out, int64_t* len);
int64_t skDecodeBytes(const char* text, int64_t format, void* out, int64_t* len);

int64_t sk25519NewKey(char* out, int64_t* len, int64_t mode);
int64_t sk25519Encrypt(const char* message, const char* ownKeyPair, const char* peerPublicKey, char* out, int64_t* len,
                       int64_t mode);
int64_t sk25519Decrypt(const char* wrapped, const char* ownKeyPair, const char* peerMaterial, void* work, int64_t* len,
                       int64_t mode);
int64_t sk25519Get(const void* work, int64_t selector, const char** text, int64_t* len, int64_t mode);

int64_t skGenerateRSAKey(int64_t bits, char* privateOut, int64_t* privateLen, char* publicOut, int64_t* publicLen);
int64_t skRSAEncrypt(const char* publicKey, const char* message, char* out, int64_t* len);
int64_t skRSADecrypt(const char* privateKey, const char* message, char* out, int64_t* len);
int64_t skRSASign(const char* privateKey, const char* message, char* out, int64_t* len);
int64_t skRSAVerify(const char* publicKey, const char* message, const char* signature);

#ifdef __cplusplus
}
#endif

#endif /* SEALKIT_H */
