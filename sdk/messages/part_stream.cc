#include "messages/part_stream.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/files.h"
#include "crypto/binding.h"

namespace zf::sdk {
namespace {

// Raw bytes per step: a multiple of the cipher block, small enough that the
// hex forms the crypto library takes and gives stay a few MB in all.
constexpr size_t kStep = size_t{128} << 10;
// At most this many steps are decrypted ahead of the reader, each on a
// thread of its own.
constexpr int64_t kMaxWorkers = 6;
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

// One step of the part: where its raw bytes lie and, once decrypted, its
// plain bytes. The buffers keep their size from step to step; the ones that
// held plain bytes are wiped when the stream is done.
struct PartStream::Step {
  enum State { kIdle, kQueued, kDone } state = kIdle;
  int64_t offset = 0;  // file offset of the step's raw bytes
  size_t rawSize = 0;
  bool first = false;  // the first step of the part: the IV is the part's own
  bool last = false;
  std::vector<unsigned char> raw;  // the cipher block before the step, then the step
  std::string hexIn;
  std::string iv;
  std::vector<char> hexOut;
  std::vector<unsigned char> plain;
  size_t plainSize = 0;
  bool ok = false;
  std::string why;
  std::condition_variable wake;  // the step was queued, or the stream stops

  ~Step() {
    Wipe(hexOut.data(), hexOut.size());
    Wipe(plain.data(), plain.size());
  }
};

PartStream::PartStream(int fd, int64_t start, int64_t length) : fd_(fd), next_(start), left_(length) {}

PartStream::~PartStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    for (auto& s : slots_) s->wake.notify_one();
  }
  for (std::thread& t : workers_) t.join();
  Wipe(plainBuffer_.data(), plainBuffer_.size());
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

bool PartStream::ReadAt(int64_t offset, unsigned char* out, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PartStream::StartWorkers() {
  if (const int64_t c = CheckCryptoDLL(); c != 0) return Fail("no crypto library (" + std::to_string(c) + ")");
  if (Sealkit().skDecryptBytes == nullptr) return Fail("no decryption in the crypto library");
  if (left_ % static_cast<int64_t>(kCipherBlock) != 0) {
    return Fail("the encrypted part is not a whole number of cipher blocks");
  }
  // CBC chains the steps: a step's IV is the cipher block before it. ECB
  // needs none.
  chained_ = cipher_.compare(0, 4, "cbc-") == 0;
  const int64_t steps = (left_ + static_cast<int64_t>(kStep) - 1) / static_cast<int64_t>(kStep);
  // The caller's thread inflates and another one writes: the rest decrypt.
  const int64_t cores = static_cast<int64_t>(std::thread::hardware_concurrency());
  const int64_t wanted = std::clamp<int64_t>(cores - 2, 2, kMaxWorkers);
  const size_t count = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(steps, wanted)));
  for (size_t i = 0; i < count; ++i) slots_.push_back(std::make_unique<Step>());
  try {
    for (size_t i = 0; i < count; ++i) workers_.emplace_back(&PartStream::Work, this, i);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the slots without one are not used.
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.resize(std::max<size_t>(workers_.size(), 1));
    if (workers_.empty()) return Fail("no thread for decryption");
  }
  return true;
}

void PartStream::Work(size_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  Step& s = *slots_[slot];
  for (;;) {
    s.wake.wait(lock, [&] { return stop_ || s.state == Step::kQueued; });
    if (stop_) return;
    lock.unlock();
    std::string why;
    bool ok = false;
    // Nothing may leave the thread: no memory fails the step.
    try {
      ok = DecryptStep(s, &why);
    } catch (const std::exception& e) {
      why = std::string("decryption failed: ") + e.what();
    }
    lock.lock();
    s.ok = ok;
    s.why = std::move(why);
    s.state = Step::kDone;
    done_.notify_one();
  }
}

