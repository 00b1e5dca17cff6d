// Connection contexts and the set-up of one easy handle: trace, protocols,
// proxy, certificates, SMTP TLS, time-outs and the URL, in a fixed order.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/transport_testing.h"
#include "common/utf.h"
#include "curl_internal.h"

namespace zf {
namespace {

std::mutex g_caMutex;
std::string g_caCertFile;   // guarded by g_caMutex
std::string g_foundCaPath;  // guarded by g_caMutex

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsMailUrl(const std::string& url) { return StartsWithNoCase(url, "smtp://") || StartsWithNoCase(url, "smtps://"); }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsNonEmptyFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  std::string text = CURL_TraceText(type, data, size);
  auto strip = [&text](char c) {
    while (!text.empty() && text.back() == c) text.pop_back();
    size_t i = 0;
    while (i < text.size() && text[i] == c) ++i;
    text.erase(0, i);
  };
  strip('\n');
  strip('\r');
  ZF_LOGP(kVerb, "_curlCb_debug", "CURL: " + text);
  return 0;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == 0;
}

// The query of every URL or request target in a line: it can carry a bearer
// id (the provider's web session).
std::string MaskQueries(const std::string& line) {
  auto ends = [](char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '>'; };
  std::string out;
  size_t tokenStart = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (ends(line[i])) tokenStart = i + 1;
    if (line[i] != '?' || line.find('/', tokenStart) >= i) {
      out.push_back(line[i]);
      continue;
    }
    size_t end = i + 1;
    while (end < line.size() && !ends(line[end])) ++end;
    out += "?" + Redacted(line.substr(i + 1, end - i - 1));
    i = end - 1;
  }
  return out;
}

// One trace line with credentials replaced by "set" or "empty".
std::string MaskTraceLine(const std::string& raw, bool outgoing) {
  const std::string line = MaskQueries(raw);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = line.substr(0, colon);
    if (EqualsNoCase(name, "authorization") || EqualsNoCase(name, "proxy-authorization") ||
        EqualsNoCase(name, "cookie") || EqualsNoCase(name, "set-cookie")) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return name + ": " + Redacted(line.substr(v));
    }
  }
  if (!outgoing) return line;
  // SMTP: "AUTH <mechanism> <initial response>", then bare Base64 lines.
  if (StartsWithNoCase(line, "auth ")) {
    const size_t mechEnd = line.find(' ', 5);
    if (mechEnd == std::string::npos) return line;
    return line.substr(0, mechEnd) + " " + Redacted(line.substr(mechEnd + 1));
  }
  static const char* const kBareCommands[] = {"data", "quit", "rset", "noop", "starttls", "."};
  if (!line.empty() && line.find(' ') == std::string::npos && colon == std::string::npos) {
    for (const char* cmd : kBareCommands)
      if (EqualsNoCase(line, cmd)) return line;
    return Redacted(line);
  }
  return line;
}

// Step 7 of the set-up: where the CA certificates are. Returns the libcurl
// code of setting it (0 when nothing was set).
CURLcode SetCaLocation(CURL* h, std::string& pathOut) {
  std::lock_guard<std::mutex> lock(g_caMutex);
  std::string path;
  if (IsNonEmptyFile(g_foundCaPath)) {
    path = g_foundCaPath;
  } else {
    path = g_caCertFile;
    ZF_LOGP(kVerb, "_curl_initConnection", "looking for curlCaCertsFile [" + path + "]");
    if (!Exists(path)) {
      path = _curl_findCACertFile();
      ZF_LOGP(kVerb, "_curl_initConnection", "search other places for cacert.pem... (found [" + path + "])");
    }
  }
  CURLcode rc;
  if (IsFolder(path)) {
    ZF_LOGP(kVerb, "_curl_initConnection", "Set certificates location as path [" + path + "]");
    rc = _curl_setoptString(h, CURLOPT_CAPATH, path);
  } else {
    rc = _curl_setoptString(h, CURLOPT_CAINFO, path);
  }
  g_foundCaPath = path;
  pathOut = path;
  return rc;
}

}  // namespace

