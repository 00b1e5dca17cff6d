#include "common/hex_codec.h"
#include "zovabill/source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zf::sdk {

namespace {

ZPPMemStream* AsMem(int64_t stream) {
  auto* m = reinterpret_cast<ZPPMemStream*>(static_cast<intptr_t>(stream));
  if (m == nullptr || m->base == nullptr || m->size <= 0) return nullptr;
  return m;
}

}  // namespace

void zpp_initMemIO(ZPPIOMethods* table) {
  if (table != nullptr && table->seek == nullptr) {
    table->seek = memIO_seek;
    table->read = memIO_read;
    table->write = memIO_write;
    table->size = memIO_size;
    table->tell = memIO_tell;
  }
}

void memIO_seek(int64_t stream, int64_t offset) {
  ZPPMemStream* m = AsMem(stream);
  if (m == nullptr) return;
  // The end itself is a valid place: a later read there yields nothing
  // rather than the last byte again.
  if (offset < 0) offset = 0;
  m->cursor = m->base + (offset < m->size ? offset : m->size);
}

int64_t memIO_read(int64_t stream, void* buffer, int64_t length) {
  ZPPMemStream* m = AsMem(stream);
  if (m == nullptr || buffer == nullptr || length <= 0) return 0;
  const int64_t left = m->size - (m->cursor - m->base);
  const int64_t n = length < left ? length : left;
  if (n <= 0) return 0;
  std::memcpy(buffer, m->cursor, static_cast<size_t>(n));
  m->cursor += n;
  return n;
}

int64_t memIO_write(int64_t stream, const void* buffer, int64_t length) {
  ZPPMemStream* m = AsMem(stream);
  if (m == nullptr || buffer == nullptr || length <= 0) return 0;
  const int64_t left = m->size - (m->cursor - m->base);
  const int64_t n = length < left ? length : left;
  if (n <= 0) return 0;
  std::memcpy(m->cursor, buffer, static_cast<size_t>(n));
  m->cursor += n;
  return n;
}

int64_t memIO_size(int64_t stream) {
  ZPPMemStream* m = AsMem(stream);
  return m == nullptr ? 0 : m->size;
}

int64_t memIO_tell(int64_t stream) {
  ZPPMemStream* m = AsMem(stream);
  return m == nullptr ? 0 : m->cursor - m->base;
}

ZPPMemStream* zpp_newMemStream(unsigned char* base, int64_t size) {
  if (base == nullptr || size <= 0) return nullptr;
  auto* m = new (std::nothrow) ZPPMemStream;
  if (m == nullptr) return nullptr;
  m->base = base;
  m->size = size;
  m->cursor = base;
  return m;
}

ZPPMemStream* zpp_freeMemStream(ZPPMemStream* stream) {
  delete stream;
  return nullptr;
}

// ---- files ----

struct SdkFile {
  int fd = -1;
  int64_t pos = 0;
  // Read window: bytes [windowStart, windowStart + windowLength) of the file.
  std::unique_ptr<unsigned char[]> window;
  int64_t windowStart = 0;
  int64_t windowLength = 0;
};

