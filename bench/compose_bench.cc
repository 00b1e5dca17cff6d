// Logs in to a running test provider and composes one mail with the given
// attachment, through dlopen as the client does. Prints the time of the
// compose call alone and the process's peak resident memory.
//
//   compose_bench PROVIDER_DIR KEYS_DIR ATTACHMENT TARGET
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk_loader.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROVIDER_DIR KEYS_DIR ATTACHMENT TARGET\n", argv[0]);
    return 2;
  }
  const std::string providerDir = argv[1], keysDir = argv[2], attachment = argv[3], target = argv[4];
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
  files += "\":{}}";

  const auto start = std::chrono::steady_clock::now();
  ZfOp op = sdk.zovafyComposeZovamail(s, target.c_str(), files.c_str(), "Benchmark", "bob@example.localhost",
                                      "Benchmark", "", "", 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
