#include "app/command_line.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/window_procedures.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf.h"
#include "services/client_context.h"
#include "services/client_globals.h"
#include "services/client_texts.h"
#include "services/endpoints.h"
#include "services/message_dialog.h"
#include "services/seams.h"

namespace zc {
namespace {

// Left to us: the example address of the -G line.
constexpr const char* kExampleMailAddress = "name@example.org";

std::vector<std::string> gProcessArguments;

// The options that take a value.
constexpr const char* kValueOptions = "iosrdcnepUl";

bool TakesValue(const std::string& key) {
  return key.size() == 1 && std::string(kValueOptions).find(key) != std::string::npos;
}

// "-" and decimal digits, with a decimal fraction or without: "-1", "-10",
// "-1.5".
bool IsNegativeNumber(const std::string& argument) {
  auto digits = [&](size_t from) {
    size_t i = from;
    while (i < argument.size() && argument[i] >= '0' && argument[i] <= '9') ++i;
    return i;
  };
  if (argument.size() < 2 || argument[0] != '-') return false;
  size_t end = digits(1);
  if (end == 1) return false;
  if (end < argument.size() && (argument[end] == '.' || argument[end] == ',')) {
    const size_t fraction = digits(end + 1);
    if (fraction == end + 1) return false;
    end = fraction;
  }
  return end == argument.size();
}

bool IsFile(const std::string& path) { return !path.empty() && zf::FileSize(path).has_value(); }

// Reads one line (without its line end) from standard input, at most 64 KiB.
std::string ReadStdinLine() {
  std::string line;
  char c;
  while (line.size() < 65536) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintKeyHints() {
  PrintLine("");
  PrintLine("Press ESC or ENTER to close this dialogue.");
  PrintLine("Press C to copy the text to your clipboard.");
}

// The terminal on standard input as a guard found it, and the courses of
// the signals it guards as they were before.
termios gTerminalAsFound;
struct sigaction gFormerCourse[NSIG];
bool gGuardedSignal[NSIG];
bool gTerminalGuarded = false;

// Every signal whose default ends the program, the core-dumping ones last.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT, SIGPWR};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP}) signals.push_back(s);
  return signals;
}

// Only calls that are safe in a signal handler.
void RestoreTerminalOnSignal(int signal) {
  const int saved = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalAsFound);
  // The signal's former course: the handler or the default that was there,
  // taken once this handler returns.
  sigaction(signal, &gFormerCourse[signal], nullptr);
  errno = saved;
  raise(signal);
}

// Changes the modes of the terminal on standard input and puts them back as
// they were on every way out: when the guard ends, and before any signal
// whose default ends the program takes its course (a signal the program
// ignores stays ignored; a real-time signal someone handles is left to
// them). SIGKILL cannot be caught: after it the terminal stays as it was
// left. One guard at a time.
class TerminalModeGuard {
 public:
  TerminalModeGuard() {
    if (gTerminalGuarded || tcgetattr(STDIN_FILENO, &gTerminalAsFound) != 0) return;
    gTerminalGuarded = active_ = true;
    for (const int signal : EndingSignals()) {
      struct sigaction current {};
      if (signal >= NSIG || sigaction(signal, nullptr, &current) != 0) continue;
      const bool plain = (current.sa_flags & SA_SIGINFO) == 0;
      if (plain && current.sa_handler == SIG_IGN) continue;
      if (signal >= SIGRTMIN && !(plain && current.sa_handler == SIG_DFL)) continue;
      gFormerCourse[signal] = current;
      struct sigaction guard {};
      guard.sa_handler = RestoreTerminalOnSignal;
      sigfillset(&guard.sa_mask);
      if (sigaction(signal, &guard, nullptr) == 0) gGuardedSignal[signal] = true;
    }
  }
  // The terminal first, then the signals: one that comes in between finds
  // the terminal as it was already.
  ~TerminalModeGuard() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalAsFound);
    for (int signal = 1; signal < NSIG; ++signal) {
      if (!gGuardedSignal[signal]) continue;
      gGuardedSignal[signal] = false;
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
          current.sa_handler == RestoreTerminalOnSignal)
        sigaction(signal, &gFormerCourse[signal], nullptr);
    }
    gTerminalGuarded = false;
  }
  TerminalModeGuard(const TerminalModeGuard&) = delete;
  TerminalModeGuard& operator=(const TerminalModeGuard&) = delete;

  // False when standard input is no terminal (or another guard is active).
  bool active() const { return active_; }
  const termios& asFound() const { return gTerminalAsFound; }
  void Set(const termios& modes) const { tcsetattr(STDIN_FILENO, TCSANOW, &modes); }

 private:
  bool active_ = false;
};

