// Whole-program runs of zovafy_client beside the stub SDK (or none): the
// start-up's ways out, what they show and what they leave behind. Dialogs
// and started programs are read from the run's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display_stand_ins.h"
#include "fake_sdk.h"
#include "program_sandbox.h"

namespace program_test {
namespace {

constexpr const char* kEndLine = "*** Ending zovafy_client 4.4.2-4247.x86_64 ***";
constexpr const char* kStartLine = "*** Starting zovafy_client 4.4.2-4247.x86_64 ***";

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Texts(const std::vector<zf::Json>& dialogs) {
  std::vector<std::string> texts;
  for (const zf::Json& d : dialogs) texts.push_back(d.value("text", ""));
  return texts;
}

// Settings as the settings file holds them, the secrets encrypted with the
// stub's machine code.
void WriteSettings(const std::string& userFolder, const std::string& cryptoValidate = "") {
  const std::string key = fakesdk::kMachineCode;
  WriteTextFile(
      userFolder + "zovafy_client.ini",
      "\xEF\xBB\xBF\n[USER]\nzovafyUsername = alice\nzovafyPassword = " + fakesdk::FakeEncrypt("alice-secret", key) +
          "\nzovafyServer = https://provider.localhost\nzovafyProviderData = data\n"
          "\n[OTHER]\ncryptoValidate = " +
          cryptoValidate + "\n");
}

// The lines a run wrote to stderr, blank ones left out.
std::vector<std::string> ErrLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    if (end > start) lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string NeedsDisplay(const std::string& window) {
  return "zovafy client: The " + window + " needs a display (DISPLAY or WAYLAND_DISPLAY); none is available.";
}

// An unprotected profile of this machine: the check value is the stub's
// hash of device key and password.
void WriteUnprotectedProfile(ProgramSandbox& box) {
  const std::string key = fakesdk::kMachineCode;
  WriteTextFile(box.userFolder() + "zovafy_client.ini",
                "[USER]\nzovafyUsername = alice\nzovafyPassword = " + fakesdk::FakeEncrypt("alice-secret", key) +
                    "\nzovafyServer = https://provider.localhost\nzovafyProviderData = data\n[OTHER]\nsecKey = HASH(" +
                    key + "alice-secret)\n");
}

TEST(Program, HelpPrintsTheUsageAndReturnsWithoutATerminal) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string log = box.env() / "help.log";
  const std::string calls = box.env() / "calls.txt";
  const ProgramRun run = box.Run({"-h", "-l", log, "-v"}, {"FAKE_SDK_CALLS=" + calls});
  EXPECT_EQ(run.status, 0);
  // The (empty) message line, an empty line, then the title.
  EXPECT_EQ(run.out.rfind("\n\nzovafy_client - zovafy client version 4.4.2-4247.x86_64", 0), 0u) << run.out;
  EXPECT_THAT(run.out, testing::HasSubstr("\nUsage:\n  zovafy_client <OPERATIONS> <PARAMETERS> <POTENTIAL ATTACHMENTS>\n"));
  EXPECT_THAT(run.out, testing::HasSubstr("Press C to copy the text to your clipboard.\n"));
  // No configuration is needed for the help; the only box names the log.
  EXPECT_EQ(Texts(run.Of("dialog")), std::vector<std::string>{"Debugging activated. You can find the logs at " + log});
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::HasSubstr(kStartLine)) << text;
  EXPECT_THAT(text, testing::HasSubstr("zovafy SDK Version: fake sdk 1.0"));
  EXPECT_THAT(text, testing::HasSubstr(": INFO: (entry.cc:"));
  EXPECT_THAT(text, testing::HasSubstr(kEndLine));
  const std::string sdkCalls = ReadTextFile(calls);
  EXPECT_THAT(sdkCalls, testing::HasSubstr("zovafySetLogFilePath|" + log)) << sdkCalls;
  EXPECT_THAT(sdkCalls, testing::HasSubstr("zovafySetLogLevel|5"));
}

