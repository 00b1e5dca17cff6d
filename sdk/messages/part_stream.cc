#include "messages/part_stream.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "crypto/binding.h"
#include "crypto/hex_bytes.h"
#include "messages/pending_file.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

// Raw bytes per step: the unit of proof, a multiple of the cipher block,
// small enough that the hex forms the crypto library takes and gives stay a
// few MB in all.
constexpr size_t kStep = kProofStep;
// At most this many steps are decrypted ahead of the reader, each on a
// thread of its own.
constexpr int64_t kMaxWorkers = 6;
constexpr size_t kCipherBlock = 16;

void Wipe(void* data, size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

}  // namespace

void FdSink::Write(const unsigned char* data, size_t size) {
  errno = 0;
  if (size == 0 || WriteAll(fd_, data, size)) return;
  // The cause (a full disk, a quota) goes into the log line.
  const int error = errno;
  throw SdkError(kErrUserHome, "cannot write the part: " + WriteFailureReason(error));
}

void TextSink::Write(const unsigned char* data, size_t size) {
  if (static_cast<int64_t>(size) > cap_ - static_cast<int64_t>(out_->size())) {
    throw SdkError(kErrUserHome, "the part is larger than " + std::to_string(cap_) + " bytes");
  }
  out_->append(reinterpret_cast<const char*>(data), size);
}

// One step of the part: where its raw bytes lie and, once decrypted, its
// plain bytes. The buffers are sized before any worker starts and keep their
// size from step to step, so a worker never allocates; the ones that held
// plain bytes are wiped when the stream is done. A failure is recorded as a
// kind and a number, for the same reason.
struct PartStream::Step {
  enum State { kIdle, kQueued, kDone } state = kIdle;
  enum Failure { kNone, kUnreadable, kChanged, kCipher, kNoBytes, kNoHex, kNoMemory };
  int64_t index = 0;   // the step's number within the part
  int64_t offset = 0;  // file offset of the step's raw bytes
  size_t rawSize = 0;
  size_t before = 0;   // bytes read ahead of the step: the cipher block before it
  bool first = false;  // the first step of the part: the IV is the part's own
  bool last = false;
  std::vector<unsigned char> raw;  // the cipher block before the step, then the step
  std::vector<char> hexIn;
  std::string iv;
  std::vector<char> hexOut;
  std::vector<unsigned char> plain;
  size_t plainSize = 0;
  bool ok = false;
  Failure failure = kNone;
  int64_t code = 0;  // the library's code, or errno
  std::condition_variable wake;  // the step was queued, or the stream stops

  // bytes: the largest step of the part (a short part needs short buffers).
  Step(const std::string& partIv, size_t bytes) {
    raw.resize(bytes + kCipherBlock);
    hexIn.resize(2 * bytes);
    iv.reserve(std::max(partIv.size(), 2 * kCipherBlock));
    hexOut.resize(2 * bytes + 1);
    plain.resize(bytes);
  }
  ~Step() {
    Wipe(hexOut.data(), hexOut.size());
    Wipe(plain.data(), plain.size());
  }
  bool Fail(Failure f, int64_t c = 0) {
    failure = f;
    code = c;
    return false;
  }
};

PartStream::PartStream(int fd, const PartProof& proof, ThreadPool* pool)
    : fd_(fd), proof_(proof), pool_(pool), next_(proof.start), left_(proof.length) {}

PartStream::~PartStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    for (auto& s : slots_) s->wake.notify_one();
  }
  for (WorkerThread& t : workers_) t.Join();
  Wipe(plainBuffer_.data(), plainBuffer_.size());
}

void PartStream::Decrypt(const std::string& cipher, const SecretText& key, const std::string& iv) {
  decrypt_ = true;
  cipher_ = cipher;
  key_ = key;
  iv_ = iv;
}

void PartStream::Fail(std::string why) {
  failed_ = true;
  why_ = std::move(why);
  throw SdkError(kErrUserHome, why_);
}

