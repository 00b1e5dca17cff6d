// One part of an opened message file as a stream of plain blocks: read from
// the open file, decrypted block by block when the part is encrypted, handed
// on without any copy of the whole part. Every buffer that held plaintext is
// wiped when it is reused or released.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/secret.h"

namespace zf::sdk {

// Where the bytes of a part go.
class PartSink {
 public:
  virtual ~PartSink() = default;
  // False stops the extraction (the reason in *why).
  virtual bool Write(const unsigned char* data, size_t size, std::string* why) = 0;
};

// Writes to an open file descriptor.
class FdSink : public PartSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(const unsigned char* data, size_t size, std::string* why) override;

 private:
  int fd_;
};

// Collects into a text of at most cap bytes.
class TextSink : public PartSink {
 public:
  TextSink(std::string* out, int64_t cap) : out_(out), cap_(cap) {}
  bool Write(const unsigned char* data, size_t size, std::string* why) override;

 private:
  std::string* out_;
  int64_t cap_;
};

class PartStream {
 public:
  // length bytes at start of the file open at fd.
  PartStream(int fd, int64_t start, int64_t length);
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  // Decrypts the part with the crypto library's cipher name, the hex key and
  // hex IV (PKCS#7 padding at its end, as the composer writes it). The steps
  // ahead of the reader are read and decrypted on a few threads of the
  // stream's own.
  void Decrypt(const std::string& cipher, const SecretText& key, const std::string& iv);

  // The next block: true with *size 0 at the end of the part; false on a
  // read or decryption failure (the reason in why()). The block stays valid
  // until the next call.
  bool Next(const unsigned char** data, size_t* size);
  // Reads (and decrypts) what is left, so a damaged end of the part is
  // noticed even when the reader needed less. False on a failure.
  bool Drain();
  const std::string& why() const { return why_; }

 private:
  struct Step;
  bool Fail(std::string why);
  // Decrypts the step's raw bytes into its plain bytes (the padding removed
  // in the last step). Runs on a worker; touches nothing but the step.
  bool DecryptStep(Step& s, std::string* why) const;
  bool ReadAt(int64_t offset, unsigned char* out, size_t size) const;
  bool StartWorkers();
  void Work(size_t slot);
  bool NextDecrypted(const unsigned char** data, size_t* size);

  int fd_;
  int64_t next_;  // file offset of the next raw byte
  int64_t left_;  // raw bytes not read yet
  bool decrypt_ = false;
  bool chained_ = false;  // CBC: a step's IV is the cipher block before it
  bool started_ = false;  // the first step was handed out
  std::string cipher_;
  SecretText key_;
  std::string iv_;                          // of the part's first step
  std::vector<unsigned char> plainBuffer_;  // a block of a part that is not encrypted
  std::string why_;
  bool failed_ = false;

  // Steps in a ring, step n in slot n % size, each slot with a worker of
  // its own that reads and decrypts it.
  std::vector<std::unique_ptr<Step>> slots_;
  size_t front_ = 0;      // the slot whose block is handed out next
  bool holding_ = false;  // the front slot's block is the one handed out
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable done_;  // a step was decrypted
  bool stop_ = false;
};

}  // namespace zf::sdk
