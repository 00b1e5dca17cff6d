#include "messages/part_stream.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "crypto/binding.h"

namespace zf::sdk {
namespace {

// Raw bytes per step: a multiple of the cipher block, small enough that the
// hex forms the crypto library takes and gives stay a few MB in all.
constexpr size_t kStep = size_t{512} << 10;
constexpr size_t kCipherBlock = 16;

// Two hex digits per byte value, and the value of each digit (-1 for none):
// the library takes and gives hex, and these loops see every byte twice.
struct HexTables {
  char pairs[256][2];
  signed char values[256];
  HexTables() {
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      pairs[i][0] = digits[i >> 4];
      pairs[i][1] = digits[i & 0x0F];
      values[i] = -1;
    }
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      values['A' + i] = static_cast<signed char>(10 + i);
      values['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
const HexTables kHex;

void AppendHex(const unsigned char* data, size_t size, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 2 * size);
  char* p = out->data() + at;
  for (size_t i = 0; i < size; ++i, p += 2) std::memcpy(p, kHex.pairs[data[i]], 2);
}

// Decodes 2 * size digits into size bytes; false for a character that is no
// hex digit.
bool DecodeHex(const char* hex, size_t size, unsigned char* out) {
  int bad = 0;
  for (size_t i = 0; i < size; ++i) {
    const int hi = kHex.values[static_cast<unsigned char>(hex[2 * i])];
    const int lo = kHex.values[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<unsigned char>((hi & 0x0F) << 4 | (lo & 0x0F));
  }
  return bad >= 0;
}

void Wipe(void* data, size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

}  // namespace

bool FdSink::Write(const unsigned char* data, size_t size, std::string* why) {
  if (size == 0 || WriteAll(fd_, data, size)) return true;
  *why = "cannot write the part";
  return false;
}

bool TextSink::Write(const unsigned char* data, size_t size, std::string* why) {
  if (static_cast<int64_t>(size) > cap_ - static_cast<int64_t>(out_->size())) {
    *why = "the part is larger than " + std::to_string(cap_) + " bytes";
    return false;
  }
  out_->append(reinterpret_cast<const char*>(data), size);
  return true;
}

PartStream::PartStream(int fd, int64_t start, int64_t length) : fd_(fd), next_(start), left_(length) {}

PartStream::~PartStream() {
  Wipe(hexOut_.data(), hexOut_.size());
  Wipe(plain_.data(), plain_.size());
}

void PartStream::Decrypt(const std::string& cipher, const SecretText& key, const std::string& iv) {
  decrypt_ = true;
  cipher_ = cipher;
  key_ = key;
  iv_ = iv;
}

bool PartStream::Fail(std::string why) {
  failed_ = true;
  why_ = std::move(why);
  return false;
}

bool PartStream::ReadRaw(size_t want) {
  raw_.resize(kStep);
  rawSize_ = 0;
  while (rawSize_ < want) {
    const ssize_t n = ::pread(fd_, raw_.data() + rawSize_, want - rawSize_, next_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("cannot read the part from the message file");
    rawSize_ += static_cast<size_t>(n);
    next_ += n;
    left_ -= n;
  }
  return true;
}

bool PartStream::DecryptRaw(bool last) {
  if (const int64_t c = CheckCryptoDLL(); c != 0) return Fail("no crypto library (" + std::to_string(c) + ")");
  const SkCipherBytesFn fn = Sealkit().skDecryptBytes;
  if (fn == nullptr) return Fail("no decryption in the crypto library");
  hexIn_.clear();
  AppendHex(raw_.data(), rawSize_, &hexIn_);
  // The plain text is never longer than the cipher text: one call fills it.
  Wipe(hexOut_.data(), hexOut_.size());
  hexOut_.assign(hexIn_.size() + 1, 0);
  int64_t len = static_cast<int64_t>(hexOut_.size());
  const int64_t rc = fn(cipher_.c_str(), hexIn_.data(), static_cast<int64_t>(hexIn_.size()), key_.str().c_str(),
                        hexOut_.data(), &len, last ? kFilePadScheme : 0, kHexFormat, iv_.c_str());
  if (rc != 0) return Fail("decryption failed (" + std::to_string(rc) + ")");
  const size_t digits = len > 0 ? static_cast<size_t>(len - 1) : 0;
  if (digits % 2 != 0 || digits > hexOut_.size() - 1) return Fail("decryption gave no whole bytes");
  Wipe(plain_.data(), plain_.size());
  plain_.resize(digits / 2);
  if (!DecodeHex(hexOut_.data(), plain_.size(), plain_.data())) return Fail("decryption gave no hex text");
  Wipe(hexOut_.data(), hexOut_.size());
  // CBC chains on: the next step starts from the last cipher block read.
  if (cipher_.compare(0, 4, "cbc-") == 0 && rawSize_ >= kCipherBlock) {
    iv_.clear();
    AppendHex(raw_.data() + rawSize_ - kCipherBlock, kCipherBlock, &iv_);
  }
  return true;
}

bool PartStream::Next(const unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (failed_) return false;
  if (left_ <= 0) return true;
  if (decrypt_ && left_ % static_cast<int64_t>(kCipherBlock) != 0) {
    return Fail("the encrypted part is not a whole number of cipher blocks");
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(kStep)));
  if (!ReadRaw(want)) return false;
  if (!decrypt_) {
    *data = raw_.data();
    *size = rawSize_;
    return true;
  }
  if (!DecryptRaw(left_ == 0)) return false;
  *data = plain_.data();
  *size = plain_.size();
  // A step that was all padding gives no byte; the end is reported next.
  return true;
}

bool PartStream::Drain() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  while (left_ > 0) {
    if (!Next(&data, &size)) return false;
  }
  return !failed_;
}

}  // namespace zf::sdk