namespace {

constexpr int64_t kWindowSize = 65536;

SdkFile* AsFile(int64_t handle) { return reinterpret_cast<SdkFile*>(static_cast<intptr_t>(handle)); }

// pread until the count or the end of the file; -1 only when nothing came
// and the system reported an error.
int64_t ReadAt(int fd, unsigned char* out, int64_t length, int64_t offset) {
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

SdkFile* zpp_adoptFile(int fd) {
  if (fd < 0) return nullptr;
  auto* f = new (std::nothrow) SdkFile;
  if (f == nullptr) return nullptr;
  f->fd = fd;
  return f;
}

SdkFile* zpp_openFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  SdkFile* f = zpp_adoptFile(fd);
  if (f == nullptr) ::close(fd);
  return f;
}

bool zpp_closeFile(SdkFile* file) {
  if (file == nullptr) return true;
  const bool ok = ::close(file->fd) == 0;
  delete file;
  return ok;
}

int64_t PendingOutput::create(const std::string& path, const SdkFile* input) {
  discard();
  if (path.empty()) return 69;
  struct stat in {
  }, out{};
  if (input != nullptr && ::fstat(input->fd, &in) == 0 && ::stat(path.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino)
    return 77;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return 69;
    char digits[2 * sizeof random];
    hex::EncodeLower(random, sizeof random, digits);
    std::string temp = path + "." + std::string(digits, sizeof digits) + ".part";
    // The mode the umask leaves, as for any file the user creates.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 69;
    }
    file_ = zpp_adoptFile(fd);
    if (file_ == nullptr) {
      ::close(fd);
      ::unlink(temp.c_str());
      return 69;
    }
    path_ = path;
    temp_ = std::move(temp);
    return 0;
  }
  return 69;
}

int64_t PendingOutput::commit() {
  if (file_ == nullptr) return 69;
  SdkFile* f = file_;
  file_ = nullptr;
  if (!zpp_closeFile(f) || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return 69;
  }
  temp_.clear();
  return 0;
}

void PendingOutput::discard() {
  if (file_ != nullptr) {
    zpp_closeFile(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

void fileIO_seek(int64_t handle, int64_t offset) {
  SdkFile* f = AsFile(handle);
  if (f != nullptr) f->pos = offset < 0 ? 0 : offset;
}

int64_t fileIO_read(int64_t handle, void* buffer, int64_t length) {
  SdkFile* f = AsFile(handle);
  if (f == nullptr || buffer == nullptr || length <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    const int64_t at = f->pos;
    if (at >= f->windowStart && at < f->windowStart + f->windowLength) {
      const int64_t avail = f->windowStart + f->windowLength - at;
      const int64_t n = avail < length - done ? avail : length - done;
      std::memcpy(out + done, f->window.get() + (at - f->windowStart), static_cast<size_t>(n));
      done += n;
      f->pos += n;
      continue;
    }
    if (length - done >= kWindowSize) {
      // Large reads (stream bodies, digest chunks) go straight to the caller.
      const int64_t n = ReadAt(f->fd, out + done, length - done, at);
      if (n > 0) {
        done += n;
        f->pos += n;
      }
      break;
    }
    if (!f->window) {
      f->window.reset(new (std::nothrow) unsigned char[kWindowSize]);
      if (!f->window) break;
    }
    const int64_t n = ReadAt(f->fd, f->window.get(), kWindowSize, at);
    f->windowStart = at;
    f->windowLength = n > 0 ? n : 0;
    if (f->windowLength == 0) break;
  }
  return done;
}

int64_t fileIO_write(int64_t handle, const void* buffer, int64_t length) {
  SdkFile* f = AsFile(handle);
  if (f == nullptr || buffer == nullptr || length <= 0) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(f->fd, in + done, static_cast<size_t>(length - done), f->pos + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  // What was written may lie inside the read window.
  if (done > 0 && f->pos < f->windowStart + f->windowLength && f->pos + done > f->windowStart) f->windowLength = 0;
  f->pos += done;
  return done;
}

int64_t fileIO_size(int64_t handle) {
  SdkFile* f = AsFile(handle);
  struct stat st;
  if (f == nullptr || ::fstat(f->fd, &st) != 0) return 0;
  return st.st_size;
}

int64_t fileIO_tell(int64_t handle) {
  SdkFile* f = AsFile(handle);
  return f == nullptr ? 0 : f->pos;
}

// Constant-initialised, so no thread ever writes it.
const ZPPIOMethods SdkFileIOTable = {fileIO_seek, fileIO_read, fileIO_write, fileIO_size, fileIO_tell};

void initFileIOMethods() {}

}  // namespace zf::sdk
