#include "messages/block_relay.h"

#include <string.h>

#include <utility>

#include "common/errors.h"
#include "state/sdk_error.h"

namespace zf::sdk {

BlockRelay::BlockRelay(size_t buffers, size_t bufferSize, Consume consume, bool ownThread, ThreadPool* pool)
    : size_(bufferSize), consume_(std::move(consume)), wantThread_(ownThread), pool_(pool), buffers_(buffers),
      free_(buffers),
      queue_(buffers) {
  for (auto& b : buffers_) {
    b.resize(size_);
    free_[freeCount_++] = b.data();
  }
}

BlockRelay::~BlockRelay() {
  Stop();
  for (auto& b : buffers_) explicit_bzero(b.data(), b.size());
}

unsigned char* BlockRelay::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_.Failed() || freeCount_ > 0; });
  if (failure_.Failed()) return nullptr;
  return free_[--freeCount_];
}

bool BlockRelay::Put(unsigned char* buffer, size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_.Failed()) return false;
  queue_[(head_ + queued_) % queue_.size()] = {buffer, size};
  ++queued_;
  if (!started_) {
    // The first block waits for a second one: a stream of one block is
    // consumed by Finish without a thread.
    if (wantThread_ && queued_ == 1 && buffers_.size() > 1) return true;
    started_ = true;
    own_ = wantThread_ && thread_.Start([this] { Run(); }, pool_);
  }
  if (own_) {
    changed_.notify_all();
    return true;
  }
  // No thread of its own: consumed here and now.
  while (queued_ > 0 && !failure_.Failed()) ConsumeNext(lock);
  return !failure_.Failed();
}

void BlockRelay::Finish() {
  if (Stop()) failure_.Rethrow();
}

bool BlockRelay::Stop() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!own_) {
      while (queued_ > 0 && !failure_.Failed()) ConsumeNext(lock);
    }
    closing_ = true;
    changed_.notify_all();
  }
  thread_.Join();
  return failure_.Failed();
}

void BlockRelay::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || queued_ > 0; });
    if (queued_ == 0) return;
    ConsumeNext(lock);
  }
}

void BlockRelay::ConsumeNext(std::unique_lock<std::mutex>& lock) {
  const Piece p = queue_[head_];
  head_ = (head_ + 1) % queue_.size();
  --queued_;
  lock.unlock();
  // Nothing may leave the thread: the failure is kept for Finish, and a
  // consumer out of memory fails the relay.
  ThreadFailure failure;
  const bool consumed = failure.Run([&] { consume_(p.data, p.size); });
  lock.lock();
  free_[freeCount_++] = p.data;
  if (!consumed) {
    failure_.Take(failure);
    // What is still queued is not consumed; its buffers are free again.
    for (; queued_ > 0; --queued_, head_ = (head_ + 1) % queue_.size()) free_[freeCount_++] = queue_[head_].data;
  }
  changed_.notify_all();
}

}  // namespace zf::sdk
