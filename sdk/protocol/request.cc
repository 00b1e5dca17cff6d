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
#include "state/handles.h"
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
    out += "Field [" + name + "] = " +
           (field.isFile != 0 ? "Filepath [" + field.value + "]"
                              : "Text <" + std::to_string(field.value.size()) + " bytes>");
  }
  return out;
}

}  // namespace

bool SpendsOrRegisters(const std::string& op) {
  // A transaction registered, a mail sent, an authentication registered,
  // the identity file (with its private key) handed out: each counts at
  // the provider. Reads (user data, metrics, the portal session, the
  // obligatory attachments, a message key for the same transaction again)
  // may be asked twice.
  return op == "newTransaction" || op == "sendEmail" || op == "signedauthentication" || op == "requestIdentity";
}

void SetRateLimitWait(RateLimitWaitFn wait) { g_rateLimitWait = wait != nullptr ? wait : &RealWait; }

int64_t CurlErrorToSdkError(int64_t curlCode) {
  switch (curlCode) {
    case 5:
    case 6:
    case 7:
    case 28: return kErrConnection;
    case 35:
    case 51:
    case 58:
    case 59:
    case 60:
    case 83: return kErrSslHandshake;
    default: return kErrProtocol;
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

void CheckProviderURL(const SessionObj& session) {
  if (HasHttpsScheme(session.providerURL)) return;
  ZF_LOGP(kCrit, "CheckProviderURL", "Provider URL [" + session.providerURL + "] is not an https:// address.");
  throw SdkError(kErrWrongProtocol);
}

namespace {

// One post's outcome: the answer, or the code and the provider's "desc".
struct PostOutcome {
  JsonDocPtr answer;
  int64_t code = kOk;
  std::string desc;
  // The provider answered: a failure is its own refusal.
  bool answered = false;
  // The transfer failed before any byte of the request could go out.
  bool unsent = false;
};

// libcurl's codes of a transfer that ended before it sent anything: the
// host or proxy not found or not reached, or no TLS session agreed.
bool FailedBeforeSending(int64_t curlCode) {
  switch (curlCode) {
    case 5:
    case 6:
    case 7:
    case 35:
    case 51:
    case 58:
    case 59:
    case 60:
    case 83: return true;
    default: return false;
  }
}

// The post and its status check; a failure comes back as a value, so the
// rate-limit loop can decide on it.
PostOutcome TryJsonPost(CURL_Request& request) {
  static const char* const kProc = "doJsonPost";
  PostOutcome out;
  const std::string url = LoggableURL(request.url);
  ZF_LOGP(kVerb, kProc, "Posting to: " + url + " fields: " + LoggableFields(request));
  CURL_ResetResponse(request);
  if (CURL_doRequest(request) != 0) {
    out.code = CurlErrorToSdkError(request.lastCurlError);
    out.unsent = FailedBeforeSending(request.lastCurlError);
    ZF_LOGP(kCrit, kProc, "Unable to connect to [" + url + "]. " + std::to_string(out.code));
    return out;
  }
  ZF_LOGP(kVerb, kProc, "The result was: " + std::to_string(request.responseText.size()) + " bytes");
  JsonDocPtr answer(JSONParseAnswer(request.responseText));
  if (answer == nullptr) {
    out.code = kErrProtocol;
    ZF_LOGP(kCrit, kProc,
            "Unable to parse [" + LoggableFields(request) + "] response JSON from [" + url + "] Response [ " +
                std::to_string(request.responseText.size()) + " bytes]");
    return out;
  }
  out.answered = true;
  if (JSONGetString(answer.get(), "status", "") == "OK") {
    out.answer = std::move(answer);
    return out;
  }
  out.code = JSONGetInteger(answer.get(), "code", 0);
  out.desc = JSONGetString(answer.get(), "desc", "");
  ZF_LOGP(kVerb, kProc, "Got failure code [" + std::to_string(out.code) + "] Desc [" + out.desc + "]");
  if (out.code == 0) out.code = kErrInternal;
  return out;
}

// Returns the request record to the transfer pool on every way out.
struct ClearOnExit {
  CURL_Request& request;
  ~ClearOnExit() { CURL_ClearRequest(request); }
};

// The request text as it goes into the form: as it is, or the envelope
// encrypted and signed with the session key.
std::string EncodeRequest(const SessionObj& session, const std::string& text, const std::string& op, int64_t encrypt) {
  static const char* const kProc = "getEncodedResponse";
  if (encrypt == 0) return text;
  // A failed step is logged under its name and its code ends the request.
  auto step = [](const char* name, auto&& call) {
    try {
      return call();
    } catch (const SdkError& e) {
      ZF_LOGP(kCrit, kProc, std::string(name) + " failed ec: " + std::to_string(e.code));
      throw;
    }
  };
  const std::string iv = step("GenerateRandomHEX", [] { return GenerateRandomHEX(128); });
  const std::string encData =
      step("EncryptString", [&] { return EncryptString("cbc-aes-256", text, session.login.sessionKey, iv); });
  const SecretText macInput(op + ":" + iv + ":" + encData + ":" + session.login.sessionKey.str());
  const std::string sig = step("HashOfString", [&] { return HashOfString(macInput, "sha-256", 20); });
  Json envelope = Json::object();
  envelope["op"] = op;
  envelope["iv"] = iv;
  envelope["encData"] = encData;
  envelope["sig"] = sig;
  return JSONToText(envelope);
}

// Posts the form, once more after a wait each time the provider reports its
// rate limit, up to ten times. A request that spends or registers something
// goes out on a connection of its own, so that the transfer never sends it
// a second time unasked (the provider's refusal is the only reason to).
JsonDocPtr PostWithRateLimit(SessionObj& session, const std::string& data, const std::string& file,
                             const std::string& mime, bool spends) {
  static const char* const kProc = "getEncodedResponse";
  CURL_Request request;
  CURL_InitRequest(GetProviderApiURL(&session), request, session.transferContext, "GET");
  request.freshConnection = spends;
  AttachTransferWait(&session, request);
  JsonDocPtr answer;
  int64_t waited = 0;
  {
    ClearOnExit clear{request};
    request.fields["data"] = CURL_FormField{data, 0};
    if (!file.empty()) request.fields["file"] = CURL_FormField{file, 1};
    if (!mime.empty()) request.fields["mime"] = CURL_FormField{mime, 0};
    for (;;) {
      PostOutcome post = TryJsonPost(request);
      try {
        EndIfFreed(&session);
      } catch (const SdkError& e) {
        throw AnswerUnknown(e.code, e.message);
      }
      if (post.answer != nullptr) {
        answer = std::move(post.answer);
        break;
      }
      if (!post.answered && !post.unsent) throw AnswerUnknown(post.code, std::move(post.desc));
      if (!post.answered || post.code != kRateLimitCode) throw SdkError(post.code, std::move(post.desc));
      if (waited == kRateLimitRetries) {
        ZF_LOGP(kVerb, kProc, "Hit the rate limit " + std::to_string(kRateLimitRetries) + " times. Giving up.");
        throw SdkError(post.code, std::move(post.desc));
      }
      ++waited;
      g_rateLimitWait.load()(kRateLimitWaitMs);
    }
  }
  if (waited >= 1)
    ZF_LOGP(kVerb, kProc, "Posted transaction after waiting " + std::to_string(waited) + " seconds due to rate limit.");
  return answer;
}

// The MAC-checked, decrypted body of an encrypted answer.
JsonDocPtr DecryptAnswer(SessionObj& session, JsonDocPtr answer) {
  static const char* const kProc = "getEncodedResponse";
  verifyMac(session, *answer, "encData");
  std::string encData = JSONGetString(answer.get(), "encData", "");
  const std::string iv = JSONGetString(answer.get(), "iv", "");
  answer.reset();
  std::string plain;
  const int64_t ec = CodeOf([&] { plain = DecryptString("cbc-aes-256", encData, session.login.sessionKey, iv); });
  std::string().swap(encData);  // the answer is held once, decrypted
  if (ec != 0) {
    ZF_LOGP(kCrit, kProc, "Failed to decrypt the encoded data [" + std::to_string(ec) + "]");
    throw SdkError(kErrProtocol);
  }
  ZF_LOGP(kVerb, kProc, "Raw Login Response: " + Redacted(plain));
  JsonDocPtr body(JSONParseAnswer(plain));
  WipeText(plain);
  if (body == nullptr) {
    ZF_LOGP(kCrit, kProc,
            "Unable to parse decrypted login response JSON from [" + LoggableURL(GetProviderApiURL(&session)) + "]");
    sessionProgressEnd(&session);
    throw SdkError(kErrProtocol);
  }
  ZF_LOGP(kVerb, kProc, "Returning jData *" + std::to_string(reinterpret_cast<uintptr_t>(body.get())));
  return body;
}

}  // namespace

JsonDocPtr doJsonPost(SessionObj& /*session*/, CURL_Request& request) {
  PostOutcome post = TryJsonPost(request);
  if (post.answer == nullptr) throw SdkError(post.code, std::move(post.desc));
  return std::move(post.answer);
}

void verifyMac(SessionObj& session, const Json& answer, const std::string& member) {
  const std::string value = JSONGetString(&answer, member, "");
  const std::string status = JSONGetString(&answer, "status", "");
  const std::string iv = JSONGetString(&answer, "iv", "");
  const std::string sig = JSONGetString(&answer, "sig", "");
  const SecretText mac(status + ":" + iv + ":" + value + ":" + session.login.sessionKey.str());
  std::string h;
  if (const int64_t ec = CodeOf([&] { h = HashOfString(mac, "sha-256", 20); }); ec != 0) {
    ZF_LOG(kCrit, "HashOfString for sig failed ec: " + std::to_string(ec));
    throw SdkError(ec);
  }
  if (ConstantTimeEqual(h, sig)) return;
  // Only short prefixes: the computed value is a valid MAC for this answer.
  ZF_LOG(kCrit, "Provider hmac [" + sig.substr(0, 8) + "...] does not match [" + h.substr(0, 8) + "...]");
  throw SdkError(kErrResponseSignature);
}

JsonDocPtr getEncodedResponse(SessionObj& session, const std::string& text, const std::string& op, int64_t encrypt,
                              int64_t encryptedAnswer, const std::string& file, const std::string& mime) {
  CheckProviderURL(session);
  ZF_LOG(kVerb, "data to encrypt: " + Redacted(text));
  const std::string data = EncodeRequest(session, text, op, encrypt);
  JsonDocPtr answer = PostWithRateLimit(session, data, file, mime, SpendsOrRegisters(op));
  if (encryptedAnswer == 0) return answer;
  return DecryptAnswer(session, std::move(answer));
}

}  // namespace zf::sdk
