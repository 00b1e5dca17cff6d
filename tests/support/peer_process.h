// A python peer of tests/provider or tests/support/servers as a child
// process: started from an argument vector in a private folder, its ports
// read from the ready file it writes, stopped (SIGTERM, then SIGKILL) when
// the object goes. Needs ZF_PEERS_PYTHON and ZF_PEERS_ROOT (the
// zf_client_peers CMake target defines them).
#pragma once
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zf::peers {

using nlohmann::json;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written under a temporary name and renamed, so a peer never reads half a file.
inline void WriteFileAtomic(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, path);
}

// One JSON value per line (the peers' request logs); a missing file is empty.
inline std::vector<json> ReadJsonLines(const std::string& path) {
  std::vector<json> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// A folder of its own below /tmp (0700), removed with its content.
class PeerFolder {
 public:
  PeerFolder() {
    char t[] = "/tmp/zf_peer_XXXXXX";
    if (mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~PeerFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PeerFolder(const PeerFolder&) = delete;
  PeerFolder& operator=(const PeerFolder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file below the repository (scripts, the test key set).
inline std::string SourcePath(const std::string& relative) { return std::string(ZF_PEERS_ROOT) + "/" + relative; }

// Runs a python tool to its end; throws when it fails.
inline void RunPython(std::vector<std::string> args) {
  args.insert(args.begin(), ZF_PEERS_PYTHON);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args.at(1));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args.at(1) + " failed");
}

class PeerProcess {
 public:
  // script: relative to the repository; "--ready <file>" is added first.
  PeerProcess(const std::string& script, std::vector<std::string> args) {
    ready_ = folder_ / "ready.json";
    std::vector<std::string> argv = {ZF_PEERS_PYTHON, SourcePath(script), "--ready", ready_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + script);
    for (int i = 0; i < 1200; ++i) {
      struct stat st {};
      if (::stat(ready_.c_str(), &st) == 0) {
        ready_json_ = json::parse(ReadFile(ready_));
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(script + " ended before it was ready");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    throw std::runtime_error(script + " did not get ready");
  }
  virtual ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const json& Ready() const { return ready_json_; }
  const PeerFolder& Folder() const { return folder_; }

 private:
  PeerFolder folder_;
  std::string ready_;
  pid_t pid_ = -1;
  json ready_json_;
};

}  // namespace zf::peers
