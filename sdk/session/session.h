// The session record behind a session handle: one provider, one user, the
// transfer context, the login results, the progress callbacks and the op
// objects opened or composed in it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/secret.h"
#include "identity/identity.h"
#include "zovafy2.h"

namespace zf {
struct CURL_Context;
struct CURL_Request;
}  // namespace zf

namespace zf::sdk {

struct OpObj;

// What the caller set (provider, user, proxy, application, callbacks) and
// what the provider said of itself at the last login. A logout keeps it;
// setting a new provider or user clears its part of it.
struct SessionSettings {
  const ZfProgressCallbacks* progressCallbacks = nullptr;
  std::string proxyServer;
  std::string proxyUsername;
  SecretText proxyPassword;
  uint8_t providerSet = 0;
  std::string providerURL;
  std::string providerKey;
  int64_t providerID = 0;
  std::string providerName;
  std::string providerVersion;
  std::string confChkSum;
  uint8_t userSet = 0;
  std::string userName;
  SecretText password;
  std::string identityFile;
  uint8_t exported = 0;  // the web session was handed to another process
  std::string deviceName;
  std::string deviceHash;
  std::string appVersion;
  std::string appName;
};

// What one login brings and its logout ends: a logout clears it with one
// assignment (the secrets wipe themselves).
struct LoginState {
  std::string userRealName;
  std::string userMailaddress;
  std::string userState;
  int64_t currentCredits = 0;
  std::string replyAddress;
  SecretText webSession;
  SecretText sessionKey;
  uint8_t connected = 0;
  // The login started the caller's progress, and its end callback has not
  // been called since: the caller's progress context is still live.
  bool progressStarted = false;
};

// Ends a login's state: secrets wiped, the rest cleared.
void ClearLogin(LoginState& login);

// Made and freed by the handle registry; freeing it frees its op objects and
// transfer context and wipes its secrets. The caller's settings are its base,
// so they read as the session's own fields.
struct SessionObj : SessionSettings {
  SessionObj() = default;
  SessionObj(const SessionObj&) = delete;
  SessionObj& operator=(const SessionObj&) = delete;
  ~SessionObj();

  LoginState login;
  int64_t progressContext = 0;  // what the start callback returned
  // What the progress callback was given last (threads that read one op at
  // once each report).
  std::atomic<int64_t> progressPercent{0};
  // A transfer of this session is waiting and has handed the caller's
  // progress callback its turn.
  bool inTransferWait = false;
  CURL_Context* transferContext = nullptr;
  IdentityInfo identity;  // read from identityFile, or the built-in one
  std::vector<OpObj*> opList;
};

// The session is live: the export boundary looked it up (zfFreeSession
// leaves a handle that is not alone, GetProviderApiURL refuses it). None of
// these write the last error: the exports do, from what they return.

// A new session (provider and user set when given); else throws SdkError
// with the failing step's code.
SessionObj* zfNewSession(const std::string& providerURL, const std::string& providerData, const std::string& user,
                         const std::string& password, const std::string& identityFile);
// Logs out, frees the op objects, the transfer context and the record (the
// record only once no outer export of the thread can still hold it). Waits
// for the exports of other threads that use the session or its ops, and
// refuses theirs that start meanwhile (BeginRelease). 0, or 1 (left alone)
// for a record that is not a live session, that another call frees, or
// that exports of other threads use while this one runs inside a callback.
int64_t zfFreeSession(SessionObj* session);
// Throws SdkError with the verification code when the data is refused (the
// user is reset and the provider cleared first in either case).
void zfSetProvider(SessionObj* session, const std::string& providerURL, const std::string& providerData);
// Stores the key when the data "index|signature|key" is signed by an
// admitted built-in key; else throws SdkError 99 (malformed or index not
// admitted) or the verification's code.
void verifyProviderData(SessionObj* session, const std::string& providerData);
void zfClearProvider(SessionObj* session);
// Throws SdkError 10 or 65 when the user cannot be set.
void zfSetUser(SessionObj* session, const std::string& user, const std::string& password,
               const std::string& identityFile);
// Logs out, frees every op object of the session and clears the user.
void zfResetUser(SessionObj* session);
// Ends a login: sends "disconnect" when connected and not exported, then
// clears the login fields.
void zfLogout(SessionObj* session);
// providerURL + "/zovafy2.php" [+ "?" + webSession]; SdkError 64 (null) or
// 77 (not a live session) after a CRIT line.
std::string GetProviderApiURL(SessionObj* session);
// Makes a new transfer context; throws SdkError 68/75 when it cannot.
void zfSetProxy(SessionObj* session, const std::string& server, const std::string& user, const std::string& password);

// The caller's progress callbacks; the session is not tested here. A callback
// that frees the session ends the call it came from: SdkError 77 is thrown.
void sessionProgressStart(SessionObj* session);
void sessionProgress(SessionObj* session, int64_t percent);
void sessionStatusText(SessionObj* session, const std::string& text);
void sessionProgressEnd(SessionObj* session);

// The session is logged in and the caller's progress its login started has
// not been ended: work outside the login's fixed steps may report to it.
bool ProgressRunning(const SessionObj* session);

// The steps between two of an operation's fixed percentages while its long
// work runs, in proportion to the bytes done, so that the caller's display
// moves. Reported through sessionProgress on the operation's own thread
// (threads that help it never report), only when the whole percent grows,
// and never `to` itself: the operation reports that when the work is over.
// Work of less than a megabyte ends too soon to show and is not stepped.
//
// The whole percent of the span that `done` of `total` bytes reach: `from`
// for work too small to step, at most `to` - 1.
int64_t SpanPercent(int64_t from, int64_t to, int64_t done, int64_t total);
class ProgressSpan {
 public:
  ProgressSpan(SessionObj* session, int64_t from, int64_t to) : session_(session), from_(from), to_(to), last_(from) {}
  // `done` of `total` bytes are done. Throws what sessionProgress throws.
  void Report(int64_t done, int64_t total);

 private:
  SessionObj* session_;
  int64_t from_;
  int64_t to_;
  int64_t last_;  // the percent reported last
};

// While the request waits for the provider, the caller's progress callback
// is called again with the last percentage, so that a window of the caller
// stays drawn; a callback that frees the session ends the transfer.
// Nothing is attached when the caller gave no progress callback.
void AttachTransferWait(SessionObj* session, CURL_Request& request);
// After such a transfer: a session its caller freed ends the call (SdkError
// 77, as after any callback).
void EndIfFreed(SessionObj* session);

// The record of empty slots that stands in when the caller gives none.
const ZfProgressCallbacks* EmptyProgressCallbacks();

}  // namespace zf::sdk
