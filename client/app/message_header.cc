#include "app/message_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "common/log.h"

namespace zc {
namespace {

constexpr size_t kHeaderReadLimit = 0x8000;

}  // namespace

std::string getHeadersFromZGF(const std::string& path) {
  const std::optional<int64_t> size = zf::FileSize(path);
  if (!size) {
    ZF_LOG(zf::kCrit, "file size of [" + path + "] is [" + zf::FileSizeForLog(path) + "]");
    return {};
  }
  // Non-blocking, so that a named pipe in place of the file cannot stall us.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  std::string bytes(kHeaderReadLimit, '\0');
  const bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && zf::ReadAll(fd, bytes);
  if (fd >= 0) close(fd);
  if (!ok) {
    ZF_LOG(zf::kCrit,
           "error opening file [" + path + "] unknown error but determined size was [" + std::to_string(*size) + "]");
    return {};
  }
  const size_t mark = bytes.find('\xFF');
  const size_t headerLength = mark == std::string::npos ? bytes.size() : mark;
  std::string header;
  // A length of 0 would mean "up to the first zero byte" to the decoder.
  if (headerLength > 0) header = zf::getStringFromMemory(bytes.data(), static_cast<int64_t>(headerLength));
  return header + "\xC3\xBF";
}

}  // namespace zc
