// Zip archives written with libarchive: the single-member archive of one
// message part and the upload pack of several files. Members are deflated at
// the format's default level and named in UTF-8.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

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
  // Adds the regular file at source as member `name`. False when the file
  // cannot be read or the archive written; the archive is then unusable.
  bool AddFile(const std::string& source, const std::string& name);
  // Writes the central directory and closes the file. False on a write error.
  bool Close();
  bool IsOpen() const { return archive_ != nullptr; }
  int64_t MemberCount() const { return members_; }

 private:
  void Discard();
  archive* archive_ = nullptr;
  int fd_ = -1;
  int64_t members_ = 0;
  bool failed_ = false;
};

// A new archive at dest holding source as its only member under `name`. On
// failure dest does not exist afterwards.
bool ZipSingleFile(const std::string& source, const std::string& name, const std::string& dest);

}  // namespace zf::sdk
