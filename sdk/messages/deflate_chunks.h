// Raw deflate of a whole file in independent chunks. Each chunk is
// compressed on its own (the 32 KB before it as dictionary) on several
// threads and ends on a byte boundary, or is kept as stored blocks when
// compressing does not shrink it; the pieces join into one standard deflate
// stream that any inflater reads.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "messages/byte_sink.h"
#include "messages/worker_thread.h"

namespace zf::sdk {

// Input bytes per chunk: the unit of the stored-or-compressed decision.
constexpr size_t kDeflateChunk = 256 * 1024;

struct DeflateTotals {
  uint32_t crc = 0;  // CRC-32 of the plain bytes
  uint64_t plainSize = 0;
  uint64_t deflatedSize = 0;
};

// Threads that deflate the chunks of one stream after another, for as long
// as they live (a whole compose): the caller reads the next chunks while the
// workers compress the ones before, and writes them out in order. Threads
// start only for a stream of more than one chunk; when none can start, the
// caller compresses.
class DeflateWorkers {
 public:
  // threads 0: one per core the process may use (at most 8). Only as many
  // start as the address space has room for (ThreadsThatFit).
  explicit DeflateWorkers(unsigned threads = 0);
  ~DeflateWorkers();
  DeflateWorkers(const DeflateWorkers&) = delete;
  DeflateWorkers& operator=(const DeflateWorkers&) = delete;

  // Deflates everything read from fd up to its end into out. False on a read
  // error or a deflate failure; what out throws when it refuses a write
  // passes on.
  bool Deflate(int fd, ByteSink& out, DeflateTotals* totals);

 private:
  struct Slot;
  Slot& At(size_t i) { return *slots_[i % slots_.size()]; }
  void StartWorkers();
  void Work();
  // Stops using the chunks in flight after a failure.
  void Abandon(std::unique_lock<std::mutex>& lock);

  unsigned threads_;
  // Chunks in flight in a ring, oldest at head_; the caller fills and
  // empties them, the workers only deflate queued ones.
  std::vector<std::unique_ptr<Slot>> slots_;
  size_t head_ = 0;
  size_t inFlight_ = 0;
  size_t queued_ = 0;  // chunks no one deflates yet
  bool started_ = false;
  std::vector<WorkerThread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;  // a chunk was queued, or the workers stop
  std::condition_variable done_;  // a chunk was deflated
  bool stop_ = false;
};

// Deflates everything read from fd up to its end into out, on workers of its
// own. threads 0 means one per core the process may use (at most 8). False on
// a read error or a deflate failure; what out throws passes on.
bool DeflateFromFd(int fd, ByteSink& out, DeflateTotals* totals, unsigned threads = 0);

}  // namespace zf::sdk
