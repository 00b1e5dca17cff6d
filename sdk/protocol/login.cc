#include "protocol/login.h"

#include <chrono>
#include <thread>

#include "common/errors.h"
#include "common/json.h"
#include "common/log.h"
#include "common/process.h"
#include "common/strings.h"
#include "common/transport.h"
#include "crypto/ciphers.h"
#include "crypto/pubkey.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {

const char kGroupPrime[] =
    "87A8E61DB4B6663CFFBBD19C651959998CEEF608660DD0F25D2CEED4435E3B00E00DF8F1D61957D4FAF7DF4561B2AA30"
    "16C3D91134096FAA3BF4296D830E9A7C209E0C6497517ABD5A8A9D306BCF67ED91F9E6725B4758C022E0B1EF4275BF7B"
    "6C5BFC11D45F9088B941F54EB1E59BB8BC39A0BF12307F5C4FDB70C581B23F76B63ACAE1CAA6B7902D52526735488A0E"
    "F13C6D9A51BFA4AB3AD8347796524D8EF6A167B5A41825D967E144E5140564251CCACB83E6B486F6B3CA3F7971506026"
    "C0B857F689962856DED4010ABD0BE621C3A3960A54E710C375F26375D7014103A4B54330C198AF126116D2276E11715F"
    "693877FAD7EF09CADB094AE91E1A1597";
const char kGroupGenerator[] =
    "3FB32C9B73134D0B2E77506660EDBD484CA7B18F21EF205407F4793A1A0BA12510DBC15077BE463FFF4FED4AAC0BB555"
    "BE3A6C1B0C6B47B1BC3773BF7E8C6F62901228F8C28CBB18A55AE31341000A650196F931C77A57F2DDF463E5E9EC144B"
    "777DE62AAAB8A8628AC376D282D6ED3864E67982428EBC831D14348F6F2F9193B5045AF2767164E1DFC967C1FB3F2E55"
    "A4BD1BFFE83B9C80D052B985D182EA0ADB2A3B7313D3FE14C8484B1E052588B9B7D2BBD2DF016199ECD06E1557CD0915"
    "B3353BBB64E0EC377FD028370DF92B52C7891428CDC67EB6184B523D1DB246C32F63078490F00EF8D647D148D4795451"
    "5E2327CFEF98C582664B4C0F6CC41659";

