// Starts tests/support/servers/smtp_server.py (127.0.0.1, ephemeral ports,
// test certificates made for it) as a child process for one test, and reads
// back the messages it stored. Needs ZF_PYTHON, ZF_SERVERS_DIR and
// ZF_TOOLS_DIR defined by the build.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zf::test {

// One message as the server received it.
struct StoredMail {
  std::string listener;
  int connection = 0;  // the listener's connection number it came on
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  bool tls = false;
  std::string login;  // empty without a login
  std::string content;  // the data as received
};

class SmtpTestServer {
 public:
  // Listener names and modes: "plain", "starttls" or "untrusted".
  using Listeners = std::vector<std::pair<std::string, std::string>>;

  // Logins with `user` ("name:password") pass; every other login gets 535.
  explicit SmtpTestServer(const std::string& user = "",
                          const Listeners& listeners = {{"plain", "plain"},
                                                        {"tls", "starttls"},
                                                        {"untrusted", "untrusted"}}) {
    char t[] = "/tmp/zc_smtp_XXXXXX";
    if (mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = t;
    RunToEnd({ZF_PYTHON, std::string(ZF_TOOLS_DIR) + "/gen_test_certs.py", folder_ + "/certs"});
    const std::string ready = folder_ + "/ready.json";
    std::vector<std::string> argv = {ZF_PYTHON, std::string(ZF_SERVERS_DIR) + "/smtp_server.py",
                                     "--ready", ready, "--store", StoreFolder(),
                                     "--certs", folder_ + "/certs"};
    if (!user.empty()) argv.insert(argv.end(), {"--user", user});
    for (const auto& l : listeners) argv.insert(argv.end(), {"--listen", l.first + "=" + l.second});
    pid_ = Spawn(argv);
    // Bounded wait for the ports; a server that dies first fails the test.
    for (int i = 0; i < 600; ++i) {
      struct stat st;
      if (::stat(ready.c_str(), &st) == 0) {
        ports_ = nlohmann::json::parse(ReadAll(ready)).get<std::map<std::string, int>>();
        return;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Cleanup();
        throw std::runtime_error("smtp_server.py ended before it was ready");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Cleanup();
    throw std::runtime_error("smtp_server.py did not get ready");
  }

  ~SmtpTestServer() { Cleanup(); }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  int Port(const std::string& name) const { return ports_.at(name); }
  // "127.0.0.1:port", as a MailMessage names its server.
  std::string Server(const std::string& name) const {
    return "127.0.0.1:" + std::to_string(Port(name));
  }
  std::string CaFile() const { return folder_ + "/certs/ca.pem"; }
  const std::string& Folder() const { return folder_; }
  std::string StoreFolder() const { return folder_ + "/store"; }

  // Connections the listener has accepted so far.
  int Connections(const std::string& name) const {
    const std::string path = StoreFolder() + "/connections-" + name + ".json";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return nlohmann::json::parse(ReadAll(path)).get<int>();
  }

  // The stored messages in the order they arrived.
  std::vector<StoredMail> Messages() const {
    std::vector<StoredMail> out;
    for (int n = 1;; ++n) {
      const std::string base = StoreFolder() + "/msg-" + std::to_string(n);
      struct stat st;
      if (::stat((base + ".json").c_str(), &st) != 0) break;
      nlohmann::json meta = nlohmann::json::parse(ReadAll(base + ".json"));
      StoredMail m;
      m.listener = meta.at("listener").get<std::string>();
      m.connection = meta.at("connection").get<int>();
      m.mailFrom = meta.at("mail_from").get<std::string>();
      m.rcptTos = meta.at("rcpt_tos").get<std::vector<std::string>>();
      m.tls = meta.at("tls").get<bool>();
      if (meta.at("login").is_string()) m.login = meta.at("login").get<std::string>();
      m.content = ReadAll(base + ".eml");
      out.push_back(std::move(m));
    }
    return out;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static pid_t Spawn(std::vector<std::string> argv) {
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + argv[1]);
    return pid;
  }

  // Runs a helper program to its end (at most a minute).
  static void RunToEnd(const std::vector<std::string>& argv) {
    pid_t pid = Spawn(argv);
    for (int i = 0; i < 1200; ++i) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
          throw std::runtime_error(argv[1] + " failed");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(argv[1] + " did not end");
  }

  void Cleanup() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
      folder_.clear();
    }
  }

  std::string folder_;
  pid_t pid_ = -1;
  std::map<std::string, int> ports_;
};

}  // namespace zf::test
