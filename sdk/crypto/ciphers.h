// The symmetric layer over libsealkit.so: text, byte and file ciphers,
// digests, random hex values and hex decoding. Procedures with an error
// out-parameter store 0 on success or the failure code there (75 when the
// library is unusable, otherwise the library's code, 68 or 77); a null error
// pointer is allowed. Keys and IVs are hex texts; outputs of format 20 are
// hex texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zf::sdk {

// Byte cipher; on 0 the output block and its length are in *out.
int64_t sealkit_CipherBytes(int64_t encrypt, const std::string& algorithm, const void* data, int64_t length,
                            const std::string& hexKey, std::vector<uint8_t>* out, const std::string& hexIV,
                            int64_t padScheme, int64_t format);
// Text cipher: the library's text output, or the empty text.
std::string sealkit_CipherString(int64_t encrypt, const std::string& algorithm, const std::string& source,
                                 const std::string& hexKey, int64_t padScheme, const std::string& hexIV,
                                 int64_t* error);
// File cipher: the empty text on success, the library's error text on failure.
std::string sealkit_CipherFile(int64_t encrypt, const std::string& algorithm, const std::string& srcFile,
                               const std::string& hexKey, const std::string& destFile, int64_t padScheme,
                               const std::string& hexIV, int64_t* error);
// The text's UTF-8 bytes through the byte cipher; the output as hex text.
// Note the asymmetry of format 20: decrypting an EncryptString ciphertext
// this way yields the plaintext as hex, which callers decode themselves.
std::string sealkit_CipherStringAsBytes(int64_t encrypt, const std::string& algorithm, const std::string& text,
                                        const std::string& hexKey, int64_t* error, const std::string& hexIV);

std::string EncryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          int64_t* error, const std::string& hexIV);
std::string DecryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          int64_t* error, const std::string& hexIV);
std::string EncryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 int64_t* error, const std::string& hexIV);
std::string DecryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 int64_t* error, const std::string& hexIV);
std::string EncryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                        const std::string& destFile, int64_t* error, const std::string& hexIV);
std::string DecryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                        const std::string& destFile, int64_t* error, const std::string& hexIV);

// Random bytes from the library (0 to 2048, else 77); on 0 the block is in *out.
int64_t skGenerateRandom(int64_t count, int64_t format, std::vector<uint8_t>* out);
// Hex text of that many random bits (a multiple of 8, at most 16384).
std::string GenerateRandomHEX(int64_t bits, int64_t* error);

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t* error, int64_t format);
std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm, int64_t* error,
                         int64_t format);
std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t* error, int64_t format);

// Step by step: a context from HashInit (0 on failure; the error variable is
// then set, and left alone on success) is fed by HashUpdate and released by
// HashFinish. A context of 0 fails with 77 without calling the library.
int64_t HashInit(const std::string& algorithm, int64_t* error);
int64_t HashUpdate(int64_t context, const void* data, int64_t length);
std::string HashFinish(int64_t context, int64_t* error, int64_t format);

// The digest callbacks of the PDF layer: SHA-256, hex text.
int64_t _hashCb_init(int64_t ignored);
std::string _hashCb_finish(int64_t context);

// Hex text to text: pairs of nibbles, an unpaired last one dropped, the bytes
// up to the first zero read as UTF-8.
std::string HexToString(const std::string& hex);

}  // namespace zf::sdk
