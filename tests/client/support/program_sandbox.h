// Whole-program runs of zovafy_client. The program prefers the SDK library
// beside itself, and the build folder holds the real one next to it: so each
// run uses a copy of the program in a private bin folder, beside the SDK
// library the test chooses (a link to the stub, to the real library, or
// none), and a loader path that names only that folder. The run gets its own
// HOME, no display, standard input from /dev/null, and records its dialogs
// and launched programs (ZOVAFY_TEST_RECORD) as JSON lines.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_test_env.h"
#include "common/json.h"

struct ProgramRun {
  int status = -1;        // exit status, -1 when it did not exit normally
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // ended by the sandbox's time limit
  bool ended = false;     // ended by the sandbox once EndWhen's condition held
  std::string out;
  std::string err;
  std::vector<zf::Json> record;  // the JSON lines of the run's record file
  // The record entries of one seam ("dialog" or "launcher").
  std::vector<zf::Json> Of(const std::string& seam) const;
};

class ProgramSandbox {
 public:
  // `sdk`: the library to put beside the program as libzovafy2.so ("" for
  // none); `extraLibraries` are linked in under their own names.
  explicit ProgramSandbox(const std::string& sdk, const std::vector<std::string>& extraLibraries = {});

  // What the following runs read on standard input (none: /dev/null).
  void SetInput(const std::string& text);

  // Runs the copy with the arguments; `env` entries ("NAME=value") are added,
  // in place of any of the same name.
  // Without `record` the dialogs go to stderr as they do without a display.
  ProgramRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool record = true);

  // The folder the following runs start in ("": the test's own).
  void SetWorkingFolder(const std::string& folder) { workingFolder_ = folder; }

  // Runs that take longer are killed (timedOut); 0 waits without a limit.
  void SetTimeLimit(int seconds) { timeLimit_ = seconds; }

  // The following runs are killed (ended) once `condition` holds, asked every
  // few milliseconds with what the run wrote to stderr so far; {}: never.
  void EndWhen(std::function<bool(const std::string& err)> condition) { endWhen_ = std::move(condition); }
  // The signal EndWhen ends a run with (SIGKILL unless set).
  void SetEndSignal(int signal) { endSignal_ = signal; }
  // The following runs hand their process id to `watch` every few
  // milliseconds while they run (before EndWhen's condition is asked); {}:
  // nothing is watched.
  void WhileRunning(std::function<void(pid_t pid)> watch) { watch_ = std::move(watch); }

  const ClientTestEnv& env() const { return env_; }
  std::string bin() const { return env_ / "bin"; }
  std::string program() const { return bin() + "/zovafy_client"; }
  std::string userFolder() const { return env_.userFolder(); }

 private:
  ClientTestEnv env_;
  std::atomic<int> runs_{0};  // runs may go at once, from threads of their own
  std::string input_ = "/dev/null";
  std::string workingFolder_;
  int timeLimit_ = 0;
  std::function<bool(const std::string&)> endWhen_;
  int endSignal_ = SIGKILL;
  std::function<void(pid_t)> watch_;
};
