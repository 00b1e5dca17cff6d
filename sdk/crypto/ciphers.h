// The symmetric layer over libsealkit.so: text, byte and file ciphers,
// digests, random hex values and hex decoding. A failure throws SdkError
// with its code (75 when the library is unusable, otherwise the library's
// code, 68 or 77); the file ciphers put the library's error text in it.
// Keys and IVs are hex texts; outputs of format 20 are hex texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zf::sdk {

// Byte cipher: the output block.
std::vector<uint8_t> sealkit_CipherBytes(int64_t encrypt, const std::string& algorithm, const void* data,
                                         int64_t length, const std::string& hexKey, const std::string& hexIV,
                                         int64_t padScheme, int64_t format);
// Text cipher: the library's text output (the empty text for an empty source).
std::string sealkit_CipherString(int64_t encrypt, const std::string& algorithm, const std::string& source,
                                 const std::string& hexKey, int64_t padScheme, const std::string& hexIV);
// File cipher; a failure throws with the library's error text.
void sealkit_CipherFile(int64_t encrypt, const std::string& algorithm, const std::string& srcFile,
                        const std::string& hexKey, const std::string& destFile, int64_t padScheme,
                        const std::string& hexIV);
// The text's UTF-8 bytes through the byte cipher; the output as hex text.
// Note the asymmetry of format 20: decrypting an EncryptString ciphertext
// this way yields the plaintext as hex, which callers decode themselves.
std::string sealkit_CipherStringAsBytes(int64_t encrypt, const std::string& algorithm, const std::string& text,
                                        const std::string& hexKey, const std::string& hexIV);

std::string EncryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          const std::string& hexIV);
std::string DecryptString(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                          const std::string& hexIV);
std::string EncryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 const std::string& hexIV);
std::string DecryptStringAsBytes(const std::string& algorithm, const std::string& text, const std::string& hexKey,
                                 const std::string& hexIV);
void EncryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                 const std::string& destFile, const std::string& hexIV);
void DecryptFile(const std::string& algorithm, const std::string& srcFile, const std::string& hexKey,
                 const std::string& destFile, const std::string& hexIV);

// Random bytes from the library (0 to 2048, else 77).
std::vector<uint8_t> skGenerateRandom(int64_t count, int64_t format);
// Hex text of that many random bits (a multiple of 8, at most 16384).
std::string GenerateRandomHEX(int64_t bits);

std::string HashOfString(const std::string& text, const std::string& algorithm, int64_t format);
std::string HashOfMemory(const void* data, int64_t length, const std::string& algorithm, int64_t format);
std::string HashOfFile(const std::string& path, const std::string& algorithm, int64_t format);

// Step by step: a context from HashInit (never 0) is fed by HashUpdate and
// released by HashFinish. HashUpdate answers the library's code (0 fed), and
// a context of 0 fails with 77 there and in HashFinish without calling the
// library.
int64_t HashInit(const std::string& algorithm);
int64_t HashUpdate(int64_t context, const void* data, int64_t length);
std::string HashFinish(int64_t context, int64_t format);

// The digest callbacks of the PDF layer: SHA-256, hex text; 0 and the empty
// text on a failure.
int64_t _hashCb_init(int64_t ignored);
std::string _hashCb_finish(int64_t context);

// Hex text to text: pairs of nibbles, an unpaired last one dropped, the bytes
// up to the first zero read as UTF-8.
std::string HexToString(const std::string& hex);

}  // namespace zf::sdk
