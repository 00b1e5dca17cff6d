#include "protocol/request.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>

#include "common/errors.h"
#include "common/log.h"
#include "common/secret.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "messages/op_obj.h"
#include "protocol/request_testing.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int64_t kRateLimitCode = 15;
constexpr int64_t kRateLimitRetries = 10;
constexpr int64_t kRateLimitWaitMs = 1000;

void RealWait(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::atomic<RateLimitWaitFn> g_rateLimitWait{&RealWait};

// Field names and sizes only: the values may carry secrets.
std::string LoggableFields(const CURL_Request& request) {
  std::string out;
  for (const auto& [name, field] : request.fields) {
    if (!out.empty()) out += ", ";
    out += "Field [" + name + "] = " + (field.isFile != 0 ? "Filepath [" + field.value + "]"
                                                        : "Text <" + std::to_string(field.value.size()) + " bytes>");
  }
  return out;
}

}  // namespace

void SetRateLimitWait(RateLimitWaitFn wait) { g_rateLimitWait = wait != nullptr ? wait : &RealWait; }

int64_t CurlErrorToSdkError(int64_t curlCode) {
  switch (curlCode) {
    case 5:
    case 6:
    case 7:
    case 28:
      return kErrConnection;
    case 35:
    case 51:
    case 58:
    case 59:
    case 60:
    case 83:
      return kErrSslHandshake;
    default:
      return kErrProtocol;
  }
}

std::string LoggableURL(const std::string& url) {
  const size_t q = url.find('?');
  return q == std::string::npos ? url : url.substr(0, q + 1) + Redacted(url.substr(q + 1));
}

bool HasHttpsScheme(const std::string& url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if ((url[i] | 0x20) != kScheme[i]) return false;  // the scheme in either case
  return true;
}

int64_t CheckProviderURL(SessionObj* session) {
  if (HasHttpsScheme(session->providerURL)) return 0;
  ZF_LOG(kCrit, "Provider URL [" + session->providerURL + "] is not an https:// address.");
  SetLastError(kErrWrongProtocol);
  return kErrWrongProtocol;
}

JsonDocPtr doJsonPost(SessionObj* session, CURL_Request& request) {
  if (!isValidSession(session)) return nullptr;
  const std::string url = LoggableURL(request.url);
  ZF_LOG(kVerb, "Posting to: " + url + " fields: " + LoggableFields(request));
  CURL_ResetResponse(request);
  if (CURL_doRequest(request) != 0) {
    const int64_t code = CurlErrorToSdkError(request.lastCurlError);
    SetLastError(code);
    ZF_LOG(kCrit, "Unable to connect to [" + url + "]. " + std::to_string(code));
    return nullptr;
  }
  ZF_LOG(kVerb, "The result was: " + std::to_string(request.responseText.size()) + " bytes");
  JsonDocPtr answer(JSONParse(request.responseText));
  if (answer == nullptr) {
    SetLastError(kErrProtocol);
    ZF_LOG(kCrit, "Unable to parse [" + LoggableFields(request) + "] response JSON from [" + url + "] Response [ " +
                      std::to_string(request.responseText.size()) + " bytes]");
    return nullptr;
  }
  if (JSONGetString(answer.get(), "status", "") == "OK") return answer;
  int64_t code = JSONGetInteger(answer.get(), "code", 0);
  std::string desc = JSONGetString(answer.get(), "desc", "");
  ZF_LOG(kVerb, "Got failure code [" + std::to_string(code) + "] Desc [" + desc + "]");
  if (code == 0) code = kErrInternal;
  SetLastError(code, std::move(desc));
  return nullptr;
}

int64_t verifyMac(SessionObj* session, const Json& answer, const std::string& member) {
  if (!isValidSession(session)) return 0;
  const std::string value = JSONGetString(&answer, member, "");
  const std::string status = JSONGetString(&answer, "status", "");
  const std::string iv = JSONGetString(&answer, "iv", "");
  const std::string sig = JSONGetString(&answer, "sig", "");
  int64_t ec = 0;
  std::string mac = status + ":" + iv + ":" + value + ":" + session->login.sessionKey.str();
  const std::string h = HashOfString(mac, "sha-256", &ec, 20);
  WipeText(mac);
  if (ec != 0) {
    ZF_LOG(kCrit, "HashOfString for sig failed ec: " + std::to_string(ec));
    SetLastError(ec);
    return 0;
  }
  if (ConstantTimeEqual(h, sig)) return 1;
  // Only short prefixes: the computed value is a valid MAC for this answer.
  ZF_LOG(kCrit, "Provider hmac [" + sig.substr(0, 8) + "...] does not match [" + h.substr(0, 8) + "...]");
  SetLastError(kErrResponseSignature);
  return 0;
}

