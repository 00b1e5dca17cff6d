// A folder on a small ext4 file system of its own: an image file made with
// mkfs.ext4 (e2fsprogs) and mounted through a loop device, which needs root.
// ext4 gives the number of a removed file to the next file made in its
// folder, as the file systems of many users do and tmpfs does not.
// Unmounted again when it goes, however the test ends; the loop device goes
// with the mount.
#pragma once
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

class Ext4Folder {
 public:
  // Mounts over `mountPoint` (an empty folder), the image made at `image`
  // (outside the mount point); the folder to use is a fresh one inside it.
  Ext4Folder(std::string mountPoint, std::string image) : mountPoint_(std::move(mountPoint)) { Mount(image); }
  // The same inside `scratch` (a test's own folder): the mount point and
  // the image beside it.
  explicit Ext4Folder(const std::string& scratch) : mountPoint_(scratch + "/mnt") {
    if (::mkdir(mountPoint_.c_str(), 0700) != 0) {
      why_ = "cannot make the mount point " + mountPoint_ + ": " + std::strerror(errno);
      return;
    }
    Mount(scratch + "/ext4.img");
  }
  ~Ext4Folder() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  Ext4Folder(const Ext4Folder&) = delete;
  Ext4Folder& operator=(const Ext4Folder&) = delete;

  // Empty when the folder is there; else why not (for GTEST_SKIP).
  const std::string& Unavailable() const { return why_; }
  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }

 private:
  void Mount(const std::string& image) {
    if (::geteuid() != 0) {
      why_ = "mounting a file system needs root";
      return;
    }
    const int out = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::ftruncate(out, 32 << 20) != 0) {
      why_ = "cannot make the image " + image;
      if (out >= 0) ::close(out);
      return;
    }
    ::close(out);
    if (!MakeExt4(image)) {
      why_ = "mkfs.ext4 cannot make an ext4 file system (e2fsprogs missing?)";
      return;
    }
    std::string device;
    // Open until mounted: a device that detaches once unused would go at
    // its close.
    const int loop = AttachLoop(image, &device);
    if (loop < 0) return;
    mounted_ = ::mount(device.c_str(), mountPoint_.c_str(), "ext4", 0, "") == 0;
    const int error = errno;
    ::close(loop);
    if (!mounted_) {
      why_ = "cannot mount " + device + ": " + std::strerror(error);
      return;
    }
    path_ = mountPoint_ + "/folder";
    if (::mkdir(path_.c_str(), 0755) != 0) why_ = "cannot make a folder on the ext4 file system";
  }
  static bool MakeExt4(const std::string& image) {
    for (const char* program : {"mkfs.ext4", "/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
      std::vector<std::string> args = {program, "-q", "-F", image};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) continue;
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    }
    return false;
  }

  // A free loop device backed by the image, opened, detached once unused;
  // -1 when none.
  int AttachLoop(const std::string& image, std::string* device) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      why_ = std::string("no loop devices: ") + std::strerror(errno);
      return -1;
    }
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    int attached = -1;
    // Another test may take the free device first: try again.
    for (int attempt = 0; attempt < 20 && backing >= 0 && attached < 0; ++attempt) {
      const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      *device = "/dev/loop" + std::to_string(n);
      const int loop = ::open(device->c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) continue;
      loop_config config{};
      config.fd = static_cast<unsigned>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      bool ok = ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
      // Kernels before 5.8 attach in two steps.
      if (!ok && errno != EBUSY && ::ioctl(loop, LOOP_SET_FD, backing) == 0) {
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ok = ::ioctl(loop, LOOP_SET_STATUS64, &info) == 0;
        if (!ok) ::ioctl(loop, LOOP_CLR_FD, 0);
      }
      if (ok) {
        attached = loop;
      } else {
        ::close(loop);
      }
    }
    if (backing >= 0) ::close(backing);
    ::close(control);
    if (attached < 0) why_ = "no loop device could take the image";
    return attached;
  }

  std::string mountPoint_;
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};