namespace {

constexpr int64_t kConnectRetryMs = 250;
constexpr size_t kMaxWebSessionLength = 256;

// The web session id goes into the request URL as it is: only characters
// that cannot change the URL's meaning are taken.
bool IsSafeWebSession(const std::string& ws) {
  if (ws.size() > kMaxWebSessionLength) return false;
  for (const char c : ws) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '~' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// What a login replaces: cleared first, so a login that fails leaves the
// session logged out rather than holding part of an earlier login.
void ClearLoginState(SessionObj* s) {
  s->providerID = 0;
  s->providerName.clear();
  ClearLogin(s->login);
}

const char kProc[] = "zfLogin";

// The failing step's code ends the login; the boundary makes it the last
// error.
[[noreturn]] void Fail(int64_t code, std::string text = std::string()) { throw SdkError(code, std::move(text)); }

// The same once the caller's progress was started: it is ended first.
[[noreturn]] void FailWithEnd(SessionObj* s, int64_t code, std::string text = std::string()) {
  sessionProgressEnd(s);
  Fail(code, std::move(text));
}

// A crypto step of the key agreement or the login: its failure is logged as
// what, its code and "]", and ends the login with 59.
template <class F>
auto CryptoStep(const char* what, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const SdkError& e) {
    ZF_LOGP(kCrit, kProc, what + std::to_string(e.code) + "]");
    Fail(kErrProtocol);
  }
}

// What the provider's connect answer brings: its half of the key agreement,
// signed with its key, and the web session the login is sent to.
struct ConnectAnswer {
  std::string salt;
  std::string x;
  std::string y;
  std::string providerVersion;
  SecretText webSession;
  SecretText sessionKey;
};

// Posts "connect" (once more after 250 ms when nothing came back) and
// checks the answer's status.
JsonDocPtr SendConnect(SessionObj* s, const std::string& salt) {
  Json connect = Json::object();
  connect["op"] = "connect";
  connect["salt"] = salt;
  connect["appVersion"] = s->appVersion;
  connect["appName"] = s->appName;
  connect["deviceName"] = s->deviceName;
  connect["deviceHash"] = s->deviceHash;
  connect["os"] = "linux";
  connect["cipherList"] = Json::array({1});
  connect["protoVersion"] = 1;
  const std::string connectData = JSONToText(connect);
  const std::string connectURL = s->providerURL + "/zovafy2.php";
  CURL_Request request;
  CURL_InitRequest(connectURL, request, s->transferContext, "GET");
  request.fields["data"] = CURL_FormField{connectData, 0};
  AttachTransferWait(s, request);
  ZF_LOGP(kVerb, kProc, "Connecting to URL: " + connectURL + " Posting :[" + LoggableJson(connectData) + "]");

  CURL_doRequest(request);
  EndIfFreed(s);
  if (request.responseText.empty()) {
    CURL_ResetResponse(request);
    ZF_LOGP(kWarn, kProc, "No success. Second try in 250ms...");
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    CURL_doRequest(request);
    EndIfFreed(s);
  }
  ZF_LOGP(kVerb, kProc, "The result was: " + std::to_string(request.responseText.size()) + " bytes");
  if (request.responseText.empty()) {
    const int64_t code = CurlErrorToSdkError(request.lastCurlError);
    ZF_LOGP(kCrit, kProc, "Unable to connect to [" + connectURL + "]. " + std::to_string(code));
    CURL_ClearRequest(request);
    FailWithEnd(s, code);
  }
  ZF_LOGP(kVerb, kProc, "Decode returned JSON...");
  JsonDocPtr answer(JSONParseAnswer(request.responseText));
  if (answer == nullptr) {
    ZF_LOGP(kCrit, kProc,
            "Unable to parse connect response JSON from [" + connectURL + "] Response [ " +
                std::to_string(request.responseText.size()) + " bytes]");
    CURL_ClearRequest(request);
    FailWithEnd(s, kErrProtocol);
  }
  CURL_ClearRequest(request);
  ZF_LOGP(kVerb, kProc, "Check status (look for OK)...");
  const std::string status = JSONGetString(answer.get(), "status", "");
  if (status != "OK") {
    int64_t code = JSONGetInteger(answer.get(), "code", 0);
    std::string desc = JSONGetString(answer.get(), "desc", "");
    ZF_LOGP(kCrit, kProc,
            "Failed to connect to [" + connectURL + "] Code [" + std::to_string(code) + "] Desc [" + desc + "]");
    if (code == 0) code = kErrInternal;
    // The provider's internal error reads as a connection problem here.
    if (code == kErrProtocol) code = kErrConnection;
    FailWithEnd(s, code, std::move(desc));
  }
  return answer;
}

// Checks the provider's signature over its half and derives the session
// key: y = g^Y mod p is sent back, SK = hash(x^Y mod p) is kept.
void AgreeSessionKey(SessionObj* s, const Json& answer, ConnectAnswer& out) {
  ZF_LOGP(kVerb, kProc, "Parse crypto values remainder, chosenCipher...");
  out.x = JSONGetString(&answer, "remainder", "");
  const int64_t chosenCipher = JSONGetInteger(&answer, "chosenCipher", 0);
  const std::string providerSig = JSONGetString(&answer, "providerSig", "");
  out.providerVersion = JSONGetString(&answer, "providerVersion", "");
  out.webSession = JSONGetString(&answer, "webSessionId", "");

  const std::string signedText = std::to_string(chosenCipher) + ":1:" + out.salt + ":" + out.x;
  CryptoStep("Failed to verify provider signature ec [",
             [&] { RSAVerify(HashOfString(signedText, "sha-256", 20), providerSig, s->providerKey); });
  // A value outside 2..p-2 would make the shared key guessable.
  if (!IsKeyAgreementValueInRange(out.x, kGroupPrime)) {
    ZF_LOGP(kCrit, kProc, "Provider key-agreement value outside 2..p-2 refused");
    Fail(kErrProtocol);
  }
  if (!IsSafeWebSession(out.webSession)) {
    ZF_LOGP(kCrit, kProc, "Provider web session id of " + std::to_string(out.webSession.size()) + " bytes refused");
    Fail(kErrProtocol);
  }
  sessionProgress(s, 12);
  sessionStatusText(s, "calculating parameters...");

  const SecretText Y(CryptoStep("Failed to generate random key Y ec [", [] { return GenerateRandomHEX(1536); }));
  ZF_LOGP(kVerb, kProc, "Calculate remainder...");
  out.y = CryptoStep("Failed to calculate the modulus y = g^Y % p ec [",
                     [&] { return GetRemainderFromGEM(kGroupGenerator, Y, kGroupPrime); });
  ZF_LOGP(kVerb, kProc, "Calculate k...");
  const SecretText K(CryptoStep("Failed to calculate the key K = x^Y % p ec [",
                                [&] { return GetRemainderFromGEM(out.x, Y, kGroupPrime); }));
  ZF_LOGP(kVerb, kProc, "Calculate session key...");
  out.sessionKey =
      CryptoStep("Failed to calculate session key SK = SKHASH(K) ec [", [&] { return HashOfString(K, "sha-256", 20); });
  ZF_LOGP(kVerb, kProc, "Established session key!");
  sessionProgress(s, 16);
  sessionStatusText(s, "connected & logging in...");
}

// The "login" request: the user's name and password encrypted with the
// session key, signed with the identity's key over both halves.
Json BuildLoginRequest(SessionObj* s, const ConnectAnswer& agreed) {
  SecretText password = s->password;
  if (CompareVersions(agreed.providerVersion, "4.1.2") < 0) {
    std::string hashed;
    if (CodeOf([&] { hashed = HashOfString(s->password, "sha-1", 20); }) != 0) {
      ZF_LOGP(kCrit, kProc, "failed to get sha1 of password");
      Fail(kErrInternal, "failed to get sha1 of password");
    }
    for (char& c : hashed) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    password = hashed;
    WipeText(hashed);
  }
  const int64_t keyId = NumericValue(s->identity.UserID);
  Json login = Json::object();
  login["username"] = s->userName;
  login["password"] = password.str();
  login["NtUsername"] = GetUserName();
  login["NtHostname"] = GetComputerName();
  login["keyId"] = keyId;
  if (keyId > 1) login["identityHash"] = s->identity.IdentityHash;
  const SecretText loginData(JSONToText(login));
  ZF_LOGP(kVerb, kProc, "Raw Login Data: " + Redacted(loginData.str()));

  const std::string iv =
      CryptoStep("Failed to generated initialization vector ec [", [] { return GenerateRandomHEX(128); });
  ZF_LOGP(kVerb, kProc, "Using session key:" + Redacted(agreed.sessionKey.str()));
  const std::string encData = CryptoStep("Failed to encrypt the login data [", [&] {
    return EncryptString("cbc-aes-256", loginData, agreed.sessionKey, iv);
  });
  const std::string mac = CryptoStep("Failed to generated hash of mac [", [&] {
    return HashOfString(iv + ":" + encData + ":" + agreed.x + ":" + agreed.y, "sha-256", 20);
  });
  const std::string clientSig =
      CryptoStep("Failed to sign hmac [", [&] { return RSASign(mac, s->identity.PrivateKey); });
  Json loginRequest = Json::object();
  loginRequest["op"] = "login";
  loginRequest["remainder"] = agreed.y;
  loginRequest["iv"] = iv;
  loginRequest["encData"] = encData;
  loginRequest["clientSig"] = clientSig;
  return loginRequest;
}

// Posts the login to the web session and returns the provider's decrypted
// answer.
JsonDocPtr SendLogin(SessionObj* s, const ConnectAnswer& agreed, const Json& loginRequest) {
  std::string loginURL = s->providerURL + "/zovafy2.php";
  if (!agreed.webSession.empty()) loginURL += "?" + agreed.webSession.str();
  CURL_Request request;
  CURL_InitRequest(loginURL, request, s->transferContext, "GET");
  request.fields["data"] = CURL_FormField{JSONToText(loginRequest), 0};
  AttachTransferWait(s, request);
  ZF_LOGP(kVerb, kProc, "Login URL: " + LoggableURL(loginURL));
  const int64_t transfer = CURL_doRequest(request);
  EndIfFreed(s);
  if (transfer != 0) {
    const int64_t code = CurlErrorToSdkError(request.lastCurlError);
    ZF_LOGP(kCrit, kProc, "Unable to connect to [" + LoggableURL(loginURL) + "]. " + std::to_string(code));
    CURL_ClearRequest(request);
    FailWithEnd(s, code);
  }
  ZF_LOGP(kVerb, kProc, "The result was: " + std::to_string(request.responseText.size()) + " bytes");
  JsonDocPtr answer(JSONParseAnswer(request.responseText));
  CURL_ClearRequest(request);
  if (answer == nullptr) {
    ZF_LOGP(kCrit, kProc, "Unable to parse login response JSON from [" + LoggableURL(loginURL) + "]");
    FailWithEnd(s, kErrProtocol);
  }
  const std::string loginStatus = JSONGetString(answer.get(), "status", "");
  if (loginStatus != "OK") {
    sessionProgressEnd(s);
    int64_t code = JSONGetInteger(answer.get(), "code", 0);
    ZF_LOGP(kVerb, kProc,
            "Login FAILED. status: [" + loginStatus + "] ec: [" + std::to_string(code) + "] desc: [" +
                JSONGetString(answer.get(), "desc", "") + "]");
    if (code == 0) code = kErrInternal;
    Fail(code);
  }
  const SecretText plain(CryptoStep("Failed to decrypt the encoded data [", [&] {
    return DecryptString("cbc-aes-256", JSONGetString(answer.get(), "encData", ""), agreed.sessionKey,
                         JSONGetString(answer.get(), "iv", ""));
  }));
  answer.reset();
  ZF_LOGP(kVerb, kProc, "Raw Login Response: " + Redacted(plain.str()));
  JsonDocPtr inner(JSONParseAnswer(plain.str()));
  if (inner == nullptr) {
    ZF_LOGP(kCrit, kProc, "Unable to parse decrypted login response JSON from [" + LoggableURL(loginURL) + "]");
    FailWithEnd(s, kErrProtocol);
  }
  return inner;
}

// The whole login succeeded: only now does the session take it over.
void AdoptLogin(SessionObj* s, const ConnectAnswer& agreed, const Json& inner) {
  s->providerName = JSONGetString(&inner, "providerName", "");
  s->providerID = JSONGetInteger(&inner, "providerId", 0);
  s->login.userRealName = JSONGetString(&inner, "userRealName", "");
  s->login.userMailaddress = JSONGetString(&inner, "userMainEmail", "");
  const std::string userName = JSONGetString(&inner, "username", "");
  if (!userName.empty() && userName != s->userName) s->userName = userName;
  s->login.userState = JSONGetString(&inner, "memberInfo", "");
  s->confChkSum = JSONGetString(&inner, "confChkSum", "");
  s->providerVersion = agreed.providerVersion;
  s->login.replyAddress.clear();
  s->login.webSession = agreed.webSession;
  s->login.sessionKey = agreed.sessionKey;
  // A new web session: its logout must end it, whatever an earlier export said.
  s->exported = 0;
  s->login.connected = 1;
  sessionProgress(s, 20);
  sessionStatusText(s, "successfully connected " + s->providerName);
}

}  // namespace

void zfLogin(SessionObj* s) {
  if (!s->providerSet) {
    ZF_LOGP(kVerb, kProc, "need provider URL and providerData to operate! One of the values has been empty!");
    Fail(kErrInvalidLogin);
  }
  if (!s->userSet) {
    ZF_LOGP(kVerb, kProc, "need username and password to operate! One of the values has been empty!");
    Fail(kErrInvalidLogin);
  }
  CheckProviderURL(*s);

  ClearLoginState(s);
  sessionProgressStart(s);
  sessionProgress(s, 8);
  sessionStatusText(s, "connecting...");

  ConnectAnswer agreed;
  agreed.salt = GenerateRandomHEX(256);
  {
    const JsonDocPtr answer = SendConnect(s, agreed.salt);
    AgreeSessionKey(s, *answer, agreed);
  }
  const Json loginRequest = BuildLoginRequest(s, agreed);
  const JsonDocPtr inner = SendLogin(s, agreed, loginRequest);
  AdoptLogin(s, agreed, *inner);
}

}  // namespace zf::sdk
