// What waiting for an opener costs: the CPU time of the launcher's waiter
// while the opener runs, and the peak memory its output holds.
//
//   opener_waiter_bench SIDE quiet SECONDS
//       The opener writes nothing and runs SECONDS ("sleep"); prints the
//       process's CPU time and voluntary context switches while it runs.
//   opener_waiter_bench SIDE write COMMAND
//       The opener is "sh -c COMMAND"; prints the time it ran and the peak
//       of the output file's memory (sampled every 50 us).
//
// SIDE "launcher" is the client's launcher; "polling" is the baseline, a
// waiter that looks every 1 ms while the opener writes and every 10 ms
// while it is quiet, freeing all but the last output at each look.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/seams.h"

extern char** environ;

namespace {

constexpr off_t kPage = 4096;

// The former waiter, as the baseline: an unnamed file in memory for the
// output, a look every 1 ms while it grows and every 10 ms while it does not.
zc::OpenerEnd Polling(const std::vector<std::string>& argv) {
  const int fd = memfd_create("opener-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close(fd);
    return {};
  }
  off_t dropped = 0;
  off_t seen = 0;
  int64_t pauseMs = 1;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) != 0) break;
    const off_t written = lseek(fd, 0, SEEK_CUR);
    const off_t keep = static_cast<off_t>(zc::kOpenerOutputLimit) + kPage;
    if (written > keep) {
      const off_t end = (written - keep) / kPage * kPage;
      if (end > dropped && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, dropped, end - dropped) == 0)
        dropped = end;
    }
    pauseMs = written != seen ? 1 : std::min<int64_t>(pauseMs * 2, 10);
    seen = written;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  close(fd);
  zc::OpenerEnd end;
  end.state = zc::OpenerEnd::State::kExited;
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

// The launcher's opener, waited for through its `later`.
zc::OpenerEnd Launched(const std::vector<std::string>& argv) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  zc::OpenerEnd end = zc::CurrentLauncher().Open(argv, 0, [&](const zc::OpenerEnd& e) {
    std::lock_guard<std::mutex> lock(mutex);
    end = e;
    done = true;
    ended.notify_all();
  });
  if (end.state != zc::OpenerEnd::State::kRunning) return end;
  std::unique_lock<std::mutex> lock(mutex);
  ended.wait(lock, [&] { return done; });
  return end;
}

// The memory of the output file while it is open: the largest allocation
// seen through a descriptor of our own to it.
class OutputSampler {
 public:
  OutputSampler()
      : thread_([this] {
          int fd = -1;
          while (!stop_.load()) {
            if (fd < 0) fd = Find();
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0) peak_ = std::max<int64_t>(peak_, int64_t{st.st_blocks} * 512);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
          if (fd >= 0) close(fd);
        }) {}
  int64_t Stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  static int Find() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.rfind("/memfd:opener-output", 0) == 0) return open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    }
    return -1;
  }
  std::atomic<bool> stop_{false};
  int64_t peak_ = 0;
  std::thread thread_;
};

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "launcher") != 0 && std::strcmp(argv[1], "polling") != 0) ||
      (std::strcmp(argv[2], "quiet") != 0 && std::strcmp(argv[2], "write") != 0)) {
    std::fprintf(stderr, "usage: %s launcher|polling quiet SECONDS | write COMMAND\n", argv[0]);
    return 2;
  }
  const bool polling = std::strcmp(argv[1], "polling") == 0;
  const bool quiet = std::strcmp(argv[2], "quiet") == 0;
  const std::vector<std::string> opener =
      quiet ? std::vector<std::string>{"sleep", argv[3]} : std::vector<std::string>{"sh", "-c", argv[3]};
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  OutputSampler* sampler = quiet ? nullptr : new OutputSampler;
  const zc::OpenerEnd end = polling ? Polling(opener) : Launched(opener);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t peak = sampler != nullptr ? sampler->Stop() : 0;
  delete sampler;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (end.state != zc::OpenerEnd::State::kExited) {
    std::fprintf(stderr, "the opener did not end as expected\n");
    return 1;
  }
  const double cpu = CpuSeconds(after) - CpuSeconds(before);
  if (quiet)
    std::printf("%s quiet %.0f s: CPU %.3f s (%.3f s a minute), %ld voluntary switches\n", argv[1], seconds, cpu,
                cpu * 60 / seconds, after.ru_nvcsw - before.ru_nvcsw);
  else
    std::printf("%s write: %.2f s, peak output memory %.1f MB\n", argv[1], seconds, static_cast<double>(peak) / 1e6);
  return 0;
}
