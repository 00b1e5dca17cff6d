#include "protocol/lookup.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "common/errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "protocol/account.h"
#include "protocol/endpoints.h"
#include "protocol/login.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int64_t kErrLookupNotSupported = 5;
constexpr int64_t kErrResetAttempts = 54;
constexpr int64_t kErrLookupService = 55;
constexpr size_t kSha1HexLength = 40;

// The session of one call, freed on every way out of it (a still
// connected one is logged out).
class TemporarySession {
 public:
  TemporarySession() : s_(zfNewSession("", "", "", "", "")) {}
  ~TemporarySession() { zfFreeSession(s_); }
  TemporarySession(const TemporarySession&) = delete;
  TemporarySession& operator=(const TemporarySession&) = delete;
  SessionObj& get() const { return *s_; }

 private:
  SessionObj* s_;
};

[[noreturn]] void Fail(int64_t code) { throw SdkError(code); }

bool IsHexText(std::string_view text) {
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// One request to the lookup service: "data" posted to a freshly drawn host.
struct LookupExchange {
  std::string url;
  int64_t transferCode = 0;  // 0, or the SDK code of a failed transfer
  std::string answer;
};

// A request that starts something there (a password reset, whose attempts
// the service counts) goes on a connection of its own: the transfer never
// sends it twice.
LookupExchange PostToLookupService(SessionObj& session, const Json& request, bool startsSomething = false) {
  LookupExchange x;
  x.url = GetPLSBaseURL();
  CURL_Request r;
  CURL_InitRequest(x.url, r, session.transferContext, "GET");
  r.freshConnection = startsSomething;
  r.fields["data"] = CURL_FormField{JSONToText(request), 0};
  if (CURL_doRequest(r) != 0) x.transferCode = CurlErrorToSdkError(r.lastCurlError);
  x.answer = std::move(r.responseText);
  CURL_ClearRequest(r);
  return x;
}

std::string AnswerLogText(const LookupExchange& x) {
  return "from [" + x.url + "] Response [ " + LoggableJson(x.answer) + "]";
}

// The provider URL the lookup names.
std::string LookupProvider(SessionObj& session, const std::string& email, const std::string& password) {
  static const char* const kProc = "zfGetConfiguration";
  ZF_LOGP(kVerb, kProc, "Algorithm: sha-1");
  const std::string form = LookupPasswordForm(password);
  ZF_LOGP(kVerb, kProc, "Algorithm: sha-256");
  Json request = Json::object();
  request["op"] = "lookupProvider";
  request["emailHash"] = HashOfString(email, "sha-256", 20);
  const std::string salt = GenerateRandomHEX(128);
  request["passHashSalt"] = salt;
  request["passHashHash"] = HashOfString(salt + ":" + form, "sha-256", 20);

  const LookupExchange x = PostToLookupService(session, request);
  if (x.transferCode != 0) {
    ZF_LOGP(kCrit, kProc, "Unable to connect to [" + x.url + "]. " + std::to_string(x.transferCode));
    Fail(x.transferCode);
  }
  // The salted password hash in the request would allow an offline guess.
  ZF_LOGP(kVerb, kProc,
          "Posted [" + LoggableJson(JSONToText(request)) + "] to [" + x.url + "] Response [ " + LoggableJson(x.answer) +
              "]");
  JsonDocPtr answer(JSONParseAnswer(x.answer));
  if (answer == nullptr) {
    ZF_LOGP(kCrit, kProc, "Unable to connect parse response JSON " + AnswerLogText(x));
    Fail(kErrProtocol);
  }
  const std::string status = JSONGetString(answer.get(), "status", "");
  if (status == "OK") {
    const std::string url = JSONGetString(answer.get(), "providerUrl", "");
    if (url.empty()) {
      ZF_LOGP(kCrit, kProc, "Unable to parse status from JSON response " + AnswerLogText(x));
      Fail(kErrProtocol);
    }
    // The configuration and the login go to this address: only over TLS.
    if (!HasHttpsScheme(url)) {
      ZF_LOGP(kCrit, kProc, "Provider URL is not https in JSON response " + AnswerLogText(x));
      Fail(kErrProtocol);
    }
    return url;
  }
  if (status == "INVALID") {
    ZF_LOGP(kVerb, kProc, "Invalid credentials");
    Fail(kErrInvalidLogin);
  }
  if (status == "NOSUPPORT") {
    ZF_LOGP(kVerb, kProc, "PLS not supported");
    Fail(kErrLookupNotSupported);
  }
  if (status == "ERROR") {
    ZF_LOGP(kCrit, kProc, "PLS error");
    Fail(kErrLookupService);
  }
  if (status.empty()) {
    ZF_LOGP(kCrit, kProc, "Unable to parse status from JSON response " + AnswerLogText(x));
  } else {
    ZF_LOGP(kCrit, kProc, "Invalid or unknown status from JSON response " + AnswerLogText(x));
  }
  Fail(kErrProtocol);
}

// Proxy credentials belong in the proxy user and password, never in the
// server text that goes back to the caller.
std::string ProxyServerWithoutPassword(const std::string& server) {
  const size_t scheme = server.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = server.find_first_of("/?#", start);
  const std::string authority = server.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return server;
  const size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return server;
  return server.substr(0, start + colon) + server.substr(start + at);
}

bool IsPasswordMember(const std::string& name) { return FindStringNoCase(name, "password") > 0; }

// Drops password members at every depth.
void DropPasswordMembers(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (IsPasswordMember(it.key())) {
        it = value.erase(it);
      } else {
        DropPasswordMembers(it.value());
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (Json& element : value) DropPasswordMembers(element);
  }
}

}  // namespace

