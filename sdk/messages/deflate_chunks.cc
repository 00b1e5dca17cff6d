#include "messages/deflate_chunks.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

size_t ReadFull(int fd, char* buffer, size_t length, bool* failed) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

namespace {

// A run of chunks compressed together; two of them alternate so that one is
// written out while the workers compress the other.
struct Batch {
  std::vector<Chunk> chunks;
  size_t filled = 0;
  std::atomic<size_t> next{0};
  std::vector<WorkerThread> pool;

  void Work() {
    for (size_t i = next++; i < filled; i = next++) {
      // Nothing may leave a worker: a chunk without memory fails the zip.
      try {
        DeflateChunk(&chunks[i]);
      } catch (...) {
        chunks[i].ok = false;
      }
    }
  }
  void Start(unsigned threads) {
    next = 0;
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, filled));
    if (workers <= 1) {
      Work();
      return;
    }
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      WorkerThread t;
      if (!t.Start([this] { Work(); })) {
        // No more threads (a process limit, no memory): the ones started
        // and this one share the rest of the chunks.
        Work();
        return;
      }
      pool.push_back(std::move(t));
    }
  }
  void Wait() {
    for (WorkerThread& th : pool) th.Join();
    pool.clear();
  }
};

// Reads the next chunks into the batch, each with the 32 KB before it.
bool Fill(int fd, Batch* b, std::string* tail, bool* end) {
  b->filled = 0;
  while (!*end && b->filled < b->chunks.size()) {
    Chunk& c = b->chunks[b->filled];
    if (!c.buffer) c.buffer.reset(new char[kDeflateChunk]);
    bool failed = false;
    const size_t n = ReadFull(fd, c.buffer.get(), kDeflateChunk, &failed);
    if (failed) return false;
    c.in = std::string_view(c.buffer.get(), n);
    if (n < kDeflateChunk) *end = true;
    if (n == 0) break;
    c.dict = *tail;
    if (n >= kWindow) {
      tail->assign(c.in.data() + n - kWindow, kWindow);
    } else {
      tail->append(c.in);
      if (tail->size() > kWindow) tail->erase(0, tail->size() - kWindow);
    }
    c.ok = false;
    ++b->filled;
  }
  return true;
}

bool Emit(Batch* b, ByteSink& out, DeflateTotals* t) {
  for (size_t i = 0; i < b->filled; ++i) {
    const Chunk& c = b->chunks[i];
    if (!c.ok || !out.Write(c.out.data(), c.out.size())) return false;
    t->crc = static_cast<uint32_t>(crc32_combine(t->crc, c.crc, static_cast<z_off_t>(c.in.size())));
    t->plainSize += c.in.size();
    t->deflatedSize += c.out.size();
  }
  return true;
}

}  // namespace

bool DeflateFromFd(int fd, ByteSink& out, DeflateTotals* totals, unsigned threads) {
  if (threads == 0) threads = std::clamp(UsableCores(), 1u, 8u);
  // A few chunks per worker keeps them busy while memory stays bounded.
  const size_t perBatch = threads == 1 ? 1 : threads * 2;
  Batch batches[2];
  for (Batch& b : batches) b.chunks.resize(perBatch);
  DeflateTotals t;
  std::string tail;
  bool end = false;
  if (!Fill(fd, &batches[0], &tail, &end)) return false;
  batches[0].Start(threads);
  for (int cur = 0;; cur = 1 - cur) {
    Batch& now = batches[cur];
    Batch& following = batches[1 - cur];
    now.Wait();
    following.filled = 0;
    bool ok = Fill(fd, &following, &tail, &end);
    if (ok && following.filled > 0) following.Start(threads);
    ok = ok && Emit(&now, out, &t);
    if (!ok) {
      following.Wait();
      return false;
    }
    if (following.filled == 0) break;
  }
  // The last block: empty, stored, final.
  static const unsigned char kFinal[5] = {1, 0, 0, 0xFF, 0xFF};
  if (!out.Write(kFinal, sizeof kFinal)) return false;
  t.deflatedSize += sizeof kFinal;
  *totals = t;
  return true;
}

}  // namespace zf::sdk
