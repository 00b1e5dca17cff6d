// The client's three seams: every program it starts, every modal prompt or
// requester it shows, and the clock of its timed windows. Production code
// reaches them only through the accessors below, so a test can put a
// recording or scripted implementation in their place.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zc {

// How a program that opens something with the desktop ended (Launcher::Open).
struct OpenerEnd {
  enum class State { kNotStarted, kRunning, kExited, kSignalled };
  State state = State::kNotStarted;
  int code = 0;               // the exit status (kExited) or the signal (kSignalled)
  std::string output;         // the end of its standard output and error as written, at most kOpenerOutputLimit bytes
  bool firstLineCut = false;  // earlier output was dropped inside the first line of `output`
};
inline constexpr size_t kOpenerOutputLimit = 64 << 10;

// Starts outside programs from an argument vector, never through a shell,
// with standard input, output and error and no other descriptor of ours.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts argv[0] (looked up on PATH unless it holds a "/") with exactly
  // these arguments and does not wait. `env` entries ("NAME=value") are added
  // to the child's environment only. False when it could not be started.
  virtual bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) = 0;
  // Start in a working folder (empty: ours). A launcher that cannot change
  // folders starts only with an empty one.
  virtual bool StartIn(const std::vector<std::string>& argv, const std::string& workingFolder,
                       const std::vector<std::string>& env = {}) {
    return workingFolder.empty() && Start(argv, env);
  }
  // Runs the program, waits for it and collects its standard output (capped
  // at `maxOutput` bytes). Returns the exit status, or -1 when it could not
  // be started or was killed.
  virtual int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env = {},
                  size_t maxOutput = 16 << 20) = 0;
  // Starts a program that hands a file or an address on to the desktop (an
  // opener) with its standard output and error collected, never on ours,
  // and waits up to `waitMs` for it to end. One still running then (it may
  // be the viewer it started) is left to run (kRunning); when it ends,
  // `later` gets its end on another thread. This default, for launchers
  // that only start programs, takes a started program as one that ended well.
  virtual OpenerEnd Open(const std::vector<std::string>& argv, int64_t waitMs,
                         std::function<void(const OpenerEnd&)> later = nullptr) {
    (void)waitMs;
    (void)later;
    OpenerEnd end;
    if (Start(argv)) end.state = OpenerEnd::State::kExited;
    return end;
  }
};

// Buttons of a modal question, as returned by Dialogs::Ask.
enum class Answer { Ok, Cancel, Yes, No };

// Icons of a message box.
enum class DialogIcon { None, Info, Warning, Error, Question };

// Where a print dialog sends the pages: a printer, or a PDF file. The
// windows implement it over their toolkit's printer, whose other settings
// (pages, copies, paper) the real dialog sets as well.
class PrintTarget {
 public:
  virtual ~PrintTarget() = default;
  // The printer's name; empty when the pages go to a file.
  virtual std::string Printer() const = 0;
  // The PDF file; empty when the pages go to a printer.
  virtual std::string OutputFile() const = 0;
  virtual void SetPrinter(const std::string& name) = 0;
  virtual void SetOutputFile(const std::string& path) = 0;
};

// Every modal prompt and requester of the client.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message box with an OK button.
  virtual void Message(const std::string& title, const std::string& text, DialogIcon icon = DialogIcon::Info) = 0;
  // The status dialog of a failure: a main text and further details (the
  // window adds a button that copies both). Without a window of its own, a
  // message box with both.
  virtual void Status(const std::string& title, const std::string& text, const std::string& details) {
    Message(title, text + "\n\n" + details, DialogIcon::Warning);
  }
  // A question; `buttons` lists the buttons offered, `defaultAnswer` is what
  // an unattended run answers.
  virtual Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons,
                     Answer defaultAnswer, DialogIcon icon = DialogIcon::Question) = 0;
  // File requesters; `filter` is "label|pattern|label|pattern...". The empty
  // text (or list) when cancelled.
  virtual std::string OpenFile(const std::string& title, const std::string& folder, const std::string& filter) = 0;
  virtual std::vector<std::string> OpenFiles(const std::string& title, const std::string& folder,
                                             const std::string& filter) = 0;
  virtual std::string SaveFile(const std::string& title, const std::string& path, const std::string& filter) = 0;
  virtual std::string Folder(const std::string& title, const std::string& folder) = 0;
  // A one-line text entry (passwords hidden when `secret`); `ok` is false on cancel.
  virtual std::string Input(const std::string& title, const std::string& label, const std::string& value, bool secret,
                            bool* ok) = 0;
  // The print dialog for `target`, which holds what it proposes; false when
  // cancelled. Without a window nothing can be chosen: cancelled.
  virtual bool Print(const std::string& title, PrintTarget& target) {
    (void)title;
    (void)target;
    return false;
  }
};

// Milliseconds on a monotonic clock, and waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(int64_t ms) = 0;
};

Launcher& CurrentLauncher();
Dialogs& CurrentDialogs();
Clock& CurrentClock();

// Replace a seam (tests; the GUI installs its window-based Dialogs at start).
// A null pointer restores the built-in default. The caller keeps ownership.
void SetLauncher(Launcher* launcher);
void SetDialogs(Dialogs* dialogs);
void SetClock(Clock* clock);

// How often the built-in launcher's waiters for openers have woken, all
// together (tests: a quiet opener wakes none).
uint64_t OpenerWaiterWakes();

}  // namespace zc
