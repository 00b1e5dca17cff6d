/*
 * Computes digests through OpenSSL, either in one call over memory, a text or a file, or step by
 * step through numbered contexts. A caller's algorithm name is matched case-insensitively against
 * kDigests and fetched as an EVP_MD by pick_digest. Step-by-step hashing keeps each EVP_MD_CTX in
 * one process-wide ContextTable: hash_init adds it, hash_update looks it up by number, and
 * hash_finish finalizes and frees it. Every digest is delivered as hex text, which needs twice the
 * digest size plus one, 65 for SHA-256.
 */
#include "hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "encoding.h"
#include "error.h"

namespace sk {
namespace {

// Pairs the name callers pass with the name OpenSSL fetches.
struct NamedDigest {
  const char* name;
  const char* openssl;
};

// Names here must be lower-case, because same_name folds only the caller's text.
constexpr NamedDigest kDigests[] = {
    {"sha-1", "SHA1"}, {"sha-256", "SHA2-256"}, {"sha-384", "SHA2-384"}, {"sha-512", "SHA2-512"}, {"md5", "MD5"},
};

// Compares ASCII case-insensitively by folding A-Z in a. The final test also demands equal
// lengths, so "SHA-2560" stops at the end of "sha-256" with i at 7 against a size of 8, and fails.
bool same_name(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == 0;
}

// Hash contexts handed to callers are numbers looked up here, so a stale or
// made-up number is refused instead of dereferenced.
class ContextTable {
 public:
  // Numbers start at 1 and only grow, so 0 is never a handle and a released number is never handed
  // out again.
  int64_t add(EVP_MD_CTX* ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t id = ++last_;
    table_.emplace(id, ctx);
    return id;
  }
  // Returns null for a number never issued or already released.
  EVP_MD_CTX* find(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second;
  }
  // An unknown or already released number is ignored. The context is freed after the lock is
  // dropped.
  void release(int64_t id) {
    EVP_MD_CTX* ctx = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = table_.find(id);
      if (it == table_.end()) return;
      ctx = it->second;
      table_.erase(it);
    }
    EVP_MD_CTX_free(ctx);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int64_t, EVP_MD_CTX*> table_;
  int64_t last_ = 0;
};

ContextTable& contexts() {
  // Never destroyed: contexts may be finished from threads that outlive
  // static destruction.
  static ContextTable* table = new ContextTable();
  return *table;
}

// Turns n digest bytes into hex and hands the text to deliver_text for the caller's buffer.
int64_t deliver_digest(const unsigned char* md, unsigned n, char* out, int64_t* len) {
  Bytes hex;
  hex_append(md, n, hex);
  return deliver_text(hex, out, len);
}

}  // namespace

// The first matching entry wins and is fetched from the default library context. A known name
// whose fetch fails is a kCrypto error; an unknown name is kInvalid.
int64_t pick_digest(std::string_view name, MdPtr& md) {
  for (const auto& d : kDigests) {
    if (same_name(name, d.name)) {
      md.reset(EVP_MD_fetch(nullptr, d.openssl, nullptr));
      if (!md) return fail_openssl(kCrypto, "digest unavailable");
      return kOk;
    }
  }
  return fail(kInvalid, "unknown hash algorithm");
}

// One-shot digest into a stack buffer sized for any digest. The digest argument is replaced, not
// appended to.
int64_t digest_memory(std::string_view algorithm, const unsigned char* data, size_t n, Bytes& digest) {
  MdPtr md;
  int64_t rc = pick_digest(algorithm, md);
  if (rc != kOk) return rc;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, n, buf, &size, md.get(), nullptr) != 1) return fail_openssl(kCrypto, "digest failed");
  digest.assign(buf, buf + size);
  return kOk;
}

// The new context stays owned by ctx until the table takes it, so every early return frees it.
int64_t hash_init(const char* algorithm, int64_t* context) {
  if (context == nullptr) return fail(kInvalid, "context pointer is null");
  MdPtr md;
  int64_t rc = pick_digest(text_arg(algorithm), md);
  if (rc != kOk) return rc;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return fail_openssl(kSize, "out of memory");
  if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) return fail_openssl(kCrypto, "digest setup failed");
  *context = contexts().add(ctx.release());
  return kOk;
}

