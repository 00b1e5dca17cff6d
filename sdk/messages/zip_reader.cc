#include "messages/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/errors.h"
#include "messages/block_relay.h"
#include "messages/little_endian.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDescriptor = 0x08074b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;

// ---- the general path: libarchive, for every member the fast path leaves.

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The part as libarchive reads it: the block already taken first, then the
// rest of the stream.
struct Replay {
  PartStream* in;
  const unsigned char* first;
  size_t firstSize;
};

la_ssize_t ReadBlock(archive* a, void* client, const void** buffer) {
  auto* r = static_cast<Replay*>(client);
  if (r->first != nullptr) {
    *buffer = r->first;
    r->first = nullptr;
    return static_cast<la_ssize_t>(r->firstSize);
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  // Nothing may be thrown through libarchive: the reason goes into its error.
  try {
    r->in->Next(&data, &size);
  } catch (const SdkError& e) {
    archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
  *buffer = data;
  return static_cast<la_ssize_t>(size);
}

std::string ArchiveError(archive* a, const char* what) {
  const char* e = archive_error_string(a);
  return std::string(what) + (e != nullptr ? std::string(": ") + e : std::string());
}

std::string TooLarge(int64_t maxBytes) {
  return "the member is larger than the declared size of " + std::to_string(maxBytes) + " bytes";
}

[[noreturn]] void Refuse(std::string why) { throw SdkError(kErrUserHome, std::move(why)); }

void UnzipWithLibarchive(Replay& replay, PartSink& out, int64_t maxBytes) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) Refuse("no memory for the unpacker");
  // Zip only: a part that is some other kind of archive is not what was sent.
  if (archive_read_support_format_zip(a.get()) != ARCHIVE_OK ||
      archive_read_open(a.get(), &replay, nullptr, &ReadBlock, nullptr) != ARCHIVE_OK) {
    Refuse(ArchiveError(a.get(), "cannot open the zip archive"));
  }
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(a.get(), &entry);
  if (rc == ARCHIVE_EOF) {
    Refuse("the zip archive holds no member");
  }
  // A warning about the member's name (one that cannot be shown in the
  // process locale) does not matter: the name is never used.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    Refuse(ArchiveError(a.get(), "cannot read the first member"));
  }
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
      archive_entry_symlink(entry) != nullptr) {
    Refuse("the first member is not a regular file");
  }
  int64_t total = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a.get(), &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      Refuse(ArchiveError(a.get(), "cannot unpack the member"));
    }
    // Sparse holes are not part of a zip member; a block elsewhere than at
    // the end means the data is not the plain stream we expect.
    if (offset != total) {
      Refuse("the member's data is not contiguous");
    }
    if (static_cast<int64_t>(size) > maxBytes - total) {
      Refuse(TooLarge(maxBytes));
    }
    if (size > 0) out.Write(static_cast<const unsigned char*>(block), size);
    total += static_cast<int64_t>(size);
  }
  if (total == 0) {
    Refuse("the member holds no byte");
  }
}

// ---- the fast path: a deflated regular file, inflated here while another
// thread checks the CRC and writes.

// What the local header of the first member says.
struct LocalEntry {
  bool descriptor = false;  // sizes and CRC follow the data
  bool zip64 = false;       // the header carries 64-bit sizes
  uint32_t crc = 0;
  uint64_t packedSize = 0;
  uint64_t plainSize = 0;
  size_t dataOffset = 0;  // of the deflated data within the first block
};

