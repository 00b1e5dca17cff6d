#include "messages/byte_sink.h"

#include <utility>

namespace zf::sdk {
namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kMaxQueued = 4 * kPiece;

}  // namespace

// On one core a thread of its own would only take turns with the writer.
ThreadedSink::ThreadedSink(ByteSink& out) : out_(out), direct_(UsableCores() <= 1) {}

ThreadedSink::~ThreadedSink() { Finish(); }

void ThreadedSink::Push(std::string piece) {
  // The thread starts with the first whole piece: what fits into one goes
  // out on the writer's thread in Finish.
  if (!thread_.Running() && !thread_.Start([this] { Run(); })) {
    direct_ = true;
    failed_ = !out_.Write(piece.data(), piece.size());
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failed_ || queued_ < kMaxQueued; });
  if (failed_) return;
  queued_ += piece.size();
  queue_.push_back(std::move(piece));
  changed_.notify_all();
}

bool ThreadedSink::Write(const void* data, size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || finished_) return false;
  }
  if (direct_) {
    failed_ = !out_.Write(data, length);
    return !failed_;
  }
  pending_.append(static_cast<const char*>(data), length);
  if (pending_.size() >= kPiece) {
    std::string piece;
    piece.swap(pending_);
    Push(std::move(piece));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

bool ThreadedSink::Finish() {
  if (!finished_) {
    if (!pending_.empty() && !thread_.Running()) {
      failed_ = failed_ || !out_.Write(pending_.data(), pending_.size());
      pending_.clear();
    } else if (!pending_.empty()) {
      std::string piece;
      piece.swap(pending_);
      Push(std::move(piece));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    thread_.Join();
    finished_ = true;
  }
  return !failed_;
}

void ThreadedSink::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    bool ok = false;
    // Nothing may leave the thread: no memory fails the write.
    try {
      ok = out_.Write(piece.data(), piece.size());
    } catch (...) {
    }
    lock.lock();
    queued_ -= piece.size();
    if (!ok) {
      failed_ = true;
      queue_.clear();
      queued_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace zf::sdk