void PartStream::FailStep(const Step& s) {
  switch (s.failure) {
    case Step::kChanged:
      changed_ = true;
      Fail("the message file changed since it was opened");
    case Step::kUnreadable:
      Fail(std::string("cannot read the part from the message file: ") + std::strerror(static_cast<int>(s.code)));
    case Step::kCipher:
      Fail("decryption failed (" + std::to_string(s.code) + ")");
    case Step::kNoBytes:
      Fail("decryption gave no whole bytes");
    case Step::kNoHex:
      Fail("decryption gave no hex text");
    default:
      Fail("decryption failed: no memory");
  }
}

PartStream::Read PartStream::ReadAt(int64_t offset, unsigned char* out, size_t size, int* error) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, out + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return Read::kError;
    }
    // The file ends before the bytes that were hashed at the open.
    if (n == 0) return Read::kShort;
    done += static_cast<size_t>(n);
  }
  return Read::kWhole;
}

namespace {

// Decryption workers for a part of the given steps: one per core the
// process may use and one more, as the step handed to the reader holds its
// worker's slot while it is inflated and written (those threads wait much
// of the time); as far as the address space allows (the crypto library
// allocates on them); with none the caller's thread decrypts.
size_t WorkerCount(int64_t steps) {
  // A part of one step has nothing to decrypt ahead of the reader.
  if (steps <= 1) return 0;
  const int64_t cores = static_cast<int64_t>(UsableCores());
  const int64_t count = std::min<int64_t>(steps, std::clamp<int64_t>(cores + 1, 2, kMaxWorkers));
  return ThreadsThatFit(static_cast<size_t>(std::max<int64_t>(count, 0)));
}

}  // namespace

void PartStream::StartWorkers() {
  if (const int64_t c = CheckCryptoDLL(); c != 0) Fail("no crypto library (" + std::to_string(c) + ")");
  if (Sealkit().skDecryptBytes == nullptr) Fail("no decryption in the crypto library");
  if (left_ % static_cast<int64_t>(kCipherBlock) != 0) {
    Fail("the encrypted part is not a whole number of cipher blocks");
  }
  // CBC chains the steps: a step's IV is the cipher block before it. ECB
  // needs none.
  chained_ = cipher_.compare(0, 4, "cbc-") == 0;
  const int64_t steps = (left_ + static_cast<int64_t>(kStep) - 1) / static_cast<int64_t>(kStep);
  const size_t wanted = WorkerCount(steps);
  const size_t bytes = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(kStep)));
  for (size_t i = 0; i < std::max<size_t>(wanted, 1); ++i) slots_.push_back(std::make_unique<Step>(iv_, bytes));
  workers_.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    WorkerThread t;
    if (!t.Start([this, i] { Work(i); }, pool_)) break;
    workers_.push_back(std::move(t));
  }
  // Fewer threads than asked for: the slots without one are not used; with
  // none at all the caller's thread decrypts the one slot left.
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.resize(std::max<size_t>(workers_.size(), 1));
}

void PartStream::Work(size_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  Step& s = *slots_[slot];
  for (;;) {
    s.wake.wait(lock, [&] { return stop_ || s.state == Step::kQueued; });
    if (stop_) return;
    lock.unlock();
    bool ok = false;
    // Nothing may leave the thread, and the failure is told without
    // allocating: the crypto library out of memory fails the step.
    try {
      ok = DecryptStep(s);
    } catch (...) {
      ok = s.Fail(Step::kNoMemory);
    }
    lock.lock();
    s.ok = ok;
    s.state = Step::kDone;
    done_.notify_one();
  }
}

