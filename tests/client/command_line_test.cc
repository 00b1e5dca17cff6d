// The command line: parsing into the parameter map, Base64 values, the
// attachment list, JSON escaping, the password from standard input and the
// usage text.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/command_line.h"
#include "app/window_procedures.h"
#include "bounded_child.h"
#include "client_test_env.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "services/client_context.h"
#include "services/seam_recorders.h"

namespace command_line_test {
namespace {

using Entries = std::map<std::string, std::string>;

// One parse: the arguments, every entry the map must hold afterwards, the
// options that got no value, and a negative number after -d with the key
// it has as an option of its own.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  Entries expected;
  std::vector<std::string> unfinished = {};
  std::string negativeDays = "";
  std::string negativeDaysKey = "";
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesExactlyTheseEntries) {
  zc::ParamMap map;
  zc::ParseCommandLine(map, GetParam().args);
  EXPECT_EQ(map.entries(), GetParam().expected);
  EXPECT_EQ(map.unfinished(), GetParam().unfinished);
  EXPECT_EQ(map.negativeDays(), GetParam().negativeDays);
  EXPECT_EQ(map.negativeDaysKey(), GetParam().negativeDaysKey);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTable,
    ::testing::Values(
        ParseCase{"create_with_attachments",
                  {"-M", "-o", "out.zgf", "-i", "body.htm", "a.txt", "b.txt"},
                  {{"M", "1"}, {"o", "out.zgf"}, {"i", "body.htm"}, {"-1", "a.txt"}, {"-2", "b.txt"}, {"ARGS", "2"}}},
        ParseCase{"every_option",
                  {"-M", "-P",
                   "-D", "-E",
                   "-C", "-G",
                   "-I", "-R",
                   "-h", "-?",
                   "-v", "-b",
                   "-l", "x.log",
                   "-i", "in.htm",
                   "-o", "out.zgf",
                   "-s", "Subject",
                   "-r", "a@x;b@y",
                   "-d", "3",
                   "-c", "c@x",
                   "-n", "Name",
                   "-e", "e@x",
                   "-p", "pw",
                   "-U", "https://p.localhost/"},
                  {{"M", "1"},
                   {"P", "1"},
                   {"D", "1"},
                   {"E", "1"},
                   {"C", "1"},
                   {"G", "1"},
                   {"I", "1"},
                   {"R", "1"},
                   {"h", "1"},
                   {"?", "1"},
                   {"v", "1"},
                   {"b", "1"},
                   {"l", "x.log"},
                   {"i", "in.htm"},
                   {"o", "out.zgf"},
                   {"s", "Subject"},
                   {"r", "a@x;b@y"},
                   {"d", "3"},
                   {"c", "c@x"},
                   {"n", "Name"},
                   {"e", "e@x"},
                   {"p", "pw"},
                   {"U", "https://p.localhost/"},
                   {"ARGS", "0"}}},
        ParseCase{"joined_value", {"-oout.zgf"}, {{"o", "out.zgf"}, {"ARGS", "0"}}},
        ParseCase{"mail_client_name", {"-C", "thunderbird"}, {{"C", "thunderbird"}, {"ARGS", "0"}}},
        ParseCase{"option_after_option", {"-C", "-D"}, {{"C", "1"}, {"D", "1"}, {"ARGS", "0"}}},
        ParseCase{"value_beginning_with_dash", {"-d", "-5"}, {{"d", "1"}, {"5", "1"}, {"ARGS", "0"}}, {}, "-5", "5"},
        ParseCase{"lone_dash", {"-"}, {{"", "1"}, {"ARGS", "0"}}},
        ParseCase{"file_alone", {"/home/u/mail.zgf"}, {{"-1", "/home/u/mail.zgf"}, {"ARGS", "1"}}},
        ParseCase{"repeated_option_keeps_last", {"-s", "one", "-s", "two"}, {{"s", "two"}, {"ARGS", "0"}}},
        ParseCase{
            "value_then_positional", {"-s", "subject", "x.pdf"}, {{"s", "subject"}, {"-1", "x.pdf"}, {"ARGS", "1"}}},
        ParseCase{"letter_beyond_ascii", {"-äwert"}, {{"ä", "wert"}, {"ARGS", "0"}}},
        ParseCase{"legacy_create",
                  {"/CREATE", "out.zgf", "body.txt", "Subject", "a@b.c", "3", "att.pdf"},
                  {{"-1", "/CREATE"},
                   {"-2", "out.zgf"},
                   {"-3", "body.txt"},
                   {"-4", "Subject"},
                   {"-5", "a@b.c"},
                   {"-6", "3"},
                   {"-7", "att.pdf"},
                   {"ARGS", "7"}}},
        ParseCase{"base64_flag",
                  {"-b", "-s", "R3LDvMOfZQ==", "-d", "7"},
                  {{"b", "1"}, {"s", "R3LDvMOfZQ=="}, {"d", "7"}, {"ARGS", "0"}}},
        ParseCase{"password_from_stdin",
                  {"-G", "-p", "-", "-o", "c.json"},
                  {{"G", "1"}, {"p", "-"}, {"o", "c.json"}, {"ARGS", "0"}}},
        ParseCase{"empty_positional", {""}, {{"-1", ""}, {"ARGS", "1"}}}, ParseCase{"nothing", {}, {{"ARGS", "0"}}},
        // The last argument an option that takes a value: "1" as always,
        // and noted.
        ParseCase{
            "output_last", {"-E", "-i", "m.zgf", "-o"}, {{"E", "1"}, {"i", "m.zgf"}, {"o", "1"}, {"ARGS", "0"}}, {"o"}},
        ParseCase{"repeated_option_last", {"-o", "a", "-o"}, {{"o", "1"}, {"ARGS", "0"}}, {"o"}},
        // Followed directly by another option: "1" as always, and noted
        // like one given last.
        ParseCase{"output_before_an_option",
                  {"-E", "-o", "-i", "m.zgf"},
                  {{"E", "1"}, {"o", "1"}, {"i", "m.zgf"}, {"ARGS", "0"}},
                  {"o"}},
        ParseCase{"output_before_a_flag",
                  {"-E", "-i", "m.zgf", "-o", "-v"},
                  {{"E", "1"}, {"i", "m.zgf"}, {"o", "1"}, {"v", "1"}, {"ARGS", "0"}},
                  {"o"}},
        ParseCase{"several_in_argument_order",
                  {"-l", "-o", "-v", "-s", "S", "-i"},
                  {{"l", "1"}, {"o", "1"}, {"v", "1"}, {"s", "S"}, {"i", "1"}, {"ARGS", "0"}},
                  {"l", "o", "i"}},
        ParseCase{"repeated_option_given_a_value_later",
                  {"-o", "-i", "m.zgf", "-o", "out"},
                  {{"o", "out"}, {"i", "m.zgf"}, {"ARGS", "0"}}},
        ParseCase{"repeated_option_without_a_value_later",
                  {"-o", "out", "-o", "-v"},
                  {{"o", "1"}, {"v", "1"}, {"ARGS", "0"}},
                  {"o"}},
        ParseCase{"password_before_an_option",
                  {"-G", "-p", "-o", "c.json"},
                  {{"G", "1"}, {"p", "1"}, {"o", "c.json"}, {"ARGS", "0"}},
                  {"p"}},
        ParseCase{"subject_beginning_with_dash", {"-s", "-5"}, {{"s", "1"}, {"5", "1"}, {"ARGS", "0"}}, {"s"}},
        // -d like the others: followed by another option, it has no value.
        ParseCase{"days_before_another_option", {"-d", "-s", "S"}, {{"d", "1"}, {"s", "S"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"days_before_a_flag", {"-M", "-d", "-v"}, {{"M", "1"}, {"d", "1"}, {"v", "1"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"days_before_a_mode", {"-d", "-D"}, {{"d", "1"}, {"D", "1"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"days_before_an_unknown_letter", {"-d", "-x"}, {{"d", "1"}, {"x", "1"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"days_before_a_double_dash_number", {"-d", "--5"}, {{"d", "1"}, {"-", "5"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"days_before_a_negative_number_of_digits",
                  {"-d", "-10", "-v"},
                  {{"d", "1"}, {"1", "0"}, {"v", "1"}, {"ARGS", "0"}},
                  {},
                  "-10",
                  "1"},
        ParseCase{"days_before_a_negative_fraction",
                  {"-d", "-1.5"},
                  {{"d", "1"}, {"1", ".5"}, {"ARGS", "0"}},
                  {},
                  "-1.5",
                  "1"},
        // The number's own key took a value: it stays an option of its own.
        ParseCase{"days_before_a_negative_number_with_a_value",
                  {"-d", "-1", "x"},
                  {{"d", "1"}, {"1", "x"}, {"ARGS", "0"}},
                  {},
                  "-1",
                  ""},
        ParseCase{"days_given_again", {"-d", "-1", "-d", "3"}, {{"d", "3"}, {"1", "1"}, {"ARGS", "0"}}},
        ParseCase{"days_before_a_dash_word", {"-d", "-1x"}, {{"d", "1"}, {"1", "x"}, {"ARGS", "0"}}, {"d"}},
        ParseCase{"password_from_stdin_last", {"-G", "-p", "-"}, {{"G", "1"}, {"p", "-"}, {"ARGS", "0"}}},
        ParseCase{"lone_dash_after_output", {"-o", "-"}, {{"o", "1"}, {"", "1"}, {"ARGS", "0"}}, {"o"}},
        ParseCase{"flag_last", {"-o", "x", "-v"}, {{"o", "x"}, {"v", "1"}, {"ARGS", "0"}}},
        ParseCase{"mail_client_optional", {"-C"}, {{"C", "1"}, {"ARGS", "0"}}},
        ParseCase{"unknown_letter_last", {"-x"}, {{"x", "1"}, {"ARGS", "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each option that takes a value, given last: noted, and once dropped it
// reads as given without a value while the rest stays; the flags and -C are
// never noted. A new parse forgets the note.
TEST(CommandLine, OptionLastWithoutValueIsNotedAndDropped) {
  for (const char* letter : {"i", "o", "s", "r", "d", "c", "n", "e", "p", "U", "l"}) {
    SCOPED_TRACE(letter);
    zc::ParamMap map;
    zc::ParseCommandLine(map, {"-M", "-s", "S", std::string("-") + letter});
    EXPECT_EQ(map.unfinished(), std::vector<std::string>{letter});
    EXPECT_EQ(map[letter], "1");
    zc::DropUnfinishedValues(map);
    EXPECT_EQ(map.entries().count(letter), 1u);
    EXPECT_EQ(map[letter], "");
    EXPECT_EQ(map["M"], "1");
    if (std::string(letter) != "s") {
      EXPECT_EQ(map["s"], "S");
    }
    zc::ParseCommandLine(map, {"-o", "x"});
    EXPECT_TRUE(map.unfinished().empty());
  }
  for (const char* letter : {"M", "P", "D", "E", "C", "G", "I", "R", "h", "?", "v", "b"}) {
    SCOPED_TRACE(letter);
    zc::ParamMap map;
    zc::ParseCommandLine(map, {"-o", "x", std::string("-") + letter});
    EXPECT_TRUE(map.unfinished().empty());
    zc::DropUnfinishedValues(map);
    EXPECT_EQ(map[letter], "1");
    EXPECT_EQ(map["o"], "x");
  }
}

// Each option that takes a value, followed directly by another option, is
// dropped as if it were last, whatever follows it; the follower keeps its
// own entry. A negative number after -d becomes its value and is no option
// of its own; -C is never dropped.
TEST(CommandLine, OptionBeforeAnotherOptionIsDroppedAsIfLast) {
  for (const std::string follower : {"-v", "-M", "-x", "--", "-", "-1", "-10", "-C", "-oout"}) {
    for (const std::string letter : {"i", "o", "s", "r", "c", "n", "e", "p", "U", "l", "d", "C"}) {
      if (letter == "p" && follower == "-") continue;  // the password from standard input
      SCOPED_TRACE(letter + " " + follower);
      zc::ParamMap map;
      zc::ParseCommandLine(map, {"-" + letter, follower, "-b"});
      const zc::ParamMap asParsed = map;
      const std::string followerKey = follower.substr(1, 1);
      const std::string followerValue = follower.size() > 2 ? follower.substr(2) : "1";
      const bool negative = follower == "-1" || follower == "-10";
      zc::DropUnfinishedValues(map);
      if (letter == followerKey) {
        // "-o -oout": the option given again, with its value.
        EXPECT_EQ(map[letter], followerValue);
        EXPECT_TRUE(map.unfinished().empty());
      } else if (letter == "d" && negative) {
        EXPECT_EQ(map["d"], follower);
        EXPECT_EQ(map.entries().count(followerKey), 0u);
        EXPECT_EQ(asParsed[followerKey], followerValue);
      } else if (letter == "C") {
        EXPECT_EQ(map[letter], "1");
        EXPECT_TRUE(map.unfinished().empty());
        EXPECT_EQ(map[followerKey], followerValue);
      } else {
        EXPECT_EQ(map.unfinished(), std::vector<std::string>{letter});
        EXPECT_EQ(asParsed[letter], "1");
        EXPECT_EQ(map.entries().count(letter), 1u);
        EXPECT_EQ(map[letter], "");
        EXPECT_EQ(map[followerKey], followerValue);
      }
      EXPECT_EQ(map["b"], "1");
    }
  }
}

// Captures the process logger's lines.
class LogCapture {
 public:
  explicit LogCapture(int64_t level) {
    zf::Logger_EnsureInit();
    zf::SetLogLevel(level);
    zf::Logger_SetCallback(&zf::ProcessLogger(), [this](const std::string& l) { text_ += l + "\n"; });
  }
  ~LogCapture() {
    zf::Logger_SetCallback(&zf::ProcessLogger(), nullptr);
    zf::SetLogLevel(0);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

zc::ParamMap Arguments(const std::vector<std::string>& args) {
  zc::ParamMap params;
  zc::ParseCommandLine(params, args);
  return params;
}

TEST(HandleComandlineParam, DecodesOnlyWithTheFlagAndOnlyNonNumbers) {
  struct Case {
    bool flag;
    std::string value, expected;
  } cases[] = {
      {true, "R3LDvMOfZSBhdXMgS8O2bG4=", "Grüße aus Köln"},
      {true, "7", "7"},        // a plain number stays
      {true, "-5", "-5"},      // a sign makes it no number: decoded, gives nothing, stays
      {true, "!!!!", "!!!!"},  // not Base64 at all: unchanged
      {true, "", ""},
      {false, "R3LDvMOfZQ==", "R3LDvMOfZQ=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const zc::ParamMap params = Arguments(c.flag ? std::vector<std::string>{"-b"} : std::vector<std::string>{});
    EXPECT_EQ(zc::HandleComandlineParam(params, c.value), c.expected);
  }
}

TEST(HandleComandlineParam, InvalidBase64IsLoggedAsWarning) {
  LogCapture log(zf::kVerb);
  const zc::ParamMap params = Arguments({"-b"});
  EXPECT_EQ(zc::HandleComandlineParam(params, "@@@@"), "@@@@");
  EXPECT_THAT(log.text(), testing::HasSubstr("WARN: HandleComandlineParam(command_line.cc:"));
  EXPECT_THAT(log.text(), testing::HasSubstr("Unable to decode base64 [@@@@].")) << log.text();
}

TEST(CommandLinePassword, NeverReachesTheLog) {
  const std::string password = "geheim-Pässwort";
  const std::string encoded = zf::Base64EncodeBytes(password);
  LogCapture log(zf::kVerb);
  const zc::ParamMap params = Arguments({"-b", "-G", "-p", encoded, "-s", zf::Base64EncodeBytes("Betreff")});
  EXPECT_EQ(zc::CommandLinePassword(params), password);
  EXPECT_EQ(zc::HandleComandlineParam(params, params["s"]), "Betreff");
  EXPECT_THAT(log.text(), testing::Not(testing::HasSubstr(password))) << log.text();
  EXPECT_THAT(log.text(), testing::Not(testing::HasSubstr(encoded))) << log.text();
  // The ordinary values are still logged as before.
  EXPECT_THAT(log.text(), testing::HasSubstr("Decoded version: [Betreff]"));
}

TEST(CommandLinePassword, DashReadsOneLineFromStandardInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "from-stdin secret\r\nsecond line\n";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  const zc::ParamMap params = Arguments({"-b", "-G", "-p", "-"});
  const std::string first = zc::CommandLinePassword(params);
  const std::string again = zc::CommandLinePassword(params);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(first, "from-stdin secret");
  EXPECT_EQ(again, first);  // read once
}

// Typed at a terminal, the password is not shown, and the terminal is as
// it was afterwards.
TEST(CommandLinePassword, DashAtATerminalDoesNotEchoThePassword) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    // The child's line is its own: the parent types only after "ready".
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const std::string password = zc::ReadStdinPassword();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const bool restored = (after.c_lflag & ECHO) == (before.c_lflag & ECHO) && (after.c_lflag & ECHO) != 0;
    std::fputs(password == "typed-Secret-7" && restored ? "[ok]\n" : "[bad]\n", stdout);
    std::fflush(stdout);
    _exit(0);
  }
  std::string output;
  char buf[4096];
  while (output.find("ready") == std::string::npos) {
    const ssize_t n = read(master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    output.append(buf, static_cast<size_t>(n));
  }
  // Echo is switched off before the read begins; a line typed now may still
  // meet the terminal before that, so wait for the child to be reading (a
  // bound against a stuck child: a loaded machine may take seconds).
  for (int i = 0; i < 3000; ++i) {
    termios t{};
    if (tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0) break;
    usleep(10000);
  }
  const std::string typed = "typed-Secret-7\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
    if (output.find("]\n") != std::string::npos || output.find("]\r\n") != std::string::npos) break;
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_THAT(output, testing::HasSubstr("[ok]")) << output;
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("typed-Secret-7"))) << output;
}

// The two readers that change the terminal's modes: the password of "-p -"
// (no echo) and the key wait of "-h" (keys one by one, no echo).
enum class Reader { kPassword, kUsage };

void ExitSeven(int) { _exit(7); }

// However a reader at a terminal ends (its input, Ctrl-C, any signal whose
// default ends the program, a closed terminal), the terminal shows typed
// characters and edits lines again, and the program ends as the signal
// says. A signal the program ignores stays ignored; a handler the program
// had still runs. The password prompt goes to standard error (standard
// output leads nowhere there); the key hints go to standard output.
TEST(TerminalModes, EveryWayOutOfAReaderPutsTheTerminalBack) {
  struct Case {
    std::string name;
    int signal;         // sent to the reader once it waits (0: none)
    int before;         // 0: default course; 1: ignored; 2: own handler that exits 7
    const char* typed;  // typed after the signal ("": nothing; "end": what ends the reader)
    std::string endsBy;
  };
  using zf::test::Exited;
  using zf::test::KilledBy;
  std::vector<Case> cases = {
      {"its input", 0, 0, "end", Exited(0)},
      {"Ctrl-C", 0, 0, "\x03", KilledBy(SIGINT)},
      {"ignored hang-up", SIGHUP, 1, "end", Exited(0)},
      {"ignored broken pipe", SIGPIPE, 1, "end", Exited(0)},
      {"ignored user signal", SIGUSR1, 1, "end", Exited(0)},
      {"own handler", SIGUSR1, 2, "", Exited(7)},
  };
  // Every signal whose default ends the program; the last ones dump core.
  for (const int s : {SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
                      SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT, SIGPWR,  SIGRTMIN,
                      SIGRTMAX,  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGSYS,  SIGTRAP})
    cases.push_back({strsignal(s), s, 0, "", KilledBy(s)});
  for (const Reader reader : {Reader::kPassword, Reader::kUsage}) {
    const bool usage = reader == Reader::kUsage;
    for (const Case& c : cases) {
      SCOPED_TRACE((usage ? "-h, " : "-p -, ") + c.name);
      int master = -1, slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      termios before{};
      ASSERT_EQ(tcgetattr(slave, &before), 0);
      ASSERT_NE(before.c_lflag & ECHO, 0u);
      ASSERT_NE(before.c_lflag & ICANON, 0u);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDERR_FILENO);
        if (usage) {
          dup2(slave, STDOUT_FILENO);
        } else {
          const int nowhere = open("/dev/null", O_WRONLY);
          dup2(nowhere, STDOUT_FILENO);
        }
        // No core files; the signal's course is as the case says (whatever
        // the test's own process had, a sanitizer's handler for one).
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (c.signal != 0) {
          struct sigaction course {};
          sigemptyset(&course.sa_mask);
          course.sa_handler = c.before == 1 ? SIG_IGN : c.before == 2 ? ExitSeven : SIG_DFL;
          sigaction(c.signal, &course, nullptr);
        }
        signal(SIGINT, SIG_DFL);
        if (usage) {
          zc::ShowUsage("");
          _exit(0);
        }
        _exit(zc::ReadStdinPassword() == "typed-Secret-8" ? 0 : 1);
      }
      // The prompt or the key hints come once the modes are changed.
      const std::string shown = usage ? "clipboard." : "Password: ";
      std::string output;
      char buf[4096];
      for (int i = 0; i < 300 && output.find(shown) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
      }
      EXPECT_THAT(output, testing::HasSubstr(shown));
      termios changed{};
      ASSERT_EQ(tcgetattr(slave, &changed), 0);
      EXPECT_EQ(changed.c_lflag & (usage ? ICANON | ECHO : ECHO), 0u);
      if (c.signal != 0) kill(pid, c.signal);
      const std::string typed = std::string(c.typed) == "end" ? (usage ? "\x1b" : "typed-Secret-8\n") : c.typed;
      if (!typed.empty()) {
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      }
      // Drained so that the reader never waits on a full terminal.
      std::thread drain([master] {
        char sink[4096];
        for (;;) {
          pollfd p{master, POLLIN, 0};
          if (poll(&p, 1, 100) < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return;
          if ((p.revents & POLLIN) != 0 && read(master, sink, sizeof sink) <= 0) return;
          if ((p.revents & POLLHUP) != 0) return;
        }
      });
      EXPECT_EQ(zf::test::EndOf(zf::test::WaitForChildWithin(pid, 20)), c.endsBy);
      termios after{};
      ASSERT_EQ(tcgetattr(slave, &after), 0);
      close(slave);
      drain.join();
      close(master);
      EXPECT_NE(after.c_lflag & ECHO, 0u);
      EXPECT_NE(after.c_lflag & ICANON, 0u);
      EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
  }
}

TEST(EscapeJsonText, EscapesWhatJsonNeeds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain name.pdf", "plain name.pdf"},   {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},       {"dir/file", "dir\\/file"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1f\x7f", "\\u0001\\u001F\x7f"}, {"Grüße €", "Grüße €"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zc::EscapeJsonText(c.in), c.out);
    // What comes out is a valid JSON string with the same text.
    zf::JsonDocPtr doc(zf::JSONParse("[\"" + zc::EscapeJsonText(c.in) + "\"]"));
    ASSERT_TRUE(doc) << c.out;
    EXPECT_EQ((*doc)[0].get<std::string>(), c.in);
  }
}

class FileList : public ::testing::Test {
 protected:
  // The test's own context, handed to the code under test.
  zc::ClientContext context;

 protected:
  std::string MakeFile(const std::string& name) {
    const std::string path = env_ / name;
    WriteTextFile(path, "content");
    return path;
  }
  ClientTestEnv env_;
};

TEST_F(FileList, NamesBecomeMembersInArgumentOrder) {
  const std::string a = MakeFile("a.txt");
  const std::string odd = MakeFile("say \"hi\" \\ b c.pdf");
  context.parameters = Arguments({"-M", "-o", "out.zgf", a, odd});
  EXPECT_EQ(zc::parseFileList(context.parameters, 1), "");
  const std::string list = context.parameters["list"];
  EXPECT_EQ(list, "{\"" + zc::EscapeJsonText(a) + "\":{},\"" + zc::EscapeJsonText(odd) + "\":{}}");
  zf::JsonDocPtr doc(zf::JSONParse(list));
  ASSERT_TRUE(doc);
  std::vector<std::string> names;
  for (auto it = doc->begin(); it != doc->end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{a, odd}));
}

TEST_F(FileList, NoAttachmentsGiveAnEmptyObject) {
  context.parameters = Arguments({"/CREATE", "out.zgf", "body.txt", "S", "r@x", "3"});
  zc::parseFileList(context.parameters, 7);
  EXPECT_EQ(context.parameters["list"], "{}");
}

TEST_F(FileList, Base64NameIsDecodedWhenNoFileHasTheRawName) {
  const std::string path = MakeFile("Anhang ä.pdf");
  context.parameters = Arguments({"-b", "-oout.zgf", zf::Base64EncodeBytes(path)});
  zc::parseFileList(context.parameters, 1);
  EXPECT_EQ(context.parameters["list"], "{\"" + zc::EscapeJsonText(path) + "\":{}}");
}

TEST_F(FileList, MissingFileShowsError60AndEndsTheProgram) {
  const std::string a = MakeFile("a.txt");
  const std::string record = env_ / "dialogs.jsonl";
  context.parameters = Arguments({"-M", "-o", "x.zgf", a, env_ / "missing.txt", a});
  EXPECT_EXIT(
      {
        zc::JsonLineSink sink(record);
        zc::RecordingDialogs dialogs(&sink);
        zc::SetDialogs(&dialogs);
        zc::parseFileList(context.parameters, 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string lines = ReadTextFile(record);
  EXPECT_THAT(lines, testing::HasSubstr("File not found: " + (env_ / "missing.txt"))) << lines;
  // A folder is no file either.
  context.parameters = Arguments({env_.root()});
  EXPECT_EXIT(zc::parseFileList(context.parameters, 1), ::testing::ExitedWithCode(0), "File not found: ");
}

// Runs ShowUsage with standard input and output redirected; its output.
std::string UsageOutputWithStdin(int stdinFd) {
  const int savedIn = dup(STDIN_FILENO);
  dup2(stdinFd, STDIN_FILENO);
  ::testing::internal::CaptureStdout();
  zc::ShowUsage("");
  const std::string out = ::testing::internal::GetCapturedStdout();
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  return out;
}

TEST(ShowUsage, ReturnsAtOnceWithoutATerminal) {
  const int devNull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  const std::string out = UsageOutputWithStdin(devNull);
  close(devNull);

  std::string expected = "\n";
  for (const std::string& line : zc::UsageLines()) expected += line + "\n";
  expected += "\nPress ESC or ENTER to close this dialogue.\nPress C to copy the text to your clipboard.\n";
  EXPECT_EQ(out, expected);
  EXPECT_THAT(out, testing::HasSubstr("\n  MISCELLANEAOUS OPTIONS:\n"));
  EXPECT_THAT(out, testing::HasSubstr("\nabsolutely needed in case of spaces or other special chars.\n"));
  EXPECT_THAT(out, testing::HasSubstr(" -d 3 \\\n        -s 'Subject'"));
}

// On a terminal the usage waits for a key: "C" copies the text, Escape
// closes; the end of input closes too.
TEST(ShowUsage, OnATerminalWaitsForEscapeAndCopiesOnC) {
  for (const char* keys : {"xc\x1b", ""}) {
    SCOPED_TRACE(keys);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGHUP, SIG_IGN);
      std::string copied;
      zc::WindowProcedures procedures;
      procedures.setClipboardText = [&copied](const std::string& text) {
        copied = text;
        return true;
      };
      zc::SetWindowProcedures(procedures);
      struct NoWait : zc::Clock {
        int64_t NowMs() override { return 0; }
        void SleepMs(int64_t) override {}
      } clock;
      zc::SetClock(&clock);
      zc::ShowUsage("");
      std::string expected;
      for (const std::string& line : zc::UsageLines()) expected += line + "\n";
      const bool copiedOk = copied == expected;
      _exit(std::string(keys).find('c') != std::string::npos ? (copiedOk ? 0 : 3) : 0);
    }
    std::string output;
    char buf[4096];
    // Read until the key hints are out, then type.
    while (output.find("clipboard.") == std::string::npos) {
      const ssize_t n = read(master, buf, sizeof buf);
      ASSERT_GT(n, 0);
      output.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    if (*keys != '\0') {
      ASSERT_EQ(write(master, keys, strlen(keys)), static_cast<ssize_t>(strlen(keys)));
      // Drain the output so the child never blocks on a full terminal.
      for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
      }
      close(master);
    } else {
      // The terminal goes away: its input has ended.
      close(master);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (*keys != '\0') {
      EXPECT_THAT(output, testing::HasSubstr("copied"));
    }
  }
}

}  // namespace
}  // namespace command_line_test
