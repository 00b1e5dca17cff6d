#include "symmetric.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gcrypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "encoding.h"
#include "error.h"
#include "ossl.h"

namespace sk {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kChunk = 64 * 1024;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Names from callers go into error texts: printable ASCII only, short.
std::string quoted(std::string_view name) {
  std::string s = "'";
  for (size_t i = 0; i < name.size() && i < 40; ++i) {
    char c = name[i];
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s + "'";
}

struct Setup {
  CipherPtr cipher;
  bool twofish = false;  // Twofish-256-CBC, from libgcrypt (OpenSSL has none)
  bool cbc = false;
  bool pad = true;
  Bytes key;
  Bytes iv;
};

int64_t prepare(std::string_view algorithm, std::string_view key_hex, std::string_view iv_hex, int64_t pad_scheme,
                Setup& s) {
  const char* name = nullptr;
  if (same_name(algorithm, "ecb-aes-256")) {
    name = "AES-256-ECB";
  } else if (same_name(algorithm, "cbc-aes-256")) {
    name = "AES-256-CBC";
    s.cbc = true;
  } else if (same_name(algorithm, "cbc-tf-256")) {
    s.twofish = true;
    s.cbc = true;
  } else {
    return fail(kInvalid, "unknown cipher " + quoted(algorithm));
  }
  if (pad_scheme < 0 || pad_scheme > 2) return fail(kInvalid, "unknown pad scheme " + std::to_string(pad_scheme));
  s.pad = pad_scheme != 0;
  if (!hex_decode(key_hex, s.key)) return fail(kInvalid, "key is not hex");
  if (s.key.size() != 32) return fail(kLength, "key must be 32 bytes, not " + std::to_string(s.key.size()));
  // ECB takes no IV; whatever a caller passes there is ignored.
  if (s.cbc) {
    if (!hex_decode(iv_hex, s.iv)) return fail(kInvalid, "IV is not hex");
    if (s.iv.size() != kBlock) return fail(kLength, "IV must be 16 bytes, not " + std::to_string(s.iv.size()));
  }
  if (s.twofish) return kOk;
  s.cipher.reset(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!s.cipher) return fail_openssl(kCrypto, "cipher unavailable");
  return kOk;
}

// libgcrypt set up once for the process (without secure memory: the keys
// live in ordinary memory here as they do in OpenSSL's contexts), unless the
// program did so itself.
bool gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

int64_t fail_gcrypt(const std::string& reason, gcry_error_t err) {
  return fail(kCrypto, reason + ": " + gcry_strerror(err));
}

// One encryption or decryption, fed in pieces.
class Crypter {
 public:
  Crypter() = default;
  Crypter(const Crypter&) = delete;
  Crypter& operator=(const Crypter&) = delete;
  ~Crypter() {
    if (tf_ != nullptr) gcry_cipher_close(tf_);
    if (!held_.empty()) OPENSSL_cleanse(held_.data(), held_.size());
  }

  int64_t start(const Setup& s, bool encrypt) {
    encrypt_ = encrypt;
    pad_ = s.pad;
    if (s.twofish) return start_twofish(s);
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) return fail_openssl(kSize, "out of memory");
    if (EVP_CipherInit_ex2(ctx_.get(), s.cipher.get(), s.key.data(), s.cbc ? s.iv.data() : nullptr, encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), pad_ ? 1 : 0) != 1)
      return fail_openssl(kCrypto, "cipher setup failed");
    return kOk;
  }

  int64_t update(const unsigned char* in, size_t n, Bytes& out) {
    if (tf_ != nullptr) return update_twofish(in, n, out);
    while (n > 0) {
      size_t piece = n < kChunk ? n : kChunk;
      size_t old = out.size();
      out.resize(old + piece + kBlock);
      int written = 0;
      if (EVP_CipherUpdate(ctx_.get(), out.data() + old, &written, in, static_cast<int>(piece)) != 1)
        return fail_openssl(kCrypto, "cipher update failed");
      out.resize(old + static_cast<size_t>(written));
      in += piece;
      n -= piece;
      total_ += piece;
    }
    return kOk;
  }

