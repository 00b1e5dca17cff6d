#include "messages/byte_sink.h"

#include <new>
#include <utility>

#include "common/errors.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kMaxQueued = 4 * kPiece;

}  // namespace

// On one core a thread of its own would only take turns with the writer.
ThreadedSink::ThreadedSink(ByteSink& out) : out_(out), direct_(UsableCores() <= 1) {}

ThreadedSink::~ThreadedSink() { Stop(); }

void ThreadedSink::WriteDirect(const void* data, size_t length) {
  ThreadFailure failure;
  if (failure.Run([&] { out_.Write(data, length); })) return;
  std::lock_guard<std::mutex> lock(mutex_);
  failure_.Take(failure);
}

void ThreadedSink::Push(std::string piece) {
  // The thread starts with the first whole piece: what fits into one goes
  // out on the writer's thread in Finish. It starts only where the address
  // space has room for it (the cipher allocates on it).
  if (!thread_.Running() && (ThreadsThatFit(1) == 0 || !thread_.Start([this] { Run(); }))) {
    direct_ = true;
    WriteDirect(piece.data(), piece.size());
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_.Failed() || queued_ < kMaxQueued; });
  if (failure_.Failed()) return;
  queued_ += piece.size();
  queue_.push_back(std::move(piece));
  changed_.notify_all();
}

void ThreadedSink::Write(const void* data, size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.Failed()) failure_.Rethrow();
    // Nothing goes out after Finish.
    if (finished_) throw SdkError(kErrInternal);
  }
  if (direct_) {
    WriteDirect(data, length);
  } else {
    pending_.append(static_cast<const char*>(data), length);
    if (pending_.size() >= kPiece) {
      std::string piece;
      piece.swap(pending_);
      Push(std::move(piece));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.Failed()) failure_.Rethrow();
}

void ThreadedSink::Finish() {
  if (Stop()) failure_.Rethrow();
}

bool ThreadedSink::Stop() {
  if (!finished_) {
    if (!pending_.empty() && !thread_.Running()) {
      if (!failure_.Failed()) WriteDirect(pending_.data(), pending_.size());
      pending_.clear();
    } else if (!pending_.empty()) {
      std::string piece;
      piece.swap(pending_);
      // Without memory for the piece the thread still ends; the bytes count
      // as refused.
      try {
        Push(std::move(piece));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.Failed()) failure_.SetNoMemory();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    thread_.Join();
    finished_ = true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_.Failed();
}

void ThreadedSink::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Nothing may leave the thread: the failure is kept for the writer's
    // thread, and `out` out of memory fails the sink.
    ThreadFailure failure;
    const bool written = failure.Run([&] { out_.Write(piece.data(), piece.size()); });
    lock.lock();
    queued_ -= piece.size();
    if (!written) {
      failure_.Take(failure);
      queue_.clear();
      queued_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace zf::sdk
