// The client's PAC evaluator: holds libpacparser in a process of its own
// with a memory limit, answers the client over standard input and output
// (services/pac_protocol.h) and ends when the client closes its end or
// ends itself. The client stops it when an answer takes too long; a request
// that uses more CPU time than it is given ends it too.
//
//   zovafy_pac_helper <library file name> <client's pid> <CPU seconds per request>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/pac_protocol.h"

namespace {

using zc::pac::Frame;
using zc::pac::WriteFrame;

struct Library {
  int (*init)() = nullptr;
  int (*parse_pac_string)(const char*) = nullptr;
  char* (*find_proxy)(const char*, const char*) = nullptr;
  void (*cleanup)() = nullptr;
  void (*setmyip)(const char*) = nullptr;
  void (*enable_microsoft_extensions)() = nullptr;
  char* (*version)() = nullptr;
  void (*set_error_printer)(int (*)(const char*, va_list)) = nullptr;
};

template <typename F>
void Bind(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
}

// The library's messages go to the client, which logs them; the length is
// the whole message's, as the library expects.
int Printer(const char* format, va_list arguments) {
  if (format == nullptr) return 0;
  char text[zc::pac::kMaxMessage + 1];
  va_list args;
  va_copy(args, arguments);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return 0;
  const size_t kept = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  WriteFrame(STDOUT_FILENO, zc::pac::kMessage, std::string(text, kept));
  return n;
}

// A positive number given as text; 0 when it is not one.
long PositiveNumber(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n > 0 ? n : 0;
}

// Ends with the client, whichever way the client ends (a script that never
// returns would otherwise keep running with nobody to stop it). False when
// the client is gone already or did not start this process.
bool TieToClient(long client) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  return client > 0 && getppid() == static_cast<pid_t>(client);
}

// From the CPU time spent so far, `seconds` more (at least) for the next
// request; past it the process gets SIGXCPU, which ends it.
void LimitCpuForRequest(long seconds) {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0) return;
  const rlim_t spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
  cpu.rlim_cur = spent + static_cast<rlim_t>(seconds);
  if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
  setrlimit(RLIMIT_CPU, &cpu);
}

void LimitResources() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory is far larger than any limit worth setting.
  const rlimit memory{zc::pac::kMemoryLimit, zc::pac::kMemoryLimit};
  setrlimit(RLIMIT_AS, &memory);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !TieToClient(PositiveNumber(argv[2]))) return 1;
  const long cpuSeconds = PositiveNumber(argv[3]);
  if (cpuSeconds == 0) return 1;
  // Nothing of the client's but the two ends of the exchange.
  close_range(3, ~0U, 0);
  std::signal(SIGPIPE, SIG_IGN);
  // What the client blocked or ignored must not keep the CPU limit away.
  std::signal(SIGXCPU, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  LimitResources();
  LimitCpuForRequest(cpuSeconds);
  const char* name = argv[1];

  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    WriteFrame(STDOUT_FILENO, zc::pac::kResult, "0open");
    return 1;
  }
  Library lib;
  Bind(handle, "pacparser_init", lib.init);
  Bind(handle, "pacparser_parse_pac_string", lib.parse_pac_string);
  Bind(handle, "pacparser_find_proxy", lib.find_proxy);
  Bind(handle, "pacparser_cleanup", lib.cleanup);
  Bind(handle, "pacparser_setmyip", lib.setmyip);
  Bind(handle, "pacparser_enable_microsoft_extensions", lib.enable_microsoft_extensions);
  Bind(handle, "pacparser_version", lib.version);
  Bind(handle, "pacparser_set_error_printer", lib.set_error_printer);
  if (lib.init == nullptr || lib.parse_pac_string == nullptr || lib.find_proxy == nullptr || lib.cleanup == nullptr ||
      lib.setmyip == nullptr || lib.enable_microsoft_extensions == nullptr || lib.version == nullptr) {
    WriteFrame(STDOUT_FILENO, zc::pac::kResult, "0bind");
    return 1;
  }
  if (lib.set_error_printer != nullptr) lib.set_error_printer(&Printer);
  lib.enable_microsoft_extensions();
  if (lib.init() != 1) {
    WriteFrame(STDOUT_FILENO, zc::pac::kResult, "0init");
    return 1;
  }
  const char* version = lib.version();
  if (!WriteFrame(STDOUT_FILENO, zc::pac::kResult, std::string("1") + (version != nullptr ? version : ""))) return 1;

  Frame request;
  while (zc::pac::ReadFrame(STDIN_FILENO, &request, -1)) {
    LimitCpuForRequest(cpuSeconds);
    std::string answer;
    switch (request.tag) {
      case zc::pac::kParse: answer = lib.parse_pac_string(request.payload.c_str()) != 0 ? "1" : "0"; break;
      case zc::pac::kAddress:
        lib.setmyip(request.payload.c_str());
        answer = "1";
        break;
      case zc::pac::kFind: {
        const size_t nul = request.payload.find('\0');
        const std::string url = request.payload.substr(0, nul);
        const std::string host = nul == std::string::npos ? std::string() : request.payload.substr(nul + 1);
        // The answer belongs to the library.
        const char* rule = lib.find_proxy(url.c_str(), host.c_str());
        if (rule == nullptr) {
          answer = "0";
        } else {
          const size_t length = std::strlen(rule);
          answer = length > zc::pac::kMaxRule ? "2" + std::to_string(length) : "1" + std::string(rule, length);
        }
        break;
      }
      default: return 1;
    }
    if (!WriteFrame(STDOUT_FILENO, zc::pac::kResult, answer)) return 1;
  }
  lib.cleanup();
  return 0;
}
