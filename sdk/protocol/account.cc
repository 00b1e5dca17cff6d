#include "protocol/account.h"

#include <sys/stat.h>

#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "identity/identity.h"
#include "messages/op_obj.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int64_t kErrUnlockCode = 42;  // "Your unlock code is not valid for this identity file!"
constexpr const char* kWebLoginVersion = "4.1.2";

// The session test, then 66 unless logged in.
bool IsConnected(SessionObj* session) {
  if (!isValidSession(session)) return false;
  if (session->login.connected == 0) {
    SetLastError(kErrNotConnected);
    return false;
  }
  return true;
}

std::string PlainRequest(const char* op) {
  Json request = Json::object();
  request["op"] = op;
  return JSONToText(request);
}

// A plain request whose answer is MAC-checked and decrypted, as compact JSON.
std::optional<std::string> DecryptedAnswer(SessionObj* session, const char* op) {
  if (!IsConnected(session)) return std::nullopt;
  JsonDocPtr answer = getEncodedResponse(session, PlainRequest(op), op, 0, 1, std::string(), std::string());
  if (answer == nullptr) return std::nullopt;
  return JSONToText(*answer);
}

// The portal session id goes into an address handed to a browser: only
// characters that need no encoding there.
bool IsAddressSafe(const std::string& text) {
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::strchr("-._~=", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

// page + "?" + query, or "&" when the page already has a query.
std::string WithQuery(const std::string& page, const std::string& query) {
  return page + (page.find('?') == std::string::npos ? "?" : "&") + query;
}

// A GET whose address is not logged: the older exchange carries the user
// name and a password-derived value in its query.
std::string QuietGet(const std::string& url, const CURL_Context* context) {
  CURL_Request request;
  CURL_InitRequest(url, request, context, "GET");
  std::string body;
  if (CURL_doRequest(request) == 0) body = std::move(request.responseText);
  CURL_ClearRequest(request);
  return body;
}

// Lower-case SHA-1 hex of the text; "" when the crypto layer fails.
std::string Sha1Lower(const std::string& text) {
  int64_t ec = 0;
  std::string h = HashOfString(text, "sha-1", &ec, kHexFormat);
  if (ec != 0) return std::string();
  for (char& c : h) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return h;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's bytes in Base64 into *out; false when a non-empty file cannot
// be read (an empty file gives the empty text).
bool ReadAsBase64(const std::string& path, std::string* out) {
  *out = LoadFileAsB64(path);
  return !out->empty() || FileSize(path) == 0;
}

// The text after the last "." of the file's name, "" without one.
std::string NameExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::optional<std::string> zfGetUserData(SessionObj* session) { return DecryptedAnswer(session, "getuserdata"); }

std::optional<std::string> zfGetMetrics(SessionObj* session) { return DecryptedAnswer(session, "getMetrics"); }

int64_t IsValidAutoLoginToken(const std::string& token) {
  const std::string t = TrimBlanks(token);
  if (Utf16Length(t) < 10) return 0;
  const size_t eq = t.find('=');
  if (eq == std::string::npos || eq + 1 == t.size() || t.find('=', eq + 1) != std::string::npos) return 0;
  for (unsigned char c : t) {
    // Blanks and control characters would change the address it goes into.
    if (c <= 0x20 || c == 0x7F || std::strchr("&/:#%", c) != nullptr) return 0;
  }
  return 1;
}

std::string CleanUnlockCode(const std::string& unlockCode) {
  std::string out;
  out.reserve(unlockCode.size());
  for (char c : unlockCode) {
    if (c == '\0' || std::strchr(" -/\\\r\n\t", c) == nullptr) out.push_back(c);
  }
  return out;
}

std::string OldAutoLogin(SessionObj* session, const std::string& targetPage, const std::string& language) {
  // The exchange sends the user name and a password-derived value.
  if (!HasHttpsScheme(session->providerURL)) {
    ZF_LOG(kCrit, "Provider URL [" + session->providerURL + "] is not an https:// address.");
    return std::string();
  }
  std::string base = session->providerURL;
  if (base.empty() || base.back() != '/') base += "/";
  const std::string lg = language.empty() ? std::string() : URLEncode(language, kTextFormatUtf8);

  const std::string first =
      QuietGet(base + "phpAutoLogin.php" + (lg.empty() ? "" : "?lg=" + lg), session->transferContext);
  ZF_LOG(kVerb, "First result of phpAutoLogin: " + Redacted(first));
  if (StringField(first, 1, "|") != "OK") {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed (very old provider version?) with this return value: '" +
                      Redacted(first) + "'");
    return std::string();
  }
  const std::string challenge = StringField(first, 2, "|");
  const std::string token = TrimBlanks(StringField(first, 3, "|"));
  const size_t challengeLength = Utf16Length(challenge);
  if (challengeLength < 11 || challengeLength > 29 || IsValidAutoLoginToken(token) == 0) {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed with this return value: '" + Redacted(first) + "'");
    return std::string();
  }

  std::string h1 = Sha1Lower(session->password);
  const std::string h2 = Sha1Lower(challenge);
  std::string p = Sha1Lower(h1 + h2);
  WipeText(h1);
  if (h2.empty() || p.empty()) return std::string();
  std::string second = base + "phpAutoLogin.php?u=" + URLEncode(session->userName, kTextFormatUtf8) + "&p=" + p + "&" +
                       token + (lg.empty() ? "" : "&lg=" + lg);
  WipeText(p);
  const std::string answer = QuietGet(second, session->transferContext);
  WipeText(second);
  ZF_LOG(kVerb, "Second result of phpAutoLogin: " + Redacted(answer));
  if (answer != "OK") {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed with this error: '" + Redacted(answer) + "'");
    return std::string();
  }
  return WithQuery(base + targetPage, token);
}

std::optional<std::string> zfAutoLogin(SessionObj* session, const std::string& targetPage,
                                       const std::string& language) {
  if (!IsConnected(session)) return std::nullopt;
  if (CompareVersions(session->providerVersion, kWebLoginVersion) == -1)
    return OldAutoLogin(session, targetPage, language);
  JsonDocPtr answer =
      getEncodedResponse(session, PlainRequest("getWebSession"), "getWebSession", 0, 1, std::string(), std::string());
  if (answer == nullptr) {
    ZF_LOGP(kCrit, "zovafyAutoLogin", "Calling getWebSession failed!");
    return std::nullopt;
  }
  const std::string sessionId = JSONGetString(answer.get(), "sessionId", "");
  if (!IsAddressSafe(sessionId)) {
    ZF_LOGP(kCrit, "zovafyAutoLogin",
            "getWebSession answered a session id that cannot go into an address (" + Redacted(sessionId) + ")");
    SetLastError(kErrProtocol);
    return std::nullopt;
  }
  const std::string url = WithQuery(session->providerURL + "/" + targetPage, sessionId);
  // The query is the portal's bearer id.
  ZF_LOGP(kVerb, "zovafyAutoLogin", "Built AutoLogin URL: [" + LoggableURL(url) + "]");
  return url;
}

int64_t zfRequestIdentityFile(SessionObj* session, const std::string& path, int64_t encryptFlag,
                              const std::string& unlockCode) {
  ZF_LOGP(kVerb, "zovafyRequestIdentityFile", "Start");
  if (!IsConnected(session)) return 0;
  // Refused before the download: no key can open it.
  std::string cleaned = CleanUnlockCode(unlockCode);
  if (cleaned.empty()) {
    ZF_LOGP(kCrit, "zovafyRequestIdentityFile", "The unlock code is empty.");
    SetLastError(kErrUserAborted);
    return 0;
  }
  int64_t ec = 0;
  std::string key = HashOfString(cleaned, "sha-256", &ec, kHexFormat);
  WipeText(cleaned);
  if (ec != 0) {
    SetLastError(ec);
    return 0;
  }

  sessionStatusText(session, "requesting identity file...");
  JsonDocPtr answer = getEncodedResponse(session, PlainRequest("requestIdentity"), "requestIdentity", 0, 0,
                                         std::string(), std::string());
  if (answer == nullptr || verifyMac(session, *answer, "identityFile") == 0) {
    WipeText(key);
    return 0;
  }
  const std::string encrypted = JSONGetString(answer.get(), "identityFile", "");
  const std::string iv = JSONGetString(answer.get(), "iv", "");
  answer.reset();

  std::string plain = DecryptString("cbc-aes-256", encrypted, key, &ec, iv);
  WipeText(key);
  if (ec != 0) {
    ZF_LOGP(kCrit, "zovafyRequestIdentityFile", "Failed to decrypt the encoded data [" + std::to_string(ec) + "]");
    SetLastError(kErrProtocol);
    return 0;
  }
  if (plain.find("PrivateKey=") == std::string::npos) {
    WipeText(plain);
    ZF_LOGP(kCrit, "zovafyRequestIdentityFile", "The unlock code does not open this identity file.");
    SetLastError(kErrUnlockCode);
    return 0;
  }
  const int64_t code = SaveIdentityFile(plain, path, encryptFlag);
  WipeText(plain);
  if (code != kOk) {
    SetLastError(code);
    return 0;
  }
  return 1;
}

int64_t zfSignedAuthRequest(SessionObj* session, const std::string& signatureFile, const std::string& signedDataFile) {
  if (!IsConnected(session)) return 0;
  if (!IsRegularFile(signatureFile)) {
    ZF_LOGP(kCrit, "zovafySignedAuthRequest", "Signed digest file is not available! (" + signatureFile + ")");
    SetLastError(kErrFileNotFound);
    return 0;
  }
  if (!signedDataFile.empty() && !IsRegularFile(signedDataFile)) {
    ZF_LOGP(kCrit, "zovafySignedAuthRequest", "Signed digest data file is not available! (" + signedDataFile + ")");
    SetLastError(kErrFileNotFound);
    return 0;
  }
  Json inner = Json::object();
  std::string signature, signedData;
  if (!ReadAsBase64(signatureFile, &signature) ||
      (!signedDataFile.empty() && !ReadAsBase64(signedDataFile, &signedData))) {
    ZF_LOGP(kCrit, "zovafySignedAuthRequest", "Signed digest files cannot be read.");
    SetLastError(kErrFileOpen);
    return 0;
  }
  inner["signature"] = std::move(signature);
  inner["signedFile"] = std::move(signedData);
  inner["signatureExt"] = NameExtension(signatureFile);
  sessionStatusText(session, "start signed authentication...");
  sessionProgress(session, 50);
  JsonDocPtr answer =
      getEncodedResponse(session, JSONToText(inner), "signedauthentication", 1, 0, std::string(), std::string());
  return answer != nullptr ? 1 : 0;
}

}  // namespace zf::sdk
