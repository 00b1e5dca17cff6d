#include "protocol/account.h"

#include <sys/stat.h>

#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/secret.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "crypto/binding.h"
#include "crypto/ciphers.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "identity/identity.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {
namespace {

constexpr int64_t kErrUnlockCode = 42;  // "Your unlock code is not valid for this identity file!"
constexpr const char* kWebLoginVersion = "4.1.2";

// 66 unless logged in.
void RequireConnected(const SessionObj& session) {
  if (session.login.connected == 0) throw SdkError(kErrNotConnected);
}

std::string PlainRequest(const char* op) {
  Json request = Json::object();
  request["op"] = op;
  return JSONToText(request);
}

// A plain request whose answer is MAC-checked and decrypted, as compact JSON.
std::string DecryptedAnswer(SessionObj& session, const char* op) {
  RequireConnected(session);
  JsonDocPtr answer = getEncodedResponse(session, PlainRequest(op), op, 0, 1, std::string(), std::string());
  return JSONToText(*answer);
}

// The portal session id goes into an address handed to a browser: only
// characters that need no encoding there.
bool IsAddressSafe(const std::string& text) {
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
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
  std::string h;
  if (CodeOf([&] { h = HashOfString(text, "sha-1", kHexFormat); }) != 0) return std::string();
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

std::string zfGetUserData(SessionObj& session) { return DecryptedAnswer(session, "getuserdata"); }

std::string zfGetMetrics(SessionObj& session) { return DecryptedAnswer(session, "getMetrics"); }

bool IsValidAutoLoginToken(const std::string& token) {
  const std::string t = TrimBlanks(token);
  if (Utf16Length(t) < 10) return false;
  const size_t eq = t.find('=');
  if (eq == std::string::npos || eq + 1 == t.size() || t.find('=', eq + 1) != std::string::npos) return false;
  for (const char byte : t) {
    const auto c = static_cast<unsigned char>(byte);
    // Blanks and control characters would change the address it goes into.
    if (c <= 0x20 || c == 0x7F || std::strchr("&/:#%", c) != nullptr) return false;
  }
  return true;
}

std::string CleanUnlockCode(const std::string& unlockCode) {
  std::string out;
  out.reserve(unlockCode.size());
  for (char c : unlockCode) {
    if (c == '\0' || std::strchr(" -/\\\r\n\t", c) == nullptr) out.push_back(c);
  }
  return out;
}

std::string OldAutoLogin(const SessionObj& session, const std::string& targetPage, const std::string& language) {
  // The exchange sends the user name and a password-derived value.
  if (!HasHttpsScheme(session.providerURL)) {
    ZF_LOG(kCrit, "Provider URL [" + session.providerURL + "] is not an https:// address.");
    return std::string();
  }
  std::string base = session.providerURL;
  if (base.empty() || base.back() != '/') base += "/";
  const std::string lg = language.empty() ? std::string() : URLEncode(language, kTextFormatUtf8);

  const std::string first =
      QuietGet(base + "phpAutoLogin.php" + (lg.empty() ? "" : "?lg=" + lg), session.transferContext);
  ZF_LOG(kVerb, "First result of phpAutoLogin: " + Redacted(first));
  if (StringField(first, 1, "|") != "OK") {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed (very old provider version?) with this return value: '" +
                      Redacted(first) + "'");
    return std::string();
  }
  const std::string challenge = StringField(first, 2, "|");
  const std::string token = TrimBlanks(StringField(first, 3, "|"));
  const size_t challengeLength = Utf16Length(challenge);
  if (challengeLength < 11 || challengeLength > 29 || !IsValidAutoLoginToken(token)) {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed with this return value: '" + Redacted(first) + "'");
    return std::string();
  }

  std::string h1 = Sha1Lower(session.password);
  const std::string h2 = Sha1Lower(challenge);
  std::string p = Sha1Lower(h1 + h2);
  WipeText(h1);
  if (h2.empty() || p.empty()) return std::string();
  std::string second = base + "phpAutoLogin.php?u=" + URLEncode(session.userName, kTextFormatUtf8) + "&p=" + p + "&" +
                       token + (lg.empty() ? "" : "&lg=" + lg);
  WipeText(p);
  const std::string answer = QuietGet(second, session.transferContext);
  WipeText(second);
  ZF_LOG(kVerb, "Second result of phpAutoLogin: " + Redacted(answer));
  if (answer != "OK") {
    ZF_LOG(kCrit, "Login using phpAutoLogin.php failed with this error: '" + Redacted(answer) + "'");
    return std::string();
  }
  return WithQuery(base + targetPage, token);
}

AutoLoginAddress zfAutoLogin(SessionObj& s, const std::string& targetPage, const std::string& language) {
  static const char* const kProc = "zovafyAutoLogin";
  RequireConnected(s);
  if (CompareVersions(s.providerVersion, kWebLoginVersion) == -1) return {OldAutoLogin(s, targetPage, language), false};
  JsonDocPtr answer;
  try {
    answer = getEncodedResponse(s, PlainRequest("getWebSession"), "getWebSession", 0, 1, std::string(), std::string());
  } catch (const SdkError&) {
    ZF_LOGP(kCrit, kProc, "Calling getWebSession failed!");
    throw;
  }
  const std::string sessionId = JSONGetString(answer.get(), "sessionId", "");
  if (!IsAddressSafe(sessionId)) {
    ZF_LOGP(kCrit, kProc,
            "getWebSession answered a session id that cannot go into an address (" + Redacted(sessionId) + ")");
    throw SdkError(kErrProtocol);
  }
  const std::string url = WithQuery(s.providerURL + "/" + targetPage, sessionId);
  // The query is the portal's bearer id.
  ZF_LOGP(kVerb, kProc, "Built AutoLogin URL: [" + LoggableURL(url) + "]");
  return {url, true};
}

namespace {

const char kIdentityProc[] = "zovafyRequestIdentityFile";

// The download key: SHA-256 of the cleaned unlock code. An empty code is
// refused before the download: no key can open it.
SecretText UnlockKey(const std::string& unlockCode) {
  std::string cleaned = CleanUnlockCode(unlockCode);
  if (cleaned.empty()) {
    ZF_LOGP(kCrit, kIdentityProc, "The unlock code is empty.");
    throw SdkError(kErrUserAborted);
  }
  SecretText key;
  const int64_t ec = CodeOf([&] { key = HashOfString(cleaned, "sha-256", kHexFormat); });
  WipeText(cleaned);
  if (ec != 0) throw SdkError(ec);
  return key;
}

// The identity file as the provider sends it, MAC-checked and decrypted
// with the key.
SecretText DownloadIdentity(SessionObj& s, const SecretText& key) {
  sessionStatusText(&s, "requesting identity file...");
  JsonDocPtr answer =
      getEncodedResponse(s, PlainRequest("requestIdentity"), "requestIdentity", 0, 0, std::string(), std::string());
  verifyMac(s, *answer, "identityFile");
  const std::string encrypted = JSONGetString(answer.get(), "identityFile", "");
  const std::string iv = JSONGetString(answer.get(), "iv", "");
  answer.reset();
  SecretText plain;
  if (const int64_t ec = CodeOf([&] { plain = DecryptString("cbc-aes-256", encrypted, key.str(), iv); }); ec != 0) {
    ZF_LOGP(kCrit, kIdentityProc, "Failed to decrypt the encoded data [" + std::to_string(ec) + "]");
    throw SdkError(kErrProtocol);
  }
  if (plain.str().find("PrivateKey=") == std::string::npos) {
    ZF_LOGP(kCrit, kIdentityProc, "The unlock code does not open this identity file.");
    throw SdkError(kErrUnlockCode);
  }
  return plain;
}

}  // namespace

void zfRequestIdentityFile(SessionObj& s, const std::string& path, int64_t encryptFlag, const std::string& unlockCode) {
  ZF_LOGP(kVerb, kIdentityProc, "Start");
  RequireConnected(s);
  SecretText plain;
  {
    const SecretText key = UnlockKey(unlockCode);
    plain = DownloadIdentity(s, key);
  }
  if (const int64_t code = SaveIdentityFile(plain.str(), path, encryptFlag); code != kOk) throw SdkError(code);
}

void zfSignedAuthRequest(SessionObj& s, const std::string& signatureFile, const std::string& signedDataFile) {
  static const char* const kProc = "zovafySignedAuthRequest";
  RequireConnected(s);
  if (!IsRegularFile(signatureFile)) {
    ZF_LOGP(kCrit, kProc, "Signed digest file is not available! (" + signatureFile + ")");
    throw SdkError(kErrFileNotFound);
  }
  if (!signedDataFile.empty() && !IsRegularFile(signedDataFile)) {
    ZF_LOGP(kCrit, kProc, "Signed digest data file is not available! (" + signedDataFile + ")");
    throw SdkError(kErrFileNotFound);
  }
  Json inner = Json::object();
  std::string signature, signedData;
  if (!ReadAsBase64(signatureFile, &signature) ||
      (!signedDataFile.empty() && !ReadAsBase64(signedDataFile, &signedData))) {
    ZF_LOGP(kCrit, kProc, "Signed digest files cannot be read.");
    throw SdkError(kErrFileOpen);
  }
  inner["signature"] = std::move(signature);
  inner["signedFile"] = std::move(signedData);
  inner["signatureExt"] = NameExtension(signatureFile);
  sessionStatusText(&s, "start signed authentication...");
  sessionProgress(&s, 50);
  getEncodedResponse(s, JSONToText(inner), "signedauthentication", 1, 0, std::string(), std::string());
}

}  // namespace zf::sdk
