#include "messages/deflate_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "messages/worker_thread.h"

namespace zf::sdk {
namespace {

constexpr size_t kWindow = 32 * 1024;
constexpr size_t kStoredMax = 65535;
// Bytes of a chunk tried first at the fastest level.
constexpr size_t kProbe = 16 * 1024;
// Level of the format's default, as archives were written before.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

struct Chunk {
  std::unique_ptr<char[]> buffer;  // kDeflateChunk bytes, never cleared
  std::string_view in;
  std::string dict;  // the input's last 32 KB before this chunk
  std::string out;
  uint32_t crc = 0;
  bool ok = false;
};

// Non-final stored blocks: header byte 0 (the stream is byte-aligned here),
// LEN and its complement, the bytes.
void StoredBlocks(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size() + (in.size() / kStoredMax + 1) * 5);
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t len = std::min(in.size() - pos, kStoredMax);
    const unsigned char head[5] = {0, static_cast<unsigned char>(len & 0xFF), static_cast<unsigned char>(len >> 8),
                                   static_cast<unsigned char>(~len & 0xFF),
                                   static_cast<unsigned char>((~len >> 8) & 0xFF)};
    out->append(reinterpret_cast<const char*>(head), sizeof head);
    out->append(in.data() + pos, len);
    pos += len;
  }
}

// A quick look at the chunk's start at the fastest level: data that does not
// shrink there (already compressed, encrypted) is not worth a full attempt.
bool LooksIncompressible(std::string_view in) {
  const size_t n = std::min(in.size(), kProbe);
  if (n < kProbe) return false;
  unsigned char out[kProbe + 64];
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out;
  zs.avail_out = sizeof out;
  const int rc = deflate(&zs, Z_FINISH);
  const size_t produced = sizeof out - zs.avail_out;
  deflateEnd(&zs);
  return rc == Z_STREAM_END && produced >= n - n / 32;
}

// Compressed with a sync flush so the next piece starts on a byte boundary;
// the stored form when that does not shrink the chunk.
void DeflateChunk(Chunk* c) {
  c->crc =
      static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(c->in.data()), static_cast<uInt>(c->in.size())));
  if (LooksIncompressible(c->in)) {
    StoredBlocks(c->in, &c->out);
    c->ok = true;
    return;
  }
  z_stream zs{};
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  bool ok = c->dict.empty() || deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(c->dict.data()),
                                                    static_cast<uInt>(c->dict.size())) == Z_OK;
  // Room for the chunk itself is enough: anything larger goes stored.
  c->out.resize(c->in.size() + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c->in.data()));
  zs.avail_in = static_cast<uInt>(c->in.size());
  zs.next_out = reinterpret_cast<Bytef*>(c->out.data());
  zs.avail_out = static_cast<uInt>(c->out.size());
  const int rc = ok ? deflate(&zs, Z_SYNC_FLUSH) : Z_STREAM_ERROR;
  const size_t produced = c->out.size() - zs.avail_out;
  const bool complete = rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
  deflateEnd(&zs);
  if (rc != Z_OK && rc != Z_BUF_ERROR) return;
  if (complete && produced < c->in.size()) {
    c->out.resize(produced);
  } else {
    StoredBlocks(c->in, &c->out);
  }
  c->ok = true;
}

}  // namespace

struct DeflateWorkers::Slot {
  enum State { kFree, kQueued, kWorking, kDone } state = kFree;
  Chunk chunk;
};

DeflateWorkers::DeflateWorkers(unsigned threads) : threads_(threads == 0 ? std::clamp(UsableCores(), 1u, 8u) : threads) {
  // Only as many workers as the address space has room for (zlib allocates
  // on them); without room for two the caller compresses alone.
  if (threads_ > 1) threads_ = static_cast<unsigned>(ThreadsThatFit(threads_));
  if (threads_ < 2) threads_ = 1;
  // A few chunks per worker keeps them busy while memory stays bounded; the
  // buffers are made when first used.
  const size_t slots = threads_ == 1 ? 1 : size_t{4} * threads_;
  for (size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
}

DeflateWorkers::~DeflateWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    work_.notify_all();
  }
  for (WorkerThread& t : workers_) t.Join();
}

void DeflateWorkers::StartWorkers() {
  started_ = true;
  if (threads_ <= 1) return;
  try {
    workers_.reserve(threads_);
  } catch (const std::bad_alloc&) {
    return;  // the caller compresses
  }
  // The room is looked at again: the compose may have grown since.
  const size_t fit = ThreadsThatFit(threads_);
  for (size_t i = 0; i < fit; ++i) {
    WorkerThread t;
    // No more threads (a process limit, no memory): the ones started and
    // the caller share the chunks.
    if (!t.Start([this] { Work(); })) break;
    workers_.push_back(std::move(t));
  }
}

void DeflateWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || queued_ > 0; });
    if (stop_) return;
    Slot* s = nullptr;
    for (size_t i = 0; i < inFlight_ && s == nullptr; ++i) {
      if (At(head_ + i).state == Slot::kQueued) s = &At(head_ + i);
    }
    s->state = Slot::kWorking;
    --queued_;
    lock.unlock();
    // Nothing may leave a worker: a chunk without memory fails the zip.
    try {
      DeflateChunk(&s->chunk);
    } catch (...) {
      s->chunk.ok = false;
    }
    lock.lock();
    s->state = Slot::kDone;
    done_.notify_all();
  }
}

void DeflateWorkers::Abandon(std::unique_lock<std::mutex>& lock) {
  // What no worker took is dropped; what one works on is waited for.
  for (size_t i = 0; i < inFlight_; ++i) {
    Slot& s = At(head_ + i);
    if (s.state != Slot::kQueued) continue;
    s.state = Slot::kDone;
    --queued_;
  }
  for (size_t i = 0; i < inFlight_; ++i) {
    Slot& s = At(head_ + i);
    done_.wait(lock, [&] { return s.state == Slot::kDone; });
    s.state = Slot::kFree;
  }
  head_ = 0;
  inFlight_ = 0;
}

bool DeflateWorkers::Deflate(int fd, ByteSink& out, DeflateTotals* totals) {
  DeflateTotals t;
  std::string tail;  // the input's last 32 KB so far
  bool end = false;
  bool ok = true;
  std::unique_lock<std::mutex> lock(mutex_);
  while (ok) {
    // The oldest chunks that are done go out, in order.
    if (inFlight_ > 0 && At(head_).state == Slot::kDone) {
      Slot& s = At(head_);
      lock.unlock();
      const Chunk& c = s.chunk;
      ok = c.ok;
      if (ok) {
        try {
          out.Write(c.out.data(), c.out.size());
        } catch (...) {
          // The chunks in flight are let go before what out threw passes on.
          lock.lock();
          s.state = Slot::kFree;
          head_ = (head_ + 1) % slots_.size();
          --inFlight_;
          Abandon(lock);
          throw;
        }
        t.crc = static_cast<uint32_t>(crc32_combine(t.crc, c.crc, static_cast<z_off_t>(c.in.size())));
        t.plainSize += c.in.size();
        t.deflatedSize += c.out.size();
      }
      lock.lock();
      s.state = Slot::kFree;
      head_ = (head_ + 1) % slots_.size();
      --inFlight_;
      continue;
    }
    // The next chunk is read while the workers compress the ones before.
    if (!end && inFlight_ < slots_.size()) {
      Slot& s = At(head_ + inFlight_);
      lock.unlock();
      Chunk& c = s.chunk;
      bool failed = false;
      size_t n = 0;
      try {
        if (!c.buffer) c.buffer.reset(new char[kDeflateChunk]);
        n = zf::ReadAll(fd, c.buffer.get(), kDeflateChunk, &failed);
        c.in = std::string_view(c.buffer.get(), n);
        if (!failed && n > 0) {
          c.dict = tail;
          if (n >= kWindow) {
            tail.assign(c.in.data() + n - kWindow, kWindow);
          } else {
            tail.append(c.in);
            if (tail.size() > kWindow) tail.erase(0, tail.size() - kWindow);
          }
        }
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      c.ok = false;
      lock.lock();
      if (failed) {
        ok = false;
        break;
      }
      if (n < kDeflateChunk) end = true;
      if (n == 0) continue;
      s.state = Slot::kQueued;
      ++inFlight_;
      ++queued_;
      // Threads only for a stream of more than one chunk.
      if (!started_ && inFlight_ > 1) StartWorkers();
      if (!workers_.empty()) work_.notify_one();
      continue;
    }
    if (inFlight_ == 0) break;  // all read and written
    // Nothing to read or write now: the caller compresses the oldest chunk
    // when no worker has taken it, else waits for it.
    Slot& h = At(head_);
    if (h.state == Slot::kQueued) {
      h.state = Slot::kWorking;
      --queued_;
      lock.unlock();
      try {
        DeflateChunk(&h.chunk);
      } catch (const std::bad_alloc&) {
        h.chunk.ok = false;
      }
      lock.lock();
      h.state = Slot::kDone;
    } else {
      done_.wait(lock, [&] { return h.state == Slot::kDone; });
    }
  }
  if (!ok) {
    Abandon(lock);
    return false;
  }
  lock.unlock();
  // The last block: empty, stored, final.
  static const unsigned char kFinal[5] = {1, 0, 0, 0xFF, 0xFF};
  out.Write(kFinal, sizeof kFinal);
  t.deflatedSize += sizeof kFinal;
  *totals = t;
  return true;
}

bool DeflateFromFd(int fd, ByteSink& out, DeflateTotals* totals, unsigned threads) {
  DeflateWorkers workers(threads);
  return workers.Deflate(fd, out, totals);
}

}  // namespace zf::sdk
