// Writes a configured client profile for a user of a provider (see
// client_profile.h), so zovafy_client runs its modes without the
// configuration dialog. Built as build/lib/zovafy_make_profile, beside the
// SDK it loads.
//
//   zovafy_make_profile --home DIR --server URL --provider-data FILE
//       --user NAME --password TEXT|- [--identity FILE] [--ca FILE]
//       [--language CODE] [--additional-temp DIR] [--no-login]
//       [--smtp-server HOST:PORT] [--sender-address ADDRESS]
//
// "--password -" reads the password as one line from standard input. The
// profile is bound to this machine (and user): the password is encrypted
// under its device key. Without --no-login the tool logs in once (trusting
// --ca for the provider's certificate) and takes the provider's
// configuration (name, home page, logo, message templates); it fails when
// either fails. With --no-login the client takes it at its first start.
// --smtp-server names the mail server that Send uses (with TLS, no login),
// --sender-address the sender's address there.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "client_profile.h"
#include "common/files.h"
#include "services/sdk_binding.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "zovafy_make_profile: %s\n"
               "usage: zovafy_make_profile --home DIR --server URL --provider-data FILE --user NAME\n"
               "         --password TEXT|- [--identity FILE] [--ca FILE] [--language CODE]\n"
               "         [--additional-temp DIR] [--no-login] [--smtp-server HOST:PORT]\n"
               "         [--sender-address ADDRESS]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  bool login = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-login") {
      login = false;
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      options[arg.substr(2)] = argv[++i];
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  for (const auto& [name, value] : options) {
    static const std::string kKnown[] = {
        "home", "server",   "provider-data",   "user",        "password",      "identity",
        "ca",   "language", "additional-temp", "smtp-server", "sender-address"};
    bool known = false;
    for (const std::string& k : kKnown) known = known || k == name;
    if (!known) return Usage(("unknown option --" + name).c_str());
  }

  zc_test::ClientProfile p;
  p.home = options["home"];
  p.server = options["server"];
  p.user = options["user"];
  p.password = options["password"];
  if (p.password == "-" && !std::getline(std::cin, p.password)) return Usage("no password on standard input");
  p.identityFile = options["identity"];
  p.caFile = options["ca"];
  if (!options["language"].empty()) p.language = options["language"];
  p.additionalTemp = options["additional-temp"];
  p.smtpServer = options["smtp-server"];
  p.senderAddress = options["sender-address"];
  p.login = login;
  if (!options["provider-data"].empty()) {
    p.providerData = zf::LoadFileAsString(options["provider-data"]);
    while (!p.providerData.empty() && (p.providerData.back() == '\n' || p.providerData.back() == '\r'))
      p.providerData.pop_back();
    if (p.providerData.empty()) return Usage("cannot read the provider data file");
  }
  if (zc::LoadLibZovafy() != 0) {
    std::fprintf(stderr, "zovafy_make_profile: cannot load libzovafy2.so\n");
    return 1;
  }
  const std::string why = zc_test::WriteClientProfile(p);
  if (!why.empty()) {
    std::fprintf(stderr, "zovafy_make_profile: %s\n", why.c_str());
    return 1;
  }
  std::printf("profile of %s written to %s/.zovafy/\n", p.user.c_str(), p.home.c_str());
  return 0;
}
