// The running test provider as tests see it: its ports from the ready file,
// its control interface over HTTPS (libcurl linked directly, trusting only
// the test CA) and the test key set.
#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

using nlohmann::json;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file of the test key set without its line end.
inline std::string KeyFile(const std::string& name) {
  std::string s = ReadFile(std::string(KEYS_DIR) + "/" + name);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline std::string KeyPath(const std::string& name) { return std::string(KEYS_DIR) + "/" + name; }

inline const char* CaFile() { return PROVIDER_DIR "/certs/ca.pem"; }

class Provider {
 public:
  static Provider& Get() {
    static Provider p;
    return p;
  }
  int Port(const std::string& name = "main") const { return ready_.at("ports").at(name).get<int>(); }
  // "https://127.0.0.1:PORT" + prefix
  std::string URL(const std::string& prefix = "", const std::string& listener = "main",
                  const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(Port(listener)) + prefix;
  }

  json Call(const std::string& method, const std::string& path, const json& arg = json()) const {
    CURL* h = curl_easy_init();
    if (h == nullptr) throw std::runtime_error("curl_easy_init");
    std::string body = arg.is_null() ? std::string() : arg.dump();
    std::string answer;
    const std::string url = URL() + "/__test/" + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, CaFile());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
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
    return json::parse(answer);
  }
  void Reset() const { Call("POST", "reset", json::object()); }
  // Empties the request log and the faults; web sessions stay.
  void ClearLog() const { Call("POST", "reset", json{{"keep_sessions", true}}); }
  void Fault(const json& faults) const { Call("POST", "fault", faults); }
  json Requests() const { return Call("GET", "requests").at("requests"); }
  // The logged requests of one operation.
  json Requests(const std::string& op) const {
    json out = json::array();
    for (const json& r : Requests())
      if (r.value("op", json()).is_string() && r["op"] == op) out.push_back(r);
    return out;
  }
  json Sessions() const { return Call("GET", "sessions").at("sessions"); }
  // A logged-in web session with a fresh key: {"ws":..., "sk":...}.
  json Seed(const std::string& user = "alice", const std::string& prefix = "") const {
    return Call("POST", "session", json{{"user", user}, {"prefix", prefix}});
  }

 private:
  Provider() { ready_ = json::parse(ReadFile(PROVIDER_DIR "/ready.json")); }
  json ready_;
};

// Registers a message file made by hand (its hash and key) with the
// clearing service, as sent by `sender` to `recipients` (a JSON array of
// addresses).
inline void RegisterMadeMessage(const std::string& containerHash, const std::string& containerKey,
                                const std::string& sender, const json& recipients, const std::string& protocol = "") {
  Provider::Get().Call("POST", "transaction",
                       json{{"containerHash", containerHash},
                            {"containerKey", containerKey},
                            {"sender", sender},
                            {"recipients", recipients},
                            {"protocol", protocol}});
}

// The provider's own records against the files of a folder of the user's:
// every "newTransaction" it was sent since its log was cleared is one
// transaction (by its subject) whose file (by its hash: `matches` says
// whether a file of `files` has it) is among them once, or, when the
// provider refused it (its subject in `refused`), not at all; every other
// file is one of `others`.
inline void ExpectRecordsMatchFiles(
    const std::vector<std::string>& files,
    const std::function<bool(const std::string& file, const std::string& hash)>& matches,
    const std::set<std::string>& others = {}, const std::set<std::string>& refused = {}) {
  const json all = Provider::Get().Call("GET", "transactions").at("transactions");
  std::set<std::string> accounted = others;
  for (const json& request : Provider::Get().Requests("newTransaction")) {
    const std::string subject = request["inner"].value("subject", "");
    SCOPED_TRACE("registration of " + subject);
    std::vector<json> found;
    for (const json& t : all)
      if (t.value("subject", "") == subject) found.push_back(t);
    ASSERT_EQ(found.size(), 1u) << "transactions of one registration";
    size_t registered = 0;
    for (const std::string& file : files) {
      if (!matches(file, found[0].at("containerHash").get<std::string>())) continue;
      ++registered;
      accounted.insert(file);
    }
    EXPECT_EQ(registered, refused.count(subject) != 0 ? 0u : 1u) << "files of one registration";
  }
  for (const std::string& file : files)
    EXPECT_EQ(accounted.count(file), 1u) << "a file without a registration: " << file;
}

inline bool IsHex(const std::string& s, size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace e2e