// Waits for Escape or Enter on a terminal; "c" or "C" copies the text. Keys
// are read one by one from before the hints are shown.
void WaitForKeys(const std::string& copyText) {
  const TerminalModeGuard terminal;
  if (!terminal.active()) {
    PrintKeyHints();
    return;
  }
  termios raw = terminal.asFound();
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  terminal.Set(raw);
  PrintKeyHints();
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char key;
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input
    if (key == 27 || key == '\r' || key == '\n') break;
    if ((key == 'c' || key == 'C') && SetClipboardText(copyText)) {
      PrintLine("copied");
      CurrentClock().SleepMs(1000);
    }
  }
}

}  // namespace

void SetProcessArguments(std::vector<std::string> arguments) { gProcessArguments = std::move(arguments); }

const std::vector<std::string>& ProcessArguments() { return gProcessArguments; }

void ParseCommandLine(ParamMap& map, const std::vector<std::string>& arguments) {
  std::string current;
  bool valueExpected = false;
  int64_t positional = 0;
  std::vector<std::string> unfinished;
  std::string negativeDays, negativeDaysKey;
  // The option's latest occurrence decides whether it has a value.
  auto setAgain = [&](const std::string& key) {
    unfinished.erase(std::remove(unfinished.begin(), unfinished.end(), key), unfinished.end());
    if (key == "d") negativeDays.clear();
    if (key == negativeDaysKey) negativeDaysKey.clear();
  };
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] == '-') {
      // "-p -": the password comes from standard input.
      if (valueExpected && current == "p" && argument == "-") {
        map.Set(current, argument);
        valueExpected = false;
        continue;
      }
      // Letters are characters, not bytes: "-ä" has the key "ä".
      const std::u16string units = zf::Utf8ToUtf16(argument);
      size_t keyLength = units.size() >= 2 ? 1 : 0;
      if (keyLength == 1 && units.size() >= 3 && zf::IsHighSurrogate(units[1])) keyLength = 2;
      const std::string key = zf::Utf16ToUtf8(std::u16string_view(units).substr(1, keyLength));
      // The option before this one got no value; only -d takes a negative
      // number that follows it (noted, as it reads as an option too).
      const bool negative = valueExpected && current == "d" && IsNegativeNumber(argument);
      if (valueExpected && !negative && TakesValue(current)) unfinished.push_back(current);
      setAgain(key);
      if (negative) {
        negativeDays = argument;
        negativeDaysKey = key;
      }
      current = key;
      if (units.size() < 3 + (keyLength == 2 ? 1 : 0)) {
        map.Set(key, "1");
        valueExpected = true;
      } else {
        map.Set(key, zf::Utf16ToUtf8(std::u16string_view(units).substr(1 + keyLength)));
        valueExpected = false;
      }
    } else if (valueExpected) {
      map.Set(current, argument);
      if (current == negativeDaysKey) negativeDaysKey.clear();
      valueExpected = false;
    } else {
      ++positional;
      map.Set("-" + std::to_string(positional), argument);
    }
  }
  map.Set("ARGS", std::to_string(positional));
  if (valueExpected && TakesValue(current)) unfinished.push_back(current);
  map.SetUnfinished(std::move(unfinished));
  map.SetNegativeDays(negativeDays, negativeDays.empty() ? std::string() : negativeDaysKey);
}

void DropUnfinishedValues(ParamMap& map) {
  for (const std::string& key : map.unfinished()) map.Set(key, "");
  if (map.negativeDays().empty()) return;
  map.Set("d", map.negativeDays());
  if (!map.negativeDaysKey().empty()) map.Erase(map.negativeDaysKey());
}

void ParseCommandLine(ParamMap& map) { ParseCommandLine(map, gProcessArguments); }