std::string CURL_TraceText(curl_infotype type, const char* data, size_t size) {
  switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT: {
      const std::string text = SanitizeUtf8(std::string_view(data != nullptr ? data : "", data ? size : 0));
      std::string out;
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(start, end - start);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.pop_back();
        out += MaskTraceLine(line, type == CURLINFO_HEADER_OUT);
        if (cr) out += '\r';
        if (last) break;
        out += '\n';
        start = end + 1;
      }
      return out;
    }
    case CURLINFO_DATA_IN:
    case CURLINFO_SSL_DATA_IN:
      // Bodies carry passwords, keys and identities: only their size is logged.
      return "[" + std::to_string(size) + " bytes received" + (type == CURLINFO_SSL_DATA_IN ? " (TLS)]" : "]");
    case CURLINFO_DATA_OUT:
    case CURLINFO_SSL_DATA_OUT:
      return "[" + std::to_string(size) + " bytes sent" + (type == CURLINFO_SSL_DATA_OUT ? " (TLS)]" : "]");
    default: return "[" + std::to_string(size) + " bytes]";
  }
}

void CURL_SetCACertFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_caMutex);
  g_caCertFile = path;
}

std::string CURL_GetCACertFile() {
  std::lock_guard<std::mutex> lock(g_caMutex);
  return g_caCertFile;
}

std::string _curl_findFirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    if (c.back() == '/') {
      if (IsFolder(c)) return c;
    } else {
      struct stat st;
      if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
    }
  }
  return std::string();
}

std::string _curl_findCACertFile() {
  std::vector<std::string> c(16);
  const std::string exe = ProgramFolder();
  std::string home = EnvText("HOME");
  if (!home.empty() && home.back() != '/') home += '/';
  if (!exe.empty()) {
    c[1] = exe + "cacert.pem";
    c[2] = exe + "../System/Library/cacert.pem";
  }
  c[3] = "/etc/ssl/certs/";
  c[4] = "/System/Library/Keychains/";
  c[5] = "/etc/pki/tls/certs/ca-bundle.crt";
  if (!home.empty()) {
    c[6] = home + "zovafy/cacerts.pem";
    c[8] = home + "Library/Keychains/";
    c[9] = home + "zovafy/cacerts.pem";
  }
  c[7] = "/Library/Keychains/";
  // Trust anchors never come from the current folder: an unset or relative
  // variable adds no candidate. No path of a build machine is built in.
  const std::string compilerIncludes = EnvText("ZF_INCLUDES_COMPILER");
  const std::string includes = EnvText("ZF_INCLUDES");
  if (!compilerIncludes.empty()) c[10] = compilerIncludes + "third-party/cacert.pem";
  if (!includes.empty()) c[11] = includes + "third-party/cacert.pem";
  for (std::string& entry : c)
    if (!entry.empty() && entry[0] != '/') entry.clear();
  return _curl_findFirstExisting(c);
}

CURLcode _curl_setoptString(CURL* handle, CURLoption option, const std::string& text) {
  const CurlFunctions& f = CurlFns();
  if (f.easy_setopt == nullptr) return CURLE_FAILED_INIT;
  return f.easy_setopt(handle, option, text.c_str());
}

