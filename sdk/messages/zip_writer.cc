#include "messages/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/log.h"
#include "common/unique_fd.h"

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
  members_ = 0;
  failed_ = false;
  // Only the owner reads what is packed (the plain files of a message);
  // never through a planted link.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0 || ::fchmod(fd_, 0600) != 0) {
    ZF_LOG(kCrit, "cannot create zip archive [" + path + "]");
    Discard();
    return false;
  }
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
    ZF_LOG(kCrit, "cannot create zip archive [" + path + "]: " +
                      (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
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
    ZF_LOG(kWarn, std::string("zip header for [") + name + "] failed: " +
                      (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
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
      ZF_LOG(kWarn, std::string("zip write for [") + name + "] failed: " +
                        (archive_error_string(archive_) ? archive_error_string(archive_) : ""));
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

bool ZipSingleFile(const std::string& source, const std::string& name, const std::string& dest) {
  ZipWriter zip;
  const bool ok = zip.Open(dest) && zip.AddFile(source, name) && zip.Close();
  if (!ok) ::unlink(dest.c_str());
  return ok;
}

}  // namespace zf::sdk
