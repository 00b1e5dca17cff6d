// A desktop on which the opener finds nothing to open with (a server or a
// remote desktop without a browser): fake xdg-settings and xdg-mime first on
// PATH name no browser, so every address goes to xdg-open, whose fake says
// on standard output and error, as the real one does, that it has no method
// for what it was given, and ends with 3. The real launcher starts them;
// PATH and the launcher come back when it ends.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "services/seams.h"

namespace zc_test {

class NoHandlerDesktop {
 public:
  explicit NoHandlerDesktop(const std::string& folder) : bin_(folder + "/opener-bin"), runs_(folder + "/opener.runs") {
    std::filesystem::create_directories(bin_);
    std::filesystem::remove(runs_);
    Script("xdg-settings", "");
    Script("xdg-mime", "");
    Script("xdg-open",
           "echo \"xdg-open on standard output: $1\"\n"
           "echo \"/usr/bin/xdg-open: 882: www-browser: not found\" >&2\n"
           "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
           "echo ran >> '" +
               runs_ + "'\nexit 3\n");
    const char* path = std::getenv("PATH");
    hadPath_ = path != nullptr;
    oldPath_ = hadPath_ ? path : "";
    setenv("PATH", (bin_ + ":" + (hadPath_ ? oldPath_ : "/usr/bin:/bin")).c_str(), 1);
    zc::SetLauncher(nullptr);
  }
  ~NoHandlerDesktop() {
    if (hadPath_)
      setenv("PATH", oldPath_.c_str(), 1);
    else
      unsetenv("PATH");
  }
  NoHandlerDesktop(const NoHandlerDesktop&) = delete;
  NoHandlerDesktop& operator=(const NoHandlerDesktop&) = delete;

  // How often the fake xdg-open ran to its end.
  int Runs() const {
    std::ifstream in(runs_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Waits (with a generous bound against a stuck run) until it ran `n` times;
  // `pump` lets the caller's events through meanwhile.
  bool WaitForRuns(int n, const std::function<void()>& pump = nullptr) const {
    for (int i = 0; i < 3000 && Runs() < n; ++i) {
      if (pump) pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Runs() >= n;
  }
  // The box that tells that nothing was opened, for an address the fake
  // xdg-open was given: its reason without the address.
  static std::string Box() {
    return "Nothing was opened: the program \"xdg-open\" ended with status 3.\n\n"
           "xdg-open on standard output: \xE2\x80\xA6\n"
           "/usr/bin/xdg-open: 882: www-browser: not found\n"
           "xdg-open: no method available for opening '\xE2\x80\xA6'";
  }

 private:
  void Script(const std::string& name, const std::string& body) {
    const std::string path = bin_ + "/" + name;
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }
  std::string bin_, runs_;
  bool hadPath_ = false;
  std::string oldPath_;
};

}  // namespace zc_test
