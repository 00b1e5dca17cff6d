// Opening a message with a large attachment and extracting it, through
// dlopen as the client does, against a running test provider.
//
//   open_bench compose PROVIDER_DIR KEYS_DIR ATTACHMENT MESSAGE
//       Alice sends ATTACHMENT to Erika as MESSAGE; prints the time of the
//       compose call (login excluded) and the process's peak resident memory.
//       A folder as ATTACHMENT sends each of its files as one attachment.
//   open_bench open PROVIDER_DIR KEYS_DIR MESSAGE OUTPUT
//       Erika opens MESSAGE and writes its first attachment to OUTPUT; prints
//       the time of the open and of the extraction (login excluded) and the
//       process's peak resident memory. An existing folder as OUTPUT
//       receives every attachment under its own name.
//
// OPEN_BENCH_LIBRARY, when set, names the libzovafy2.so to load in place of
// the one built beside this program (another build's, for comparison).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// The attachment list of the compose call: the file, or every file of the folder.
std::string AttachmentList(const std::string& input) {
  std::vector<std::string> paths;
  if (std::filesystem::is_directory(input)) {
    for (const auto& entry : std::filesystem::directory_iterator(input))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
  } else {
    paths.push_back(input);
  }
  std::string list = "{";
  for (const std::string& path : paths) list += (list.size() > 1 ? "," : "") + JsonText(path) + ":{}";
  return list + "}";
}

// Extracts every listed attachment ("n\tname\tflag\tsize|...") into the
// folder under its base name; false at the first failure.
bool ExtractAll(SdkLib& sdk, ZfOp op, const std::string& folder) {
  const char* text = static_cast<const char*>(sdk.zovafyParseFileList(op));
  std::stringstream list(text != nullptr ? text : "");
  std::string entry;
  while (std::getline(list, entry, '|')) {
    const size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = entry.substr(tab + 1, entry.find('\t', tab + 1) - tab - 1);
    const std::string base = std::filesystem::path(name).filename().string();
    if (base.empty() || base == "." || base == "..") return false;
    const std::string target = folder + "/" + base;
    if (sdk.zovafyParseExtractFile(op, std::stoll(entry.substr(0, tab)), target.c_str()) != 1) return false;
  }
  return true;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s compose|open PROVIDER_DIR KEYS_DIR INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], providerDir = argv[2], keysDir = argv[3], input = argv[4], output = argv[5];
  const char* library = std::getenv("OPEN_BENCH_LIBRARY");
  SdkLib& sdk = library != nullptr && *library != '\0' ? *new SdkLib(library) : Sdk();
  sdk.zovafySetSingleByteEncoded(1);
  sdk.zovafySetCACertFile((providerDir + "/certs/ca.pem").c_str());
  const std::string url = "https://localhost:" + MainPort(ReadFile(providerDir + "/ready.json"));
  const std::string data = ReadFile(keysDir + "/provider_data_2.txt");
  const bool compose = mode == "compose";
  const std::string identity = compose ? "" : keysDir + "/user_7.zif";
  ZfSession s = compose ? sdk.zovafyNewSession(url.c_str(), data.c_str(), "alice", "alice-secret", "")
                        : sdk.zovafyNewSession(url.c_str(), data.c_str(), "erika", "erika-secret", identity.c_str());
  if (s == nullptr || sdk.zovafyLogin(s) != 1) {
    std::fprintf(stderr, "login failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
    return 1;
  }
  if (compose) {
    const std::string files = AttachmentList(input);
    const auto composeStart = std::chrono::steady_clock::now();
    ZfOp op = sdk.zovafyComposeZovamail(s, output.c_str(), files.c_str(), "Benchmark", "erika@example.localhost",
                                        "Benchmark", "", "", 1);
    const double composeSeconds = Since(composeStart);
    if (op == nullptr) {
      std::fprintf(stderr, "compose failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
      return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("compose_seconds %.3f\npeak_rss_kb %ld\n", composeSeconds, usage.ru_maxrss);
    sdk.zovafyCleanup(op);
    sdk.zovafyFreeSession(s);
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  ZfOp op = sdk.zovafyDecryptContainer(s, input.c_str());
  const double openSeconds = Since(start);
  if (op == nullptr) {
    std::fprintf(stderr, "open failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
    return 1;
  }
  const auto extractStart = std::chrono::steady_clock::now();
  const bool written = std::filesystem::is_directory(output) ? ExtractAll(sdk, op, output)
                                                             : sdk.zovafyParseExtractFile(op, 2, output.c_str()) == 1;
  const double extractSeconds = Since(extractStart);
  if (!written) {
    std::fprintf(stderr, "extract failed: %lld\n", static_cast<long long>(sdk.zovafyLastError()));
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("open_seconds %.3f\nextract_seconds %.3f\npeak_rss_kb %ld\n", openSeconds, extractSeconds,
              usage.ru_maxrss);
  sdk.zovafyCleanup(op);
  sdk.zovafyFreeSession(s);
  return 0;
}
