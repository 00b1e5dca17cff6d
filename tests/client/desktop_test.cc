// The desktop utilities against fake programs: small scripts placed first on
// PATH that record the argument vector they receive, one argument per line.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/message_header.h"
#include "app/reader/reader_reply.h"
#include "log_capture.h"
#include "services/desktop.h"
#include "services/dialog_texts.h"
#include "services/seams.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace desktop_test {
namespace {

// Started as the client itself by StartOwnProgram: record the arguments and end.
[[maybe_unused]] const bool kRecordsOwnArguments = [] {
  const char* out = std::getenv("ZC_RECORD_OWN_ARGUMENTS");
  if (out == nullptr) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::ofstream record(out, std::ios::binary);
  size_t start = all.find('\0');  // skip the program itself
  while (start != std::string::npos && start + 1 <= all.size()) {
    const size_t end = all.find('\0', start + 1);
    if (end == std::string::npos) break;
    record << all.substr(start + 1, end - start - 1) << '\n';
    start = end;
  }
  record.close();
  _exit(0);
}();

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), mode);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts detached programs and waits for them, so that their records are
// complete when the call returns.
class WaitingLauncher : public zc::Launcher {
 public:
  explicit WaitingLauncher(zc::Launcher* inner) : inner_(inner) {}
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) override {
    return inner_->Run(argv, nullptr, env) >= 0;
  }
  bool StartIn(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>& env) override {
    return folder.empty() ? Start(argv, env) : inner_->StartIn(argv, folder, env);
  }
  int Run(const std::vector<std::string>& argv, std::string* output, const std::vector<std::string>& env,
          size_t maxOutput) override {
    return inner_->Run(argv, output, env, maxOutput);
  }

 private:
  zc::Launcher* inner_;
};

class RecordingDialogs : public zc::Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> messages;
  void Message(const std::string& title, const std::string& text, zc::DialogIcon) override {
    messages.emplace_back(title, text);
  }
  zc::Answer Ask(const std::string&, const std::string&, const std::vector<zc::Answer>&, zc::Answer d,
                 zc::DialogIcon) override {
    return d;
  }
  std::string OpenFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::string Folder(const std::string&, const std::string&) override { return {}; }
  std::string Input(const std::string&, const std::string&, const std::string&, bool, bool* ok) override {
    *ok = false;
    return {};
  }
};