namespace curl_detail {

void ResetFoundCaPath() {
  std::lock_guard<std::mutex> lock(g_caMutex);
  g_foundCaPath.clear();
}

TlsChecks DecideTlsChecks(const CURL_Context* ctx, int64_t forceIgnore) {
  TlsChecks t;
  const int64_t flag = (ctx != nullptr && forceIgnore == 0) ? ctx->ignoreSslCerts : forceIgnore;
  t.ignoreFlag = flag != 0 ? 1 : 0;
  if (t.ignoreFlag == 0) t.envPeerOff = NumericValue(EnvText("ZF_IGNORESSL")) >= 1;
  return t;
}

CURL* InitConnection(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore,
                     const TlsChecks& checks, const char* protocols) {
  static const char* const kProc = "_curl_initConnection";
  std::string proxy, user, password;
  if (ctx != nullptr) {
    proxy = ctx->proxy;
    user = ctx->user;
    password = ctx->password;
    if (forceIgnore == 0)
      ZF_LOGP(kVerb, kProc,
              "setting IgnoreSSLCertificateErrors to *ctx\\ignoreSslCerts " + std::to_string(ctx->ignoreSslCerts) +
                  " (value from previous context)");
  } else {
    ZF_LOGP(kVerb, kProc, "*ctx is null. Use default proxy values and verify any ssl certs.");
  }
  if (checks.ignoreFlag != 0)
    // Checks off is worth a warning at ordinary log levels.
    ZF_LOGP(kWarn, kProc, "IgnoreSSLCertificateErrors status: TRUE (SSL cert errors will be ignored)");
  else
    ZF_LOGP(kVerb, kProc, "IgnoreSSLCertificateErrors status: FALSE (SSL cert errors are causing error)");

  if (!LibraryLoaded() && !_curl_load()) return nullptr;
  const CurlFunctions& f = CurlFns();
  CURL* h = f.easy_init != nullptr ? f.easy_init() : nullptr;
  if (h == nullptr) {
    ZF_LOGP(kCrit, kProc, "Error calling curl_easy_init");
    return nullptr;
  }
  CURLcode rc = CURLE_OK;
  auto fail = [&](const std::string& text) -> CURL* {
    ZF_LOGP(kCrit, kProc, text + std::to_string(static_cast<int>(rc)));
    f.easy_cleanup(h);
    return nullptr;
  };

  if (LogLevelEnabled(kVerb)) {
    rc = f.easy_setopt(h, CURLOPT_VERBOSE, 1L);
    if (rc != CURLE_OK) {
      ZF_LOGP(kWarn, kProc, "Error setting CURLOPT_VERBOSE. Curl ec:" + std::to_string(static_cast<int>(rc)));
    } else {
      rc = f.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &DebugCallback);
      if (rc != CURLE_OK)
        ZF_LOGP(
            kWarn, kProc,
            "Error setting CURLOPT_DEBUGFUNCTION. No curl debuginfo. Curl ec:" + std::to_string(static_cast<int>(rc)));
    }
  }
  if ((rc = f.easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK)
    return fail("Error setting CURLOPT_NOSIGNAL. Curl ec:");
  // URLs can come from outside: no file://, ftp:// and the like, also not
  // through a redirect.
  if ((rc = f.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols)) != CURLE_OK)
    return fail("Error setting CURLOPT_PROTOCOLS_STR. Curl ec:");
  if ((rc = f.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols)) != CURLE_OK)
    return fail("Error setting CURLOPT_REDIR_PROTOCOLS_STR. Curl ec:");

  if (!proxy.empty() && !IsMailUrl(url)) {
    const long tunnel = StartsWithNoCase(url, "https") ? 1L : 0L;
    if ((rc = f.easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, tunnel)) != CURLE_OK)
      return fail("Error setting CURLOPT_HTTPPROXYTUNNEL. Curl ec:");
    if ((rc = _curl_setoptString(h, CURLOPT_PROXY, proxy)) != CURLE_OK)
      return fail("Error setting CURLOPT_PROXY. Curl ec:");
    if ((rc = f.easy_setopt(h, CURLOPT_PROXYAUTH,
                            static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM))) != CURLE_OK)
      return fail("Error setting CURLOPT_PROXYAUTH. Curl ec:");
    if ((rc = _curl_setoptString(h, CURLOPT_PROXYUSERPWD, user + ":" + password)) != CURLE_OK)
      return fail("Error setting CURLOPT_PROXYUSERPWD. Curl ec:");
  } else {
    // Also keeps libcurl from taking a proxy from the environment.
    if ((rc = _curl_setoptString(h, CURLOPT_PROXY, std::string())) != CURLE_OK)
      return fail("Error setting CURLOPT_PROXY. Curl ec:");
  }

  if (checks.ignoreFlag != 0) {
    if ((rc = f.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L)) != CURLE_OK)
      return fail("Error setting CURLOPT_SSL_VERIFYPEER to 0. Curl ec:");
    if ((rc = f.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L)) != CURLE_OK)
      return fail("Error setting CURLOPT_SSL_VERIFYHOST to 0. Curl ec:");
  } else {
    if (_curl_logVersion().find("SecureTransport") != std::string::npos) {
      ZF_LOGP(kVerb, kProc, "Skip setting certificate locations as  SecureTransport is used.");
    } else {
      std::string path;
      if ((rc = SetCaLocation(h, path)) != CURLE_OK) return fail("Cannot initialize " + path + ". Curl error ");
    }
    if (checks.envPeerOff) {
      ZF_LOGP(kWarn, kProc, "Disable CURLOPT_SSL_VERIFYPEER because of ZF_IGNORESSL is set > 0");
      if ((rc = f.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L)) != CURLE_OK)
        return fail("Error setting CURLOPT_SSL_VERIFYPEER to 0. Curl ec:");
    } else {
      if ((rc = f.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L)) != CURLE_OK)
        return fail("Error setting CURLOPT_SSL_VERIFYPEER to 1. Curl ec:");
    }
    // The host-name check stays on whatever ZF_IGNORESSL says.
    if ((rc = f.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L)) != CURLE_OK)
      return fail("Error setting CURLOPT_SSL_VERIFYHOST. Curl ec:");
  }

  if (IsMailUrl(url)) {
    const long useSsl = useTls == 1 ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE);
    if ((rc = f.easy_setopt(h, CURLOPT_USE_SSL, useSsl)) != CURLE_OK)
      return fail("Error setting CURLOPT_USE_SSL. Curl ec:");
  }

  if ((rc = f.easy_setopt(h, CURLOPT_HEADER, 0L)) != CURLE_OK) return fail("Error setting CURLOPT_HEADER. Curl ec:");
  if ((rc = f.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 8L)) != CURLE_OK)
    return fail("Error setting CURLOPT_CONNECTTIMEOUT. Curl ec:");
  // A peer that stops sending, or only trickles, must not hold the calling
  // thread for ever.
  const bool mail = IsMailUrl(url);
  if ((rc = f.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, mail ? kMailLowSpeedLimit : S().lowSpeedLimit.load())) !=
      CURLE_OK)
    return fail("Error setting CURLOPT_LOW_SPEED_LIMIT. Curl ec:");
  if ((rc = f.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, mail ? kMailLowSpeedTime : S().lowSpeedTime.load())) != CURLE_OK)
    return fail("Error setting CURLOPT_LOW_SPEED_TIME. Curl ec:");
  if ((rc = f.easy_setopt(h, CURLOPT_BUFFERSIZE, 67108864L)) != CURLE_OK)
    return fail("Error setting CURLOPT_BUFFERSIZE. Curl ec:");
  if ((rc = _curl_setoptString(h, CURLOPT_URL, url)) != CURLE_OK) return fail("Error setting URL. Curl ec:");
  return h;
}

}  // namespace curl_detail

