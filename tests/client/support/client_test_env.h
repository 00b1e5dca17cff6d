// A private HOME (the user folder is HOME/.zovafy/), TMPDIR and
// XDG_RUNTIME_DIR for one test; the old values come back afterwards.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "temp_dir.h"

class ClientTestEnv {
 public:
  ClientTestEnv() : dir_("zc_test_") {
    Set("HOME", dir_ / "home");
    Set("TMPDIR", dir_ / "tmp");
    Set("XDG_RUNTIME_DIR", dir_ / "run");
    for (const char* sub : {"home", "tmp", "run"}) mkdir((dir_ / sub).c_str(), 0700);
  }
  ~ClientTestEnv() {
    for (const auto& [name, old] : saved_) {
      if (old.first)
        setenv(name.c_str(), old.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ClientTestEnv(const ClientTestEnv&) = delete;
  ClientTestEnv& operator=(const ClientTestEnv&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  std::string home() const { return dir_ / "home"; }
  // HOME/.zovafy/, created.
  std::string userFolder() const {
    const std::string f = home() + "/.zovafy/";
    mkdir(f.c_str(), 0700);
    return f;
  }
  void Set(const std::string& name, const std::string& value) {
    if (saved_.count(name) == 0) {
      const char* old = getenv(name.c_str());
      saved_[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  TempDir dir_;
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