// The main thread's queue of the opener's late reports: the poster queues
// them, the test runs them.
class PostedProcedures {
 public:
  PostedProcedures() {
    zc::SetMainThreadPoster([this](std::function<void()> procedure) {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(std::move(procedure));
    });
  }
  ~PostedProcedures() { zc::SetMainThreadPoster(nullptr); }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_.size();
  }
  void RunAll() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run.swap(queued_);
    }
    for (const auto& procedure : run) procedure();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> queued_;
};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    bin_ = dir_ / "bin";
    records_ = dir_ / "records";
    fs::create_directories(bin_);
    fs::create_directories(records_);
    for (const char* name : {"PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS", "LANG", "LC_ALL"}) {
      const char* v = std::getenv(name);
      if (v != nullptr) saved_[name] = v;
    }
    systemPath_ = saved_.count("PATH") ? saved_["PATH"] : "/usr/bin:/bin";
    setenv("PATH", (bin_ + ":" + systemPath_).c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data-home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir_ / "data-a" + ":" + dir_ / "data-b").c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    setenv("ZC_FAKE_RECORDS", records_.c_str(), 1);
    setenv("ZC_RECORD_OWN_ARGUMENTS", (records_ + "/self.argv").c_str(), 1);
    waiting_ = std::make_unique<WaitingLauncher>(&zc::CurrentLauncher());
    zc::SetLauncher(waiting_.get());
    zc::SetDialogs(&dialogs_);
  }
  void TearDown() override {
    zc::SetLauncher(nullptr);
    zc::SetDialogs(nullptr);
    for (const char* name : {"PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS", "LANG", "LC_ALL"}) {
      if (saved_.count(name))
        setenv(name, saved_[name].c_str(), 1);
      else
        unsetenv(name);
    }
    unsetenv("ZC_FAKE_RECORDS");
    unsetenv("ZC_RECORD_OWN_ARGUMENTS");
  }

  // A fake program that records its arguments and environment, then prints
  // `output`.
  void Fake(const std::string& name, const std::string& output = std::string()) {
    WriteFile(bin_ + "/" + name + ".out", output);
    WriteFile(bin_ + "/" + name,
              "#!/bin/sh\n"
              "r=\"$ZC_FAKE_RECORDS/" +
                  name +
                  "\"\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$r.tmp\"\n"
                  "printf 'LC_ALL=%s\\nLANG=%s\\nPWD=%s\\n' \"${LC_ALL-<unset>}\" \"${LANG-<unset>}\" "
                  "\"$(pwd)\" > \"$r.env\"\n"
                  "mv \"$r.tmp\" \"$r.argv\"\n"
                  "cat '" +
                  bin_ + "/" + name + ".out'\n",
              0755);
  }
  bool Recorded(const std::string& name) { return fs::exists(records_ + "/" + name + ".argv"); }
  std::vector<std::string> Arguments(const std::string& name) {
    return Lines(ReadAll(records_ + "/" + name + ".argv"));
  }
  std::string Environment(const std::string& name) { return ReadAll(records_ + "/" + name + ".env"); }
  void ClearRecords() {
    fs::remove_all(records_);
    fs::create_directories(records_);
  }
  // A desktop entry for the fake browser "zc-browser" named as the default.
  void FakeDefaultBrowser() {
    Fake("xdg-settings", "zc-browser.desktop\n");
    Fake("zc-browser");
    WriteFile(dir_ / "data-home/applications/zc-browser.desktop",
              "[Desktop Entry]\nName=Browser\nExec=zc-browser %u\n");
  }

  TempDir dir_{"zc_desktop_"};
  std::string bin_, records_, systemPath_;
  std::map<std::string, std::string> saved_;
  std::unique_ptr<WaitingLauncher> waiting_;
  RecordingDialogs dialogs_;
};