  int64_t finish(Bytes& out) {
    if (total_ % kBlock != 0) {
      if (!encrypt_) return fail(kCrypto, "ciphertext length is not a multiple of 16");
      if (!pad_) return fail(kInvalid, "data length is not a multiple of 16 without padding");
    }
    // An empty ciphertext is the empty plaintext.
    if (!encrypt_ && total_ == 0) return kOk;
    if (tf_ != nullptr) return finish_twofish(out);
    size_t old = out.size();
    out.resize(old + kBlock);
    int written = 0;
    if (EVP_CipherFinal_ex(ctx_.get(), out.data() + old, &written) != 1) {
      out.resize(old);
      if (!encrypt_) return fail_openssl(kCrypto, "bad padding: wrong key or damaged ciphertext");
      return fail_openssl(kCrypto, "cipher final failed");
    }
    out.resize(old + static_cast<size_t>(written));
    return kOk;
  }

 private:
  int64_t start_twofish(const Setup& s) {
    if (!gcrypt_ready()) return fail(kCrypto, "libgcrypt is not usable");
    gcry_error_t err = gcry_cipher_open(&tf_, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, 0);
    if (err != 0) {
      tf_ = nullptr;
      return fail_gcrypt("cipher setup failed", err);
    }
    if ((err = gcry_cipher_setkey(tf_, s.key.data(), s.key.size())) != 0 ||
        (err = gcry_cipher_setiv(tf_, s.iv.data(), s.iv.size())) != 0)
      return fail_gcrypt("cipher setup failed", err);
    return kOk;
  }

  // Whole blocks are ciphered as they come; a decryption with padding holds
  // its last block back for finish().
  int64_t update_twofish(const unsigned char* in, size_t n, Bytes& out) {
    held_.insert(held_.end(), in, in + n);
    total_ += n;
    size_t ready = held_.size() / kBlock * kBlock;
    if (!encrypt_ && pad_ && ready == held_.size() && ready > 0) ready -= kBlock;
    return cipher_held(ready, out);
  }

  int64_t finish_twofish(Bytes& out) {
    if (encrypt_) {
      if (pad_) held_.insert(held_.end(), kBlock - held_.size() % kBlock, kBlock - held_.size() % kBlock);
      return cipher_held(held_.size(), out);
    }
    if (!pad_) return cipher_held(held_.size(), out);
    const size_t old = out.size();
    int64_t rc = cipher_held(held_.size(), out);
    if (rc != kOk) return rc;
    const size_t got = out.size() - old;
    const unsigned char p = got == kBlock ? out.back() : 0;
    bool ok = p >= 1 && p <= kBlock;
    for (size_t i = 0; ok && i < p; ++i) ok = out[out.size() - 1 - i] == p;
    if (!ok) {
      OPENSSL_cleanse(out.data() + old, got);
      out.resize(old);
      return fail(kCrypto, "bad padding: wrong key or damaged ciphertext");
    }
    out.resize(out.size() - p);
    return kOk;
  }

  // Ciphers the first n held bytes (whole blocks) onto out.
  int64_t cipher_held(size_t n, Bytes& out) {
    if (n == 0) return kOk;
    const size_t old = out.size();
    out.resize(old + n);
    const gcry_error_t err = encrypt_ ? gcry_cipher_encrypt(tf_, out.data() + old, n, held_.data(), n)
                                      : gcry_cipher_decrypt(tf_, out.data() + old, n, held_.data(), n);
    OPENSSL_cleanse(held_.data(), n);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    if (err != 0) {
      out.resize(old);
      return fail_gcrypt("cipher update failed", err);
    }
    return kOk;
  }

  CipherCtxPtr ctx_;
  gcry_cipher_hd_t tf_ = nullptr;
  Bytes held_;
  bool encrypt_ = true;
  bool pad_ = true;
  uint64_t total_ = 0;
};