// Zero-length data is accepted without calling EVP_DigestUpdate.
int64_t hash_update(int64_t context, const void* data, int64_t length) {
  EVP_MD_CTX* ctx = contexts().find(context);
  if (ctx == nullptr) return fail(kInvalid, "unknown hash context");
  int64_t rc = check_data(data, length);
  if (rc != kOk) return rc;
  if (length > 0 && EVP_DigestUpdate(ctx, data, static_cast<size_t>(length)) != 1)
    return fail_openssl(kCrypto, "digest update failed");
  return kOk;
}

// An invalid format or a failed finalize still falls through to the release below. Only kSize
// returns early, which leaves the context usable for the call with a buffer.
int64_t hash_finish(int64_t context, int64_t format, char* out, int64_t* len) {
  EVP_MD_CTX* ctx = contexts().find(context);
  if (ctx == nullptr) return fail(kInvalid, "unknown hash context");
  // Every answer but a size answer releases the context: the caller has no
  // other way to.
  int64_t rc = check_format(format);
  if (rc == kOk) {
    // The size comes from the context's own digest: SHA-256 gives 32, so 65 is the needed length.
    int size = EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx));
    rc = size_check(out, len, 2 * static_cast<size_t>(size) + 1);
    if (rc == kSize) return rc;
  }
  if (rc == kOk) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx, md, &n) != 1)
      rc = fail_openssl(kCrypto, "digest final failed");
    else
      rc = deliver_digest(md, n, out, len);
  }
  contexts().release(context);
  return rc;
}

// Hashes the text's bytes without any terminator.
int64_t string_hash(const char* text, const char* algorithm, int64_t format, char* out, int64_t* len) {
  std::string_view t = text_arg(text);
  return memory_hash(t.data(), static_cast<int64_t>(t.size()), algorithm, format, out, len);
}

// Data and format are checked before the algorithm name is looked up.
int64_t memory_hash(const void* data, int64_t length, const char* algorithm, int64_t format, char* out, int64_t* len) {
  int64_t rc = check_data(data, length);
  if (rc == kOk) rc = check_format(format);
  if (rc != kOk) return rc;
  Bytes digest;
  rc = digest_memory(text_arg(algorithm), static_cast<const unsigned char*>(data), static_cast<size_t>(length), digest);
  if (rc != kOk) return rc;
  return deliver_digest(digest.data(), static_cast<unsigned>(digest.size()), out, len);
}

// Format and algorithm are checked before the path, so a size query succeeds even for a path that
// cannot be opened.
int64_t file_hash(const char* path, const char* algorithm, int64_t format, char* out, int64_t* len) {
  int64_t rc = check_format(format);
  MdPtr md;
  if (rc == kOk) rc = pick_digest(text_arg(algorithm), md);
  if (rc != kOk) return rc;
  // The size answer needs only the digest; the file is read once, for real.
  rc = size_check(out, len, 2 * static_cast<size_t>(EVP_MD_get_size(md.get())) + 1);
  if (rc != kOk) return rc;

  std::string p(text_arg(path));
  if (p.empty()) return fail(kInvalid, "empty file path");
  // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a terminal device
  // from becoming the controlling terminal.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(kFile, std::string("cannot open file: ") + std::strerror(errno));
  struct stat st;
  // Only regular files are hashed; directories, pipes and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kFile, "not a regular file");
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) {
    ::close(fd);
    return fail_openssl(kCrypto, "digest setup failed");
  }
  Bytes chunk(64 * 1024);
  for (;;) {
    ssize_t r = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // errno is saved before close can change it.
      int err = errno;
      ::close(fd);
      return fail(kFile, std::string("cannot read file: ") + std::strerror(err));
    }
    // A read of 0 bytes means end of file.
    if (r == 0) break;
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(r)) != 1) {
      ::close(fd);
      return fail_openssl(kCrypto, "digest update failed");
    }
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1) return fail_openssl(kCrypto, "digest final failed");
  return deliver_digest(digest, n, out, len);
}

}  // namespace sk
