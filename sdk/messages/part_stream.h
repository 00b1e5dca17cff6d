// One part of an opened message file as a stream of plain blocks: read from
// the open file step by step, each step proven against the digest taken at
// the open before it is used, decrypted block by block when the part is
// encrypted, handed on without any copy of the whole part. Every buffer that
// held plaintext is wiped when it is reused or released.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/secret.h"
#include "messages/part_proof.h"
#include "messages/worker_thread.h"

namespace zf::sdk {

// Where the bytes of a part go.
class PartSink {
 public:
  virtual ~PartSink() = default;
  // Throws SdkError 70 with the reason, which stops the extraction.
  virtual void Write(const unsigned char* data, size_t size) = 0;
};

// Writes to an open file descriptor.
class FdSink : public PartSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(const unsigned char* data, size_t size) override;

 private:
  int fd_;
};

// Collects into a text of at most cap bytes.
class TextSink : public PartSink {
 public:
  TextSink(std::string* out, int64_t cap) : out_(out), cap_(cap) {}
  void Write(const unsigned char* data, size_t size) override;

 private:
  std::string* out_;
  int64_t cap_;
};

class PartStream {
 public:
  // The part of the file open at fd that the proof covers (its start and
  // length in the file); the proof must outlive the stream, and so must the
  // pool its threads are taken from (those of the message), when given.
  PartStream(int fd, const PartProof& proof, ThreadPool* pool = nullptr);
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  // Decrypts the part with the crypto library's cipher name, the hex key and
  // hex IV (PKCS#7 padding at its end, as the composer writes it). The steps
  // ahead of the reader are read and decrypted on a few threads of the
  // stream's own, or on the caller's thread when none can be had.
  void Decrypt(const std::string& cipher, const SecretText& key, const std::string& iv);

  // Hands the size of every block to `observer` on the reader's thread
  // before Next returns the block; when it returns false the stream fails
  // as on a read failure.
  void Observe(std::function<bool(size_t)> observer) { observer_ = std::move(observer); }

  // The next block, *size 0 at the end of the part; throws SdkError 70 with
  // the reason on a read or decryption failure (and again on every call
  // after one). The block stays valid until the next call.
  void Next(const unsigned char** data, size_t* size);
  // Reads (and decrypts) what is left, so a damaged end of the part is
  // noticed even when the reader needed less. Throws as Next does.
  void Drain();
  ThreadPool* pool() const { return pool_; }
  // The stream stopped because bytes of the part are no longer the ones
  // hashed at the open (written to, or cut short, since).
  bool changed() const { return changed_; }

 private:
  struct Step;
  enum class Read { kWhole, kShort, kError };
  [[noreturn]] void Fail(std::string why);
  [[noreturn]] void FailStep(const Step& s);
  // Reads the step's raw bytes, proves them and decrypts them into its plain
  // bytes (the padding removed in the last step). Touches nothing but the
  // step and allocates nothing: it runs on the workers.
  bool DecryptStep(Step& s) const;
  Read ReadAt(int64_t offset, unsigned char* out, size_t size, int* error) const;
  void StartWorkers();
  void Work(size_t slot);
  void NextDecrypted(const unsigned char** data, size_t* size);
  void NextPlain(const unsigned char** data, size_t* size);

  int fd_;
  const PartProof& proof_;
  ThreadPool* pool_;
  int64_t next_;  // file offset of the next raw byte
  int64_t left_;  // raw bytes not read yet
  int64_t nextStep_ = 0;
  bool decrypt_ = false;
  bool chained_ = false;  // CBC: a step's IV is the cipher block before it
  std::string cipher_;
  SecretText key_;
  std::string iv_;                          // of the part's first step
  std::vector<unsigned char> plainBuffer_;  // a block of a part that is not encrypted
  unsigned char lastBlock_[16] = {};        // the proven cipher block that ends the step handed out last
  std::string why_;
  bool failed_ = false;
  bool changed_ = false;
  std::function<bool(size_t)> observer_;

  // Steps in a ring, step n in slot n % size, each slot with a worker of
  // its own that reads and decrypts it (or none: the caller's thread does).
  std::vector<std::unique_ptr<Step>> slots_;
  size_t front_ = 0;      // the slot whose block is handed out next
  bool holding_ = false;  // the front slot's block is the one handed out
  std::vector<WorkerThread> workers_;
  std::mutex mutex_;
  std::condition_variable done_;  // a step was decrypted
  bool stop_ = false;
};

}  // namespace zf::sdk