int64_t run(const Setup& s, bool encrypt, const unsigned char* data, size_t n, Bytes& out) {
  Crypter c;
  int64_t rc = c.start(s, encrypt);
  if (rc == kOk) rc = c.update(data, n, out);
  if (rc == kOk) rc = c.finish(out);
  return rc;
}

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A temporary file beside the destination, removed unless committed.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool create(const std::string& dest) {
    std::string tmpl = dest + ".XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    path_ = tmpl;
    fd_ = fd;
    return true;
  }
  int fd() const { return fd_; }
  // Closes, then renames over the destination; a symbolic link there is
  // replaced, never followed.
  bool commit(const std::string& dest) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::rename(path_.c_str(), dest.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

int64_t crypt_memory(bool encrypt, std::string_view algorithm, const unsigned char* data, size_t n,
                     std::string_view key_hex, std::string_view iv_hex, int64_t pad_scheme, Bytes& out) {
  Setup s;
  int64_t rc = prepare(algorithm, key_hex, iv_hex, pad_scheme, s);
  if (rc != kOk) return rc;
  return run(s, encrypt, data, n, out);
}

int64_t cipher_bytes(bool encrypt, const char* algorithm, const void* data, int64_t length, const char* key_hex,
                     void* out, int64_t* len, int64_t pad_scheme, int64_t format, const char* iv_hex) {
  int64_t rc = check_data(data, length);
  if (rc == kOk) rc = check_format(format);
  Setup s;
  if (rc == kOk) rc = prepare(text_arg(algorithm), text_arg(key_hex), text_arg(iv_hex), pad_scheme, s);
  if (rc != kOk) return rc;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t n = static_cast<size_t>(length);
  // Room for the whole answer up front: the buffer never grows (each growth
  // would copy the plain text and wipe the old block).
  Bytes result;
  if (encrypt) {
    result.reserve(n + kBlock);
    rc = run(s, true, bytes, n, result);
  } else {
    // The input is a ciphertext text: its hex characters. Cipher text is no
    // secret, so its bytes need no wiping buffer.
    if (n % 2 != 0) return fail(kInvalid, "ciphertext is not hex");
    std::unique_ptr<unsigned char[]> ct(new unsigned char[n / 2 + 1]);
    if (!hex_decode_into(reinterpret_cast<const char*>(bytes), n / 2, ct.get()))
      return fail(kInvalid, "ciphertext is not hex");
    result.reserve(n / 2 + kBlock);
    rc = run(s, false, ct.get(), n / 2, result);
  }
  if (rc != kOk) return rc;
  return deliver_hex(result.data(), result.size(), out, len);
}

int64_t cipher_string(bool encrypt, const char* algorithm, const char* source, const char* key_hex, char* out,
                      int64_t* len, int64_t pad_scheme, const char* iv_hex) {
  Setup s;
  int64_t rc = prepare(text_arg(algorithm), text_arg(key_hex), text_arg(iv_hex), pad_scheme, s);
  if (rc != kOk) return rc;
  std::string_view text = text_arg(source);
  Bytes result;
  if (encrypt) {
    rc = run(s, true, reinterpret_cast<const unsigned char*>(text.data()), text.size(), result);
    if (rc != kOk) return rc;
    Bytes hex;
    hex_append(result, hex);
    return deliver_text(hex, out, len);
  }
  Bytes ct;
  if (!hex_decode(text, ct)) return fail(kInvalid, "ciphertext is not hex");
  rc = run(s, false, ct.data(), ct.size(), result);
  if (rc != kOk) return rc;
  return deliver_text(result, out, len);
}

int64_t cipher_file(bool encrypt, const char* algorithm, const char* src_path, const char* key_hex,
                    const char* dest_path, int64_t pad_scheme, const char* iv_hex) {
  Setup s;
  int64_t rc = prepare(text_arg(algorithm), text_arg(key_hex), text_arg(iv_hex), pad_scheme, s);
  if (rc != kOk) return rc;
  std::string src(text_arg(src_path)), dest(text_arg(dest_path));
  if (src.empty() || dest.empty()) return fail(kInvalid, "empty file path");

  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return fail(kFile, std::string("cannot open source: ") + std::strerror(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kFile, "source is not a regular file");

  PendingFile outFile;
  if (!outFile.create(dest)) return fail(kFile, std::string("cannot create destination: ") + std::strerror(errno));

  Crypter c;
  rc = c.start(s, encrypt);
  if (rc != kOk) return rc;
  Bytes chunk(kChunk), result;
  for (;;) {
    ssize_t r = ::read(in.get(), chunk.data(), chunk.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(kFile, std::string("cannot read source: ") + std::strerror(errno));
    if (r == 0) break;
    result.clear();
    rc = c.update(chunk.data(), static_cast<size_t>(r), result);
    if (rc != kOk) return rc;
    if (!write_all(outFile.fd(), result.data(), result.size()))
      return fail(kFile, std::string("cannot write destination: ") + std::strerror(errno));
  }
  result.clear();
  rc = c.finish(result);
  if (rc != kOk) return rc;
  if (!write_all(outFile.fd(), result.data(), result.size()) || !outFile.commit(dest))
    return fail(kFile, std::string("cannot write destination: ") + std::strerror(errno));
  return kOk;
}

}  // namespace sk
