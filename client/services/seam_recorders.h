// Recording stand-ins for the dialog and launcher seams: every prompt and
// every started program becomes one JSON line, prompts take scripted
// answers (or their default) and nothing is shown. Unit tests install them
// directly; a build made for tests installs them from the environment.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "services/seams.h"

namespace zc {

// Collects JSON lines in memory and, with a path, appends each to that file.
class JsonLineSink {
 public:
  explicit JsonLineSink(std::string path = "") : path_(std::move(path)) {}
  void Write(const zf::Json& line);
  std::vector<std::string> Lines() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Answers, in order of the prompts that need one: "ok", "cancel", "yes",
// "no" for questions, a text for entries ("" cancels), a path for file and
// folder requesters ("" cancels; lines of a multi-file answer split at "\n").
// The print dialog takes "printer:NAME" for a printer and any other text
// as the PDF file to print to ("" cancels).
// Without an answer left a question gets its default and the rest cancel.
class RecordingDialogs : public Dialogs {
 public:
  explicit RecordingDialogs(JsonLineSink* sink, std::vector<std::string> answers = {});
  void AddAnswer(std::string answer);

  void Message(const std::string& title, const std::string& text, DialogIcon icon) override;
  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
             Answer defaultAnswer, DialogIcon icon) override;
  std::string OpenFile(const std::string& title, const std::string& folder, const std::string& filter) override;
  std::vector<std::string> OpenFiles(const std::string& title, const std::string& folder,
                                     const std::string& filter) override;
  std::string SaveFile(const std::string& title, const std::string& path, const std::string& filter) override;
  std::string Folder(const std::string& title, const std::string& folder) override;
  std::string Input(const std::string& title, const std::string& label, const std::string& value, bool secret,
                    bool* ok) override;
  bool Print(const std::string& title, PrintTarget& target) override;

 private:
  bool NextAnswer(std::string* answer);
  JsonLineSink* sink_;
  std::mutex mutex_;
  std::deque<std::string> answers_;
};

// Records each argument vector. Programs whose output is read run through
// `runner` when one is given; detached programs are started through
// `starter` when one is given, else only recorded.
class RecordingLauncher : public Launcher {
 public:
  RecordingLauncher(JsonLineSink* sink, Launcher* runner = nullptr, Launcher* starter = nullptr)
      : sink_(sink), runner_(runner), starter_(starter) {}
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) override;
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
          size_t maxOutput) override;

 private:
  JsonLineSink* sink_;
  Launcher* runner_;
  Launcher* starter_;
};

// In a build made for tests (ZOVAFY_TEST_HOOKS): when ZOVAFY_TEST_RECORD
// names a file, every dialog and launched program is appended to it as a JSON
// line and no dialog is shown; ZOVAFY_TEST_ANSWERS holds a JSON array of
// answers. Programs whose output is read still run, detached ones are only
// recorded. True when installed; always false in other builds.
bool InstallTestRecorderFromEnvironment();

}  // namespace zc
