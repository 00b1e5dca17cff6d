// The loopback SMTP server of tests/support/servers/smtp_server.py for one
// test or suite: test certificates made for it, its ports, and the messages
// it stored. Link zf_client_peers.
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peer_process.h"

namespace zf::test {

// One message as the server received it.
struct StoredMail {
  std::string listener;
  int connection = 0;  // the listener's connection number it came on
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  bool tls = false;
  std::string login;    // empty without a login
  std::string content;  // the data as received
};

// The AUTH commands one listener received, passed or not.
struct AuthCount {
  int total = 0;
  int withoutTls = 0;
};

class SmtpTestServer {
 public:
  // Listener names and modes: "plain", "starttls", "untrusted", "refuse"
  // (every login gets 535), "reject" (the recipient "refused@..." gets 550,
  // every message 554) or "close" (closes at once), each optionally
  // followed by "@127.x.y.z:port" (else an ephemeral port on 127.0.0.1).
  using Listeners = std::vector<std::pair<std::string, std::string>>;

  // Logins with `user` ("name:password") pass; every other login gets 535.
  explicit SmtpTestServer(const std::string& user = "", const Listeners& listeners = {{"plain", "plain"},
                                                                                      {"tls", "starttls"},
                                                                                      {"untrusted", "untrusted"}})
      : SmtpTestServer(user.empty() ? std::vector<std::string>{} : std::vector<std::string>{user}, listeners, {}) {}

  // Logins of every one of `users` pass. `certNames`: host names the
  // certificates name besides the usual ones.
  SmtpTestServer(const std::vector<std::string>& users, const Listeners& listeners,
                 const std::vector<std::string>& certNames)
      : certs_(MakeCertificates(files_, certNames)),
        process_("tests/support/servers/smtp_server.py", Arguments(users, listeners)) {}

  int Port(const std::string& name) const { return process_.Ready().at(name).get<int>(); }
  // "127.0.0.1:port", as a MailMessage names its server.
  std::string Server(const std::string& name) const { return "127.0.0.1:" + std::to_string(Port(name)); }
  std::string CaFile() const { return certs_ + "/ca.pem"; }
  std::string StoreFolder() const { return files_ / "store"; }

  // Connections the listener has accepted so far.
  int Connections(const std::string& name) const {
    const std::string path = StoreFolder() + "/connections-" + name + ".json";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return peers::json::parse(peers::ReadFile(path)).get<int>();
  }

  AuthCount AuthAttempts(const std::string& name) const {
    const std::string path = StoreFolder() + "/auth-" + name + ".json";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    const peers::json counts = peers::json::parse(peers::ReadFile(path));
    return {counts.at("total").get<int>(), counts.at("without_tls").get<int>()};
  }

  // The stored messages in the order they arrived.
  std::vector<StoredMail> Messages() const {
    std::vector<StoredMail> out;
    for (int n = 1;; ++n) {
      const std::string base = StoreFolder() + "/msg-" + std::to_string(n);
      struct stat st {};
      if (::stat((base + ".json").c_str(), &st) != 0) break;
      const peers::json meta = peers::json::parse(peers::ReadFile(base + ".json"));
      StoredMail m;
      m.listener = meta.at("listener").get<std::string>();
      m.connection = meta.at("connection").get<int>();
      m.mailFrom = meta.at("mail_from").get<std::string>();
      m.rcptTos = meta.at("rcpt_tos").get<std::vector<std::string>>();
      m.tls = meta.at("tls").get<bool>();
      if (meta.at("login").is_string()) m.login = meta.at("login").get<std::string>();
      m.content = peers::ReadFile(base + ".eml");
      out.push_back(std::move(m));
    }
    return out;
  }

 private:
  static std::string MakeCertificates(const peers::PeerFolder& folder, const std::vector<std::string>& names) {
    const std::string certs = folder / "certs";
    std::vector<std::string> args = {peers::SourcePath("tools/gen_test_certs.py"), certs};
    args.insert(args.end(), names.begin(), names.end());
    peers::RunPython(args);
    return certs;
  }

  std::vector<std::string> Arguments(const std::vector<std::string>& users, const Listeners& listeners) const {
    std::vector<std::string> args = {"--store", StoreFolder(), "--certs", certs_};
    for (const auto& user : users) args.insert(args.end(), {"--user", user});
    for (const auto& l : listeners) args.insert(args.end(), {"--listen", l.first + "=" + l.second});
    return args;
  }

  peers::PeerFolder files_;  // certificates and the store
  std::string certs_;
  peers::PeerProcess process_;
};

}  // namespace zf::test
