/*
 * Builds a private bin folder holding a copy of zovafy_client, links to the chosen SDK, its
 * helpers and any extra libraries, and runs that copy as a child process. Run gives each run a
 * number so that its stdout, stderr and record files stay apart. It rebuilds the environment and
 * redirects the standard streams to those files. It then waits for the child, polling only while a
 * time limit, EndWhen condition or watcher is set. Finally it reads the files back into a
 * ProgramRun, which Of filters by seam. SetInput and the header's setters affect only the runs
 * that follow them.
 */
#include "program_sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

// An entry without a "seam" field counts as "", so it never matches a non-empty seam.
std::vector<zf::Json> ProgramRun::Of(const std::string& seam) const {
  std::vector<zf::Json> out;
  for (const zf::Json& j : record)
    if (j.value("seam", "") == seam) out.push_back(j);
  return out;
}

ProgramSandbox::ProgramSandbox(const std::string& sdk, const std::vector<std::string>& extraLibraries) {
  fs::create_directories(bin());
  fs::copy_file(ZOVAFY_CLIENT_PATH, program());
  fs::permissions(program(), fs::perms::owner_all);
  if (!sdk.empty()) fs::create_symlink(sdk, bin() + "/libzovafy2.so");
  // The PAC evaluator, the folders' guard and the window module live beside
  // the program.
  for (const char* name : {"zovafy_pac_helper", "zovafy_folder_guard", "libzovafy_client_windows.so"}) {
    const fs::path beside = fs::path(ZOVAFY_CLIENT_PATH).parent_path() / name;
    if (fs::exists(beside)) fs::create_symlink(beside, bin() + "/" + name);
  }
  for (const std::string& lib : extraLibraries)
    fs::create_symlink(lib, bin() + "/" + fs::path(lib).filename().string());
}

void ProgramSandbox::SetInput(const std::string& text) {
  input_ = env_ / "input.txt";
  WriteTextFile(input_, text);
}

ProgramRun ProgramSandbox::Run(const std::vector<std::string>& args, const std::vector<std::string>& env, bool record) {
  // The counter is atomic, so runs from different threads get distinct tags; the first run writes
  // out1.txt, err1.txt and record1.jsonl.
  const std::string tag = std::to_string(++runs_);
  const std::string outPath = env_ / ("out" + tag + ".txt");
  const std::string errPath = env_ / ("err" + tag + ".txt");
  const std::string recordPath = env_ / ("record" + tag + ".jsonl");

  // A clean environment: nothing of the caller's display, loader path or
  // Qt platform leaks into the run.
  std::vector<std::string> vars;
  // From the caller's environment only PATH and the sanitizer options are kept.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    for (const char* keep : {"PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
      if (entry.rfind(keep, 0) == 0) vars.push_back(entry);
  }
  vars.push_back("HOME=" + env_.home());
  vars.push_back("TMPDIR=" + (env_ / "tmp"));
  vars.push_back("XDG_RUNTIME_DIR=" + (env_ / "run"));
  vars.push_back("LD_LIBRARY_PATH=" + bin());
  vars.push_back("LANG=C.UTF-8");
  if (record) vars.push_back("ZOVAFY_TEST_RECORD=" + recordPath);
  // The run's own entries take the place of those of the same name.
  for (const std::string& entry : env) {
    // The name keeps its '=', so "LANG=de_DE.UTF-8" removes LANG=C.UTF-8 but not a LANGUAGE=
    // entry; an entry without '=' gives an empty name, which removes every variable gathered so
    // far.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    vars.erase(std::remove_if(vars.begin(), vars.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }),
               vars.end());
    vars.push_back(entry);
  }

  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  // The pointers stay valid only because argv and vars are not changed again before the spawn.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!workingFolder_.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder_.c_str());
  ProgramRun run;
  pid_t pid = -1;
  // When the spawn fails, status stays -1 and signal 0, and the streams read back as whatever the
  // files hold.
  if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit_);
    // Without any of these, waitpid blocks until the child ends and no polling happens.
    const bool watch = timeLimit_ > 0 || endWhen_ || watch_;
    for (;;) {
      const pid_t done = waitpid(pid, &status, watch ? WNOHANG : 0);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) break;
      // The kill repeats on each pass until waitpid reaps the child.
      if (timeLimit_ > 0 && std::chrono::steady_clock::now() > deadline) {
        run.timedOut = true;
        kill(pid, SIGKILL);
      }
      if (watch_ && !run.timedOut && !run.ended) watch_(pid);
      if (endWhen_ && !run.ended && endWhen_(ReadTextFile(errPath))) {
        run.ended = true;
        kill(pid, endSignal_);
      }
      if (watch) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadTextFile(outPath);
  run.err = ReadTextFile(errPath);
  std::istringstream lines(ReadTextFile(recordPath));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) run.record.push_back(zf::Json::parse(line));
  return run;
}