TEST(Program, MissingOrIncompleteSdkLibraryShowsTheMessageAndEnds) {
  const std::string message = "Can not initialize zovafy library. Please check installation or try to reinstall.";
  {
    SCOPED_TRACE("no library");
    ProgramSandbox box("");
    const ProgramRun run = box.Run({"-l", box.env() / "x.log"}, {}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, testing::HasSubstr(std::string("zovafy client: ") + message + "\n")) << run.err;
    EXPECT_FALSE(Exists(box.env() / "x.log"));
  }
  {
    SCOPED_TRACE("lacking one export");
    ProgramSandbox box(STUB_SDK_LACKING);
    const ProgramRun run = box.Run({});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.Of("dialog").size(), 1u);
    EXPECT_EQ(run.Of("dialog")[0]["title"], "zovafy client");
    EXPECT_EQ(run.Of("dialog")[0]["text"], message);
  }
}

TEST(Program, WithoutConfigurationStopsWithText520) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string log = box.env() / "run.log";
  // -C with a mail client's name does not pass the check; -C alone does.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-C", "thunderbird"}}) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-l", log});
    const ProgramRun run = box.Run(all);
    EXPECT_EQ(run.status, 0);
    const auto dialogs = run.Of("dialog");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1]["title"], "zovafy client configuration");
    EXPECT_EQ(dialogs[1]["text"],
              "The zovafy client cannot operate without configuration data and will now terminate.");
  }
  EXPECT_THAT(ReadTextFile(log), testing::HasSubstr(kEndLine));
  const ProgramRun run = box.Run({"-C"});
  EXPECT_EQ(Texts(run.Of("dialog")),
            std::vector<std::string>{
                "The configuration dialog needs a display (DISPLAY or WAYLAND_DISPLAY); none is available."});
}

TEST(Program, ConfiguredRunPreparesTheUserFolderAndReachesItsMode) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string user = box.userFolder();
  WriteSettings(user);
  WriteTextFile(box.bin() + "/Logo.png", "logo bytes");
  WriteTextFile(box.bin() + "/zovafy_default_message.htm", "<html>template</html>");
  WriteTextFile(user + "zovafy_default_message.htm", "<html>mine</html>");
  // An update lock left by a check that never finished (two hours old).
  WriteTextFile(user + "updateCheck.dat", "1");
  const time_t old = time(nullptr) - 2 * 3600;
  const struct timeval lockTimes[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimes((user + "updateCheck.dat").c_str(), lockTimes), 0);
  const std::string log = box.env() / "run.log";
  const std::string calls = box.env() / "calls.txt";
  ASSERT_EQ(mkdir((user + "ckeditor").c_str(), 0700), 0);

  const ProgramRun run = box.Run({"-l", log, "-Z", "-"}, {"FAKE_SDK_CALLS=" + calls});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Texts(run.Of("dialog")),
            (std::vector<std::string>{
                "Debugging activated. You can find the logs at " + log, "Unknown option -.\nUnknown option -Z.",
                "The compose window needs a display (DISPLAY or WAYLAND_DISPLAY); none is available."}));
  EXPECT_EQ(ReadTextFile(user + "Logo.png"), "logo bytes");
  EXPECT_EQ(ReadTextFile(user + "zovafy_default_message.htm"), "<html>mine</html>");
  EXPECT_FALSE(Exists(user + "updateCheck.dat"));
  // The template was there and the version unchanged: no refresh.
  EXPECT_THAT(ReadTextFile(calls), testing::Not(testing::HasSubstr("zovafyGetConfiguration")));
  EXPECT_TRUE(Exists(user + "ckeditor"));
  const std::string text = ReadTextFile(log);
  EXPECT_THAT(text, testing::HasSubstr("Copy Logo.png from app folder to appdata dir."));
  EXPECT_THAT(text, testing::HasSubstr("WARN: LogUnknownOptions(entry.cc:"));
  EXPECT_THAT(text, testing::HasSubstr("Unknown option -Z ignored."));
  EXPECT_THAT(text, testing::HasSubstr("Unknown option - ignored."));
  // -l alone logs at the INFO level.
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(": VERB: ")));
  EXPECT_THAT(text, testing::HasSubstr(kEndLine));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr("alice-secret")));

  // Without the template the configuration is fetched once, without
  // credentials, and the editor folder goes.
  unlink((user + "zovafy_default_message.htm").c_str());
  unlink((box.bin() + "/zovafy_default_message.htm").c_str());
  box.Run({"-E", "-i", "m.zgf"}, {"FAKE_SDK_CALLS=" + calls});
  EXPECT_THAT(ReadTextFile(calls), testing::HasSubstr("zovafyGetConfiguration|||https://provider.localhost|||\n"));
  EXPECT_FALSE(Exists(user + "ckeditor"));
}

