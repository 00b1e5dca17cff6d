#include "services/smtp_discovery.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/log.h"
#include "common/mail.h"
#include "common/strings.h"
#include "services/endpoints.h"
#include "services/mime_message.h"
#include "services/smtp_send.h"

namespace zc {
namespace {

constexpr int kCandidates = 10;
constexpr int kMailExchanger = 9;
const char* const kPrefixes[kCandidates - 1] = {"smtp.",     "smtp.mail.", "sslout.", "smtpauth.", "mx.",
                                                "smtpmail.", "mailout.",   "send.",   "mail."};

std::string WithoutFinalDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The answers of the name service, empty ones included, for the whole run.
struct NameCache {
  std::mutex mutex;
  std::map<std::string, std::string> answers;
};

NameCache& Names() {
  static NameCache* cache = new NameCache;
  return *cache;
}

// The mail exchanger with the lowest preference; equal preferences keep the
// order of the answer.
std::string LowestMailExchanger(const std::string& name) {
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int length = res_query(name.c_str(), ns_c_in, ns_t_mx, answer.data(), static_cast<int>(answer.size()));
  if (length < 0) {
    ZF_LOG(zf::kFlow, "No MX record for " + name + " (resolver code " + std::to_string(h_errno) + ")");
    return std::string();
  }
  ns_msg message;
  if (ns_initparse(answer.data(), length, &message) != 0) return std::string();
  std::vector<std::pair<int, std::string>> exchangers;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_mx || ns_rr_rdlen(record) < 3)
      continue;
    char host[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + 2, host, sizeof host) < 0)
      continue;
    // "." is the null exchanger of a domain that takes no mail.
    const std::string exchanger = zf::AsciiLower(WithoutFinalDot(host));
    if (exchanger.empty() || !IsHostName(exchanger)) continue;
    exchangers.emplace_back(ns_get16(ns_rr_rdata(record)), exchanger);
  }
  std::stable_sort(exchangers.begin(), exchangers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return exchangers.empty() ? std::string() : exchangers.front().second;
}

// The canonical name when the name service resolves the name (as the
// connection will), else the empty text.
std::string CanonicalName(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    ZF_LOG(zf::kFlow, "Host " + name + " not found: " + gai_strerror(rc));
    return std::string();
  }
  std::string canonical = result->ai_canonname != nullptr ? zf::AsciiLower(WithoutFinalDot(result->ai_canonname)) : "";
  freeaddrinfo(result);
  return IsHostName(canonical) && !canonical.empty() ? canonical : zf::AsciiLower(WithoutFinalDot(name));
}

// The hosts of a pass with TLS: the candidate names that resolve, and the
// mail exchanger as it is.
std::string TlsPassHost(const std::vector<std::string>& candidates, int index) {
  if (index == kMailExchanger) return candidates[index];
  return _curl_getMXRecords(candidates[index], "").empty() ? std::string() : candidates[index];
}

}  // namespace

bool IsHostName(const std::string& name) {
  const std::string n = WithoutFinalDot(name);
  if (n.empty() || n.size() > 253) return false;
  size_t start = 0;
  while (start <= n.size()) {
    size_t dot = n.find('.', start);
    if (dot == std::string::npos) dot = n.size();
    const std::string_view label(n.data() + start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!letterOrDigit && c != '-') return false;
    }
    start = dot + 1;
  }
  return true;
}

std::string _curl_getMXRecords(const std::string& name, const std::string& type) {
  const std::string key = name + "-" + type;
  NameCache& cache = Names();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto hit = cache.answers.find(key);
    if (hit != cache.answers.end()) return hit->second;
    cache.answers[key] = std::string();
  }
  // Only host names reach the resolver: the name comes from an address the
  // user typed or from an earlier answer.
  std::string answer;
  if (!IsHostName(name)) {
    ZF_LOG(zf::kWarn, "Not a host name: [" + name + "]");
  } else if (type == "MX") {
    answer = LowestMailExchanger(name);
  } else if (type.empty()) {
    answer = CanonicalName(name);
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.answers[key] = answer;
  return answer;
}

