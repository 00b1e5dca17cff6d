#include "messages/worker_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>

namespace zf::sdk {
namespace {

// Deflate, decryption through the crypto library and writing need a few
// dozen KB of stack; the sanitizers' instrumented code needs several times
// that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStack = size_t{4} << 20;
#else
constexpr size_t kStack = size_t{512} << 10;
#endif

// What a thread that allocates adds to the address space: an allocator arena
// of its own (64 MB on 64-bit glibc) and its stack. Making an arena maps
// twice its size for a moment, and the rest of the process needs some room
// too: that much is kept free.
constexpr int64_t kThreadAddressSpace = (int64_t{64} << 20) + static_cast<int64_t>(kStack);
constexpr int64_t kAddressSpaceKept = int64_t{128} << 20;

void* Trampoline(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

unsigned UsableCores() {
  // The set may be larger than the default mask on machines with many cores.
  for (size_t cpus = CPU_SETSIZE; cpus <= (size_t{1} << 16); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(std::max(count, 1));
    if (errno != EINVAL) break;
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

size_t ThreadsThatFit(size_t wanted) {
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return wanted;
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const int64_t used = static_cast<int64_t>(pages) * ::sysconf(_SC_PAGESIZE);
  const int64_t room = static_cast<int64_t>(std::min<rlim_t>(as.rlim_cur, INT64_MAX)) - used;
  const int64_t fit = std::max<int64_t>(room - kAddressSpaceKept, 0) / kThreadAddressSpace;
  return static_cast<size_t>(std::min<int64_t>(fit, static_cast<int64_t>(wanted)));
}

bool WorkerThread::Start(std::function<void()> body, ThreadPool* pool) noexcept {
  if (Running()) return false;
  if (pool != nullptr) {
    if (!pool->Start(std::move(body), &slot_)) return false;
    pool_ = pool;
    return true;
  }
  auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
  if (owned == nullptr) return false;
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    ok = pthread_attr_setstacksize(&attr, kStack) == 0 && pthread_create(&id_, &attr, &Trampoline, owned) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    delete owned;
    return false;
  }
  body_ = owned;
  return true;
}

void WorkerThread::Join() noexcept {
  if (pool_ != nullptr) {
    pool_->Wait(slot_);
    pool_ = nullptr;
    return;
  }
  if (body_ == nullptr) return;
  pthread_join(id_, nullptr);
  delete body_;
  body_ = nullptr;
}

struct ThreadPool::Member {
  WorkerThread thread;
  std::function<void()> body;
  bool busy = false;
  std::condition_variable wake;  // a body was given, or the pool ends
};

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    for (auto& m : members_) m->wake.notify_one();
  }
  for (auto& m : members_) m->thread.Join();
}

bool ThreadPool::Start(std::function<void()> body, size_t* slot) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t i = 0;
  while (i < members_.size() && members_[i]->busy) ++i;
  if (i == members_.size()) {
    // A thread more, made on this thread: the pool's threads allocate
    // nothing of their own to start or to wait.
    try {
      members_.reserve(members_.size() + 1);
      auto m = std::make_unique<Member>();
      Member* raw = m.get();
      if (!m->thread.Start([this, raw] { Loop(raw); })) return false;
      members_.push_back(std::move(m));
    } catch (...) {
      return false;
    }
  }
  Member& m = *members_[i];
  m.body = std::move(body);
  m.busy = true;
  m.wake.notify_one();
  *slot = i;
  return true;
}

void ThreadPool::Wait(size_t slot) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  Member& m = *members_[slot];
  idle_.wait(lock, [&] { return !m.busy; });
}

void ThreadPool::Loop(Member* m) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    m->wake.wait(lock, [&] { return stop_ || m->busy; });
    if (!m->busy) return;
    std::function<void()> body;
    body.swap(m->body);
    lock.unlock();
    body();
    body = nullptr;
    lock.lock();
    m->busy = false;
    idle_.notify_all();
  }
}

void ThreadFailure::Rethrow() const {
  if (kind_ == Kind::kNoMemory) throw std::bad_alloc();
  throw SdkError(code_, why_);
}

}  // namespace zf::sdk