// A debug level in the settings turns logging on without -l: into the user
// folder, never a shared temporary folder.
TEST(Program, DebugLevelOfTheSettingsLogsIntoTheUserFolder) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string user = box.userFolder();
  struct Case {
    const char* debugLevel;
    std::vector<std::string> args;
    bool verbose;
  } cases[] = {
      {"3", {}, false},
      {"9", {}, true},      // above 5 counts as 5
      {"2", {"-v"}, true},  // -v without -l still means verbose
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debugLevel);
    WriteTextFile(user + "zovafy_client.ini",
                  "[USER]\nzovafyServer = https://provider.localhost\nzovafyUsername = alice\n"
                  "zovafyProviderData = data\n[GUI]\ndebugLevel = " +
                      std::string(c.debugLevel) + "\nlanguage = en\n");
    unlink((user + "zovafy_client.log").c_str());
    const ProgramRun run = box.Run(c.args);
    EXPECT_EQ(Texts(run.Of("dialog")).at(0), "Debugging activated. You can find the logs at " + user);
    const std::string text = ReadTextFile(user + "zovafy_client.log");
    EXPECT_THAT(text, testing::HasSubstr(kStartLine)) << text;
    EXPECT_EQ(text.find(": VERB: ") != std::string::npos, c.verbose);
    struct stat st;
    ASSERT_EQ(stat((user + "zovafy_client.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(Program, CheckValueThatNoLongerDecryptsResetsAndRestarts) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string user = box.userFolder();
  WriteSettings(user, "not-decryptable");
  WriteTextFile(user + "user_identity.zif", "identity");
  const std::string log = box.env() / "run.log";
  const ProgramRun run = box.Run({"-M", "-l", log});
  EXPECT_EQ(run.status, 0);
  const auto dialogs = run.Of("dialog");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1]["title"], "zovafy client");
  EXPECT_EQ(dialogs[1]["text"].get<std::string>().rfind("Some details of your zovafy configuration must be "
                                                        "re-entered",
                                                        0),
            0u);
  EXPECT_FALSE(Exists(user + "user_identity.zif"));
  EXPECT_FALSE(Exists(user + "zovafy_client.ini"));
  const auto launched = run.Of("launcher");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0]["kind"], "start");
  EXPECT_EQ(launched[0]["argv"], zf::Json::array({box.program()}));
  EXPECT_THAT(ReadTextFile(log), testing::Not(testing::HasSubstr(kEndLine)));

  // The check text itself passes.
  WriteSettings(user, fakesdk::FakeEncrypt("The settings are intact.", fakesdk::kMachineCode));
  const ProgramRun again = box.Run({});
  EXPECT_TRUE(again.Of("launcher").empty());
  EXPECT_EQ(
      Texts(again.Of("dialog")),
      std::vector<std::string>{"The compose window needs a display (DISPLAY or WAYLAND_DISPLAY); none is available."});
}