std::string HandleComandlineParam(const ParamMap& params, const std::string& value, bool secret) {
  if (value.empty()) return value;
  std::string result = value;
  if (params["b"] == "1" && !zf::IsNumeric(value, false)) {
    auto shown = [secret](const std::string& v) { return secret ? zf::Redacted(v) : v; };
    ZF_LOG(zf::kVerb, "Decode base64 [" + shown(value) + "].");
    const std::string decoded = zf::Base64DecodeToString(value, zf::TextFormat::kUtf8);
    if (decoded.empty())
      ZF_LOG(zf::kWarn, "Unable to decode base64 [" + shown(value) + "].");
    else
      result = decoded;
    ZF_LOG(zf::kVerb, "Decoded version: [" + shown(result) + "]");
  }
  return result;
}

std::string ReadStdinPassword() {
  if (isatty(STDIN_FILENO) == 0) return ReadStdinLine();
  const TerminalModeGuard terminal;
  if (!terminal.active()) return ReadStdinLine();
  // As password prompts do: the characters are not shown, the line end is.
  termios quiet = terminal.asFound();
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  terminal.Set(quiet);
  std::fputs("Password: ", stderr);
  std::fflush(stderr);
  return ReadStdinLine();
}

std::string CommandLinePassword(const ParamMap& params) {
  static bool read = false;
  static std::string fromStdin;
  const std::string& value = params["p"];
  if (value != "-") return HandleComandlineParam(params, value, true);
  if (!read) {
    fromStdin = ReadStdinPassword();
    read = true;
  }
  return fromStdin;
}

void ShowCommandLineCauses(const std::vector<std::string>& causes) {
  if (causes.empty()) return;
  std::string text;
  for (const std::string& cause : causes) text += (text.empty() ? "" : "\n") + cause;
  CurrentDialogs().Message(kMessageTitle, text, DialogIcon::Warning);
}

std::vector<std::string> MissingValueCauses(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> causes;
  for (const auto& [letter, value] : values)
    if (value.empty()) causes.push_back(LangVars(Text::OptionNeedsValue, "OPTION", "-" + letter));
  return causes;
}

std::vector<std::string> FolderAsFileCauses(const std::string& path) {
  if (path.empty() || zf::GetPathKind(path) != zf::PathKind::kFolder) return {};
  return {LangVars(Text::FolderNotFile, "FILE", path)};
}

std::vector<std::string> UnknownOptions(const ParamMap& params) {
  static const std::string kKnown = "MPDECGIRh?lvbiosrdcnepU";
  std::vector<std::string> unknown;
  for (const auto& [key, value] : params.entries()) {
    if (key == "ARGS" || key == "list") continue;
    // "--word" is the key "-" with the value "word"; "-1", "-2", ... are
    // positional arguments.
    if (key == "-") {
      unknown.push_back("--" + (value == "1" ? std::string() : value));
      continue;
    }
    if (!key.empty() && key[0] == '-') continue;
    if (key.size() == 1 && kKnown.find(key) != std::string::npos) continue;
    unknown.push_back("-" + key);
  }
  return unknown;
}

std::string EscapeJsonText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '/': out += "\\/"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string parseFileList(ParamMap& params, int64_t n) {
  // Names go between placeholders that become quotes only at the end, so the
  // escaping of a name never touches the quotes around it. The escaped name
  // holds no control character, so the placeholder cannot occur in it.
  const std::string kQuote = "\x01";
  std::string members;
  for (int64_t i = n;; ++i) {
    std::string name = params["-" + std::to_string(i)];
    if (name.empty()) break;
    ZF_LOG(zf::kVerb, "Examine file to attach: [" + name + "]");
    if (!IsFile(name)) name = HandleComandlineParam(params, name);
    if (!IsFile(name)) {
      ZF_LOG(zf::kVerb, "Can not access file [" + name + "]. Display error and stop program.");
      MessageDialog(ErrorText::FileNotFound, "", name, "");
      ShowCommandLineCauses(FolderAsFileCauses(name));
      EndProcessNow();
    }
    if (!members.empty()) members += ",";
    members += kQuote + EscapeJsonText(name) + kQuote + ":{}";
  }
  params.Set("list", zf::ReplaceString("{" + members + "}", kQuote, "\""));
  return std::string();
}

