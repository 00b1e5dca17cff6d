// A joinable thread of the reading and composing pipelines. Its stack is
// small: the pipelines' threads need little, and the usual 8 MB each would
// count against a caller's address-space limit. The thread itself allocates
// nothing to start or end, so a body that allocates nothing either leaves the
// allocator's per-thread arenas alone. Starting one may fail (no threads or
// memory left); callers then do the work themselves.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "state/sdk_error.h"

namespace zf::sdk {

// How many of `wanted` threads that allocate may start. Each may get an
// allocator arena of its own (64 MB of address space on 64-bit glibc, twice
// that while it is made) besides its stack: under an address-space limit
// only as many as fit into the room left, all of them without one. A thread
// whose arena could not be made would allocate through the kernel on every
// call, many times slower.
size_t ThreadsThatFit(size_t wanted);

// The cores this process may run on (its CPU set, as taskset or a
// container limits it); at least 1.
unsigned UsableCores();

class ThreadPool;

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(WorkerThread&& other) noexcept
      : id_(other.id_), body_(other.body_), pool_(other.pool_), slot_(other.slot_) {
    other.body_ = nullptr;
    other.pool_ = nullptr;
  }
  WorkerThread& operator=(WorkerThread&&) = delete;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs body on a new thread, or on an idle one of the pool when one is
  // given; false, with nothing started, when no thread could be had. body
  // must not throw.
  bool Start(std::function<void()> body, ThreadPool* pool = nullptr) noexcept;
  // Waits for the body's end (nothing when none runs).
  void Join() noexcept;
  bool Running() const { return body_ != nullptr || pool_ != nullptr; }

 private:
  pthread_t id_{};
  std::function<void()>* body_ = nullptr;  // freed here, not on the thread
  ThreadPool* pool_ = nullptr;             // the body runs on the pool's thread slot_
  size_t slot_ = 0;
};

// Threads kept for one body after another (the parts of one message): the
// end of a body leaves its thread waiting for the next one instead of ending
// it. The threads end with the pool, when no body runs any more.
class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs body on an idle thread, or on a new one; *slot names it for Wait.
  // False when no thread could be had.
  bool Start(std::function<void()> body, size_t* slot) noexcept;
  // Waits for the end of the body started on slot.
  void Wait(size_t slot) noexcept;

 private:
  struct Member;
  void Loop(Member* m);
  std::vector<std::unique_ptr<Member>> members_;
  std::mutex mutex_;
  std::condition_variable idle_;  // a body ended
  bool stop_ = false;
};

// How work on a worker thread failed, for the thread that waits for it to
// throw. Nothing may leave the worker, so the failure is kept as a kind, the
// code and the text moved out of the exception: recording and handing it on
// allocate nothing.
class ThreadFailure {
 public:
  // Runs work; false when it threw: an SdkError is kept with its code and
  // text, anything else as out of memory.
  template <class F>
  bool Run(F&& work) noexcept {
    try {
      work();
      return true;
    } catch (SdkError& e) {
      kind_ = Kind::kThrown;
      code_ = e.code;
      why_.swap(e.message);
    } catch (...) {
      kind_ = Kind::kNoMemory;
    }
    return false;
  }
  void SetNoMemory() noexcept { kind_ = Kind::kNoMemory; }
  bool Failed() const { return kind_ != Kind::kNone; }
  // Takes over other's failure.
  void Take(ThreadFailure& other) noexcept {
    kind_ = other.kind_;
    code_ = other.code_;
    why_.swap(other.why_);
  }
  // Throws the SdkError as it was thrown, or std::bad_alloc for out of
  // memory (68 at the export boundary).
  [[noreturn]] void Rethrow() const;

 private:
  enum class Kind { kNone, kThrown, kNoMemory };
  Kind kind_ = Kind::kNone;
  int64_t code_ = 0;
  std::string why_;
};

}  // namespace zf::sdk
