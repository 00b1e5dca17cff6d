#include "session/session.h"

#include <algorithm>
#include <new>

#include "common/errors.h"
#include "common/log.h"
#include "common/process.h"
#include "common/strings.h"
#include "common/transport.h"
#include "common/utf.h"
#include "crypto/ciphers.h"
#include "crypto/machine_code.h"
#include "crypto/pubkey.h"
#include "state/sdk_error.h"
#include "state/thread_state.h"
#include "state/handles.h"
#include "session/op_obj.h"
#include "session/init_globals.h"

namespace zf::sdk {
namespace {

const ZfProgressCallbacks kNoCallbacks = {nullptr, nullptr, nullptr, nullptr};

void ClearIdentity(IdentityInfo& id) {
  WipeText(id.PrivateKey);
  id = IdentityInfo();
}

// The API address for log lines: the web session is a bearer secret.
std::string LoggableApiURL(const SessionObj* s) {
  std::string url = s->providerURL + "/zovafy2.php";
  if (!s->login.webSession.empty()) url += "?" + Redacted(s->login.webSession.str());
  return url;
}

}  // namespace

const ZfProgressCallbacks* EmptyProgressCallbacks() { return &kNoCallbacks; }

SessionObj::~SessionObj() {
  FreeSessionOps(this);
  if (transferContext != nullptr) CURL_FreeContext(transferContext);
  transferContext = nullptr;
  ClearIdentity(identity);
}

void ClearLogin(LoginState& login) { login = LoginState(); }

SessionObj* zfNewSession(const std::string& providerURL, const std::string& providerData, const std::string& user,
                         const std::string& password, const std::string& identityFile) {
  InitGlobals();
  SessionObj* s = CreateRecord<SessionObj>(HandleKind::Session);
  if (s == nullptr) throw SdkError(kErrOutOfMemory);
  try {
    s->progressCallbacks = &kNoCallbacks;
    s->appName = "sdk";
    s->appVersion = GetSdkVersion();
    s->deviceName = GetComputerName();
    // A hash that cannot be taken leaves it empty; the connect sends it as it is.
    CodeOf([&] { s->deviceHash = HashOfString(GetMachineCode(), "sha-1", 20); });
  } catch (...) {
    ReleaseRecord(s);
    throw;
  }
  try {
    if (!providerURL.empty() || !providerData.empty()) zfSetProvider(s, providerURL, providerData);
    if (!user.empty() || !password.empty()) zfSetUser(s, user, password, identityFile);
    int64_t error = 0;
    s->transferContext = CURL_NewContext("", "", "", &error, G().sslOff.load() != 0 ? 1 : 0);
    if (s->transferContext == nullptr) {
      ZF_LOG(kCrit, "Could not create new cURL context. EC:" + std::to_string(error));
      throw SdkError(error != 0 ? error : kErrMissingDependency);
    }
  } catch (const SdkError&) {
    // A refused step: the caller gets its code and no session.
    zfFreeSession(s);
    throw;
  } catch (...) {
    ReleaseRecord(s);
    throw;
  }
  return s;
}

int64_t zfFreeSession(SessionObj* session) {
  // One call frees it. Calls of other threads on it and its ops return
  // first (those that start now are refused), so the logout, its callbacks
  // and the clearing below meet no reader.
  if (!BeginRelease(session)) return 1;
  try {
    zfClearProvider(session);
  } catch (...) {
    // Claimed for good: no other call could free it later.
    ReleaseRecord(session);
    throw;
  }
  // A progress callback may free the session of the call it came from: the
  // registry frees the record once no outer export can hold it.
  ReleaseRecord(session);
  return 0;
}

void zfSetProvider(SessionObj* session, const std::string& providerURL, const std::string& providerData) {
  zfClearProvider(session);
  verifyProviderData(session, providerData);
  std::string url = providerURL;
  if (!url.empty() && url.back() == '/') url.pop_back();
  session->providerURL = std::move(url);
  session->providerSet = 1;
}

void verifyProviderData(SessionObj* session, const std::string& providerData) {
  const int64_t index = NumericValue(StringField(providerData, 1, "|"));
  const std::string keySig = StringField(providerData, 2, "|");
  const std::string key = StringField(providerData, 3, "|");
  int64_t code = kErrInternal;
  ZF_LOG(kVerb, "checking providerData:" + providerData);
  if (!key.empty() && !keySig.empty() && index >= G().minProviderKeyIndex.load() &&
      index <= G().maxProviderKeyIndex.load()) {
    const std::string verificationKey = ProviderSigningKey(index);
    if (!verificationKey.empty()) code = CodeOf([&] { RSAVerify(key, keySig, verificationKey); });
  }
  if (code != 0) {
    ZF_LOG(kCrit,
           "Failed to verify provider index [" + std::to_string(index) + "] Key [" + key + "] keySig [" + keySig + "]");
    throw SdkError(code);
  }
  session->providerKey = key;
}

void zfClearProvider(SessionObj* session) {
  zfResetUser(session);
  session->providerSet = 0;
  session->providerID = 0;
  session->providerURL.clear();
  session->providerKey.clear();
  session->providerName.clear();
}

void zfSetUser(SessionObj* session, const std::string& user, const std::string& password,
               const std::string& identityFile) {
  if (!session->providerSet) {
    ZF_LOG(kVerb, "need provider URL and providerData to operate! One of the values has been empty!");
    throw SdkError(kErrInvalidLogin);
  }
  zfResetUser(session);
  std::string name = TrimBlanks(user);
  std::string pass = TrimBlanks(password);
  if (name.empty() || pass.empty()) {
    WipeText(pass);
    ZF_LOG(kVerb, "need username and password to operate! One of the values has been empty!");
    throw SdkError(kErrInvalidLogin);
  }
  int64_t code;
  if (identityFile.empty()) {
    ZF_LOG(kVerb, "Using built in default identity");
    code = identityFileStringToStruct(&session->identity, GetDefaultIdentity());
  } else {
    ZF_LOG(kVerb, "Identity file is: " + identityFile);
    code = ReadIdentityFile(&session->identity, identityFile, 0);
    session->identityFile = identityFile;
  }
  if (code != 0) {
    // No half-read identity stays behind.
    ClearIdentity(session->identity);
    WipeText(pass);
    throw SdkError(kErrOpenIdentity);
  }
  session->userName = std::move(name);
  session->password = pass;
  WipeText(pass);
  session->userSet = 1;
}

void zfResetUser(SessionObj* session) {
  zfLogout(session);
  FreeSessionOps(session);
  session->userSet = 0;
  session->userName.clear();
  WipeText(session->password);
  ClearIdentity(session->identity);
}

void zfLogout(SessionObj* session) {
  // Freed by the caller's callback while one of its transfers waited: the
  // provider is not answering, and nothing more is sent to it.
  if (session->inTransferWait && session->login.connected) {
    ZF_LOG(kInfo, "The session ends while it waits for the provider; no disconnect is sent.");
    session->login.connected = 0;
  }
  if (session->login.connected && !session->exported) {
    const std::string url = GetProviderApiURL(session);
    const std::string data = "{\"op\":\"disconnect\"}";
    ZF_LOG(kVerb, "Connecting to URL: " + LoggableApiURL(session) + " Posting :[" + data + "]");
    CURL_Request request;
    CURL_InitRequest(url, request, session->transferContext, "GET");
    request.fields["data"] = CURL_FormField{data, 0};
    AttachTransferWait(session, request);
    CURL_doRequest(request);  // the answer is not read
    CURL_ClearRequest(request);
    // Not connected any more before the callback: one that logs out or frees
    // the session again sends nothing twice.
    session->login.connected = 0;
    sessionProgressEnd(session);
  }
  ClearLogin(session->login);
}

std::string GetProviderApiURL(SessionObj* session) {
  RequireLiveRecord(session, HandleKind::Session);
  std::string url = session->providerURL + "/zovafy2.php";
  if (!session->login.webSession.empty()) url += "?" + session->login.webSession.str();
  return url;
}

void zfSetProxy(SessionObj* session, const std::string& server, const std::string& user, const std::string& password) {
  session->proxyServer = server;
  session->proxyUsername = user;
  session->proxyPassword = password;
  if (session->transferContext != nullptr) CURL_FreeContext(session->transferContext);
  session->transferContext = nullptr;
  int64_t error = 0;
  session->transferContext = CURL_NewContext(session->proxyServer, session->proxyUsername, session->proxyPassword,
                                             &error, G().sslOff.load() != 0 ? 1 : 0);
  if (session->transferContext == nullptr && error == 0) error = kErrMissingDependency;
  if (error != 0) throw SdkError(error);
}

// A callback that freed the session ends the call: the record is left alone
// from here on (it is released once the outermost export returns).
void EndIfFreed(SessionObj* session) {
  if (!IsLiveRecord(session, HandleKind::Session)) throw SdkError(kErrInvalidParameter, "*sess not a session object");
}

void sessionProgressStart(SessionObj* session) {
  const ZfProgressCallbacks* cb = session->progressCallbacks;
  if (cb != nullptr && cb->start != nullptr) {
    const int64_t context = cb->start();
    EndIfFreed(session);
    session->progressContext = context;
  }
  session->login.progressStarted = true;
}

bool ProgressRunning(const SessionObj* session) {
  return session->login.connected != 0 && session->login.progressStarted;
}

void sessionProgress(SessionObj* session, int64_t percent) {
  const ZfProgressCallbacks* cb = session->progressCallbacks;
  session->progressPercent = percent;
  if (cb != nullptr && cb->progress != nullptr) {
    cb->progress(session->progressContext, percent);
    EndIfFreed(session);
  }
}

namespace {

int TransferWait(void* context) {
  auto* session = static_cast<SessionObj*>(context);
  if (!IsLiveRecord(session, HandleKind::Session)) return 1;
  // Runs inside libcurl: nothing may be thrown through it.
  session->inTransferWait = true;
  bool freed = false;
  try {
    sessionProgress(session, session->progressPercent);
  } catch (...) {
    freed = true;
  }
  // The record outlives its release until the outermost export returns.
  session->inTransferWait = false;
  return freed || !IsLiveRecord(session, HandleKind::Session) ? 1 : 0;
}

}  // namespace

void AttachTransferWait(SessionObj* session, CURL_Request& request) {
  const ZfProgressCallbacks* cb = session->progressCallbacks;
  if (cb == nullptr || cb->progress == nullptr) return;
  request.waitProc = &TransferWait;
  request.waitContext = session;
}

void sessionStatusText(SessionObj* session, const std::string& text) {
  const ZfProgressCallbacks* cb = session->progressCallbacks;
  if (cb != nullptr && cb->statusText != nullptr) {
    // Always UTF-16, whatever the text mode.
    const std::u16string utf16 = Utf8ToUtf16(text);
    cb->statusText(session->progressContext, reinterpret_cast<const uint16_t*>(utf16.c_str()));
    EndIfFreed(session);
  }
}

int64_t SpanPercent(int64_t from, int64_t to, int64_t done, int64_t total) {
  constexpr int64_t kSteppedWork = int64_t{1} << 20;
  if (total < kSteppedWork || done <= 0) return from;
  const double share = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  return std::min(to - 1, from + static_cast<int64_t>(share * static_cast<double>(to - from)));
}

void ProgressSpan::Report(int64_t done, int64_t total) {
  const int64_t percent = SpanPercent(from_, to_, done, total);
  if (percent <= last_) return;
  last_ = percent;
  sessionProgress(session_, percent);
}

void sessionProgressEnd(SessionObj* session) {
  // Over before the callback: the caller frees its context there.
  session->login.progressStarted = false;
  const ZfProgressCallbacks* cb = session->progressCallbacks;
  if (cb != nullptr && cb->end != nullptr) {
    cb->end(session->progressContext);
    EndIfFreed(session);
  }
}

}  // namespace zf::sdk