std::vector<std::string> UsageLines() {
  return {
      "",
      ProgramName() + " - " + TitleLine(),
      "",
      "Usage:",
      "  " + ProgramName() + " <OPERATIONS> <PARAMETERS> <POTENTIAL ATTACHMENTS>",
      "",
      "  MISCELLANEAOUS OPTIONS:",
      "    -h This output.",
      "    -l Specifies log file to log to. No logging will be done without this.",
      "    -v Verbose mode. Increases log level to verbose. Requires -l.",
      "    -b All given string parameters are utf8 and then base64 encoded (command line input)",
      "",
      "  OPERATIONS:",
      "    -C Configuration Dialog (optional followed by mailclient name).",
      "    -D Decrypt.",
      "    -E Extract.",
      "    -G Get configuration.",
      "    -I Invite user.",
      "    -M Create zovamail.",
      "    -P Compose dialog.",
      "    -R Request transaction information.",
      "",
      "  GET CONFIGURATION:",
      "    -e E-mail address registered with zovafy. Optional if URL is specified.",
      "    -p zovafy Password or SHA1 of password. Optional if URL is specified.",
      "    -U The URL to reach the zovafy service (" + PortalUrl() + ").",
      "       Optional if email and password are specified.",
      "    -o The complete filename incl. path to the result file to create (overwrite).",
      "",
      "  DECRYPTING:",
      "    -i The complete filename incl. path to the zovafy-file to open.",
      "",
      "  EXTRACT:",
      "    -i The complete filename incl. path to the zovafy-file to extract.",
      "    -o The path where the content should get extracted.",
      "",
      "  CREATING ZOVAMAIL:",
      "    -i The complete filename incl. path to the plain text or HTML",
      "       message body content.",
      "    -o The complete filename incl. path to the zovafy-file",
      "       to create (overwrite!). Use #id (lower case) as placeholder",
      "       to insert the transaction id into the filename.",
      "    -s The subject for the message (use quotation-marks).",
      "    -r One or more recipient e-mail addresses divided using semicolon (;).",
      "    -d How many days this transaction will be active.",
      "    -c Optional communication e-mail address (similar to sender address). Overrides settings!",
      "    -n Optional sender name. Overrides settings!",
      "",
      "  COMPOSE DIALOG:",
      "    -i The complete filename incl. path to the plain text or HTML",
      "       message body content.",
      "    -s The subject for the message (use quotation-marks).",
      "    -r One or more recipient e-mail addresses divided using semicolon (;).",
      "    -d How many days this transaction will be active.",
      "",
      "  REQUEST TRANSACTION INFORMATION:",
      "    -i A list of transaction id's you want to get information about.",
      "       The list is seen as string and needs to divide multiple numbers",
      "       by commas or semicolon.",
      "    -o The complete filename incl. path to the result JSON file to create (overwrite).",
      "",
      "",
      "  Creating a zovamail, zovabill or zovapay document:",
      "    " + ProgramName() + " -M -o 'zovamail.zgf' -i 'msgBody.html' -d 3 \\",
      "        -s 'Subject' -r 'recip1;recip2' 'attach1.txt' 'attach2.jpg'",
      "",
      "  Decrypting a zovafy document:",
      "    " + ProgramName() + " -D -i 'zovamail.zgf'",
      "",
      "  Getting the configuration:",
      "    " + ProgramName() + " -G [-e '" + kExampleMailAddress + "' -p 'Password'] [-U 'zovafyURL']",
      "        -o 'config.json'",
      "",
      "It is recommended to cover each parameter using quotation marks. It is",
      "absolutely needed in case of spaces or other special chars.",
  };
}

std::string PrintUsageLine(const std::string& line) {
  PrintLine(line);
  return line + "\n";
}

void ShowUsage(const std::string& message) {
  PrintLine(message);
  std::string copyText;
  for (const std::string& line : UsageLines()) copyText += PrintUsageLine(line);
  // Nobody can press a key without a terminal: return at once.
  if (isatty(STDIN_FILENO))
    WaitForKeys(copyText);
  else
    PrintKeyHints();
}

}  // namespace zc