TEST_F(Desktop, EveryProgramGetsItsValuesAsSingleArguments) {
  const std::string marker = dir_ / "X";
  const std::string payload = "$(touch " + marker + ") `touch " + marker + "` \"q\" 'a b' ;touch " + marker;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  FakeDefaultBrowser();
  Fake("xdg-open");
  Fake("xdg-mime", "zc-browser.desktop\n");
  Fake("lpstat");
  Fake("zc-tool");

  struct Row {
    const char* name;
    std::function<void()> setup;
    std::function<void()> call;
    std::string program;
    std::vector<std::string> arguments;
  };
  const std::string web = "http://example.test/p?q=" + payload;
  const std::string secure = "https://example.test/" + payload;
  const std::string upper = "HTTP://example.test/" + payload;
  const std::string mail = "mailto:a@example.test?subject=" + payload + "&body=-x";
  const std::string path = "/tmp/-x " + payload + ".pdf";
  const std::string relative = "-x " + payload + ".pdf";
  const Row rows[] = {
      {"web address to the browser", nullptr, [&] { zc::OpenURLInBrowser(web); }, "zc-browser", {web}},
      {"secure web address to the browser", nullptr, [&] { zc::OpenURLInBrowser(secure); }, "zc-browser", {secure}},
      {"upper-case scheme to xdg-open", nullptr, [&] { zc::OpenURLInBrowser(upper); }, "xdg-open", {upper}},
      {"mailto to xdg-open", nullptr, [&] { zc::OpenURLInBrowser(mail); }, "xdg-open", {mail}},
      {"absolute path to xdg-open", nullptr, [&] { zc::OpenURLInBrowser(path); }, "xdg-open", {path}},
      {"relative path made absolute",
       nullptr,
       [&] { zc::OpenURLInBrowser(relative); },
       "xdg-open",
       {std::string(cwd) + "/" + relative}},
      {"xdg-settings", nullptr, [] { zc::FindDefaultBrowser(); }, "xdg-settings", {"get", "default-web-browser"}},
      {"xdg-mime when xdg-settings names nothing",
       [&] { Fake("xdg-settings", ""); },
       [] { zc::FindDefaultBrowser(); },
       "xdg-mime",
       {"query", "default", "text/html"}},
      {"lpstat", nullptr, [] { zc::GetPrinterNames(); }, "lpstat", {"-p"}},
      {"any program",
       nullptr,
       [&] {
         zc::run("zc-tool", {"-x", payload, "", " a b "}, "");
       },
       "zc-tool",
       {"-x", payload, "", " a b "}},
      {"the client itself",
       nullptr,
       [&] {
         EXPECT_TRUE(zc::StartOwnProgram({"-P", "-i", payload, "-s", "-lfile", ""}));
       },
       "self",
       {"-P", "-i", payload, "-s", "-lfile", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeDefaultBrowser();
    ClearRecords();
    if (r.setup) r.setup();
    r.call();
    ASSERT_TRUE(Recorded(r.program));
    EXPECT_EQ(Arguments(r.program), r.arguments);
    EXPECT_FALSE(fs::exists(marker));
  }
  EXPECT_TRUE(dialogs_.messages.empty());
}

// Without the desktop's opener (or the browser its entry names) nothing can
// be opened: the user is told which program is missing.
TEST_F(Desktop, AMissingOpenerIsNamed) {
  const std::string xdgOpen =
      "Nothing was opened: the program \"xdg-open\" could not be started. It comes with the package xdg-utils; "
      "please install it.";
  struct Row {
    const char* name;
    bool browserEntry;  // a desktop entry names the missing browser "zc-gone"
    std::string address, message;
  } rows[] = {
      {"web address, no desktop programs", false, "https://example.test/a", xdgOpen},
      {"file", false, "/tmp/a.pdf", xdgOpen},
      {"mailto", false, "mailto:a@example.test", xdgOpen},
      {"web address, browser of the entry missing", true, "https://example.test/a",
       "Nothing was opened: the program \"zc-gone\" could not be started."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Only the fakes' folder on PATH: no xdg-open of the machine.
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    if (r.browserEntry) {
      WriteFile(bin_ + "/xdg-settings", "#!/bin/sh\necho zc-gone.desktop\n", 0755);
      WriteFile(dir_ / "data-home/applications/zc-gone.desktop", "[Desktop Entry]\nExec=zc-gone %u\n");
    }
    setenv("PATH", bin_.c_str(), 1);
    dialogs_.messages.clear();
    EXPECT_EQ(zc::OpenURLInBrowser(r.address), "");
    setenv("PATH", (bin_ + ":" + systemPath_).c_str(), 1);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].first, "zovafy client");
    EXPECT_EQ(dialogs_.messages[0].second, r.message);
  }
}

// An opener that ends with a failure is named with its reason (its own last
// lines); its output never reaches our terminal or the log, and neither the
// box, the terminal nor the log shows what it was to open: a reply's address
// holds the message's text, a portal's its session.
TEST_F(Desktop, AFailingOpenerIsToldWithItsReasonAndStaysOffTheTerminal) {
  zc::SetLauncher(nullptr);  // the real launcher
  Fake("xdg-settings", "");
  Fake("xdg-mime", "");
  const std::string done = records_ + "/xdg-open.done";
  const std::string body = "> Hello Alice, the numbers are attached.\r\n> Kind regards, Erika";
  const std::string reply = zc::ReplyMailtoAddress("erika@example.localhost", "Re: Quarterly report", body);
  const std::string portal = "https://portal.example.localhost/phpMenu.php?sid=S3cr3t-Session-Id";
  const std::string file = dir_ / "Quarterly report.pdf";
  // The log names the program and what it opens as it always did, the
  // address's query hidden; the box and the terminal name nothing of it.
  const std::vector<std::string> secrets = {"Hello", "numbers are attached", "Kind%20regards", "S3cr3t-Session-Id"};
  const std::vector<std::string> named = {"Quarterly", "example.localhost"};
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string longLine(300, 'y');
  // `size` bytes of one line, then the reason.
  const auto Flood = [&done](size_t size) {
    return "head -c " + std::to_string(size) +
           " /dev/zero | tr '\\0' f\necho\necho \"xdg-open: the reason after the flood\" >&2\n: > '" + done +
           "'\nexit 6\n";
  };
  const std::string flooded = "Nothing was opened: the program \"xdg-open\" ended with status 6.\n\n" + ellipsis +
                              std::string(120, 'f') + ellipsis + "\nxdg-open: the reason after the flood";
  struct Opener {
    const char* name;
    std::string script;  // what the fake xdg-open does before it ends
    std::string box;     // "": none
  } openers[] = {
      {"no method for it",
       "echo \"xdg-open on standard output: $1\"\n"
       "echo \"/usr/bin/xdg-open: 882: www-browser: not found\" >&2\n"
       "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
       ": > '" +
           done + "'\nexit 3\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 3.\n\nxdg-open on standard output: " + ellipsis +
           "\n/usr/bin/xdg-open: 882: www-browser: not found\nxdg-open: no method available for opening '" + ellipsis +
           "'"},
      // A line that repeats a piece of what was to be opened in another form
      // is left out whole.
      {"pieces of it in other forms",
       std::string(ZF_PYTHON) +
           " -c 'import sys, urllib.parse; print(\"cannot compose:\", urllib.parse.unquote(sys.argv[1])[-40:])' "
           "\"$1\"\n"
           "echo \"cannot open $(printf '%s' \"$1\" | cut -c 3-30) here\" >&2\n"
           "echo \"opener: gave up\" >&2\n"
           ": > '" +
           done + "'\nexit 4\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 4.\n\nopener: gave up"},
      {"ended by a signal", "echo \"xdg-open: giving up on '$1'\" >&2\n: > '" + done + "'\nkill -9 $$\n",
       "Nothing was opened: the program \"xdg-open\" was ended by signal 9.\n\nxdg-open: giving up on '" + ellipsis +
           "'"},
      {"its last lines, each cut",
       "for n in 1 2 3 4 5; do echo \"line $n\"; done\necho " + longLine + " >&2\n: > '" + done + "'\nexit 2\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 2.\n\nline 4\nline 5\n" + std::string(120, 'y') +
           ellipsis},
      // A talkative opener: what it said last is its reason, not what
      // came first.
      {"its last lines after 200 KiB",
       "i=0; while [ $i -lt 5000 ]; do echo \"xdg-open: trying handler $i of the many\"; i=$((i+1)); done\n"
       "echo \"xdg-open: no handler accepted the file\" >&2\n: > '" +
           done + "'\nexit 3\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 3.\n\nxdg-open: trying handler 4998 of the "
       "many\nxdg-open: trying handler 4999 of the many\nxdg-open: no handler accepted the file"},
      {"a line of 200 KiB cut at its start",
       "head -c 204800 /dev/zero | tr '\\0' z\necho\necho \"xdg-open: the real reason\" >&2\n: > '" + done +
           "'\nexit 5\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 5.\n\n" + ellipsis + std::string(120, 'z') +
           ellipsis + "\nxdg-open: the real reason"},
      // Its reason after more than the output file ever holds at once,
      // and around where that once ended.
      {"its reason after 70 MB", Flood(70000000), flooded},
      {"its reason after 120 MB", Flood(120000000), flooded},
      {"its reason across 64 MiB", Flood((size_t{64} << 20) - 20), flooded},
      {"its reason starting at 64 MiB", Flood((size_t{64} << 20) - 1), flooded},
      {"nothing said", ": > '" + done + "'\nexit 1\n",
       "Nothing was opened: the program \"xdg-open\" ended with status 1."},
      {"opened",
       "echo \"opened on standard output: $1\"\necho \"Opening in existing browser session: $1\" >&2\n: > '" + done +
           "'\nexit 0\n",
       ""},
  };
  PostedProcedures posted;
  for (const Opener& o : openers) {
    WriteFile(bin_ + "/xdg-open", "#!/bin/sh\n" + o.script, 0755);
    for (const std::string& address : {reply, portal, file}) {
      SCOPED_TRACE(std::string(o.name) + ": " + address.substr(0, 40));
      fs::remove(done);
      dialogs_.messages.clear();
      LogCapture log;
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(zc::OpenURLInBrowser(address), "");
      // Whatever it wrote is written once this is there; on a busy machine
      // its end may come after the short wait, through the poster (bounds
      // against a stuck run, not measurements).
      for (int i = 0; i < 3000 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (int i = 0; i < 3000 && !o.box.empty() && dialogs_.messages.empty() && posted.Count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      posted.RunAll();
      const std::string terminal = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(fs::exists(done));
      std::vector<std::pair<std::string, std::string>> boxes;
      if (!o.box.empty()) boxes.emplace_back("zovafy client", o.box);
      EXPECT_EQ(dialogs_.messages, boxes);
      EXPECT_EQ(terminal, "");
      const std::string logged = log.Text();
      for (const char* said : {"standard output", "www-browser", "no method", "giving up", "line 5", "yyyy",
                               "Opening in existing", "gave up", "handler", "zzzz", "real reason", "flood"})
        EXPECT_THAT(logged, testing::Not(testing::HasSubstr(said)));
      for (const std::string& secret : secrets) EXPECT_THAT(logged, testing::Not(testing::HasSubstr(secret)));
      for (const auto& list : {secrets, named}) {
        for (const std::string& secret : list) {
          for (const auto& [title, text] : dialogs_.messages)
            EXPECT_THAT(text, testing::Not(testing::HasSubstr(secret)));
          EXPECT_THAT(terminal, testing::Not(testing::HasSubstr(secret)));
        }
      }
    }
  }
}

// An opener still running after the short wait counts as having opened (it
// may have become the viewer) and the call returns; when it fails after
// all, the box comes through the main thread's poster, and again nothing
// reaches the terminal.
TEST_F(Desktop, AnOpenerThatFailsLaterIsToldThroughTheMainThread) {
  zc::SetLauncher(nullptr);  // the real launcher
  Fake("xdg-settings", "");
  Fake("xdg-mime", "");
  const std::string release = records_ + "/release";
  WriteFile(bin_ + "/xdg-open",
            "#!/bin/sh\nwhile [ ! -e '" + release +
                "' ]; do sleep 0.05; done\n"
                "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
            0755);
  PostedProcedures posted;
  const std::string reply = zc::ReplyMailtoAddress("erika@example.localhost", "Re: x", "> Hello Alice");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zc::OpenURLInBrowser(reply), "");
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(posted.Count(), 0u);
  WriteFile(release, "");
  // A bound against a stuck run, not a measurement.
  for (int i = 0; i < 3000 && posted.Count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string terminal = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(posted.Count(), 1u);
  EXPECT_TRUE(dialogs_.messages.empty());  // shown by the main thread only
  posted.RunAll();
  const std::vector<std::pair<std::string, std::string>> boxes = {
      {"zovafy client",
       "Nothing was opened: the program \"xdg-open\" ended with status 3.\n\n"
       "xdg-open: no method available for opening '\xE2\x80\xA6'"}};
  EXPECT_EQ(dialogs_.messages, boxes);
  EXPECT_EQ(terminal, "");
}

TEST_F(Desktop, AddressesOfOtherSchemesAreNotOpened) {
  FakeDefaultBrowser();
  Fake("xdg-open");
  LogCapture log;
  for (const std::string address : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.test/x",
                                    "httpx://example.test", "data:text/html,<b>x</b>", "smb://host/share", ""}) {
    SCOPED_TRACE(address);
    ClearRecords();
    log.Clear();
    EXPECT_EQ(zc::OpenURLInBrowser(address), "");
    EXPECT_TRUE(fs::is_empty(records_));
    EXPECT_EQ(log.Count("WARN: OpenURLInBrowser("), 1) << log.Text();
  }
}

TEST_F(Desktop, LoggedParametersHideQueriesAndUserParts) {
  Fake("zc-tool");
  LogCapture log;
  zc::run("zc-tool", {"https://user:pw-secret@example.test/a?token=tk-secret#frag", "/tmp/a b.pdf"}, "");
  const std::string text = log.Text();
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("secret"))) << text;
  EXPECT_THAT(text, testing::HasSubstr("running program:zc-tool params:https://set@example.test/a?set")) << text;
  EXPECT_THAT(text, testing::HasSubstr("@example.test/a?set ")) << text;
  EXPECT_THAT(text, testing::HasSubstr(" /tmp/a b.pdf wd: waiting for result: no")) << text;
}

