// Read-ahead over the document's current stream for the text readers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zovabill/records.h"
#include "zovabill/source.h"

namespace zf::sdk {

// Reads ahead in chunks and keeps track of the stream position of each byte,
// so a reader settles on the byte it stopped at with one seek instead of a
// read and a seek back per byte.
template <int64_t N>
struct Scan {
  explicit Scan(ZPPDoc* d) : doc(d), base(zpp_tell(d)) {}
  // The next byte, -1 at the end of input (the stream then stands at the end).
  int next() {
    if (i == len) {
      base += len;
      i = 0;
      len = zpp_readBytes(doc, buf, N);
      if (len <= 0) {
        len = 0;
        return -1;
      }
    }
    return buf[i++];
  }
  // Stream position of the byte next() returns next.
  int64_t pos() const { return base + i; }
  // Leaves the stream right after the last byte returned.
  void settle() { zpp_seek(doc, pos()); }
  // Leaves the stream at the last byte returned (steps back over it).
  void stepBack() { zpp_seek(doc, pos() - 1); }

  ZPPDoc* doc;
  int64_t base;
  static_assert(N > 0);
  unsigned char buf[static_cast<size_t>(N)];
  int64_t len = 0;
  int64_t i = 0;
};

}  // namespace zf::sdk
