#include "services/update_verify.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/ascii.h"
#include "common/hex_codec.h"

extern const unsigned char kBuiltInUpdateFeedKey[];
extern const unsigned long kBuiltInUpdateFeedKeySize;

namespace zc {
namespace {

std::string_view TrimSpace(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// False for an odd count or any character that is not a hex digit.
bool HexToBytes(std::string_view hex, std::vector<unsigned char>* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = zf::hex::DigitValue(hex[i]);
    const int lo = zf::hex::DigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string BuiltInUpdateFeedKey() {
  return std::string(
      TrimSpace(std::string_view(reinterpret_cast<const char*>(kBuiltInUpdateFeedKey), kBuiltInUpdateFeedKeySize)));
}

bool VerifyUpdateFeed(std::string_view feed, std::string_view signatureText, std::string_view keyHex) {
  std::vector<unsigned char> der;
  std::vector<unsigned char> signature;
  const std::string_view sig = TrimSpace(signatureText);
  if (sig.empty() || !HexToBytes(sig, &signature) || !HexToBytes(TrimSpace(keyHex), &der) || der.empty()) return false;
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // Only the whole key text, and only an RSA key.
  if (!key || p != der.data() + der.size() || !EVP_PKEY_is_a(key.get(), "RSA")) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(feed.data()), feed.size()) == 1;
}

bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (zf::hex::DigitValue(c) < 0) return false;
  return true;
}

std::string FileSha256(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool ok =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) return {};
  std::string out(2 * length, '\0');
  zf::hex::EncodeLower(digest, length, out.data());
  return out;
}

bool FileMatchesSha256(const std::string& path, std::string_view expected) {
  if (!IsSha256Text(expected)) return false;
  const std::string actual = FileSha256(path);
  if (actual.size() != 64) return false;
  const std::string wanted = zf::AsciiLower(expected);
  return CRYPTO_memcmp(actual.data(), wanted.data(), 64) == 0;
}

}  // namespace zc