std::string LookupPasswordForm(const std::string& password) {
  // A text that could not be an SHA-1 is the password itself, also when it
  // has 40 characters.
  if (password.size() == kSha1HexLength && IsHexText(password)) return password;
  return HashOfString(password, "sha-1", 20);
}

std::string NormalizeResetAddress(const std::string& email) { return LowerCaseUtf8(TrimBlanks(email)); }

void SetConfigurationMembers(Json& config, const std::string& proxyServer, const std::string& proxyUser,
                             const Json& userData) {
  config["proxyServer"] = ProxyServerWithoutPassword(proxyServer);
  config["proxyUsername"] = proxyUser;
  config["proxyPassword"] = "";
  // A copy that keeps every number as the provider wrote it (a copy through
  // floats would change integers above 2^53).
  Json user = userData;
  DropPasswordMembers(user);
  config["user"] = std::move(user);
}

namespace {

const char kConfigProc[] = "zfGetConfiguration";

// The provider's configuration answer, as text and parsed.
struct Configuration {
  std::string text;
  JsonDocPtr doc;
};

// Posts "getConfiguration" to the provider at url.
Configuration FetchConfiguration(SessionObj& s, const std::string& url) {
  std::string configURL = url;
  if (configURL.back() != '/') configURL += "/";
  configURL += "zovafy2.php";
  CURL_Request request;
  CURL_InitRequest(configURL, request, s.transferContext, "GET");
  request.fields["data"] = CURL_FormField{"{\"op\":\"getConfiguration\"}", 0};
  if (CURL_doRequest(request) != 0) {
    const int64_t code = CurlErrorToSdkError(request.lastCurlError);
    ZF_LOGP(kCrit, kConfigProc, "Unable to connect to [" + configURL + "]. " + std::to_string(code));
    CURL_ClearRequest(request);
    Fail(code);
  }
  Configuration config;
  config.text = std::move(request.responseText);
  CURL_ClearRequest(request);
  ZF_LOGP(kVerb, kConfigProc, "Got config from [" + configURL + "] Response [ " + LoggableJson(config.text) + "]");
  config.doc.reset(JSONParseAnswer(config.text));
  ZF_LOGP(kVerb, kConfigProc, "Decoded");
  if (config.doc == nullptr) {
    ZF_LOGP(kCrit, kConfigProc,
            "Failed to parse response from [" + configURL + "]. Response [ " + LoggableJson(config.text) + "]");
    Fail(kErrProtocol);
  }
  return config;
}

// Logs the user in on the temporary session and adds the proxy and the
// user's data to the configuration.
std::string ConfigurationForUser(SessionObj& s, Configuration& config, const std::string& url,
                                 const std::string& providerData, const std::string& email, const std::string& password,
                                 const std::string& proxyServer, const std::string& proxyUser,
                                 const std::string& proxyPassword) {
  if (!proxyServer.empty()) zfSetProxy(&s, proxyServer, proxyUser, proxyPassword);
  zfSetUser(&s, email, password, "");
  try {
    zfLogin(&s);
  } catch (const SdkError& e) {
    ZF_LOGP(kCrit, kConfigProc,
            "Unable to login to [" + url + "] with email [" + email + "]. " + std::to_string(e.code) +
                " providerData [" + providerData + "]");
    throw;
  }
  std::string userText;
  try {
    userText = zfGetUserData(s);
  } catch (const SdkError&) {
    ZF_LOGP(kCrit, kConfigProc, "Failed to get user data");
    throw;
  }
  JsonDocPtr user(JSONParseAnswer(userText));
  if (user == nullptr) {
    ZF_LOGP(kCrit, kConfigProc, "Failed to parse response from getUserData");
    Fail(kErrProtocol);
  }
  SetConfigurationMembers(*config.doc, s.proxyServer, s.proxyUsername, *user);
  std::string result = JSONToText(*config.doc);
  zfResetUser(&s);
  return result;
}

}  // namespace

