// Name-service peers for client tests: the DNS responder of
// tests/support/servers reached through libresolv-wrapper, in a network
// namespace of the test's own.
//
// The wrapper sends every res_query to port 53 of the nameserver its
// RESOLV_WRAPPER_CONF names. So that no port of the machine is taken and
// tests can run side by side, a test first calls EnterPrivateNetwork() (its
// own loopback, on which the responder takes 127.0.0.1:53), then starts a
// DnsResponder. In-process res_query needs libresolv_wrapper.so preloaded
// when the test starts (LD_PRELOAD in the test's environment; ResolverEnv
// sets the rest); programs the test starts get WrapperEnvironment().
// Peers outside the namespace (a CTest fixture's provider) cannot be reached
// from inside it: start what the test needs after entering it.
#pragma once
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"

namespace zf::peers {

// Moves this process (and the processes it starts afterwards) into a network
// namespace of its own with the loopback interface up. Call it before the
// process starts threads. False with the reason when the system refuses
// (then skip the test). Entering twice keeps the first namespace.
inline bool EnterPrivateNetwork(std::string* why) {
  static bool entered = false;
  if (entered) return true;
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the right to do it directly, a user namespace of our own gives it.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      if (why != nullptr) *why = std::string("no network namespace: ") + strerror(errno);
      return false;
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) {
    if (why != nullptr) *why = std::string("loopback stays down: ") + strerror(errno);
    return false;
  }
  entered = true;
  return true;
}

// True when this process's res_query is libresolv-wrapper's (it was preloaded).
inline bool ResolverWrapperLoaded() {
  Dl_info info{};
  void* sym = ::dlsym(RTLD_DEFAULT, "res_query");
  return sym != nullptr && ::dladdr(sym, &info) != 0 && info.dli_fname != nullptr &&
         std::string(info.dli_fname).find("resolv_wrapper") != std::string::npos;
}

class DnsResponder {
 public:
  // zone: the responder's zone (see dns_responder.py): names to {"MX":
  // [[preference, host], ...], "A": [...], "CNAME": ..., "cue": "timeout" |
  // "servfail"}. port 53 inside a private network (the wrapper's port), 0
  // for an ephemeral port (direct queries only).
  explicit DnsResponder(const json& zone, int port = 53) {
    zone_ = folder_ / "zone.json";
    log_ = folder_ / "dns.jsonl";
    resolv_conf_ = folder_ / "resolv.conf";
    WriteFileAtomic(zone_, zone.dump());
    WriteFileAtomic(resolv_conf_, "nameserver 127.0.0.1\n");
    process_ = std::make_unique<PeerProcess>(
        "tests/support/servers/dns_responder.py",
        std::vector<std::string>{"--zone", zone_, "--port", std::to_string(port), "--log", log_});
  }

  int Port() const { return process_->Ready().at("dns").get<int>(); }
  // Read again for every query: a test may change the records between cases.
  void SetZone(const json& zone) const { WriteFileAtomic(zone_, zone.dump()); }
  // One entry per query received: {"name", "type", "answer"}.
  std::vector<json> Queries() const { return ReadJsonLines(log_); }
  const std::string& ResolvConf() const { return resolv_conf_; }

  // For programs the test starts: the wrapper preloaded, pointed at this
  // responder, and a short wait for an answer (the timeout cue).
  std::vector<std::string> WrapperEnvironment() const {
    return {"LD_PRELOAD=libresolv_wrapper.so", "RESOLV_WRAPPER_CONF=" + resolv_conf_,
            "RES_OPTIONS=timeout:1 attempts:1"};
  }
  // For this process, whose res_query must already be the wrapper's (both
  // variables are read at each query).
  void ResolverEnv() const {
    ::setenv("RESOLV_WRAPPER_CONF", resolv_conf_.c_str(), 1);
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
  }

 private:
  PeerFolder folder_;
  std::string zone_, log_, resolv_conf_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace zf::peers
