// The pool of easy handles: one per thread, server, proxy and certificate
// settings, reused so that consecutive requests keep libcurl's connection.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/thread_name.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "curl_internal.h"

namespace zf {
namespace {

constexpr int64_t kIdleLimitMs = 360000;

struct CURL_PoolEntry {
  CURL* handle = nullptr;
  std::string identifier;
  int64_t inUse = 0;
  int64_t lastUsed = 0;
};

std::vector<CURL_PoolEntry>& Pool() {
  static std::vector<CURL_PoolEntry>* pool = new std::vector<CURL_PoolEntry>();
  return *pool;
}

std::atomic<CURL_ClockFn> g_clock{nullptr};
std::atomic<CURL_SleepFn> g_sleep{nullptr};

int64_t WallMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string HandleText(CURL* h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }

// protocol|port|host|useTls|forceIgnore|proxy user password|thread|checks.
// The log form shows of the proxy credentials only whether they are set.
std::string Identifier(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore,
                       const curl_detail::TlsChecks& checks, bool forLog) {
  std::string proxyPart;
  if (ctx != nullptr) {
    const std::string credentials = ctx->user + ctx->password;
    // A password may also be written into the proxy URL itself.
    if (!forLog)
      proxyPart = ctx->proxy + credentials;
    else
      proxyPart =
          RedactedUrlPassword(ctx->proxy) + (credentials.empty() ? "" : " credentials " + Redacted(credentials));
  }
  return GetURLPartEx(url, "/PC/") + "|" + GetURLPartEx(url, "/PO/") + "|" + GetURLPartEx(url, "/WS/") + "|" +
         std::to_string(useTls) + "|" + std::to_string(forceIgnore) + "|" + proxyPart + "|" + CurrentThreadName() +
         "|verify=" + std::to_string(checks.verifyPeer()) + "," + std::to_string(checks.verifyHost());
}

size_t FindText(const std::string& s, const char* what, size_t from = 0) { return s.find(what, from); }

}  // namespace

int64_t CURL_Milliseconds() {
  if (CURL_ClockFn fake = g_clock.load()) return fake();
  static const int64_t first = WallMilliseconds();
  return WallMilliseconds() - first;
}

void CURL_SetClock(CURL_ClockFn now, CURL_SleepFn sleep) {
  g_clock = now;
  g_sleep = sleep;
}

void curl_detail::SleepMilliseconds(int64_t ms) {
  if (CURL_SleepFn fake = g_sleep.load()) return fake(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::recursive_mutex& CURL_Pool_Mutex() {
  // Created once even when two threads ask at the same moment; never destroyed
  // so that handles given back during exit still find it.
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

uint64_t _curl_getThreadId() { return static_cast<uint64_t>(pthread_self()); }

CURL* CURL_Pool_GetHandle(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore) {
  if (CurrentThreadName().empty()) SetCurrentThreadName("thread_" + std::to_string(_curl_getThreadId()));
  const curl_detail::TlsChecks checks = curl_detail::DecideTlsChecks(ctx, forceIgnore);
  const std::string id = Identifier(url, ctx, useTls, forceIgnore, checks, false);
  std::lock_guard<std::recursive_mutex> lock(CURL_Pool_Mutex());
  std::vector<CURL_PoolEntry>& pool = Pool();
  for (CURL_PoolEntry& e : pool) {
    if (e.inUse != 0 || e.identifier != id) continue;
    e.inUse = 1;
    e.lastUsed = CURL_Milliseconds();
    CURL* h = e.handle;
    if (_curl_setoptString(h, CURLOPT_URL, url) != CURLE_OK) {
      ZF_LOG(kWarn, "I was unable to re-use curl pool handle " + HandleText(h));
      CURL_Pool_DeleteHandle(h);
      break;
    }
    ZF_LOG(kVerb, "Return re-use curl pool handle " + HandleText(h) + " to thread [" + CurrentThreadName() + "]");
    return h;
  }
  CURL* h = curl_detail::InitConnection(url, ctx, useTls, forceIgnore, checks, "http,https");
  if (h == nullptr) {
    ZF_LOG(kCrit, "Failed to create new curl pool because no curl handle was available");
    return nullptr;
  }
  pool.push_back(CURL_PoolEntry{h, id, 1, CURL_Milliseconds()});
  ZF_LOG(kVerb, "Return newly created curl pool handle " + HandleText(h) + " to thread [" + CurrentThreadName() +
                    "]. Identifier: [" + Identifier(url, ctx, useTls, forceIgnore, checks, true) + "]");
  return h;
}

void CURL_Pool_ReleaseHandle(CURL* handle) {
  std::lock_guard<std::recursive_mutex> lock(CURL_Pool_Mutex());
  std::vector<CURL_PoolEntry>& pool = Pool();
  const int64_t now = CURL_Milliseconds();
  for (const CURL_PoolEntry& e : pool) {
    // A clock that went back makes lastUsed lie in the future: drop it too.
    if (e.inUse == 0 && (e.lastUsed + kIdleLimitMs < now || e.lastUsed > now)) {
      CURL* stale = e.handle;
      ZF_LOG(kVerb, "Removed unused curl pool handle " + HandleText(stale) + " after 6 minutes not used");
      CURL_Pool_DeleteHandle(stale);
      break;
    }
  }
  for (CURL_PoolEntry& e : pool) {
    if (e.handle != handle) continue;
    ZF_LOG(kVerb, "Released curl pool handle " + HandleText(handle));
    e.inUse = 0;
    e.lastUsed = CURL_Milliseconds();
    return;
  }
  ZF_LOG(kVerb, "Unable to release curl pool handle " + HandleText(handle) + " (not found)");
}

void CURL_Pool_DeleteHandle(CURL* handle) {
  std::lock_guard<std::recursive_mutex> lock(CURL_Pool_Mutex());
  std::vector<CURL_PoolEntry>& pool = Pool();
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->handle != handle) continue;
    if (CurlFns().easy_cleanup != nullptr) CurlFns().easy_cleanup(handle);
    ZF_LOG(kVerb, "Deleted curl pool handle " + HandleText(handle));
    pool.erase(it);
    return;
  }
  ZF_LOG(kVerb, "Unable to delete curl pool handle " + HandleText(handle) + " (not found)");
}

std::vector<std::string> CURL_Pool_Identifiers() {
  std::lock_guard<std::recursive_mutex> lock(CURL_Pool_Mutex());
  std::vector<std::string> ids;
  for (const CURL_PoolEntry& e : Pool()) ids.push_back(e.identifier);
  return ids;
}

void curl_detail::ResetPool() {
  std::lock_guard<std::recursive_mutex> lock(CURL_Pool_Mutex());
  for (const CURL_PoolEntry& e : Pool())
    if (CurlFns().easy_cleanup != nullptr) CurlFns().easy_cleanup(e.handle);
  Pool().clear();
}

std::string GetURLPartEx(const std::string& url, const std::string& tag) {
  const size_t sep = FindText(url, "://");
  if (tag == "/PC/") return sep == std::string::npos ? url : url.substr(0, sep);
  // Everything after the scheme, also when a later "://" sits in the query.
  std::string rest = sep == std::string::npos ? url : url.substr(sep + 3);
  if (rest.empty()) rest = url;
  // Without fragment and query (for the path and parameters) ...
  const std::string noFragment = rest.substr(0, rest.find('#'));
  if (tag == "/PT/") {
    const std::string x = noFragment.substr(0, noFragment.find('?'));
    const size_t slash = x.find('/');
    return slash == std::string::npos ? x : x.substr(slash + 1);
  }
  if (tag == "/PM/") {
    const size_t q = noFragment.find('?');
    return q == std::string::npos ? std::string() : noFragment.substr(q + 1);
  }
  // ... and the authority ends at the first "/", "?" or "#", before any "@"
  // is looked at, as libcurl reads it ("https://a#@b/" is host a).
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.find('@');
  const std::string userInfo = at == std::string::npos ? std::string() : authority.substr(0, at);
  const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  if (tag == "/US/") return userInfo.substr(0, userInfo.find(':'));
  if (tag == "/PS/") {
    const size_t colon = userInfo.find(':');
    return colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
  }
  std::string host = hostPort;
  std::string port;
  if (!hostPort.empty() && hostPort[0] == '[') {
    // IPv6 literal: the host keeps its brackets, the port follows "]:".
    const size_t close = hostPort.find(']');
    if (close != std::string::npos) {
      host = hostPort.substr(0, close + 1);
      if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') port = hostPort.substr(close + 2);
    }
  } else {
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
    }
  }
  if (tag == "/WS/") return host;
  if (tag == "/PO/") return port;
  return std::string();
}

}  // namespace zf