std::string zfGetConfiguration(const std::string& email, const std::string& password, const std::string& providerURL,
                               const std::string& proxyServer, const std::string& proxyUser,
                               const std::string& proxyPassword) {
  ZF_LOG(kVerb, "email:" + email + " pass:" + Redacted(password) + " server:" + providerURL +
                    " proxy:" + RedactedUrlPassword(proxyServer) + " user:" + proxyUser);
  if (email.empty() && password.empty() && providerURL.empty()) {
    ZF_LOG(kCrit, "Not all parameters are given. " + std::to_string(kErrMissingParameter));
    Fail(kErrMissingParameter);
  }
  if (email.empty() != password.empty()) Fail(kErrInvalidParameter);

  TemporarySession temp;
  SessionObj& s = temp.get();
  if (!proxyServer.empty()) zfSetProxy(&s, proxyServer, proxyUser, proxyPassword);

  std::string url = providerURL;
  if (!email.empty() && providerURL.empty()) {
    url = LookupProvider(s, email, password);
  } else if (!HasHttpsScheme(url)) {
    // The configuration carries the provider data the client installs.
    ZF_LOG(kCrit, "Provider URL [" + url + "] is not https");
    Fail(kErrWrongProtocol);
  }

  Configuration config = FetchConfiguration(s, url);
  const std::string providerData = JSONGetString(config.doc.get(), "providerData", "");
  zfSetProvider(&s, url, providerData);

  // Only one of the answer's forms is kept from here on: the text as it came
  // or the document that gets the user's data.
  std::string result;
  if (email.empty()) {
    config.doc.reset();
    result = std::move(config.text);
  } else {
    std::string().swap(config.text);
    result = ConfigurationForUser(s, config, url, providerData, email, password, proxyServer, proxyUser,
                                  proxyPassword);
  }
  ZF_LOG(kVerb, "return configuration [ " + LoggableJson(result) + "]");
  return result;
}

void zfResetPassword(const std::string& emailArg, const std::string& proxyServer, const std::string& proxyUser,
                     const std::string& proxyPassword) {
  static const char* const kProc = "zovafyResetPassword";
  const std::string email = NormalizeResetAddress(emailArg);
  if (email.empty()) {
    ZF_LOGP(kCrit, kProc, "Not all parameters are given. " + std::to_string(kErrMissingParameter));
    Fail(kErrMissingParameter);
  }
  TemporarySession temp;
  SessionObj& s = temp.get();
  if (!proxyServer.empty()) zfSetProxy(&s, proxyServer, proxyUser, proxyPassword);

  Json request = Json::object();
  request["op"] = "passwordReset";
  request["emailHash"] = HashOfString(email, "sha-256", 20);
  const LookupExchange x = PostToLookupService(s, request, true);
  ZF_LOGP(kVerb, kProc,
          "Posted [" + LoggableJson(JSONToText(request)) + "] to [" + x.url + "] Response [ " + LoggableJson(x.answer) +
              "]");
  if (x.transferCode != 0) {
    ZF_LOGP(kCrit, kProc, "Unable to connect to [" + x.url + "]. " + std::to_string(x.transferCode));
    Fail(x.transferCode);
  }
  JsonDocPtr answer(JSONParseAnswer(x.answer));
  if (answer == nullptr) {
    ZF_LOGP(kCrit, kProc, "Unable to connect parse response JSON " + AnswerLogText(x));
    Fail(kErrProtocol);
  }
  const std::string status = JSONGetString(answer.get(), "status", "");
  if (status == "OK") {
    ZF_LOGP(kVerb, kProc, "password reset initiated");
  } else if (status == "NOSUPPORT" || status == "INVALID") {
    ZF_LOGP(kVerb, kProc, "PLS not supported");
    Fail(kErrLookupNotSupported);
  } else if (status == "NOACCESS") {
    ZF_LOGP(kVerb, kProc, "Password reset attempts exeeded");
    Fail(kErrResetAttempts);
  } else if (status == "ERROR") {
    ZF_LOGP(kCrit, kProc, "PLS error");
    Fail(kErrLookupService);
  } else if (status.empty()) {
    ZF_LOGP(kCrit, kProc, "Unable to parse status from JSON response " + AnswerLogText(x));
    Fail(kErrProtocol);
  } else {
    ZF_LOGP(kCrit, kProc, "Invalid or unknown status from JSON response " + AnswerLogText(x));
    Fail(kErrProtocol);
  }
}

}  // namespace zf::sdk