// True when the first member is one the fast path reads exactly as
// libarchive would: deflated, not encrypted, a file name, and no extra field
// that could say the member is something other than a regular file.
bool ParseLocalEntry(const unsigned char* p, size_t size, LocalEntry* e) {
  if (size < kLocalHeaderSize || Le32(p) != kLocalHeader) return false;
  const uint32_t version = Le16(p + 4);
  const uint32_t flags = Le16(p + 6);
  // Bit 1 and 2: deflate options; bit 3: data descriptor; bit 11: UTF-8.
  if (version > 45 || (flags & ~0x080Eu) != 0 || Le16(p + 8) != 8) return false;
  const size_t nameSize = Le16(p + 26);
  const size_t extraSize = Le16(p + 28);
  if (nameSize == 0 || kLocalHeaderSize + nameSize + extraSize > size) return false;
  // A folder; a name with a backslash may be a DOS folder name to libarchive.
  const unsigned char* name = p + kLocalHeaderSize;
  if (name[nameSize - 1] == '/' || std::memchr(name, '\\', nameSize) != nullptr) return false;
  e->descriptor = (flags & 0x0008) != 0;
  e->crc = Le32(p + 14);
  e->packedSize = Le32(p + 18);
  e->plainSize = Le32(p + 22);
  const unsigned char* x = p + kLocalHeaderSize + nameSize;
  const unsigned char* end = x + extraSize;
  while (end - x >= 4) {
    const uint32_t id = Le16(x);
    const size_t len = Le16(x + 2);
    if (static_cast<size_t>(end - x - 4) < len) return false;
    if (id == 0x0001) {
      // Zip64: the 64-bit sizes, in this order, for the fields that are all ones.
      e->zip64 = true;
      const unsigned char* v = x + 4;
      size_t left = len;
      if (e->plainSize == kMax32) {
        if (left < 8) return false;
        e->plainSize = Le64(v);
        v += 8;
        left -= 8;
      }
      if (e->packedSize == kMax32) {
        if (left < 8) return false;
        e->packedSize = Le64(v);
      }
    } else if (id != 0x5455 && id != 0x7875) {
      // Anything but time stamps and owners is left to libarchive.
      return false;
    }
    x += 4 + len;
  }
  if (x != end) return false;
  e->dataOffset = kLocalHeaderSize + nameSize + extraSize;
  return true;
}

// Writes the inflated blocks on a thread of its own, in order, and keeps
// their CRC.
class CheckedWriter {
 public:
  static constexpr size_t kBuffer = size_t{512} << 10;

  // Buffers no larger than the member may be: a small part gets small ones.
  CheckedWriter(PartSink& out, int64_t maxBytes, ThreadPool* pool)
      : relay_(
            3, static_cast<size_t>(std::clamp<int64_t>(maxBytes, 4096, kBuffer)),
            [this, &out](const unsigned char* data, size_t size) {
              crc_ = crc32_gzip_refl(crc_, data, size);
              out.Write(data, size);
            },
            true, pool) {}
  size_t BufferSize() const { return relay_.BufferSize(); }
  // A free buffer of BufferSize() bytes; nullptr once the writing failed.
  unsigned char* Take() { return relay_.Take(); }
  // Queues size bytes of a buffer from Take(); false once the writing failed.
  bool Put(unsigned char* buffer, size_t size) { return relay_.Put(buffer, size); }
  // Waits for everything queued; throws the reason when a write failed.
  void Finish() { relay_.Finish(); }
  uint32_t crc() const { return crc_; }

 private:
  uint32_t crc_ = 0;  // written by the writing thread, read after Finish
  BlockRelay relay_;
};

// Reads the bytes that follow the deflated data, across blocks.
class Tail {
 public:
  Tail(PartStream& in, std::string ahead, const unsigned char* data, size_t size)
      : in_(in), ahead_(std::move(ahead)), data_(data), size_(size) {}
  // False when the part ends before n bytes.
  bool Take(unsigned char* out, size_t n) {
    const size_t early = std::min(n, ahead_.size() - used_);
    std::memcpy(out, ahead_.data() + used_, early);
    used_ += early;
    out += early;
    n -= early;
    while (n > 0) {
      if (size_ == 0) {
        // A part that cannot be read further is one without the bytes.
        try {
          in_.Next(&data_, &size_);
        } catch (const SdkError&) {
          return false;
        }
        if (size_ == 0) return false;
      }
      const size_t k = std::min(n, size_);
      std::memcpy(out, data_, k);
      out += k;
      n -= k;
      data_ += k;
      size_ -= k;
    }
    return true;
  }

 private:
  PartStream& in_;
  std::string ahead_;  // read ahead by the inflater, ahead of data_
  size_t used_ = 0;
  const unsigned char* data_;
  size_t size_;
};

// ISA-L's inflater: a few times faster than zlib's on the same streams. Its
// state holds plain bytes (the window) and is wiped when done.
class Inflater {
 public:
  Inflater() : state_(new inflate_state) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }
  ~Inflater() { explicit_bzero(state_.get(), sizeof(inflate_state)); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  inflate_state& state() { return *state_; }

  // At the end of the stream: the bytes read ahead of it, still in the bit
  // buffer (the bits of the last byte of the stream are dropped).
  std::string ReadAhead() const {
    const inflate_state& s = *state_;
    std::string bytes;
    uint64_t bits = s.read_in >> (s.read_in_length & 7);
    for (int32_t n = s.read_in_length / 8; n > 0; --n, bits >>= 8) bytes.push_back(static_cast<char>(bits & 0xFF));
    return bytes;
  }

 private:
  std::unique_ptr<inflate_state> state_;
};