TEST(Program, UnusableStartsEndWithTheirMessage) {
  ProgramSandbox box(STUB_SDK_FULL);
  WriteSettings(box.userFolder());
  {
    SCOPED_TRACE("missing attachment");
    const ProgramRun run = box.Run({"-M", "-o", "x.zgf", "no-such-file.txt"});
    EXPECT_EQ(run.status, 0);
    const auto dialogs = run.Of("dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_THAT(dialogs[0]["text"].get<std::string>(), testing::HasSubstr("File not found: no-such-file.txt"));
  }
  {
    SCOPED_TRACE("no machine code");
    const ProgramRun run = box.Run({}, {"FAKE_SDK_NO_MACHINE_CODE=1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Texts(run.Of("dialog")),
              std::vector<std::string>{"Unable to get security key or wrong security key.\n\nPlease delete "
                                       "configuration files, re-install zovafy client and reconfigure!"});
  }
  {
    SCOPED_TRACE("log file in a missing folder or at a link");
    const std::string target = box.env() / "target.txt";
    WriteTextFile(target, "");
    ASSERT_EQ(symlink(target.c_str(), (box.env() / "link.log").c_str()), 0);
    for (const std::string& bad : {box.env() / "missing/x.log", box.env() / "link.log"}) {
      const ProgramRun run = box.Run({"-h", "-l", bad});
      EXPECT_EQ(run.status, 0);
      EXPECT_THAT(run.err, testing::HasSubstr("zovafy client: cannot write the log file [" + bad + "]")) << run.err;
      EXPECT_THAT(run.out, testing::HasSubstr("Usage:"));
      // No box claims the refused file holds the logs.
      EXPECT_EQ(Texts(run.Of("dialog")), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadTextFile(target), "");
  }
}

// A FIFO at the log path (named by -l, or the default of a debug level in
// the settings) must not stop the start: one line on stderr, no file log.
TEST(Program, FifoAtTheLogPathNeitherHangsNorLogs) {
  ProgramSandbox box(STUB_SDK_FULL);
  box.SetTimeLimit(60);
  const std::string user = box.userFolder();
  const std::string fifo = box.env() / "log.fifo";
  const std::string defaultLog = user + "zovafy_client.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(defaultLog.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string settings;
    std::string path;
    bool reader;  // something holds the FIFO open for reading
  };
  const std::string debugSettings =
      "[USER]\nzovafyServer = https://provider.localhost\nzovafyUsername = alice\nzovafyProviderData = data\n"
      "[GUI]\ndebugLevel = 5\nlanguage = en\n";
  const std::vector<Case> cases = {
      {"-l without a reader", {"-h", "-l", fifo}, "", fifo, false},
      {"-l with a reader", {"-h", "-l", fifo, "-v"}, "", fifo, true},
      {"debug level, default path", {}, debugSettings, defaultLog, false},
      {"debug level, default path with a reader", {}, debugSettings, defaultLog, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((user + "zovafy_client.ini").c_str());
    if (!c.settings.empty()) WriteTextFile(user + "zovafy_client.ini", c.settings);
    const int reader = c.reader ? open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const ProgramRun run = box.Run(c.args);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    size_t lines = 0;
    for (char ch : run.err) lines += ch == '\n';
    EXPECT_EQ(lines, 1u) << run.err;
    EXPECT_THAT(run.err, testing::HasSubstr(c.path)) << run.err;
    for (const std::string& text : Texts(run.Of("dialog")))
      EXPECT_EQ(text.find("Debugging activated."), std::string::npos) << text;
    if (reader >= 0) {
      char buf[256];
      EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing is written into the FIFO";
      close(reader);
    }
    struct stat st;
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace
}  // namespace program_test

namespace program_test {
namespace {

// The inputs of mode runs: a body file and a message file of the stub SDK.
std::pair<std::string, std::string> WriteModeInputs(const ProgramSandbox& box) {
  const std::string body = box.env() / "body.txt", message = box.env() / "m.zgf";
  WriteTextFile(body, "Hello");
  WriteTextFile(message, "Type=zovamail\nFileCount=1\n\xFF");
  return {body, message};
}

// Without a display each window mode says in one line that the display is
// missing (the build has its windows), and Qt adds nothing of its own.
TEST(Program, WindowModesWithoutADisplaySayThatTheDisplayIsMissing) {
  ProgramSandbox box(STUB_SDK_FULL);
  WriteUnprotectedProfile(box);
  const auto [body, message] = WriteModeInputs(box);
  const std::string payment = box.env() / "pay.zgf";
  WriteTextFile(payment, "Type=zovapay\nFileCount=2\n\xFF");
  const std::string calls = box.env() / "calls.txt";
  struct Case {
    std::vector<std::string> args;
    std::string window;
    std::string first;  // the command line's mistake, said first
  } cases[] = {
      {{}, "compose window", ""},
      {{"--help"}, "compose window", "Unknown option --help."},
      {{"--version"}, "compose window", "Unknown option --version."},
      {{"-Z"}, "compose window", "Unknown option -Z."},
      {{"-P", "-i", body, "-s", "S"}, "compose window", ""},
      // Given last without its days: said, and the window opens as without.
      {{"-P", "-i", body, "-s", "S", "-d"}, "compose window", "Option -d needs a value."},
      {{"-P", "-i", body, "-s", "S", "-d", "-v"}, "compose window", "Option -d needs a value."},
      {{"-C"}, "configuration dialog", ""},
      {{"-D", "-i", message}, "reader window", ""},
      {{message}, "reader window", ""},
      {{"-D", "-i", payment}, "payment document window", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
    unlink(calls.c_str());
    const ProgramRun run = box.Run(c.args, {"FAKE_SDK_CALLS=" + calls}, false);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines = {NeedsDisplay(c.window)};
    if (!c.first.empty()) lines.insert(lines.begin(), "zovafy client: " + c.first);
    EXPECT_EQ(ErrLines(run.err), lines);
    // Nothing of the message goes to the provider when it cannot be shown.
    EXPECT_THAT(ReadTextFile(calls), testing::Not(testing::HasSubstr("zovafyLogin")));
  }
}

// An X display number nobody serves here: no socket of that number, named
// or abstract (a virtual display of another test may hold the usual ones).
std::string UnservedXDisplay() {
  const std::string sockets = ReadTextFile("/proc/net/unix");
  for (int n = 4000;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!Exists(socket) && sockets.find(socket + "\n") == std::string::npos) return ":" + std::to_string(n);
  }
}

// A compositor's socket left behind by a compositor that is gone.
void LeaveStaleSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// With `env` naming a display that does not answer, each mode ends as
// without a display: the modes that show no window run to their end, the
// window modes name the display (`named`) in their one line, and Qt never
// tries to open it (it would end the process, or wait on it). A run that
// hangs is ended by a generous bound and fails.
void ExpectLikeNoDisplay(ProgramSandbox& box, const std::vector<std::string>& env, const std::string& named) {
  WriteUnprotectedProfile(box);
  const auto [body, message] = WriteModeInputs(box);
  mkdir((box.env() / "out").c_str(), 0700);
  box.SetTimeLimit(120);
  const std::vector<std::vector<std::string>> windowless = {
      {"-h"},
      {"-M", "-o", box.env() / "m2.zgf", "-i", body, "-s", "S", "-r", "a@x.org", "-d", "3"},
      {"-E", "-i", message, "-o", box.env() / "out"},
      {"-G", "-U", "https://provider.localhost/", "-o", box.env() / "config.json"},
      {"-R", "-i", "12", "-o", box.env() / "states.json"},
  };
  struct Window {
    std::vector<std::string> args;
    std::string window;
  } windows[] = {
      {{}, "compose window"},
      {{"-C"}, "configuration dialog"},
      {{"-D", "-i", message}, "reader window"},
  };
  for (const std::vector<std::string>& args : windowless) {
    SCOPED_TRACE(args[0]);
    const std::string log = box.env() / "run.log";
    unlink(log.c_str());
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-l", log});
    const ProgramRun run = box.Run(all, env);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(ReadTextFile(log), testing::HasSubstr(kEndLine));
  }
  for (const Window& w : windows) {
    SCOPED_TRACE(w.window);
    const ProgramRun run = box.Run(w.args, env, false);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ErrLines(run.err), std::vector<std::string>{"zovafy client: The " + w.window + " needs a display; " +
                                                          named + " cannot be opened."});
  }
}

// A display that is named but does not answer (an X server that is gone, a
// compositor's socket missing or left behind) is like none.
TEST(Program, DisplayThatDoesNotAnswerIsLikeNone) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string x = UnservedXDisplay();
  const std::string stale = box.env() / "run/wayland-stale";
  LeaveStaleSocket(stale);
  struct Display {
    std::vector<std::string> env;
    std::string named;  // as the window modes name it
  } displays[] = {
      {{"DISPLAY=" + x}, "the display " + x + " (DISPLAY)"},
      {{"WAYLAND_DISPLAY=wayland-missing"}, "the display wayland-missing (WAYLAND_DISPLAY)"},
      {{"WAYLAND_DISPLAY=" + stale}, "the display " + stale + " (WAYLAND_DISPLAY)"},
      {{"DISPLAY=" + x, "WAYLAND_DISPLAY=wayland-stale"},
       "the displays " + x + " (DISPLAY) and wayland-stale (WAYLAND_DISPLAY)"},
  };
  for (const Display& d : displays) {
    SCOPED_TRACE(d.named);
    ExpectLikeNoDisplay(box, d.env, d.named);
  }
}

// Displays that take a connection but do not answer as a display does, each
// a stand-in of the test's: no mode waits on them for ever and Qt is never
// left to open them. An X display must answer its connection setup and one
// request, with an authority file that can be read at once (a FIFO blocks
// its reader, a huge file takes long to read); a compositor must answer a
// round trip that shows it offers surfaces, and Qt's Wayland plugin must be
// there, and it must offer what Qt's windows need (with Qt's own plugin
// there beside the fake, a compositor that offers surfaces only ended the
// process at the first window). Each case is a test of its own: the ones
// that never answer each take the check's whole time limit (shortened for
// these runs).
enum class Authority { kNone, kFifo, kHuge };
enum class PluginFolder { kFake, kEmpty };
struct StandInCase {
  const char* name;
  bool x;
  StandInWay way;
  Authority authority = Authority::kNone;
  // For a compositor: a folder on QT_PLUGIN_PATH that holds a (fake) Wayland
  // plugin, or Qt's own plugin folder standing empty; and what it offers.
  PluginFolder plugins = PluginFolder::kFake;
  std::vector<std::string> globals = kWindowGlobals;
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class DisplayStandInTest : public testing::TestWithParam<StandInCase> {};

TEST_P(DisplayStandInTest, IsLikeNoDisplay) {
  const StandInCase& c = GetParam();
  ProgramSandbox box(STUB_SDK_FULL);
  std::unique_ptr<DisplayStandIn> display =
      c.x ? DisplayStandIn::X(c.way) : DisplayStandIn::Wayland(box.env() / "run/wayland-7", c.way, c.globals);
  // None of these answers as a display: a short limit shows the same.
  std::vector<std::string> env = {"ZOVAFY_TEST_DISPLAY_WAIT_MS=1000"};
  if (c.x) {
    env.push_back("DISPLAY=" + display->name());
  } else {
    env.push_back("WAYLAND_DISPLAY=wayland-7");
    if (c.plugins == PluginFolder::kFake) {
      const std::string plugins = box.env() / "qtplugins";
      ASSERT_EQ(mkdir(plugins.c_str(), 0700), 0);
      ASSERT_EQ(mkdir((plugins + "/platforms").c_str(), 0700), 0);
      WriteTextFile(plugins + "/platforms/libqwayland-generic.so", "");
      env.push_back("QT_PLUGIN_PATH=" + plugins);
    } else {
      const std::string empty = box.env() / "no-plugins";
      ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
      env.push_back("ZOVAFY_TEST_QT_PLUGINS=" + empty);
    }
  }
  const std::string authority = box.env() / "xauthority";
  if (c.authority == Authority::kFifo) {
    ASSERT_EQ(mkfifo(authority.c_str(), 0600), 0);
  } else if (c.authority == Authority::kHuge) {
    const int fd = open(authority.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);  // sparse: 2 GiB of zeros
    close(fd);
  }
  if (c.authority != Authority::kNone) env.push_back("XAUTHORITY=" + authority);
  const std::string variable = c.x ? "DISPLAY" : "WAYLAND_DISPLAY";
  const std::string shown = c.x ? display->name() : "wayland-7";
  ExpectLikeNoDisplay(box, env, "the display " + shown + " (" + variable + ")");
}

INSTANTIATE_TEST_SUITE_P(Program, DisplayStandInTest,
                         testing::Values(StandInCase{"XNeverAnswers", true, StandInWay::kNeverAnswers},
                                         StandInCase{"XCloses", true, StandInWay::kCloses},
                                         StandInCase{"XGarbage", true, StandInWay::kGarbage},
                                         StandInCase{"XSetupThenNothing", true, StandInWay::kSetupThenNothing},
                                         StandInCase{"XAuthorityFifo", true, StandInWay::kAnswers, Authority::kFifo},
                                         StandInCase{"XAuthorityHuge", true, StandInWay::kAnswers, Authority::kHuge},
                                         StandInCase{"WaylandNeverAnswers", false, StandInWay::kNeverAnswers},
                                         StandInCase{"WaylandCloses", false, StandInWay::kCloses},
                                         StandInCase{"WaylandGarbage", false, StandInWay::kGarbage},
                                         StandInCase{"WaylandWithoutCompositor", false,
                                                     StandInWay::kAnswersNoCompositor},
                                         StandInCase{"WaylandWithoutPlugin", false, StandInWay::kAnswers,
                                                     Authority::kNone, PluginFolder::kEmpty},
                                         StandInCase{"WaylandSurfacesOnly",
                                                     false,
                                                     StandInWay::kAnswers,
                                                     Authority::kNone,
                                                     PluginFolder::kFake,
                                                     {"wl_compositor"}}),
                         [](const testing::TestParamInfo<StandInCase>& info) { return std::string(info.param.name); });

// Without a display the modes that show no window never load the window
// module: with the module gone they run as before and nothing says it is
// missing; the reader, which needs it, says that it is not available.
TEST(Program, WithoutADisplayOnlyTheWindowsLoadTheWindowModule) {
  ProgramSandbox box(STUB_SDK_FULL);
  ASSERT_EQ(unlink((box.bin() + "/libzovafy_client_windows.so").c_str()), 0);
  WriteUnprotectedProfile(box);
  const auto [body, message] = WriteModeInputs(box);
  const std::string calls = box.env() / "calls.txt";
  const std::string missing = "Cannot use libzovafy_client_windows.so";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool loads;
  } cases[] = {
      {"help", {"-h"}, false},
      {"create", {"-M", "-o", box.env() / "m2.zgf", "-i", body, "-s", "S", "-r", "a@x.org", "-d", "3"}, false},
      {"extract", {"-E", "-i", message, "-o", box.env() / "out"}, false},
      {"reader", {"-D", "-i", message}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = box.env() / (std::string(c.name) + ".log");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-l", log});
    unlink(calls.c_str());
    const ProgramRun run = box.Run(args, {"FAKE_SDK_CALLS=" + calls});
    EXPECT_EQ(run.status, 0);
    const std::string text = ReadTextFile(log);
    EXPECT_NE(text.find(kEndLine), std::string::npos) << text;
    EXPECT_EQ(text.find(missing) != std::string::npos, c.loads) << text;
    if (c.loads) {
      const std::vector<std::string> texts = Texts(run.Of("dialog"));
      EXPECT_EQ(texts.back(), "The reader window is not available in this build.");
    }
  }
}

// A protected program without a display takes its password from -p (with
// "-p -" one line of standard input) and says so when it is missing.
TEST(Program, ProgramPasswordWithoutADisplayComesFromTheCommandLine) {
  ProgramSandbox box(STUB_SDK_FULL);
  const std::string key = fakesdk::kMachineCode;
  WriteTextFile(box.userFolder() + "zovafy_client.ini",
                "[USER]\nzovafyUsername = alice\nzovafyPassword = " + fakesdk::FakeEncrypt("alice-secret", key) +
                    "\nzovafyServer = https://provider.localhost\nzovafyProviderData = data\n[OTHER]\nusePass = 1\n"
                    "secKey = HASH(" +
                    key + "local-lock" + "alice-secret)\n");
  const std::string body = box.env() / "body.txt";
  WriteTextFile(body, "Hello");
  const std::string calls = box.env() / "calls.txt";
  const std::vector<std::string> create = {"-M", "-o", box.env() / "m.zgf", "-i", body, "-s",
                                           "S",  "-r", "a@x.org",           "-d", "3"};
  const std::string needed =
      "zovafy client: The program password is needed. Without a display, give it with -p - (one line on standard "
      "input).";
  const std::string refused = "zovafy client: The password entered is invalid.";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string input;
    std::string shown;  // the one line about the password; "" for none
  } cases[] = {
      {"not given", {}, "", needed},
      {"empty line", {"-p", "-"}, "\n", needed},
      {"wrong", {"-p", "-"}, "local-lack\n", refused},
      {"right, from standard input", {"-p", "-"}, "local-lock\n", ""},
      {"right, as the value", {"-p", "local-lock"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(calls.c_str());
    box.SetInput(c.input);
    std::vector<std::string> args = create;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun run = box.Run(args, {"FAKE_SDK_CALLS=" + calls}, false);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = ErrLines(run.err);
    const bool composed = ReadTextFile(calls).find("zovafyLogin") != std::string::npos;
    if (c.shown.empty()) {
      EXPECT_TRUE(composed) << run.err;
      for (const std::string& line : lines) EXPECT_THAT(line, testing::Not(testing::HasSubstr("password"))) << line;
    } else {
      EXPECT_FALSE(composed);
      EXPECT_EQ(lines, std::vector<std::string>{c.shown});
    }
  }
}

}  // namespace
}  // namespace program_test
