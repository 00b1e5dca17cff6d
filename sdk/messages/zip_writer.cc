#include "messages/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "messages/deflate_chunks.h"
#include "messages/little_endian.h"
#include "state/sdk_error.h"

namespace zf::sdk {
namespace {

constexpr size_t kChunk = 1 << 20;

struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

ZipWriter::~ZipWriter() { Discard(); }

void ZipWriter::Discard() {
  if (archive_ != nullptr) {
    archive_write_free(archive_);
    archive_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ZipWriter::Open(const std::string& path) {
  Discard();
  // Only the owner reads what is packed (the plain files of a message);
  // never through a planted link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    ZF_LOG(kCrit, "cannot create zip archive [" + path + "]");
    if (fd >= 0) ::close(fd);
    return false;
  }
  return Start(fd, path);
}

bool ZipWriter::Open(int fd, const std::string& name) {
  Discard();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    ZF_LOG(kCrit, "cannot create zip archive [" + name + "]");
    return false;
  }
  return Start(copy, name);
}

bool ZipWriter::Start(int fd, const std::string& name) {
  fd_ = fd;
  members_ = 0;
  failed_ = false;
  archive_ = archive_write_new();
  if (archive_ == nullptr) {
    Discard();
    return false;
  }
  // Names are UTF-8 whatever the process locale says, flagged as such in
  // the archive; no padding after the central directory.
  if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_options(archive_, "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
      archive_write_open_fd(archive_, fd_) != ARCHIVE_OK) {
    ZF_LOG(kCrit, "cannot create zip archive [" + name +
                      "]: " + (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
    Discard();
    return false;
  }
  return true;
}

bool ZipWriter::AddFile(const std::string& source, const std::string& name) {
  if (archive_ == nullptr || failed_) return false;
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ZF_LOG(kWarn, "cannot read [" + source + "] for the zip archive");
    return false;
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry) return false;
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK) {
    ZF_LOG(kWarn, std::string("zip header for [") + name +
                      "] failed: " + (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
    failed_ = true;
    return false;
  }
  std::vector<char> buffer(kChunk);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ZF_LOG(kWarn, "read error in [" + source + "]");
      failed_ = true;
      return false;
    }
    if (n == 0) break;
    if (archive_write_data(archive_, buffer.data(), static_cast<size_t>(n)) != n) {
      ZF_LOG(kWarn, std::string("zip write for [") + name +
                        "] failed: " + (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
      failed_ = true;
      return false;
    }
    total += n;
  }
  // The member's size was announced in its header: a file that changed
  // while it was read would give a damaged archive.
  if (total != st.st_size || archive_write_finish_entry(archive_) != ARCHIVE_OK) {
    ZF_LOG(kWarn, "[" + source + "] changed while it was zipped");
    failed_ = true;
    return false;
  }
  ++members_;
  return true;
}

bool ZipWriter::Close() {
  if (archive_ == nullptr) return false;
  bool ok = !failed_ && archive_write_close(archive_) == ARCHIVE_OK;
  archive_write_free(archive_);
  archive_ = nullptr;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;

// Counts what passes through, for the sizes and offsets of the directory.
class CountingSink : public ByteSink {
 public:
  explicit CountingSink(ByteSink& out) : out_(out) {}
  void Write(const void* data, size_t length) override {
    out_.Write(data, length);
    count_ += length;
  }
  void Put(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  uint64_t Count() const { return count_; }

 private:
  ByteSink& out_;
  uint64_t count_ = 0;
};

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(const void* data, size_t length) override {
    if (!WriteAll(fd_, data, length)) throw SdkError(kErrUserHome);
  }

 private:
  int fd_;
};

// MS-DOS time and date in local time, as readers show them.
void DosTime(time_t when, uint32_t* time, uint32_t* date) {
  struct tm tm {};
  if (localtime_r(&when, &tm) == nullptr || tm.tm_year < 80) {
    *time = 0;
    *date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  *time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// From kZip64From on: the deflated form may be a little larger than the source.
bool WriteSingleMemberZip(int fd, const std::string& name, ByteSink& sink, unsigned threads, uint64_t zip64From) {
  DeflateWorkers workers(threads);
  return WriteSingleMemberZip(fd, name, sink, workers, zip64From);
}

bool WriteSingleMemberZip(int fd, const std::string& name, ByteSink& sink, DeflateWorkers& workers,
                          uint64_t zip64From) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || name.size() > 0xFFFF) return false;
  const bool zip64 = static_cast<uint64_t>(st.st_size) >= zip64From;
  uint32_t dosTime = 0;
  uint32_t dosDate = 0;
  DosTime(st.st_mtim.tv_sec, &dosTime, &dosDate);
  // Bit 3: sizes and CRC follow the data; bit 11: the name is UTF-8.
  const uint32_t flags = 0x0808;
  const uint32_t version = zip64 ? 45 : 20;
  CountingSink out(sink);

  std::string b;
  Put32(b, 0x04034b50);
  Put16(b, version);
  Put16(b, flags);
  Put16(b, 8);
  Put16(b, dosTime);
  Put16(b, dosDate);
  Put32(b, 0);
  Put32(b, zip64 ? kMax32 : 0);
  Put32(b, zip64 ? kMax32 : 0);
  Put16(b, static_cast<uint32_t>(name.size()));
  Put16(b, zip64 ? 20 : 0);
  b += name;
  if (zip64) {
    Put16(b, 0x0001);
    Put16(b, 16);
    Put64(b, 0);
    Put64(b, 0);
  }
  out.Put(b);

  DeflateTotals t;
  if (!workers.Deflate(fd, out, &t)) return false;
  // The directory below describes what was read: a file that changed size
  // meanwhile is refused rather than packed half old, half new.
  if (t.plainSize != static_cast<uint64_t>(st.st_size)) {
    ZF_LOG(kWarn, "[" + name + "] changed while it was zipped");
    return false;
  }
  if (!zip64 && (t.deflatedSize >= kMax32 || t.plainSize >= kMax32)) return false;

  b.clear();
  Put32(b, 0x08074b50);
  Put32(b, t.crc);
  if (zip64) {
    Put64(b, t.deflatedSize);
    Put64(b, t.plainSize);
  } else {
    Put32(b, static_cast<uint32_t>(t.deflatedSize));
    Put32(b, static_cast<uint32_t>(t.plainSize));
  }
  out.Put(b);

  const uint64_t directoryOffset = out.Count();
  b.clear();
  Put32(b, 0x02014b50);
  Put16(b, (3 << 8) | version);  // made on Unix
  Put16(b, version);
  Put16(b, flags);
  Put16(b, 8);
  Put16(b, dosTime);
  Put16(b, dosDate);
  Put32(b, t.crc);
  Put32(b, zip64 ? kMax32 : static_cast<uint32_t>(t.deflatedSize));
  Put32(b, zip64 ? kMax32 : static_cast<uint32_t>(t.plainSize));
  Put16(b, static_cast<uint32_t>(name.size()));
  Put16(b, zip64 ? 20 : 0);
  Put16(b, 0);                                     // comment
  Put16(b, 0);                                     // disk
  Put16(b, 0);                                     // internal attributes
  Put32(b, static_cast<uint32_t>(0100644) << 16);  // regular file, rw-r--r--
  Put32(b, 0);                                     // local header offset
  b += name;
  if (zip64) {
    Put16(b, 0x0001);
    Put16(b, 16);
    Put64(b, t.plainSize);
    Put64(b, t.deflatedSize);
  }
  const uint64_t directorySize = b.size();
  const uint64_t directoryEnd = directoryOffset + directorySize;
  if (zip64) {
    Put32(b, 0x06064b50);
    Put64(b, 44);
    Put16(b, (3 << 8) | version);
    Put16(b, version);
    Put32(b, 0);
    Put32(b, 0);
    Put64(b, 1);
    Put64(b, 1);
    Put64(b, directorySize);
    Put64(b, directoryOffset);
    Put32(b, 0x07064b50);
    Put32(b, 0);
    Put64(b, directoryEnd);
    Put32(b, 1);
  }
  Put32(b, 0x06054b50);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, static_cast<uint32_t>(directorySize));
  Put32(b, zip64 ? kMax32 : static_cast<uint32_t>(directoryOffset));
  Put16(b, 0);
  out.Put(b);
  return true;
}

bool ZipSingleFile(const std::string& source, const std::string& name, const std::string& dest) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  UniqueFd outFd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!outFd.valid()) return false;
  FdSink sink(outFd.get());
  bool ok = false;
  try {
    ok = ::fchmod(outFd.get(), 0600) == 0 && WriteSingleMemberZip(in.get(), name, sink);
  } catch (const SdkError&) {
    // The file refused the bytes.
  }
  if (::close(outFd.release()) != 0) ok = false;
  if (!ok) ::unlink(dest.c_str());
  return ok;
}

}  // namespace zf::sdk
