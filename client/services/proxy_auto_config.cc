#include "services/proxy_auto_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/own_program.h"
#include "services/pac_protocol.h"

namespace zc {
namespace {

// One evaluator process at a time, reached through one end of a socket pair.
struct PacState {
  pid_t helper = -1;
  int socket = -1;
  bool initialised = false;  // the evaluator runs with the library initialised
  std::string cachedScript;  // the text last parsed successfully
  std::string myIp;          // found once, on the first parse
  std::string libraryName = kPacLibraryName;
  std::string helperPath;  // "" : beside the program
  int64_t fetchMs = kPacFetchMs;
  int64_t evaluationMs = kPacEvaluationMs;
};

PacState& State() {
  static PacState state;
  return state;
}

// The leading characters of a UTF-8 text, counted in code points.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// An address for log lines: user information ("user:secret@") is masked.
std::string LoggableAddress(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + "***" + url.substr(at);
}

bool NumericSwitchOn(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoll(v) >= 1;
}

// One log line per message: the library's line breaks and indentation
// become single blanks.
std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

// The message with its real argument list (a script error is "%s:%d:" with
// a name, a line number and a text).
std::string FormatMessage(const char* format, va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return format;
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_copy(args, arguments);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// A message of the library: script errors at level 1, its notes lower.
void LogPacMessage(const std::string& text) {
  int64_t level = zf::kCrit;
  if (text.rfind("WARNING:", 0) == 0) level = zf::kWarn;
  if (text.rfind("DEBUG:", 0) == 0) level = zf::kVerb;
  ZF_LOGP(level, "pac_ErrorPrinter", "PAC Parser Error: " + OneLine(text));
}

std::string HelperPath() {
  const PacState& s = State();
  if (!s.helperPath.empty()) return s.helperPath;
  const std::string self = OwnProgramPath();
  return self.substr(0, self.rfind('/') + 1) + kPacHelperName;
}

void StopHelper() {
  PacState& s = State();
  if (s.socket >= 0) ::close(s.socket);
  s.socket = -1;
  if (s.helper > 0) {
    // It ends when its input ends; one that does not (still evaluating) is
    // ended.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 20 && (done = waitpid(s.helper, &status, WNOHANG)) == 0; ++i) usleep(5000);
    if (done == 0) {
      ::kill(s.helper, SIGKILL);
      while (waitpid(s.helper, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  s.helper = -1;
  s.initialised = false;
}

bool StartHelper(const std::string& path) {
  PacState& s = State();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Its socket end and nothing else of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // It ends with this process, and a request may use about twice the
  // evaluation time in CPU time (counted in whole seconds).
  std::string program = path, library = s.libraryName, client = std::to_string(getpid()),
              cpu = std::to_string((s.evaluationMs + 999) / 1000 * 2);
  char* argv[] = {program.data(), library.data(), client.data(), cpu.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    return false;
  }
  s.helper = pid;
  s.socket = ends[0];
  return true;
}

// Sends one request (none when tag is 0) and waits for the answer, logging
// the library's messages on the way. False when the evaluator failed or did
// not answer in time: it is ended then.
bool Exchange(char tag, const std::string& payload, int64_t limitMs, std::string* answer) {
  PacState& s = State();
  const int64_t deadline = pac::MonotonicMs() + limitMs;
  if (s.socket < 0 || (tag != 0 && !pac::WriteFrame(s.socket, tag, payload))) {
    StopHelper();
    return false;
  }
  pac::Frame frame;
  while (pac::ReadFrame(s.socket, &frame, deadline)) {
    if (frame.tag == pac::kMessage) {
      LogPacMessage(frame.payload);
      continue;
    }
    if (frame.tag != pac::kResult) break;
    *answer = std::move(frame.payload);
    return true;
  }
  StopHelper();
  return false;
}

// The rule in brackets for a log line: at most 200 characters of it.
std::string BracketedRule(const std::string& rule) {
  const std::string head = FirstCharacters(rule, 200);
  if (head.size() == rule.size()) return "[" + rule + "]";
  size_t characters = 0;
  for (const char c : rule) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return "[" + head + "...] (" + std::to_string(characters) + " characters)";
}

// True while the evaluator runs; it also ends when the thread that started
// it ends.
bool HelperRunning() {
  PacState& s = State();
  if (s.helper <= 0) return false;
  int status = 0;
  if (waitpid(s.helper, &status, WNOHANG) == 0) return true;
  s.helper = -1;
  return false;
}

}  // namespace

void pac_SetLibraryName(const std::string& name) {
  pac_FreePacLib();
  State().libraryName = name.empty() ? std::string(kPacLibraryName) : name;
}

void pac_SetHelperPath(const std::string& path) {
  pac_FreePacLib();
  State().helperPath = path;
}

void pac_SetTimeLimits(int64_t fetchMs, int64_t evaluationMs) {
  const int64_t evaluation = evaluationMs > 0 ? evaluationMs : kPacEvaluationMs;
  // The evaluator's CPU limit comes from it when it starts.
  if (evaluation != State().evaluationMs) pac_FreePacLib();
  State().fetchMs = fetchMs > 0 ? fetchMs : kPacFetchMs;
  State().evaluationMs = evaluation;
}

int pac_ErrorPrinter(const char* format, va_list arguments) {
  if (format == nullptr) return 0;
  const std::string text = FormatMessage(format, arguments);
  LogPacMessage(text);
  return static_cast<int>(text.size());
}

bool pac_InitPacLib() {
  PacState& s = State();
  if (s.initialised && HelperRunning()) return true;
  StopHelper();
  s.cachedScript.clear();
  const std::string path = HelperPath();
  if (!StartHelper(path)) {
    ZF_LOG(zf::kCrit, "Can not start the PAC evaluator [" + path + "]");
    return false;
  }
  std::string hello;
  if (!Exchange(0, std::string(), s.evaluationMs, &hello)) {
    ZF_LOG(zf::kCrit, "The PAC evaluator [" + path + "] did not start.");
    return false;
  }
  if (hello.rfind('1', 0) == 0) {
    s.initialised = true;
    // A library built without its version gives "": then there is none to log.
    const std::string version = zf::TrimBlanks(hello.substr(1));
    if (!version.empty()) ZF_LOG(zf::kInfo, "Initialized PAC parser version " + version);
    return true;
  }
  StopHelper();
  ZF_LOG(zf::kCrit, (hello == "0open" ? "Can not open " : "Can not initialize ") + s.libraryName);
  return false;
}

void pac_FreePacLib() {
  PacState& s = State();
  if (s.helper > 0 && s.initialised) ZF_LOG(zf::kInfo, "Uninitialize PAC parser (free handles)");
  StopHelper();
  s.cachedScript.clear();
}

bool pac_IsAvailable() {
  const bool ok = pac_InitPacLib();
  if (ok) pac_FreePacLib();
  return ok;
}

bool pac_IsLocalLocation(const std::string& location) {
  if (location.rfind("\\\\", 0) == 0 || location.rfind("/", 0) == 0 || location.rfind("./", 0) == 0 ||
      location.rfind("../", 0) == 0)
    return true;
  return location.size() >= 3 && location.compare(1, 2, ":\\") == 0;
}

std::string pac_GetPacFileContent(const std::string& location) {
  std::string text;
  if (pac_IsLocalLocation(location)) {
    ZF_LOG(zf::kVerb, "Try loading pac from file [" + location + "]");
    if (zf::FileSize(location).value_or(0) > static_cast<int64_t>(pac::kMaxScript))
      ZF_LOG(zf::kInfo, "PAC file not loaded: larger than " + std::to_string(pac::kMaxScript) + " bytes");
    else
      text = zf::LoadFileAsString(location);
  } else {
    ZF_LOG(zf::kVerb, "Try loading pac from URL [" + LoggableAddress(location) + "]");
    // Checked like every other transfer: a forged script would decide where
    // every connection, and the proxy credentials, go.
    const uint8_t ignoreChecks = NumericSwitchOn(kPacIgnoreSslVariable) ? 1 : 0;
    int64_t error = 0;
    zf::CURL_Context* ctx = location.empty() ? nullptr : zf::CURL_NewContext("", "", "", &error, ignoreChecks);
    if (ctx != nullptr) {
      zf::CURL_Request request;
      zf::CURL_InitRequest(location, request, ctx, "GET");
      // A script is small and comes at once, or not at all.
      request.timeLimitMs = State().fetchMs;
      request.maxResponseSize = static_cast<int64_t>(pac::kMaxScript);
      const int64_t rc = zf::CURL_doRequest(request);
      // An error page is not a script.
      if (rc == 0 && request.httpStatus == 200) {
        text = std::move(request.responseText);
      } else if (rc != 0) {
        ZF_LOG(zf::kInfo, "PAC file not loaded: " + zf::CURL_ErrorText(request.lastCurlError));
      } else {
        ZF_LOG(zf::kInfo, "PAC file not loaded: HTTP status " + std::to_string(request.httpStatus));
      }
      zf::CURL_ClearRequest(request);
      zf::CURL_FreeContext(ctx);
    }
  }
  ZF_LOG(zf::kVerb, "PAC file content (first 35 characters) [" + FirstCharacters(text, 35) + "]");
  return text;
}

std::string GetProxyAutoConfig(const std::string& location, const std::string& url) {
  const std::string script = pac_GetPacFileContent(location);
  if (script.empty()) {
    ZF_LOG(zf::kWarn, "No valid PAC file content found! Use fallback with DIRECT.");
    return "DIRECT";
  }
  const std::string host = zf::GetURLPartEx(url, "/WS/");
  if (!pac_InitPacLib()) {
    ZF_LOG(zf::kCrit, "Unable to init pacparser. Use fallback with DIRECT.");
    return "DIRECT";
  }
  PacState& s = State();
  static const char* const kStopped =
      "The PAC script did not finish in time or failed; stopped. Use fallback with DIRECT.";
  std::string answer;
  if (script != s.cachedScript) {
    ZF_LOG(zf::kInfo, "Parsing PAC file content.");
    if (!Exchange(pac::kParse, script, s.evaluationMs, &answer)) {
      ZF_LOG(zf::kCrit, kStopped);
      pac_FreePacLib();
      return "DIRECT";
    }
    if (answer != "1") {
      ZF_LOG(zf::kCrit, "Unable to parse pac file. Script evaluation returned with error. Use fallback with DIRECT.");
      pac_FreePacLib();
      return "DIRECT";
    }
    s.cachedScript = script;
    if (s.myIp.empty()) s.myIp = GetMyIPAddress();
    // Without an address the library keeps its own answer for myIpAddress().
    if (!s.myIp.empty() && !Exchange(pac::kAddress, s.myIp, s.evaluationMs, &answer)) {
      ZF_LOG(zf::kCrit, kStopped);
      pac_FreePacLib();
      return "DIRECT";
    }
  } else {
    ZF_LOG(zf::kVerb, "Re-use existing and parsed PAC-file code.");
  }
  ZF_LOG(zf::kVerb, "Parse PAC for URL [" + LoggableAddress(url) + "] and Host [" + host + "]");
  if (!Exchange(pac::kFind, url + std::string(1, '\0') + host, s.evaluationMs, &answer)) {
    ZF_LOG(zf::kCrit, kStopped);
    pac_FreePacLib();
    return "DIRECT";
  }
  if (answer.rfind('2', 0) == 0) {
    ZF_LOG(zf::kCrit, "PAC file execution returned a rule of " + answer.substr(1) +
                          " bytes, more than any proxy list needs. Use fallback with DIRECT.");
    return "DIRECT";
  }
  if (answer.rfind('1', 0) != 0) {
    ZF_LOG(zf::kCrit, "PAC file execution returned no valid pointer! Use fallback with DIRECT.");
    pac_FreePacLib();
    return "DIRECT";
  }
  const std::string rule = answer.substr(1);
  ZF_LOG(zf::kVerb, "PAC file execution returned the following rule: " + BracketedRule(rule));
  return rule;
}

std::string GetMyIPAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  // Rank: 0 IPv4, 1 IPv6, 2 loopback; the first address of the best rank.
  std::string best;
  int bestRank = 3;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) continue;
    const bool loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    char text[INET6_ADDRSTRLEN] = {};
    int rank = 3;
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      rank = loopback ? 2 : 0;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& addr = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      // Link-local addresses need a scope and are useless to a script.
      if (loopback || IN6_IS_ADDR_LINKLOCAL(&addr)) continue;
      inet_ntop(AF_INET6, &addr, text, sizeof text);
      rank = 1;
    }
    if (rank < bestRank && text[0] != '\0') {
      best = text;
      bestRank = rank;
    }
  }
  freeifaddrs(list);
  return best;
}

}  // namespace zc