void InflateEntry(PartStream& in, const LocalEntry& e, const unsigned char* first, size_t firstSize, PartSink& out,
                  int64_t maxBytes) {
  Inflater inflater;
  inflate_state& z = inflater.state();
  z.next_in = const_cast<unsigned char*>(first + e.dataOffset);
  z.avail_in = static_cast<uint32_t>(firstSize - e.dataOffset);
  uint64_t taken = 0;  // bytes given to the inflater
  uint64_t total = 0;
  CheckedWriter writer(out, maxBytes, in.pool());
  unsigned char* buffer = nullptr;
  // The write failure, when there is one, says more (Finish throws it).
  auto fail = [&](std::string text) {
    writer.Finish();
    return SdkError(kErrUserHome, std::move(text));
  };
  bool ended = false;  // the part has no more bytes
  for (;;) {
    if (z.avail_in == 0 && !ended) {
      const unsigned char* data = nullptr;
      size_t size = 0;
      try {
        in.Next(&data, &size);
      } catch (const SdkError& err) {
        throw fail(err.message);
      }
      // The inflater may still hold the last bits of the data (it reads
      // ahead up to 8 bytes): the end of the part is an error only when it
      // can go no further.
      ended = size == 0;
      if (!ended) {
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uint32_t>(size);
      }
    }
    if (buffer == nullptr) {
      buffer = writer.Take();
      if (buffer == nullptr) throw fail("");
      z.next_out = buffer;
      z.avail_out = static_cast<uint32_t>(writer.BufferSize());
    }
    const uint32_t inBefore = z.avail_in;
    const uint32_t outBefore = z.avail_out;
    const int rc = isal_inflate(&z);
    if (rc < 0) throw fail("cannot unpack the member: damaged data (" + std::to_string(rc) + ")");
    taken += inBefore - z.avail_in;
    total += outBefore - z.avail_out;
    if (total > static_cast<uint64_t>(maxBytes)) throw fail(TooLarge(maxBytes));
    const bool done = z.block_state == ISAL_BLOCK_FINISH;
    if (!done && z.avail_in == inBefore && z.avail_out == outBefore && z.avail_out > 0) {
      if (z.avail_in > 0) throw fail("cannot unpack the member: damaged data");
      if (ended) throw fail("cannot unpack the member: the data ends early");
    }
    if (z.avail_out == 0 || done) {
      const size_t used = writer.BufferSize() - z.avail_out;
      if (!writer.Put(buffer, used)) throw fail("");
      buffer = nullptr;
    }
    if (done) break;
  }
  const std::string ahead = inflater.ReadAhead();
  const uint64_t packed = taken - ahead.size();
  uint32_t crc = e.crc;
  uint64_t packedSize = e.packedSize;
  uint64_t plainSize = e.plainSize;
  if (e.descriptor) {
    // Optional signature, CRC, then both sizes (64-bit after a zip64 header).
    Tail tail(in, ahead, z.next_in, z.avail_in);
    unsigned char d[20];
    const size_t sizes = e.zip64 ? 16 : 8;
    if (!tail.Take(d, 4)) throw fail("the member's data descriptor is missing");
    if (Le32(d) == kDescriptor) {
      if (!tail.Take(d, 4 + sizes)) throw fail("the member's data descriptor is missing");
    } else {
      if (!tail.Take(d + 4, sizes)) throw fail("the member's data descriptor is missing");
    }
    crc = Le32(d);
    packedSize = e.zip64 ? Le64(d + 4) : Le32(d + 4);
    plainSize = e.zip64 ? Le64(d + 4 + sizes / 2) : Le32(d + 4 + sizes / 2);
  }
  writer.Finish();
  if (writer.crc() != crc) {
    Refuse("cannot unpack the member: its CRC does not match");
  }
  if (packedSize != packed || plainSize != total) {
    Refuse("cannot unpack the member: its sizes do not match");
  }
  if (total == 0) {
    Refuse("the member holds no byte");
  }
}

}  // namespace

void UnzipFirstEntry(PartStream& in, PartSink& out, int64_t maxBytes) {
  // A member holds at least one byte: a size below that allows none.
  if (maxBytes <= 0) {
    Refuse(TooLarge(maxBytes));
  }
  const unsigned char* first = nullptr;
  size_t firstSize = 0;
  try {
    in.Next(&first, &firstSize);
  } catch (const SdkError& e) {
    Refuse("cannot open the zip archive: " + e.message);
  }
  LocalEntry entry;
  if (ParseLocalEntry(first, firstSize, &entry)) return InflateEntry(in, entry, first, firstSize, out, maxBytes);
  Replay replay{&in, first, firstSize};
  UnzipWithLibarchive(replay, out, maxBytes);
}

}  // namespace zf::sdk
