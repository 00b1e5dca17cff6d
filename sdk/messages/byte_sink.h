// Where streamed bytes go: the stages of composing (zip, cipher, file) are
// chained through this so that no stage needs a whole part at once.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "messages/worker_thread.h"

namespace zf::sdk {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken; the chain is then unusable.
  virtual bool Write(const void* data, size_t length) = 0;
};

// Passes the bytes to `out` on a thread of its own, so that the writer goes
// on while `out` works (the cipher behind the deflate workers). At most a
// few MB wait between the two. The thread starts with the first MB, so a
// short stream never starts one; when no thread can be had (or the process
// has one core), `out` takes the bytes on the writer's thread.
class ThreadedSink : public ByteSink {
 public:
  explicit ThreadedSink(ByteSink& out);
  ~ThreadedSink() override;
  ThreadedSink(const ThreadedSink&) = delete;
  ThreadedSink& operator=(const ThreadedSink&) = delete;
  // False once `out` refused bytes.
  bool Write(const void* data, size_t length) override;
  // Waits until `out` has taken everything; false when it refused bytes.
  bool Finish();

 private:
  void Push(std::string piece);
  void Run();
  ByteSink& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::string pending_;
  WorkerThread thread_;
  bool direct_ = false;  // no thread of its own
};

}  // namespace zf::sdk
