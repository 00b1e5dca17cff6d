// The test provider (tests/provider) for client tests: either a provider of
// the test's own (TestProvider::Start: fresh certificates, its own request
// log) or the one a CTest fixture runs (TestProvider::Attach on the
// fixture's folder). Gives its addresses, the environment that points the
// client's and the SDK's endpoints at it, and its control interface (request
// log, faults, reset, update feed, PAC scripts) over HTTPS trusting only the
// test CA. Needs libcurl and nlohmann_json (target zf_client_peers).
#pragma once
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer_process.h"

namespace zf::peers {

struct HttpAnswer {
  long status = 0;   // 0: no answer (transfer failed)
  int curlCode = 0;  // CURLcode of the transfer
  std::string body;
};

// One GET over HTTPS with the given CA only (no proxy, checks on).
inline HttpAnswer HttpsGet(const std::string& url, const std::string& caFile, long timeoutSeconds = 60) {
  HttpAnswer out;
  CURL* h = curl_easy_init();
  if (h == nullptr) throw std::runtime_error("curl_easy_init");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  out.curlCode = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(h);
  return out;
}

class TestProvider {
 public:
  // A provider of the test's own; extra provider.py options may follow
  // (e.g. {"--tls", "untrusted=untrusted"}).
  static std::unique_ptr<TestProvider> Start(const std::vector<std::string>& extra = {}) {
    return std::unique_ptr<TestProvider>(new TestProvider(extra));
  }
  // The provider a CTest fixture started into `folder` (fixture.py start).
  static std::unique_ptr<TestProvider> Attach(const std::string& folder) {
    return std::unique_ptr<TestProvider>(new TestProvider(folder));
  }

  int Port(const std::string& listener = "main") const { return ready_.at("ports").at(listener).get<int>(); }
  const std::string& CaFile() const { return ca_; }

  // "https://<host>:<port><path>".
  std::string Url(const std::string& host, const std::string& path, const std::string& listener = "main") const {
    return "https://" + host + ":" + std::to_string(Port(listener)) + path;
  }
  // A provider's address: "https://localhost:<port>" + prefix ("", "/v411", "/v0").
  std::string ProviderUrl(const std::string& prefix = "", const std::string& host = "localhost") const {
    return Url(host, prefix);
  }
  std::string ProviderListUrl() const { return Url("providers.localhost", "/providerlist.json"); }
  std::string UpdateFeedUrl() const { return Url("update.localhost", "/update.json"); }
  std::string LookupPattern() const { return Url("lookup{N}.localhost", "/"); }
  std::string AdsUrl() const { return Url("ads.localhost", "/"); }
  // A PAC script served by the provider; proxy.pac takes "?to=127.0.0.1:<port>".
  std::string PacUrl(const std::string& name, const std::string& listener = "main") const {
    return Url("localhost", "/pac/" + name, listener);
  }

  // "NAME=value" entries that point the client's and the SDK's operator
  // endpoints at this provider (builds with endpoint overrides).
  std::vector<std::string> EndpointEnvironment() const {
    return {"ZF_PROVIDER_LIST_URL=" + ProviderListUrl(), "ZF_UPDATE_FEED_URL=" + UpdateFeedUrl(),
            "ZF_LOOKUP_URL_PATTERN=" + LookupPattern(), "ZF_ADS_URL=" + AdsUrl()};
  }
  // The same for this process.
  void PointEndpointsHere() const {
    for (const std::string& e : EndpointEnvironment()) {
      const size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }

  // --- control interface --------------------------------------------------
  json Call(const std::string& method, const std::string& path, const json& arg = json()) const {
    CURL* h = curl_easy_init();
    if (h == nullptr) throw std::runtime_error("curl_easy_init");
    const std::string body = arg.is_null() ? std::string() : arg.dump();
    const std::string url = Url("localhost", "/__test/" + path);
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("control request: ") + curl_easy_strerror(rc));
    json out = json::parse(answer);
    if (out.value("status", "") != "OK") throw std::runtime_error("control request " + path + ": " + answer);
    return out;
  }
  // Empties the request log, the faults, the update feed and PAC scripts set
  // by tests, and (unless keepSessions) the web sessions.
  void Reset(bool keepSessions = false) const { Call("POST", "reset", json{{"keep_sessions", keepSessions}}); }
  // One fault object or an array of them (README "Faults").
  void Fault(const json& faults) const { Call("POST", "fault", faults); }
  // The request log; with op, only that operation's entries.
  json Requests(const std::string& op = "") const {
    json all = Call("GET", "requests").at("requests");
    if (op.empty()) return all;
    json out = json::array();
    for (const json& r : all)
      if (r.value("op", json()).is_string() && r["op"] == op) out.push_back(r);
    return out;
  }
  // The update feed's entries, packages or raw text (README "Update feed").
  void SetUpdateFeed(const json& feed) const { Call("POST", "update", feed); }
  void SetPac(const std::string& name, const std::string& script) const {
    Call("POST", "pac", json{{"name", name}, {"script", script}});
  }

  HttpAnswer Get(const std::string& url) const { return HttpsGet(url, ca_); }

 private:
  explicit TestProvider(const std::vector<std::string>& extra) {
    owned_certs_ = std::make_unique<PeerFolder>();
    const std::string certs = owned_certs_->path();
    RunPython({SourcePath("tools/gen_test_certs.py"), certs});
    std::vector<std::string> args = {"--certs", certs, "--keys", ZF_PEERS_KEYS, "--idle", "900"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<PeerProcess>("tests/provider/provider.py", args);
    ready_ = process_->Ready();
    ca_ = certs + "/ca.pem";
  }
  explicit TestProvider(const std::string& folder) {
    ready_ = json::parse(ReadFile(folder + "/ready.json"));
    ca_ = folder + "/certs/ca.pem";
  }

  std::unique_ptr<PeerFolder> owned_certs_;
  std::unique_ptr<PeerProcess> process_;
  json ready_;
  std::string ca_;
};

}  // namespace zf::peers
