// Every way the client and the SDK start a program hands it standard input,
// output and error and nothing else of ours: a program that outlives us (a
// viewer an opener started) would otherwise keep our sockets and files
// open, and with them the processes at their other ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "services/proxy_auto_config.h"
#include "services/seams.h"
#include "temp_dir.h"

namespace started_programs_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::Pair;
using ::testing::StartsWith;

// Descriptors of this process that a started program would inherit unless
// its start closes them: a file, both ends of a pipe and of a socket pair,
// and one far above the others.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    int p[2], s[2];
    fds_.push_back(open("/dev/null", O_RDONLY));
    if (pipe(p) == 0) fds_.insert(fds_.end(), {p[0], p[1]});
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, s) == 0) fds_.insert(fds_.end(), {s[0], s[1]});
    fds_.push_back(dup2(fds_[0], 900));
  }
  ~InheritableDescriptors() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;
  // Each is open and kept open across exec.
  bool AllInheritable() const {
    if (fds_.size() != 6) return false;
    for (int fd : fds_)
      if (fd < 0 || fcntl(fd, F_GETFD) != 0) return false;
    return true;
  }

 private:
  std::vector<int> fds_;
};

// The descriptors the lister wrote (number to target), once it has.
std::map<int, std::string> ListedDescriptors(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::map<int, std::string> fds;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) fds[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
  }
  return fds;
}

TEST(StartedPrograms, GetStandardInputOutputAndErrorOnly) {
  TempDir dir;
  InheritableDescriptors held;
  ASSERT_TRUE(held.AllInheritable());
  struct Start {
    const char* path;
    std::function<void(const std::string& program)> run;
    // What the program's standard input and output must be (prefixes of
    // their targets; "" for whatever ours are).
    const char* input;
    const char* output;
  };
  const Start starts[] = {
      {"the common helper that reads a program's output (SDK and client)",
       [](const std::string& program) { zf::RunProgramOutput(program, std::vector<std::string>{}, "", "\n", true); },
       "/dev/null", "pipe:"},
      {"the launcher, waiting for the output",
       [](const std::string& program) {
         std::string out;
         zc::CurrentLauncher().Run({program}, &out);
       },
       "/dev/null", "pipe:"},
      {"the launcher, not waiting", [](const std::string& program) { zc::CurrentLauncher().Start({program}); },
       "/dev/null", ""},
      {"the launcher, in a working folder",
       [&dir](const std::string& program) { zc::CurrentLauncher().StartIn({program}, dir.path()); }, "/dev/null", ""},
      {"the launcher's opener", [](const std::string& program) { zc::CurrentLauncher().Open({program}, 5000); },
       "/dev/null", "/memfd:opener-output"},
      {"the PAC evaluator",
       [](const std::string& program) {
         zc::pac_SetHelperPath(program);
         zc::pac_InitPacLib();  // the lister speaks no protocol: refused
         zc::pac_SetHelperPath("");
       },
       "socket:", "socket:"},
  };
  int run = 0;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.path);
    const std::string list = dir / ("fds-" + std::to_string(++run));
    setenv("ZC_FD_LIST", list.c_str(), 1);
    start.run(FD_LISTER);
    const std::map<int, std::string> fds = ListedDescriptors(list);
    EXPECT_THAT(fds, ElementsAre(Pair(0, StartsWith(start.input)), Pair(1, StartsWith(start.output)), Key(2)));
  }
  unsetenv("ZC_FD_LIST");
}

}  // namespace
}  // namespace started_programs_test
