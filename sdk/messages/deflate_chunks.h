// Raw deflate of a whole file in independent chunks. Each chunk is
// compressed on its own (the 32 KB before it as dictionary) on several
// threads and ends on a byte boundary, or is kept as stored blocks when
// compressing does not shrink it; the pieces join into one standard deflate
// stream that any inflater reads.
#pragma once
#include <cstddef>
#include <cstdint>

#include "messages/byte_sink.h"

namespace zf::sdk {

// Input bytes per chunk: the unit of the stored-or-compressed decision.
constexpr size_t kDeflateChunk = 256 * 1024;

struct DeflateTotals {
  uint32_t crc = 0;  // CRC-32 of the plain bytes
  uint64_t plainSize = 0;
  uint64_t deflatedSize = 0;
};

// Deflates everything read from fd up to its end into out. threads 0 means
// one per core the process may use (at most 8). False on a read error, a deflate failure or a
// write that out refused.
bool DeflateFromFd(int fd, ByteSink& out, DeflateTotals* totals, unsigned threads = 0);

}  // namespace zf::sdk
