// The session record behind a session handle: one provider, one user, the
// transfer context, the login results, the progress callbacks and the op
// objects opened or composed in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "zovafy2.h"

namespace zf {
struct CURL_Context;
}

namespace zf::sdk {

struct OpObj;

struct SessionObj {
  const ZfProgressCallbacks* progressCallbacks = nullptr;
  int64_t progressContext = 0;
  std::string proxyServer;
  std::string proxyUsername;
  std::string proxyPassword;
  CURL_Context* transferContext = nullptr;
  uint8_t providerSet = 0;
  std::string providerURL;
  std::string providerKey;
  int64_t providerID = 0;
  std::string providerName;
  std::string providerVersion;
  std::string confChkSum;
  uint8_t userSet = 0;
  std::string userName;
  std::string password;
  std::string identityFile;
  IdentityInfo identity;
  std::string userRealName;
  std::string userMailaddress;
  std::string userState;
  int64_t currentCredits = 0;
  std::string replyAddress;
  std::string webSession;
  std::string sessionKey;
  uint8_t connected = 0;
  uint8_t exported = 0;
  std::string deviceName;
  std::string deviceHash;
  std::string appVersion;
  std::string appName;
  std::vector<OpObj*> opList;
  uint16_t marker = 0;
};

constexpr uint16_t kSessionMarker = 0xDEAD;

}  // namespace zf::sdk
