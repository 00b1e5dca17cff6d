// Logs in to a running test provider and composes one mail with the given
// attachment, through dlopen as the client does. Prints the time of the
// compose call alone and the process's peak resident memory.
//
//   compose_bench PROVIDER_DIR KEYS_DIR ATTACHMENT TARGET [upload]
//
// With "upload" the attachment is marked for upload and the working folders
// in /tmp have no unnamed files (O_TMPFILE refused, as on file systems
// without them); the memory the compose adds is printed too: resident
// memory and shared memory (memfd and tmpfs files the process holds open,
// which resident memory does not show), sampled while it runs.
#include <dirent.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "sdk_loader.h"
#ifdef ZF_BENCH_FS_FAULTS
#include "fs_faults.h"
#endif

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The main port from the provider's ready file ({"ports": {"main": N, ...}}).
std::string MainPort(const std::string& ready) {
  const size_t at = ready.find("\"main\"");
  if (at == std::string::npos) return std::string();
  size_t i = ready.find(':', at) + 1;
  while (i < ready.size() && ready[i] == ' ') ++i;
  size_t j = i;
  while (j < ready.size() && ready[j] >= '0' && ready[j] <= '9') ++j;
  return ready.substr(i, j - i);
}

// A "VmRSS:"-style line of /proc/self/status, in KB.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return 0;
}

// Bytes of memory held by the files on tmpfs (memfd included) that the
// process has open, each file once.
long long SharedBytes() {
  std::set<std::pair<dev_t, ino_t>> seen;
  long long bytes = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (const dirent* e = ::readdir(fds)) {
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    struct stat st {};
    struct statfs fs {};
    if (e->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC && seen.emplace(st.st_dev, st.st_ino).second) {
      bytes += static_cast<long long>(st.st_blocks) * 512;
    }
  }
  ::closedir(fds);
  return bytes;
}

// Samples resident and shared memory until stopped; keeps the peaks.
class MemorySampler {
 public:
  MemorySampler() : thread_([this] { Run(); }) {}
  ~MemorySampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long PeakSumKb() const { return peakSumKb_; }
  long PeakSharedKb() const { return peakSharedKb_; }

 private:
  void Run() {
    while (!stop_) {
      const long shared = static_cast<long>(SharedBytes() / 1024);
      peakSharedKb_ = std::max(peakSharedKb_.load(), shared);
      peakSumKb_ = std::max(peakSumKb_.load(), StatusKb("VmRSS:") + shared);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> peakSumKb_{0};
  std::atomic<long> peakSharedKb_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool upload = argc == 6 && std::string(argv[5]) == "upload";
  if (argc != 5 && !upload) {
    std::fprintf(stderr, "usage: %s PROVIDER_DIR KEYS_DIR ATTACHMENT TARGET [upload]\n", argv[0]);
    return 2;
  }
  const std::string providerDir = argv[1], keysDir = argv[2], attachment = argv[3], target = argv[4];
  if (upload) {
#ifdef ZF_BENCH_FS_FAULTS
    fs_faults::RefuseUnnamedFilesUnder("/tmp/zovafyEnc-");
    if (!fs_faults::RefusesUnnamedFilesIn("/tmp/zovafyEnc-probe")) {
      std::fprintf(stderr, "unnamed files are not refused\n");
      return 1;
    }
#else
    std::fprintf(stderr, "built without the test support that refuses unnamed files\n");
    return 2;
#endif
  }
  SdkLib& sdk = Sdk();
  sdk.zovafySetSingleByteEncoded(1);
  sdk.zovafySetCACertFile((providerDir + "/certs/ca.pem").c_str());
  const std::string url = "https://localhost:" + MainPort(ReadFile(providerDir + "/ready.json"));
  const std::string data = ReadFile(keysDir + "/provider_data_2.txt");
  ZfSession s = sdk.zovafyNewSession(url.c_str(), data.c_str(), "alice", "alice-secret", "");
  if (s == nullptr || sdk.zovafyLogin(s) != 1) {
    std::fprintf(stderr, "login failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
    return 1;
  }
  std::string files = "{\"";
  for (char c : attachment) files += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  files += upload ? "\":{\"upload\":true}}" : "\":{}}";

  const long baseKb = StatusKb("VmRSS:") + static_cast<long>(SharedBytes() / 1024);
  std::optional<MemorySampler> sampler;
  if (upload) sampler.emplace();
  const auto start = std::chrono::steady_clock::now();
  ZfOp op = sdk.zovafyComposeZovamail(s, target.c_str(), files.c_str(), "Benchmark", "bob@example.localhost",
                                      "Benchmark", "", "", 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (sampler) {
    sampler->Stop();
    // The resident peak the kernel kept and the shared peak sampled: at
    // least what the compose held at any moment. Also when the provider
    // refused the registration after the upload (upload_memory.sh asks it
    // to).
    const long growthKb = std::max(sampler->PeakSumKb(), StatusKb("VmHWM:") + sampler->PeakSharedKb()) - baseKb;
    std::printf("compose_code %lld\nbase_kb %ld\npeak_shared_kb %ld\ngrowth_kb %ld\n",
                static_cast<long long>(op == nullptr ? sdk.zovafyLastError() : 0), baseKb, sampler->PeakSharedKb(),
                growthKb);
  }
  if (op == nullptr) {
    std::fprintf(stderr, "compose failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("compose_seconds %.3f\npeak_rss_kb %ld\n", seconds, usage.ru_maxrss);
  sdk.zovafyCleanup(op);
  sdk.zovafyFreeSession(s);
  return 0;
}
