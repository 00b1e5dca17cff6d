#include "messages/temp_names.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/files.h"
#include "common/hex_codec.h"
#include "common/secret.h"
#include "common/unique_fd.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

constexpr char kPrefix[] = ".zovafy-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kRandomLength = 10;
constexpr size_t kMarkLength = 12;
constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kCharCount = sizeof kChars - 1;
constexpr size_t kKeyLength = 32;
constexpr size_t kBlock = 64;  // SHA-256's block, for the HMAC pads
constexpr size_t kDigestLength = 32;
// In the user folder; its name says what it is for, nothing of its content.
constexpr char kKeyFile[] = "temporaries.key";

bool RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Characters drawn evenly from kChars.
bool RandomChars(size_t count, std::string* out) {
  while (out->size() < count) {
    unsigned char bytes[32];
    if (!RandomBytes(bytes, sizeof bytes)) return false;
    for (unsigned char b : bytes) {
      // 252 is the largest multiple of 36 below 256.
      if (b < 252 && out->size() < count) out->push_back(kChars[b % kCharCount]);
    }
  }
  return true;
}

// The key file's content when it is a regular file of this user that no one
// else may read or write, of the key's length, never through a link.
bool ReadKey(const std::string& path, unsigned char* key) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kKeyLength)) {
    return false;
  }
  size_t got = 0;
  while (got < kKeyLength) {
    const ssize_t n = ::read(fd.get(), key + got, kKeyLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Puts a new key in place, whole or not at all: written under a name of its
// own, then linked to the key's name unless another process was first.
void MakeKey(const std::string& folder, const std::string& path) {
  unsigned char key[kKeyLength];
  if (!RandomBytes(key, sizeof key)) return;
  std::string tmpl = folder + "." + kKeyFile + "-XXXXXX";
  const UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.valid()) {
    if (::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), key, sizeof key) && ::fsync(fd.get()) == 0) {
      ::link(tmpl.c_str(), path.c_str());
    }
    ::unlink(tmpl.c_str());
  }
  explicit_bzero(key, sizeof key);
}

// SHA-256 of the bytes, through the crypto library; false on any failure.
bool Digest(const std::string& bytes, unsigned char* out) {
  std::string hex;
  const bool ok = CodeOf([&] {
                    hex = HashOfMemory(bytes.data(), static_cast<int64_t>(bytes.size()), "sha-256", kHexFormat);
                  }) == 0 &&
                  hex.size() >= 2 * kDigestLength && hex::Decode(hex.data(), kDigestLength, out);
  WipeText(hex);
  return ok;
}

}  // namespace

bool HasTemporaryForm(std::string_view name) {
  if (name.size() != kPrefixLength + kRandomLength + kMarkLength || name.substr(0, kPrefixLength) != kPrefix) {
    return false;
  }
  for (char c : name.substr(kPrefixLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

TemporaryNames::TemporaryNames(bool create) {
  const std::string folder = GetAppDataDir();
  const std::string path = folder + kKeyFile;
  hasKey_ = ReadKey(path, key_);
  struct stat st {};
  if (!hasKey_ && create && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    MakeKey(folder, path);
    hasKey_ = ReadKey(path, key_);
  }
  // The crypto library computes the mark; without it no mark can be made or
  // checked.
  if (hasKey_ && CheckCryptoDLL() != 0) hasKey_ = false;
}

TemporaryNames::~TemporaryNames() { explicit_bzero(key_, sizeof key_); }

std::string TemporaryNames::Mark(std::string_view random) const {
  if (!hasKey_) return std::string();
  // HMAC-SHA-256 over the random characters, through the library's digest.
  std::string inner(kBlock, '\0');
  std::string outer(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) {
    const unsigned char k = i < kKeyLength ? key_[i] : 0;
    inner[i] = static_cast<char>(k ^ 0x36);
    outer[i] = static_cast<char>(k ^ 0x5c);
  }
  inner.append(random);
  unsigned char digest[kDigestLength];
  bool ok = Digest(inner, digest);
  if (ok) {
    outer.append(reinterpret_cast<const char*>(digest), sizeof digest);
    ok = Digest(outer, digest);
  }
  WipeText(inner);
  WipeText(outer);
  if (!ok) return std::string();
  // The first 64 bits, as twelve characters.
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  explicit_bzero(digest, sizeof digest);
  std::string mark;
  for (size_t i = 0; i < kMarkLength; ++i) {
    mark.push_back(kChars[value % kCharCount]);
    value /= kCharCount;
  }
  return mark;
}

std::string TemporaryNames::Fresh() const {
  std::string random;
  if (!RandomChars(kRandomLength, &random)) return std::string();
  std::string mark = Mark(random);
  if (mark.empty() && !RandomChars(kMarkLength, &mark)) return std::string();
  return kPrefix + random + mark;
}

bool TemporaryNames::IsMarked(std::string_view name) const {
  if (!hasKey_ || !HasTemporaryForm(name)) return false;
  const std::string mark = Mark(name.substr(kPrefixLength, kRandomLength));
  return !mark.empty() && ConstantTimeEqual(mark, name.substr(kPrefixLength + kRandomLength));
}

}  // namespace zf::sdk
