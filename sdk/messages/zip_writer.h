// Zip archives: the single-member archive of one message part, streamed in
// one pass through our own writer (chunked deflate), and the upload pack of
// several files through libarchive. Members are deflated at the format's
// default level and named in UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messages/byte_sink.h"
#include "messages/deflate_chunks.h"

struct archive;

namespace zf::sdk {

class ZipWriter {
 public:
  ZipWriter() = default;
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts a new archive at path (an existing file is replaced), readable by
  // the owner only. False when it cannot be created.
  bool Open(const std::string& path);
  // Starts a new archive in the empty file open at fd (a file without a
  // name, say), written through a copy of the descriptor: fd stays the
  // caller's. `name` names it in log lines. False when it cannot be started.
  bool Open(int fd, const std::string& name);
  // Adds the regular file at source as member `name`. False when the file
  // cannot be read or the archive written; the archive is then unusable.
  bool AddFile(const std::string& source, const std::string& name);
  // Writes the central directory and closes the file. False on a write error.
  bool Close();
  bool IsOpen() const { return archive_ != nullptr; }
  size_t MemberCount() const { return members_; }

 private:
  void Discard();
  // Starts the archive on fd, which it then owns.
  bool Start(int fd, const std::string& name);
  archive* archive_ = nullptr;
  int fd_ = -1;
  size_t members_ = 0;
  bool failed_ = false;
};

// The archive of one member `name` holding what fd reads to its end, written
// to out in one pass: local header, deflate stream, data descriptor, central
// directory; zip64 fields where the sizes need them. False when the file
// cannot be read or changes size while it is read; what out throws when it
// refuses the bytes passes on.
// threads: deflate workers (0: one per core); zip64From: the source size from
// which the zip64 fields are written (lower only to test them).
constexpr uint64_t kZip64From = 0xFF000000u;
bool WriteSingleMemberZip(int fd, const std::string& name, ByteSink& out, unsigned threads = 0,
                          uint64_t zip64From = kZip64From);
// The same on deflate workers that outlive it (those of a whole compose).
bool WriteSingleMemberZip(int fd, const std::string& name, ByteSink& out, DeflateWorkers& workers,
                          uint64_t zip64From = kZip64From);

// A new archive at dest holding source as its only member under `name`. On
// failure dest does not exist afterwards.
bool ZipSingleFile(const std::string& source, const std::string& name, const std::string& dest);

}  // namespace zf::sdk
