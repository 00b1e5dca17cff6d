// Stand-ins for the client's seams: a manual clock that moves only when the
// code under test waits, dialogs that record every prompt and answer from a
// script, and a launcher that records argument vectors and starts nothing.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "services/seams.h"

namespace zc_test {

// Moves only when the code under test waits; `onSleep` runs after each wait
// with the new time, so a test can act at chosen moments.
class ManualClock : public zc::Clock {
 public:
  int64_t NowMs() override { return now; }
  void SleepMs(int64_t ms) override {
    now += ms;
    if (onSleep) onSleep(now);
  }
  int64_t now = 1000000;
  std::function<void(int64_t)> onSleep;
};

// Records every prompt; answers questions from a script (else the default).
class RecordingDialogs : public zc::Dialogs {
 public:
  struct Shown {
    std::string kind, title, text, details;
  };
  void Message(const std::string& title, const std::string& text, zc::DialogIcon) override {
    shown.push_back({"message", title, text, ""});
  }
  void Status(const std::string& title, const std::string& text, const std::string& details) override {
    shown.push_back({"status", title, text, details});
    if (onStatus) onStatus(title, text, details);
  }
  zc::Answer Ask(const std::string& title, const std::string& text, const std::vector<zc::Answer>&,
                 zc::Answer defaultAnswer, zc::DialogIcon) override {
    shown.push_back({"ask", title, text, ""});
    if (answers.empty()) return defaultAnswer;
    zc::Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::string OpenFile(const std::string& title, const std::string&, const std::string&) override {
    shown.push_back({"open", title, "", ""});
    return NextPath();
  }
  std::vector<std::string> OpenFiles(const std::string& title, const std::string&, const std::string&) override {
    shown.push_back({"openMany", title, "", ""});
    std::string p = NextPath();
    return p.empty() ? std::vector<std::string>{} : std::vector<std::string>{p};
  }
  // The proposed file or start folder goes into `details`, the pattern into `text`.
  std::string SaveFile(const std::string& title, const std::string& proposed, const std::string& pattern) override {
    shown.push_back({"save", title, pattern, proposed});
    return NextPath();
  }
  std::string Folder(const std::string& title, const std::string& start) override {
    shown.push_back({"folder", title, "", start});
    return NextPath();
  }
  std::string Input(const std::string& title, const std::string& label, const std::string&, bool, bool* ok) override {
    shown.push_back({"input", title, label, ""});
    std::string p = NextPath();
    if (ok != nullptr) *ok = !p.empty();
    return p;
  }
  // The proposed file goes into `text`, the proposed printer into
  // `details`; the next path is the PDF file printed to ("": cancelled), or
  // "printer:" and the name of the printer chosen.
  bool Print(const std::string& title, zc::PrintTarget& target) override {
    shown.push_back({"print", title, target.OutputFile(), target.Printer()});
    const std::string p = NextPath();
    if (p.empty()) return false;
    if (p.rfind("printer:", 0) == 0)
      target.SetPrinter(p.substr(8));
    else
      target.SetOutputFile(p);
    return true;
  }
  std::vector<Shown> shown;
  std::deque<zc::Answer> answers;
  std::deque<std::string> paths;
  std::function<void(const std::string&, const std::string&, const std::string&)> onStatus;

 private:
  std::string NextPath() {
    if (paths.empty()) return {};
    std::string p = paths.front();
    paths.pop_front();
    return p;
  }
};

// Records the argument vectors of started programs; starts nothing.
class RecordingLauncher : public zc::Launcher {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>&) override {
    started.push_back(argv);
    return true;
  }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>&, size_t) override {
    started.push_back(argv);
    if (output != nullptr) output->clear();
    return onRun ? onRun(argv) : 0;
  }
  std::vector<std::vector<std::string>> started;
  // Sees a program that is run (and waited for); its result is the status.
  std::function<int(const std::vector<std::string>&)> onRun;
};

}  // namespace zc_test