std::string CURL_getSmtpSettings(const std::string& address, const std::string& login, const std::string& password,
                                 int64_t& found, const SmtpDiscoveryStatus& status) {
  found = 0;
  if (zf::cleanMailAddress(address, false).empty()) {
    ZF_LOG(zf::kCrit, "CURL_getSmtpSettings needs a mailaddress provided as parameter!");
    return "Missing mailaddress";
  }
  const std::string trimmed = zf::TrimBlanks(address);
  const size_t at = trimmed.find('@');
  const std::string domain = zf::AsciiLower(trimmed.substr(at + 1, trimmed.find('@', at + 1) - at - 1));

  std::vector<std::string> candidates;
  for (const char* prefix : kPrefixes) candidates.push_back(prefix + domain);
  candidates.push_back(_curl_getMXRecords(domain, "MX"));

  MailMessage probe;
  probe.senderName = address;
  probe.senderAddress = address;
  probe.recipients = address;
  probe.subject = "This is a test email";
  probe.body = "This is a test email. Please ignore...";
  probe.connectOnly = 1;
  auto show = [&status](const std::string& text) {
    if (status) status(text);
  };
  auto attempt = [&probe, &login, &password](const std::string& server, bool withLogin, int64_t useTLS,
                                             int64_t ignoreCertificateErrors) {
    probe.smtpServer = server;
    probe.smtpUser = withLogin ? login : std::string();
    probe.smtpPassword = withLogin ? password : std::string();
    probe.useTLS = useTLS;
    probe.ignoreCertificateErrors = ignoreCertificateErrors;
    const std::string result = CURL_SendMail(probe);
    ZF_LOG(zf::kVerb, "Result: " + result);
    return result;
  };

  // Hosts that refused the login over verified TLS, and hosts whose
  // certificate did not verify.
  std::set<std::string> refusedHosts, certificateHosts;
  bool refused = false;

  // Verified TLS with the user's login.
  for (int i = 0; i < kCandidates; ++i) {
    const std::string host = TlsPassHost(candidates, i);
    if (host.empty()) continue;
    show(host + " (TLS)");
    const std::string server = domain == SubmissionPortDomain() ? host + ":587" : host;
    ZF_LOG(zf::kVerb, "Try connecting to " + server + " using TLS...");
    const std::string result = attempt(server, true, 1, 0);
    if (result.empty()) {
      found = 1;
      return server + "[TLS]";
    }
    if (zf::AsciiLower(result.substr(0, 20)) == "ssl peer certificate") certificateHosts.insert(host);
    if (Contains(result, "denied") || Contains(result, "535")) {
      refused = true;
      refusedHosts.insert(host);
      const std::string canonical = _curl_getMXRecords(host, "");
      if (!canonical.empty()) refusedHosts.insert(canonical);
    }
  }

  // A connection that may stay plain: only connected, never with the login,
  // which would cross the network in clear. A host that refused the login
  // over TLS is not tried again: reaching it proves nothing.
  for (int i = 0; i < kCandidates; ++i) {
    const std::string host = i == 0 ? candidates[kMailExchanger] : _curl_getMXRecords(candidates[i], "");
    if (host.empty() || refusedHosts.count(host) != 0) continue;
    show(host + " (no TLS)");
    ZF_LOG(zf::kVerb, "Try connecting to " + host + " without TLS...");
    const std::string result = attempt(host, false, 0, 0);
    if (result.empty()) {
      found = 1;
      return host;
    }
    if (Contains(result, "denied")) refused = true;
  }

  found = 0;
  if (certificateHosts.empty()) return refused ? "Login denied" : std::string();

  // TLS with certificate errors ignored, for the hosts whose certificate was
  // the obstacle; only connected: the login never goes to an unverified peer.
  refused = false;
  for (int i = 0; i < kCandidates; ++i) {
    const std::string host = TlsPassHost(candidates, i);
    if (host.empty() || certificateHosts.count(host) == 0) continue;
    ZF_LOG(zf::kVerb, "Try connecting to " + host + " using TLS...");
    const std::string result = attempt(host, false, 1, 1);
    if (result.empty()) {
      found = 1;
      return host + "[ERR]";
    }
    if (Contains(result, "denied")) refused = true;
  }
  ZF_LOG(zf::kVerb, "No success :-(");
  return refused ? "Login denied" : std::string();
}

}  // namespace zc