void PartStream::NextDecrypted(const unsigned char** data, size_t* size) {
  if (slots_.empty()) StartWorkers();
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
      s.index = nextStep_++;
      s.first = s.index == 0;
      s.before = s.first || !chained_ ? 0 : kCipherBlock;
      next_ += static_cast<int64_t>(s.rawSize);
      left_ -= static_cast<int64_t>(s.rawSize);
      s.last = left_ == 0;
      s.failure = Step::kNone;
      s.state = Step::kQueued;
      s.wake.notify_one();
    }
    Step& front = *slots_[front_];
    if (front.state == Step::kIdle) return;  // the end: nothing left, nothing pending
    if (workers_.empty()) {
      // No thread of our own: this one decrypts.
      lock.unlock();
      front.ok = DecryptStep(front);
      lock.lock();
      front.state = Step::kDone;
    }
    done_.wait(lock, [&] { return front.state == Step::kDone; });
    if (!front.ok) FailStep(front);
    // The IV of a later CBC step was read again with it: it must be the
    // proven block that ended the step before.
    if (front.before > 0 && !SameBytes(front.raw.data(), lastBlock_, kCipherBlock)) {
      changed_ = true;
      Fail("the message file changed since it was opened");
    }
    std::memcpy(lastBlock_, front.raw.data() + front.before + front.rawSize - kCipherBlock, kCipherBlock);
    holding_ = true;
    // A last step that was all padding gives no byte: go on to the end.
    if (front.plainSize > 0) {
      *data = front.plain.data();
      *size = front.plainSize;
      return;
    }
  }
}

void PartStream::Next(const unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (failed_) throw SdkError(kErrUserHome, why_);
  if (decrypt_) {
    NextDecrypted(data, size);
  } else {
    NextPlain(data, size);
  }
  if (*size > 0 && observer_ && !observer_(*size)) Fail("the call was ended");
}

void PartStream::NextPlain(const unsigned char** data, size_t* size) {
  if (left_ <= 0) return;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(kStep)));
  if (plainBuffer_.size() < want) plainBuffer_.resize(want);
  int error = 0;
  const Read r = ReadAt(next_, plainBuffer_.data(), want, &error);
  if (r == Read::kError) Fail(std::string("cannot read the part from the message file: ") + std::strerror(error));
  if (r == Read::kShort || !proof_.Holds(nextStep_, plainBuffer_.data(), want)) {
    changed_ = true;
    Fail("the message file changed since it was opened");
  }
  ++nextStep_;
  next_ += static_cast<int64_t>(want);
  left_ -= static_cast<int64_t>(want);
  *data = plainBuffer_.data();
  *size = want;
}

void PartStream::Drain() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  do {
    Next(&data, &size);
  } while (size > 0);
}

bool PartStream::DecryptStep(Step& s) const {
  int error = 0;
  const Read r = ReadAt(s.offset - static_cast<int64_t>(s.before), s.raw.data(), s.before + s.rawSize, &error);
  if (r == Read::kError) return s.Fail(Step::kUnreadable, error);
  // Only bytes hashed at the open are decrypted.
  if (r == Read::kShort || !proof_.Holds(s.index, s.raw.data() + s.before, s.rawSize)) {
    return s.Fail(Step::kChanged);
  }
  // CBC: the IV of a later step is the cipher block just before it, read
  // with the step (and checked against it by the reader).
  s.iv.clear();
  if (s.before > 0) {
    AppendHex(s.raw.data(), s.before, &s.iv);
  } else {
    s.iv.append(iv_);
  }
  EncodeHex(s.raw.data() + s.before, s.rawSize, s.hexIn.data());
  // The plain text is never longer than the cipher text: one call fills it.
  int64_t len = static_cast<int64_t>(s.hexOut.size());
  const SkCipherBytesFn fn = Sealkit().skDecryptBytes;
  const int64_t rc = fn(cipher_.c_str(), s.hexIn.data(), static_cast<int64_t>(2 * s.rawSize), key_.str().c_str(),
                        s.hexOut.data(), &len, s.last ? kFilePadScheme : 0, kHexFormat, s.iv.c_str());
  if (rc != 0) return s.Fail(Step::kCipher, rc);
  const size_t digits = len > 0 ? static_cast<size_t>(len - 1) : 0;
  if (digits % 2 != 0 || digits > 2 * s.rawSize) return s.Fail(Step::kNoBytes);
  s.plainSize = digits / 2;
  if (!DecodeHex(s.hexOut.data(), s.plainSize, s.plain.data())) return s.Fail(Step::kNoHex);
  return true;
}

}  // namespace zf::sdk
