// A configured client profile for a user of a provider, written with the
// client's own settings and device-key code, so that the program runs its
// modes without the configuration dialog: HOME/.zovafy/ receives
// "zovafy_client.ini" (password encrypted under this machine's device key,
// the check value, the program-password check value), "customize.ini"
// (update check off, optionally AdditionalTemp), when given the identity
// file, and after the login the provider's configuration as the client's
// first start takes it (provider name and home page, "Logo.png", the message
// templates), optionally with an outgoing mail server. Without the login the
// client fetches that configuration at its first start.
//
// The program tests/client/support/make_profile_main.cc
// (build/lib/zovafy_make_profile) does the same from the command line;
// tools/run-local.sh uses it. In tests:
//
//   zc_test::ClientProfile p;
//   p.home = box.env().home();  p.server = provider URL;
//   p.providerData = text of tests/keys/provider_data_2.txt;
//   p.user = "alice";  p.password = "alice-secret";  p.caFile = test CA;
//   ASSERT_EQ(zc_test::WriteClientProfile(p), "");
#pragma once
#include <string>

namespace zc_test {

struct ClientProfile {
  std::string home;          // the profile goes into home + "/.zovafy/"
  std::string server;        // the provider's address
  std::string providerData;  // the provider's signed data, as text
  std::string user;
  std::string password;
  std::string identityFile;  // copied as user_identity.zif when set
  std::string caFile;        // the CA the login check trusts (process-wide) when set
  std::string language = "en";
  std::string additionalTemp;  // customize.ini MAIN AdditionalTemp when set
  // The outgoing mail server ("host:port", TLS required) and the sender's
  // address, when set: Send mails through it without the mail assistant.
  std::string smtpServer;
  std::string senderAddress;
  // Log in once: proves the credentials and takes the user's names and the
  // provider's configuration, so the modes need no refresh.
  bool login = true;
};

// Writes the profile; "" when done, else what failed. The SDK must be bound
// (zc::LoadLibZovafy or BindSdkExports). The client's settings, device key
// and HOME of this process are as they were afterwards.
std::string WriteClientProfile(const ClientProfile& profile);

}  // namespace zc_test
