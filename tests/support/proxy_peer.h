// The CONNECT proxy of tests/support/servers for client tests, started as a
// child process on an ephemeral port of 127.0.0.1.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"

namespace zf::peers {

// The CONNECT proxy of tests/support/servers: with user and password it
// wants Basic credentials (407 otherwise), without them every request
// passes. Entries(): {"method", "target", "authorization" (the header as
// sent or null), "credentials" (decoded or null), "status"} per request.
class ConnectProxy {
 public:
  ConnectProxy() : ConnectProxy(std::vector<std::string>{}) {}
  ConnectProxy(const std::string& user, const std::string& password)
      : ConnectProxy(std::vector<std::string>{"--user", user, "--password", password}) {}

  int Port() const { return process_->Ready().at("proxy").get<int>(); }
  // "127.0.0.1:<port>", as a proxy setting or a PAC rule names it.
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
  std::vector<json> Entries() const { return ReadJsonLines(log_); }

 private:
  explicit ConnectProxy(std::vector<std::string> credentials) {
    log_ = folder_ / "proxy.jsonl";
    std::vector<std::string> args = {"--log", log_};
    args.insert(args.end(), credentials.begin(), credentials.end());
    process_ = std::make_unique<PeerProcess>("tests/support/servers/connect_proxy.py", args);
  }

  PeerFolder folder_;
  std::string log_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace zf::peers
