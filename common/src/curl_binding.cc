// Run-time binding of libcurl: every function is looked up by name, so a
// missing library is a code and never a load failure of the deliverable.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "curl_internal.h"

namespace zf {
namespace {

const CurlFunctions kNoFunctions{};

std::mutex g_loadMutex;
std::string g_libraryName = "libcurl.so.4";  // guarded by g_loadMutex
void* g_library = nullptr;                   // guarded by g_loadMutex
CurlFunctions g_bound{};                     // written once under g_loadMutex
std::atomic<const CurlFunctions*> g_active{nullptr};
std::atomic<const CurlFunctions*> g_override{nullptr};

template <class F>
bool Bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (slot == nullptr) {
    ZF_LOG(kCrit, "[" + g_libraryName + "] lacks " + name);
    return false;
  }
  return true;
}

bool BindAll(void* lib, CurlFunctions& f) {
  return Bind(lib, "curl_easy_init", f.easy_init) && Bind(lib, "curl_easy_perform", f.easy_perform) &&
         Bind(lib, "curl_easy_cleanup", f.easy_cleanup) && Bind(lib, "curl_easy_strerror", f.easy_strerror) &&
         Bind(lib, "curl_easy_setopt", f.easy_setopt) && Bind(lib, "curl_slist_append", f.slist_append) &&
         Bind(lib, "curl_slist_free_all", f.slist_free_all) && Bind(lib, "curl_formadd", f.formadd) &&
         Bind(lib, "curl_formfree", f.formfree) && Bind(lib, "curl_version_info", f.version_info);
}

}  // namespace

bool curl_detail::LibraryLoaded() {
  if (g_override.load() != nullptr) return true;
  std::lock_guard<std::mutex> lock(g_loadMutex);
  return g_library != nullptr;
}

bool _curl_load() {
  if (g_override.load() != nullptr) return true;
  std::lock_guard<std::mutex> lock(g_loadMutex);
  // A second caller (two threads setting up their first handles at once)
  // only repeats the probe; the table other threads read stays as it is.
  if (g_library == nullptr) {
    ZF_LOG(kVerb, "Try to load libcurl from [" + g_libraryName + "]");
    void* lib = dlopen(g_libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      ZF_LOG(kCrit, "Can not open [" + g_libraryName + "]");
      return false;
    }
    CurlFunctions f{};
    if (!BindAll(lib, f)) {
      // Treated like a library that cannot be opened: the next set-up tries again.
      dlclose(lib);
      return false;
    }
    g_library = lib;
    g_bound = f;
    g_active = &g_bound;
  }
  const CurlFunctions& f = g_bound;
  CURL* probe = f.easy_init();
  if (probe == nullptr) {
    ZF_LOG(kCrit, "I was able to open " + g_libraryName +
                      " but was not able to initialize. Check installation and system components "
                      "(curl / OpenSSL etc).");
    return false;
  }
  f.easy_cleanup(probe);
  return true;
}

const CurlFunctions& CurlFns() {
  if (const CurlFunctions* o = g_override.load()) return *o;
  const CurlFunctions* a = g_active.load();
  return a != nullptr ? *a : kNoFunctions;
}

std::string _curl_logVersion() {
  if (!curl_detail::LibraryLoaded()) (void)_curl_load();
  const CurlFunctions& f = CurlFns();
  if (f.version_info == nullptr) return std::string();
  const curl_version_info_data* v = f.version_info(CURLVERSION_FOURTH);
  if (v == nullptr) return std::string();
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  std::string out = "cURL Version: " + text(v->version) + " (" + text(v->host) +
                    ") SSLVersion: " + text(v->ssl_version) + " LibZVersion: " + text(v->libz_version) + " Features: ";
  static const struct {
    const char* name;
    int bit;
  } kFeatures[] = {{"SSL", 0x4},   {"NTLM", 0x10},  {"IPV6", 0x1},  {"LIBZ", 0x8},
                   {"ADNS", 0x80}, {"SSPI", 0x800}, {"IDNA", 0x400}};
  bool first = true;
  for (const auto& feature : kFeatures) {
    if ((v->features & feature.bit) == 0) continue;
    if (!first) out += " ";
    out += feature.name;
    first = false;
  }
  return out;
}

std::string CURL_ErrorText(int64_t code) {
  const CurlFunctions& f = CurlFns();
  if (f.easy_strerror == nullptr) return std::string();
  const char* msg = f.easy_strerror(static_cast<CURLcode>(code));
  std::string text = msg != nullptr ? msg : "";
  if (code == CURLE_SSL_CONNECT_ERROR)
    text +=
        ". Most likely your proxy server intercepts the SSL connection or does not allow you to "
        "connect to all CRL of the certificates. Best to look into the proxy server logfile to "
        "find blocked calls.";
  return text;
}

// ---- seams ----

void CURL_SetLibraryName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  g_libraryName = name;
}

void CURL_UseFunctions(const CurlFunctions* fns) { g_override = fns; }

void CURL_SetStallLimits(long bytesPerSecond, long seconds) {
  curl_detail::S().lowSpeedLimit = bytesPerSecond;
  curl_detail::S().lowSpeedTime = seconds;
}

void CURL_SetResponseCap(int64_t bytes) { curl_detail::S().responseCap = bytes; }

void CURL_SetAnswerTimeLimit(int64_t milliseconds) { curl_detail::S().answerTimeLimitMs = milliseconds; }

int64_t CURL_AnswerTimeLimitMs() { return curl_detail::S().answerTimeLimitMs.load(); }

void CURL_ResetTransportState() {
  curl_detail::ResetPool();
  curl_detail::ResetBinding();
  CURL_SetCACertFile(std::string());
}

namespace curl_detail {

Settings& S() {
  static Settings settings;
  return settings;
}

void ResetBinding() {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  // The library stays mapped (handles of other users may still exist); the
  // next set-up opens it again, which only counts a reference.
  g_library = nullptr;
  g_active = nullptr;
  ResetFoundCaPath();
}

}  // namespace curl_detail
}  // namespace zf