TEST_F(Desktop, RunStartsInTheWorkingFolder) {
  Fake("zc-tool");
  const std::string folder = dir_ / "work folder";
  fs::create_directories(folder);
  zc::run("zc-tool", {"a"}, folder);
  // Started detached: wait for its record (a bound against a stuck child,
  // not a measurement).
  for (int i = 0; i < 3000 && !Recorded("zc-tool"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Recorded("zc-tool"));
  EXPECT_THAT(Environment("zc-tool"), testing::HasSubstr("PWD=" + folder + "\n"));
}

TEST_F(Desktop, DefaultBrowserFromTheDesktopEntry) {
  struct Row {
    const char* name;
    std::string settings, mime;
    std::map<std::string, std::string> files;  // below the temp folder
    std::string expected;
  };
  const std::string entry = "zc.desktop\n";
  const Row rows[] = {
      {"field code after the program",
       entry,
       "",
       {{"data-home/applications/zc.desktop", "[Desktop Entry]\nExec=zc-web %u\n"}},
       "zc-web"},
      {"CRLF line end", entry, "", {{"data-home/applications/zc.desktop", "Exec=zc-web\r\nName=x\r\n"}}, "zc-web"},
      {"line feed right after the program",
       entry,
       "",
       {{"data-home/applications/zc.desktop", "Exec=zc-web\n"}},
       "zc-web"},
      {"program at the end of the file",
       entry,
       "",
       {{"data-home/applications/zc.desktop", "Name=x\nExec=zc-web"}},
       "xdg-open"},
      {"no Exec line", entry, "", {{"data-home/applications/zc.desktop", "[Desktop Entry]\nName=x\n"}}, "xdg-open"},
      {"Exec without a program", entry, "", {{"data-home/applications/zc.desktop", "Exec= zc-web\n"}}, "xdg-open"},
      {"any case, also inside a longer key",
       entry,
       "",
       {{"data-home/applications/zc.desktop", "TRYEXEC=zc-try\nExec=zc-web %u\n"}},
       "zc-try"},
      {"name with a slash",
       "../applications/zc.desktop\n",
       "",
       {{"data-home/applications/zc.desktop", "Exec=zc-web\n"}},
       "xdg-open"},
      {"name in a sub-folder form",
       "sub/zc.desktop\n",
       "",
       {{"data-home/applications/sub/zc.desktop", "Exec=zc-web\n"}},
       "xdg-open"},
      {"xdg-mime when xdg-settings names nothing",
       "",
       " zc.desktop \r\n",
       {{"data-home/applications/zc.desktop", "Exec=zc-web\n"}},
       "zc-web"},
      {"neither names one", "", "", {{"data-home/applications/zc.desktop", "Exec=zc-web\n"}}, "xdg-open"},
      {"second data folder", entry, "", {{"data-b/applications/zc.desktop", "Exec=zc-b\n"}}, "zc-b"},
      {"data home before the data folders",
       entry,
       "",
       {{"data-a/applications/zc.desktop", "Exec=zc-a\n"}, {"data-home/applications/zc.desktop", "Exec=zc-home\n"}},
       "zc-home"},
      {"desktop id of a sub-folder entry",
       "vendor-zc.desktop\n",
       "",
       {{"data-a/applications/vendor/zc.desktop", "Exec=zc-vendor\n"}},
       "zc-vendor"},
      {"entry found nowhere", entry, "", {{"data-a/applications/other.desktop", "Exec=zc-web\n"}}, "xdg-open"},
      {"empty entry", entry, "", {{"data-home/applications/zc.desktop", ""}}, "xdg-open"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* d : {"data-home", "data-a", "data-b"}) fs::remove_all(dir_ / d);
    Fake("xdg-settings", r.settings);
    Fake("xdg-mime", r.mime);
    for (const auto& [file, content] : r.files) WriteFile(dir_ / file, content);
    EXPECT_EQ(zc::FindDefaultBrowser(), r.expected);
  }
}

TEST_F(Desktop, MissingProgramsGiveEmptyResultsAndOneLogLine) {
  setenv("PATH", bin_.c_str(), 1);  // holds no program at all
  LogCapture log;
  EXPECT_EQ(zc::FindDefaultBrowser(), "xdg-open");
  EXPECT_EQ(log.Count("xdg-settings and xdg-mime did not find some desktop file for web! Fallback to xdg-open."), 1);
  EXPECT_EQ(zc::GetPrinterNames(), "");
  EXPECT_EQ(log.Count("WARN: GetPrinterNames("), 1) << log.Text();
  log.Clear();
  EXPECT_EQ(zc::OpenURLInBrowser("/tmp/a.pdf"), "");
  EXPECT_EQ(log.Count("CRIT: run(desktop.cc:"), 1) << log.Text();
  EXPECT_EQ(log.Count("execution of program failed!"), 1) << log.Text();
  EXPECT_STREQ(std::getenv("LANG"), "de_DE.UTF-8");
}

TEST_F(Desktop, PrinterNamesFromLpstatInTheCLocale) {
  struct Row {
    const char* name;
    std::string output, expected;
  };
  const Row rows[] = {
      {"two printers",
       "printer alpha is idle.  enabled since Mon Jan  1 10:00:00 2024\n"
       "printer beta disabled since Mon Jan  1 10:00:00 2024 -\n\treason unknown\n",
       "alpha,beta"},
      {"none", "", ""},
      {"lines that name no printer",
       "Printer gamma is idle. 10:00\nprinter delta is idle\nprinters: x\nlpstat: no destinations\n", ""},
      {"CRLF", "printer eps is idle. 10:00:00\r\n", "eps"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fake("lpstat", r.output);
    ClearRecords();
    EXPECT_EQ(zc::GetPrinterNames(), r.expected);
    EXPECT_THAT(Environment("lpstat"), testing::HasSubstr("LC_ALL=C\nLANG=de_DE.UTF-8\n")) << Environment("lpstat");
    EXPECT_STREQ(std::getenv("LANG"), "de_DE.UTF-8");
    EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
  }
}

TEST_F(Desktop, HeaderOfAMessageFile) {
  const std::string end = "\u00ff";
  std::string big(100000, 'a');
  big[50000] = '\xFF';
  struct Row {
    const char* name;
    std::string bytes, expected;
  };
  const Row rows[] = {
      {"header, mark, body", "Version=4\nRecipient=a@b.test\n\xFF\x01\x02\xFF",
       "Version=4\nRecipient=a@b.test\n" + end},
      {"no mark", "A=1\n", "A=1\n" + end},
      {"empty file", "", end},
      {"mark first", "\xFFrest", end},
      {"one character per byte when not UTF-8", "Name=J\xF6rg\n\xFF", "Name=J\u00f6rg\n" + end},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFName=J\u00f6rg\n\xFF", "Name=J\u00f6rg\n" + end},
      {"only the first 32768 bytes", big, std::string(32768, 'a') + end},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_ / "m.zgf";
    WriteFile(path, r.bytes);
    EXPECT_EQ(zc::getHeadersFromZGF(path), r.expected);
  }
  const std::string fifo = dir_ / "pipe.zgf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LogCapture log;
  for (const std::string& path : {dir_ / "missing.zgf", dir_.path(), fifo}) {
    SCOPED_TRACE(path);
    log.Clear();
    EXPECT_EQ(zc::getHeadersFromZGF(path), "");
    EXPECT_EQ(log.Count("CRIT: getHeadersFromZGF("), 1) << log.Text();
  }
}

TEST(ExpandCatalogTags, Table) {
  zf::LanguageTable table;
  table.texts = {"zero", "one", "two", "", "", "a<b & \\qc\\q 'd'\\nline"};
  const std::string five = "a&lt;b&#x20;&amp;&#x20;&#x22;c&#x22;&#x20;&#x27;d&#x27;&#xa;line";
  struct Row {
    const char* name;
    std::string text, tag, expected;
  };
  const Row rows[] = {
      {"a letter pair, a blank, a number pair", "~a~ ~5~", "~", "~a~ " + five},
      {"no tags", "plain <text>", "~", "plain <text>"},
      {"a lone tag", "x~5", "~", "x~5"},
      {"beyond the table", "<~99~>", "~", "<?>"},
      {"beyond any number", "~123456789012345678901234~", "~", "?"},
      {"no sign", "~+5~ ~-1~", "~", "~+5~ ~-1~"},
      {"adjacent pairs", "~1~~2~", "~", "onetwo"},
      {"a second tag opens the next pair", "~x~5~", "~", "~x" + five},
      {"row without text", "[~3~]", "~", "[]"},
      {"run-time values", "^2^ and ~2~", "^", "two and ~2~"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(zc::ExpandCatalogTags(table, r.text, r.tag), r.expected);
  }
}

TEST_F(Desktop, LanguageFileTitleAndMessageBoxes) {
  struct Row {
    const char* name;
    std::string content;
    std::string expected;
  };
  std::string accents;
  for (int i = 0; i < 1200; ++i) accents += "\u00e9";
  std::string accents999;
  for (int i = 0; i < 999; ++i) accents999 += "\u00e9";
  const Row rows[] = {
      {"after the first tab", "Language\tDeutsch\tx\n1\tHallo\n", "Deutsch\tx"},
      {"no tab", "Deutsch\n1\tHallo\n", "Default"},
      {"CRLF", "x\tFran\u00e7ais\r\n", "Fran\u00e7ais"},
      {"at most 999 characters", "x\t" + accents + "\n", accents999},
  };
  const std::string path = dir_ / "lang.tsv";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WriteFile(path, r.content);
    EXPECT_EQ(zc::ReadLanguageFileTitle(path), r.expected);
  }
  EXPECT_TRUE(dialogs_.messages.empty());

  const std::string missing = dir_ / "missing.tsv";
  WriteFile(path, "");
  EXPECT_EQ(zc::ReadLanguageFileTitle(missing), "");
  EXPECT_EQ(zc::ReadLanguageFileTitle(path), "");
  EXPECT_EQ(zc::ReadLanguageFileTitle(dir_.path()), "");
  zc::ShowInfoMessage("hello");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Error", "Language-file '" + missing + "' not found!"},
      {"Error", "Language-file '" + path + "' not found!"},
      {"Error", "Can not open language-file '" + dir_.path() + "'!"},
      {"Info", "hello"},
  };
  EXPECT_EQ(dialogs_.messages, expected);
}

}  // namespace
}  // namespace desktop_test