bool PartStream::NextDecrypted(const unsigned char** data, size_t* size) {
  if (slots_.empty() && !StartWorkers()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (holding_) {
      // The block handed out last is done with.
      slots_[front_]->state = Step::kIdle;
      front_ = (front_ + 1) % slots_.size();
      holding_ = false;
    }
    // Every idle slot takes the next step, in order; its worker reads it.
    for (size_t i = 0; i < slots_.size() && left_ > 0; ++i) {
      Step& s = *slots_[(front_ + i) % slots_.size()];
      if (s.state != Step::kIdle) continue;
      s.rawSize = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(kStep)));
      s.offset = next_;
      s.first = !started_;
      started_ = true;
      next_ += static_cast<int64_t>(s.rawSize);
      left_ -= static_cast<int64_t>(s.rawSize);
      s.last = left_ == 0;
      s.state = Step::kQueued;
      s.wake.notify_one();
    }
    Step& front = *slots_[front_];
    if (front.state == Step::kIdle) return true;  // the end: nothing left, nothing pending
    done_.wait(lock, [&] { return front.state == Step::kDone; });
    if (!front.ok) return Fail(front.why);
    holding_ = true;
    // A last step that was all padding gives no byte: go on to the end.
    if (front.plainSize > 0) {
      *data = front.plain.data();
      *size = front.plainSize;
      return true;
    }
  }
}

bool PartStream::Next(const unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (failed_) return false;
  if (decrypt_) return NextDecrypted(data, size);
  if (left_ <= 0) return true;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(kStep)));
  plainBuffer_.resize(kStep);
  if (!ReadAt(next_, plainBuffer_.data(), want)) return Fail("cannot read the part from the message file");
  next_ += static_cast<int64_t>(want);
  left_ -= static_cast<int64_t>(want);
  *data = plainBuffer_.data();
  *size = want;
  return true;
}

bool PartStream::Drain() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  do {
    if (!Next(&data, &size)) return false;
  } while (size > 0);
  return true;
}

bool PartStream::DecryptStep(Step& s, std::string* why) const {
  // CBC: the IV of a later step is the cipher block just before it, read
  // with the step.
  const size_t before = s.first || !chained_ ? 0 : kCipherBlock;
  s.raw.resize(kStep + kCipherBlock);
  if (!ReadAt(s.offset - static_cast<int64_t>(before), s.raw.data(), before + s.rawSize)) {
    *why = "cannot read the part from the message file";
    return false;
  }
  s.iv.clear();
  if (before > 0) {
    AppendHex(s.raw.data(), before, &s.iv);
  } else {
    s.iv = iv_;
  }
  s.hexIn.clear();
  AppendHex(s.raw.data() + before, s.rawSize, &s.hexIn);
  // The plain text is never longer than the cipher text: one call fills it.
  s.hexOut.resize(2 * kStep + 1);
  int64_t len = static_cast<int64_t>(s.hexOut.size());
  const SkCipherBytesFn fn = Sealkit().skDecryptBytes;
  const int64_t rc = fn(cipher_.c_str(), s.hexIn.data(), static_cast<int64_t>(s.hexIn.size()), key_.str().c_str(),
                        s.hexOut.data(), &len, s.last ? kFilePadScheme : 0, kHexFormat, s.iv.c_str());
  if (rc != 0) {
    *why = "decryption failed (" + std::to_string(rc) + ")";
    return false;
  }
  const size_t digits = len > 0 ? static_cast<size_t>(len - 1) : 0;
  if (digits % 2 != 0 || digits > 2 * s.rawSize) {
    *why = "decryption gave no whole bytes";
    return false;
  }
  s.plain.resize(kStep);
  s.plainSize = digits / 2;
  if (!DecodeHex(s.hexOut.data(), s.plainSize, s.plain.data())) {
    *why = "decryption gave no hex text";
    return false;
  }
  return true;
}

}  // namespace zf::sdk
