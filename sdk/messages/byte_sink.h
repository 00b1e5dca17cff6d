// Where streamed bytes go: the stages of composing (zip, cipher, file) are
// chained through this so that no stage needs a whole part at once.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "messages/worker_thread.h"

namespace zf::sdk {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Throws SdkError when the bytes could not be taken; the chain is then
  // unusable.
  virtual void Write(const void* data, size_t length) = 0;
};

// Passes the bytes to `out` on a thread of its own, so that the writer goes
// on while `out` works (the cipher behind the deflate workers). At most a
// few MB wait between the two. The thread starts with the first MB, so a
// short stream never starts one; when no thread can be had (the process
// has one core, the address space no room for one: see ThreadsThatFit),
// `out` takes the bytes on the writer's thread. The thread
// lets nothing escape and allocates nothing to report a failure: it keeps
// it as a ThreadFailure, and the writer's thread throws it.
class ThreadedSink : public ByteSink {
 public:
  explicit ThreadedSink(ByteSink& out);
  ~ThreadedSink() override;
  ThreadedSink(const ThreadedSink&) = delete;
  ThreadedSink& operator=(const ThreadedSink&) = delete;
  // Throws what `out` threw once it refused bytes.
  void Write(const void* data, size_t length) override;
  // Waits until `out` has taken everything; throws what it threw when it
  // refused bytes (ThreadFailure::Rethrow).
  void Finish();

 private:
  // Waits as Finish does; true when `out` refused bytes.
  bool Stop();
  // Hands bytes to `out` on the writer's thread, recording a refusal.
  void WriteDirect(const void* data, size_t length);
  void Push(std::string piece);
  void Run();
  ByteSink& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool closing_ = false;
  ThreadFailure failure_;
  bool finished_ = false;
  std::string pending_;
  WorkerThread thread_;
  bool direct_ = false;  // no thread of its own
};

}  // namespace zf::sdk
