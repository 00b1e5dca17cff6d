// Blocks handed in order from the caller's thread to a thread of its own
// that consumes them (the inflater's output to the writer, the file's bytes
// to the part digests), or consumed on the caller's thread when no thread can
// be had. A few buffers of a fixed size circulate between the two; they are
// made before the thread starts and wiped when the relay ends, so the
// consuming thread allocates nothing of its own, not even to report a
// failure. The thread starts with the second block: a stream of one block is
// consumed on the caller's thread when it finishes.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "messages/worker_thread.h"

namespace zf::sdk {

class BlockRelay {
 public:
  // Consumes size bytes of a block; an SdkError it throws stops the relay
  // and is thrown again by Finish on the caller's thread.
  using Consume = std::function<void(const unsigned char* data, size_t size)>;

  // With ownThread false the caller's thread always consumes; the thread is
  // taken from the pool when one is given.
  BlockRelay(size_t buffers, size_t bufferSize, Consume consume, bool ownThread = true, ThreadPool* pool = nullptr);
  ~BlockRelay();
  BlockRelay(const BlockRelay&) = delete;
  BlockRelay& operator=(const BlockRelay&) = delete;

  size_t BufferSize() const { return size_; }
  // A free buffer of BufferSize() bytes; nullptr once consuming failed.
  unsigned char* Take();
  // Queues size bytes of a buffer from Take(); false once consuming failed.
  bool Put(unsigned char* buffer, size_t size);
  // Waits until everything queued is consumed; throws what the consumer
  // threw when consuming failed (ThreadFailure::Rethrow).
  void Finish();

 private:
  struct Piece {
    unsigned char* data;
    size_t size;
  };
  // Waits as Finish does; true when consuming failed.
  bool Stop();
  void Run();
  // Consumes the first queued piece, the lock released meanwhile.
  void ConsumeNext(std::unique_lock<std::mutex>& lock);

  size_t size_;
  Consume consume_;
  bool wantThread_;
  ThreadPool* pool_;
  std::vector<std::vector<unsigned char>> buffers_;
  std::vector<unsigned char*> free_;  // a stack of the free buffers
  size_t freeCount_ = 0;
  std::vector<Piece> queue_;  // a ring of buffers_.size() places
  size_t head_ = 0;
  size_t queued_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  // The consuming thread allocates nothing to tell its failure.
  ThreadFailure failure_;
  bool started_ = false;
  bool own_ = false;  // consuming runs on a thread of its own
  WorkerThread thread_;
};

}  // namespace zf::sdk