JsonDocPtr getEncodedResponse(SessionObj* session, const std::string& text, const std::string& op,
                              int64_t encrypt, int64_t encryptedAnswer, const std::string& file,
                              const std::string& mime) {
  if (!isValidSession(session)) return nullptr;
  if (CheckProviderURL(session) != 0) return nullptr;
  ZF_LOG(kVerb, "data to encrypt: " + Redacted(text));
  std::string data;
  if (encrypt == 0) {
    data = text;
  } else {
    int64_t ec = 0;
    const std::string iv = GenerateRandomHEX(128, &ec);
    if (ec != 0) {
      ZF_LOG(kCrit, "GenerateRandomHEX failed ec: " + std::to_string(ec));
      SetLastError(ec);
      return nullptr;
    }
    const std::string encData = EncryptString("cbc-aes-256", text, session->login.sessionKey, &ec, iv);
    if (ec != 0) {
      ZF_LOG(kCrit, "EncryptString failed ec: " + std::to_string(ec));
      SetLastError(ec);
      return nullptr;
    }
    std::string macInput = op + ":" + iv + ":" + encData + ":" + session->login.sessionKey.str();
    const std::string sig = HashOfString(macInput, "sha-256", &ec, 20);
    WipeText(macInput);
    if (ec != 0) {
      ZF_LOG(kCrit, "HashOfString failed ec: " + std::to_string(ec));
      SetLastError(ec);
      return nullptr;
    }
    Json envelope = Json::object();
    envelope["op"] = op;
    envelope["iv"] = iv;
    envelope["encData"] = encData;
    envelope["sig"] = sig;
    data = JSONToText(envelope);
  }

  CURL_Request request;
  CURL_InitRequest(GetProviderApiURL(session), request, session->transferContext, "GET");
  request.fields["data"] = CURL_FormField{data, 0};
  if (!file.empty()) request.fields["file"] = CURL_FormField{file, 1};
  if (!mime.empty()) request.fields["mime"] = CURL_FormField{mime, 0};

  JsonDocPtr answer;
  int64_t waited = 0;
  for (;;) {
    answer = doJsonPost(session, request);
    if (answer != nullptr) break;
    if (CurrentThreadState().lastError != kRateLimitCode) {
      CURL_ClearRequest(request);
      return nullptr;
    }
    if (waited == kRateLimitRetries) {
      ZF_LOG(kVerb, "Hit the rate limit " + std::to_string(kRateLimitRetries) + " times. Giving up.");
      CURL_ClearRequest(request);
      return nullptr;
    }
    ++waited;
    g_rateLimitWait.load()(kRateLimitWaitMs);
  }
  CURL_ClearRequest(request);
  if (waited >= 1)
    ZF_LOG(kVerb, "Posted transaction after waiting " + std::to_string(waited) + " seconds due to rate limit.");
  SetLastError(kOk);
  if (encryptedAnswer == 0) return answer;

  if (verifyMac(session, *answer, "encData") == 0) return nullptr;
  const std::string encData = JSONGetString(answer.get(), "encData", "");
  const std::string iv = JSONGetString(answer.get(), "iv", "");
  answer.reset();
  int64_t ec = 0;
  std::string plain = DecryptString("cbc-aes-256", encData, session->login.sessionKey, &ec, iv);
  if (ec != 0) {
    ZF_LOG(kCrit, "Failed to decrypt the encoded data [" + std::to_string(ec) + "]");
    SetLastError(kErrProtocol);
    return nullptr;
  }
  ZF_LOG(kVerb, "Raw Login Response: " + Redacted(plain));
  JsonDocPtr body(JSONParse(plain));
  WipeText(plain);
  if (body == nullptr) {
    SetLastError(kErrProtocol);
    ZF_LOG(kCrit, "Unable to parse decrypted login response JSON from [" + LoggableURL(GetProviderApiURL(session)) +
                      "]");
    sessionProgressEnd(session);
    return nullptr;
  }
  ZF_LOG(kVerb, "Returning jData *" + std::to_string(reinterpret_cast<uintptr_t>(body.get())));
  return body;
}

}  // namespace zf::sdk
