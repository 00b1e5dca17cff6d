#include "services/proxy_auto_config.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"

namespace zc {
namespace {

using ErrorPrinterFn = int (*)(const char*, va_list);

// The library's functions, bound by name.
struct PacFunctions {
  int (*init)() = nullptr;
  int (*parse_pac_file)(const char*) = nullptr;
  int (*parse_pac_string)(const char*) = nullptr;
  int (*parse_pac)(const char*) = nullptr;
  char* (*find_proxy)(const char*, const char*) = nullptr;
  char* (*just_find_proxy)(const char*, const char*, const char*) = nullptr;
  void (*cleanup)() = nullptr;
  void (*setmyip)(const char*) = nullptr;
  void (*enable_microsoft_extensions)() = nullptr;
  char* (*version)() = nullptr;
  void (*set_error_printer)(ErrorPrinterFn) = nullptr;
};

struct PacState {
  void* handle = nullptr;
  // pacparser_init succeeded on the open library (a failed init leaves it
  // open, and the next call tries init again instead of using it).
  bool initialised = false;
  PacFunctions fns;
  std::string cachedScript;  // the text last parsed successfully
  std::string myIp;          // found once, on the first parse
  std::string libraryName = kPacLibraryName;
};

PacState& State() {
  static PacState state;
  return state;
}

template <typename F>
void Bind(void* handle, const char* name, F& target) {
  target = reinterpret_cast<F>(dlsym(handle, name));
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

}  // namespace

void pac_SetLibraryName(const std::string& name) {
  pac_FreePacLib();
  // The old mapping stays (see pac_FreePacLib); the next use opens the name.
  PacState& s = State();
  s.handle = nullptr;
  s.fns = PacFunctions{};
  s.libraryName = name.empty() ? std::string(kPacLibraryName) : name;
}

int pac_ErrorPrinter(const char* format, va_list arguments) {
  if (format == nullptr) return 0;
  const std::string text = FormatMessage(format, arguments);
  // The library's notes are not failures of the script.
  int64_t level = zf::kCrit;
  if (text.rfind("WARNING:", 0) == 0) level = zf::kWarn;
  if (text.rfind("DEBUG:", 0) == 0) level = zf::kVerb;
  ZF_LOG(level, "PAC Parser Error: " + OneLine(text));
  return static_cast<int>(text.size());
}

int64_t pac_InitPacLib() {
  PacState& s = State();
  if (s.handle != nullptr && s.initialised) return 1;
  if (s.handle == nullptr) {
    s.cachedScript.clear();
    s.handle = dlopen(s.libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (s.handle == nullptr) {
      ZF_LOG(zf::kCrit, "Can not open " + s.libraryName);
      return 0;
    }
    PacFunctions& f = s.fns;
    Bind(s.handle, "pacparser_init", f.init);
    Bind(s.handle, "pacparser_parse_pac_file", f.parse_pac_file);
    Bind(s.handle, "pacparser_parse_pac_string", f.parse_pac_string);
    Bind(s.handle, "pacparser_parse_pac", f.parse_pac);
    Bind(s.handle, "pacparser_find_proxy", f.find_proxy);
    Bind(s.handle, "pacparser_just_find_proxy", f.just_find_proxy);
    Bind(s.handle, "pacparser_cleanup", f.cleanup);
    Bind(s.handle, "pacparser_setmyip", f.setmyip);
    Bind(s.handle, "pacparser_enable_microsoft_extensions", f.enable_microsoft_extensions);
    Bind(s.handle, "pacparser_version", f.version);
    Bind(s.handle, "pacparser_set_error_printer", f.set_error_printer);
    // Without one of the functions it calls the library is of no use; a
    // library kept open without them would be called through null later.
    if (f.init == nullptr || f.parse_pac_string == nullptr || f.find_proxy == nullptr || f.cleanup == nullptr ||
        f.setmyip == nullptr || f.enable_microsoft_extensions == nullptr || f.version == nullptr) {
      ZF_LOG(zf::kCrit, "Can not initialize " + s.libraryName);
      dlclose(s.handle);
      s.handle = nullptr;
      s.fns = PacFunctions{};
      return 0;
    }
    if (f.set_error_printer != nullptr) f.set_error_printer(&pac_ErrorPrinter);
  }
  s.fns.enable_microsoft_extensions();
  if (s.fns.init() == 1) {
    s.initialised = true;
    const char* version = s.fns.version();
    ZF_LOG(zf::kInfo, std::string("Initialized PAC parser version ") + (version != nullptr ? version : ""));
    return 1;
  }
  ZF_LOG(zf::kCrit, "Can not initialize " + s.libraryName);
  return 0;
}

int64_t pac_FreePacLib() {
  PacState& s = State();
  // The script engine inside the library is released, the library itself
  // stays mapped: the engine is not made to be unloaded and loaded again, and
  // the next initialisation needs no new binding.
  if (s.handle != nullptr && s.initialised) {
    s.fns.cleanup();
    ZF_LOG(zf::kInfo, "Uninitialize PAC parser (free handles)");
  }
  s.cachedScript.clear();
  s.initialised = false;
  return 0;
}

bool pac_IsAvailable() {
  const bool ok = pac_InitPacLib() == 1;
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
  if (pac_InitPacLib() == 0) {
    ZF_LOG(zf::kCrit, "Unable to init pacparser. Use fallback with DIRECT.");
    return "DIRECT";
  }
  PacState& s = State();
  if (script != s.cachedScript) {
    ZF_LOG(zf::kInfo, "Parsing PAC file content.");
    if (s.fns.parse_pac_string(script.c_str()) == 0) {
      ZF_LOG(zf::kCrit, "Unable to parse pac file. Script evaluation returned with error. Use fallback with DIRECT.");
      pac_FreePacLib();
      return "DIRECT";
    }
    s.cachedScript = script;
    if (s.myIp.empty()) s.myIp = GetMyIPAddress();
    // Without an address the library keeps its own answer for myIpAddress().
    if (!s.myIp.empty()) s.fns.setmyip(s.myIp.c_str());
  } else {
    ZF_LOG(zf::kVerb, "Re-use existing and parsed PAC-file code.");
  }
  ZF_LOG(zf::kVerb, "Parse PAC for URL [" + LoggableAddress(url) + "] and Host [" + host + "]");
  // The answer belongs to the library.
  const char* answer = s.fns.find_proxy(url.c_str(), host.c_str());
  if (answer == nullptr) {
    ZF_LOG(zf::kCrit, "PAC file execution returned no valid pointer! Use fallback with DIRECT.");
    pac_FreePacLib();
    return "DIRECT";
  }
  const std::string rule = answer;
  ZF_LOG(zf::kVerb, "PAC file execution returned the following rule: [" + rule + "]");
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
