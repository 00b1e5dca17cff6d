// Helpers for the crypto and identity tests that link the SDK's objects:
// a capture of the process logger and a private scratch folder.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "temp_dir.h"

extern char** environ;

namespace zf::test {

// Collects every line of the process logger at level 5, as "LEVEL: text",
// with the line number of the prefix written as N: "proc(file.cc:N): ".
class LogCapture {
 public:
  LogCapture() {
    SetLogLevel(kVerb);
    Logger_SetCallback(&ProcessLogger(), [this](const std::string& line) {
      static const std::regex number(R"(^((?:CRIT|WARN|INFO|FLOW|VERB): \w+\(\w+\.(?:cc|h)):\d+\): )");
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t at = line.find("]: ");
      const std::string text = at == std::string::npos ? line : line.substr(at + 3);
      lines_.push_back(std::regex_replace(text, number, "$1:N): ", std::regex_constants::format_first_only));
    });
  }
  ~LogCapture() { Logger_SetCallback(&ProcessLogger(), nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Lines that contain the text.
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string All() {
    std::string s;
    for (const std::string& l : Lines()) s += l + "\n";
    return s;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using ::TempDir;

// A fixed AES-256 key and CBC IV (hex) for the message and zip tests.
inline const std::string kTestKey = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
inline const std::string kTestIV = "0F0E0D0C0B0A09080706050403020100";

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a program from an argument vector (no shell); true when it exits 0.
inline bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An RSA key pair made by the openssl program: hex of PKCS#8 and SPKI DER.
struct RsaKeyPair {
  std::string privateHex;
  std::string publicHex;
};
inline RsaKeyPair MakeRsaKeyPair(const TempDir& dir, int bits) {
  const std::string priv = dir / "rsa.der", pub = dir / "rsa_pub.der";
  RsaKeyPair k;
  if (!Run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
            "-outform", "DER", "-out", priv}) ||
      !Run({"openssl", "pkey", "-inform", "DER", "-in", priv, "-pubout", "-outform", "DER", "-out", pub}))
    return k;
  k.privateHex = ToHex(ReadAll(priv));
  k.publicHex = ToHex(ReadAll(pub));
  return k;
}

}  // namespace zf::test