CURL* _curl_initConnection(const std::string& url, const CURL_Context* ctx, int64_t useTls, int64_t forceIgnore) {
  const curl_detail::TlsChecks checks = curl_detail::DecideTlsChecks(ctx, forceIgnore);
  return curl_detail::InitConnection(url, ctx, useTls, forceIgnore, checks,
                                     IsMailUrl(url) ? "smtp,smtps" : "http,https");
}

CURL_Context* CURL_NewContext(const std::string& proxy, const std::string& user, const std::string& password,
                              int64_t* error, uint8_t ignoreSslCerts) {
  CURL_Context* ctx = nullptr;
  try {
    ctx = new CURL_Context{proxy, user, password, ignoreSslCerts};
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = 68;
    ZF_LOG(kCrit, "out of memory");
    return nullptr;
  }
  // A trial handle proves libcurl is there and takes these settings; it is
  // never pooled.
  CURL* h = _curl_initConnection(std::string(), ctx, 1, 0);
  if (h == nullptr) {
    if (error != nullptr) *error = 75;
    CURL_FreeContext(ctx);
    return nullptr;
  }
  CurlFns().easy_cleanup(h);
  if (error != nullptr) *error = 0;
  return ctx;
}

void CURL_FreeContext(CURL_Context* ctx) { delete ctx; }

}  // namespace zf
