// A joinable thread of the reading and composing pipelines. Its stack is
// small: the pipelines' threads need little, and the usual 8 MB each would
// count against a caller's address-space limit. The thread itself allocates
// nothing to start or end, so a body that allocates nothing either leaves the
// allocator's per-thread arenas alone. Starting one may fail (no threads or
// memory left); callers then do the work themselves.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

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

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(WorkerThread&& other) noexcept : id_(other.id_), body_(other.body_) { other.body_ = nullptr; }
  WorkerThread& operator=(WorkerThread&&) = delete;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs body on a new thread; false, with nothing started, when no thread
  // could be made. body must not throw.
  bool Start(std::function<void()> body) noexcept;
  // Waits for the thread's end (nothing when none runs).
  void Join() noexcept;
  bool Running() const { return body_ != nullptr; }

 private:
  pthread_t id_{};
  std::function<void()>* body_ = nullptr;  // freed here, not on the thread
};

}  // namespace zf::sdk
