// Starts the python loopback servers of tests/support/servers as child
// processes and reads their ports from the ready file they write.
#pragma once
#include <signal.h>
#include <spawn.h>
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

#include "temp_dir.h"

extern char** environ;

namespace zf::test {

using ::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline std::string CertDir() { return ZF_CERTS_DIR; }

// One server process; stopped when the object goes.
class ServerProcess {
 public:
  ServerProcess(const std::string& script, std::vector<std::string> args) {
    ready_ = folder_ / "ready.json";
    std::vector<std::string> argv = {ZF_PYTHON, std::string(ZF_SERVERS_DIR) + "/" + script, "--ready", ready_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + script);
    // Wait for the ports; a server that dies or never gets ready fails the test.
    for (int i = 0; i < 600; ++i) {
      struct stat st;
      if (::stat(ready_.c_str(), &st) == 0) {
        ports_ = nlohmann::json::parse(ReadFile(ready_)).get<std::map<std::string, int>>();
        return;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(script + " ended before it was ready");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error(script + " did not get ready");
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int Port(const std::string& name) const { return ports_.at(name); }
  std::string Url(const std::string& name, const std::string& path, const char* scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(Port(name)) + path;
  }
  const TempDir& Folder() const { return folder_; }

 private:
  TempDir folder_;
  std::string ready_;
  pid_t pid_ = -1;
  std::map<std::string, int> ports_;
};

}  // namespace zf::test
