// A folder on a small file system of its own (a tmpfs, which needs root),
// filled up to its last block: every write there fails with "No space left
// on device". Unmounted again when it goes, however the test ends.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

class FullFileSystem {
 public:
  // Mounts over the existing folder; `options` as mount(8) takes them.
  explicit FullFileSystem(std::string folder, const std::string& options = "size=64k") : folder_(std::move(folder)) {
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) return;
    const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  ~FullFileSystem() {
    if (mounted_) ::umount(folder_.c_str());
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};
