#include "messages/temp_names.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/files.h"
#include "common/hex_codec.h"
#include "common/log.h"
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

// What the key file gave.
enum class KeyState {
  kRead,         // the key
  kMissing,      // nothing by its name
  kReplaceable,  // a regular file of this user of another mode or length
  kUnusable,     // anything else (why says what)
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Reads the key from a regular file of this user that the user may read and
// no one else may read or write, of the key's length, never through a link;
// *seen is what was found by the key's name.
KeyState ReadKey(const std::string& path, unsigned char* key, struct stat* seen, std::string* why) {
  if (::lstat(path.c_str(), seen) != 0) {
    if (errno == ENOENT) return KeyState::kMissing;
    *why = std::string("cannot be read: ") + strerror(errno);
    return KeyState::kUnusable;
  }
  if (S_ISLNK(seen->st_mode)) {
    *why = "is a symbolic link";
    return KeyState::kUnusable;
  }
  if (!S_ISREG(seen->st_mode)) {
    *why = S_ISDIR(seen->st_mode) ? "is a folder" : "is not a regular file";
    return KeyState::kUnusable;
  }
  if (seen->st_uid != ::geteuid()) {
    *why = "belongs to another user";
    return KeyState::kUnusable;
  }
  if ((seen->st_mode & 0477) != 0400 || seen->st_size != static_cast<off_t>(kKeyLength)) {
    return KeyState::kReplaceable;
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // Replaced between the look and the open: no key this time.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !SameFile(st, *seen) || st.st_mode != seen->st_mode ||
      st.st_size != seen->st_size) {
    *why = std::string("cannot be read: ") + (fd.valid() ? "it changed while it was read" : strerror(errno));
    return KeyState::kUnusable;
  }
  size_t got = 0;
  while (got < kKeyLength) {
    const ssize_t n = ::read(fd.get(), key + got, kKeyLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::string("cannot be read: ") + (n < 0 ? strerror(errno) : "it is shorter than it was");
      return KeyState::kUnusable;
    }
    got += static_cast<size_t>(n);
  }
  return KeyState::kRead;
}

// Puts a new key in place, whole or not at all: written under a name of its
// own, then linked to the key's name unless another process was first, or,
// with `replacing`, renamed over the unusable key seen there (only while
// that file is still there: another process may have replaced it first).
// False with why when it could not be made.
bool MakeKey(const std::string& folder, const std::string& path, const struct stat* replacing, std::string* why) {
  unsigned char key[kKeyLength];
  if (!RandomBytes(key, sizeof key)) {
    *why = "cannot be made: no random bytes";
    return false;
  }
  std::string tmpl = folder + "." + kKeyFile + "-XXXXXX";
  const UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  int error = errno;
  bool placed = false;
  if (!fd.valid()) {
    // The folder is missing: its making says why.
    if (error == ENOENT && ::mkdir(folder.c_str(), 0700) != 0) error = errno;
  } else {
    bool renamed = false;
    if (::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), key, sizeof key) && ::fsync(fd.get()) == 0) {
      struct stat now {};
      if (replacing == nullptr) {
        placed = ::link(tmpl.c_str(), path.c_str()) == 0 || errno == EEXIST;
      } else if (::lstat(path.c_str(), &now) == 0 && SameFile(now, *replacing)) {
        renamed = placed = ::rename(tmpl.c_str(), path.c_str()) == 0;
      } else {
        placed = true;
      }
    }
    error = errno;
    if (!renamed) ::unlink(tmpl.c_str());
  }
  explicit_bzero(key, sizeof key);
  if (!placed) *why = std::string("cannot be made: ") + strerror(error);
  return placed;
}

// Says once a process, at level 2, that no key can be had: named
// temporaries then carry no mark, and what killed runs leave of them stays.
// Only a line that is written counts.
void TellNoKey(const std::string& path, const std::string& why) {
  static std::atomic<bool> told{false};
  if (!LogLevelEnabled(kWarn) || told.exchange(true)) return;
  const char* home = ::getenv("HOME");
  ZF_LOG(kWarn, "Leftovers of killed runs will not be removed: the key file '" + path + "' " + why +
                    (home == nullptr || *home == '\0' ? " (HOME is not set)" : ""));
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
  std::string why;
  struct stat seen {};
  KeyState state = ReadKey(path, key_, &seen, &why);
  // An unusable key of the user's own is replaced at once; a missing one is
  // made only for a name to be marked. Anything else stays as it is.
  if (state == KeyState::kReplaceable || (state == KeyState::kMissing && create)) {
    if (MakeKey(folder, path, state == KeyState::kReplaceable ? &seen : nullptr, &why)) {
      state = ReadKey(path, key_, &seen, &why);
      if (state != KeyState::kRead && why.empty() && (create || state != KeyState::kMissing)) {
        why = "cannot be put in place";
      }
    }
  }
  hasKey_ = state == KeyState::kRead;
  if (!hasKey_) {
    explicit_bzero(key_, sizeof key_);
    if (!why.empty()) TellNoKey(path, why);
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
