// Operations on the logged-in account: user data and metrics, the portal
// address logged in through the web session (or the older phpAutoLogin
// exchange), the download of the user's identity file under an unlock code
// and the submission of an externally signed authentication.
#pragma once
#include <cstdint>
#include <string>

namespace zf::sdk {

struct SessionObj;

// The procedures below work on a live session and throw SdkError on failure:
// 66 when it is not logged in, else the request's code.

// The decrypted "getuserdata" answer as compact JSON.
std::string zfGetUserData(SessionObj& session);
// The same for "getMetrics".
std::string zfGetMetrics(SessionObj& session);

// The portal address for targetPage, logged in, and whether it came from a
// request to the provider ("getWebSession"; its export then clears the last
// error). Providers below 4.1.2 use OldAutoLogin.
struct AutoLoginAddress {
  std::string url;
  bool requested = false;
};
AutoLoginAddress zfAutoLogin(SessionObj& session, const std::string& targetPage, const std::string& language);
// The two-step phpAutoLogin exchange; "" on any failure. Sets no last error.
std::string OldAutoLogin(const SessionObj& session, const std::string& targetPage, const std::string& language);
// True when the token (blanks at both ends ignored) has at least 10 characters,
// exactly one "=" that is not its last character, and none of "&", "/",
// ":", "#", "%", blanks or control characters.
bool IsValidAutoLoginToken(const std::string& token);
// The unlock code without blanks, "-", "/", "\", CR, LF and tabs.
std::string CleanUnlockCode(const std::string& unlockCode);

// Downloads the identity file, decrypts it with the unlock code and writes
// it to path (encrypted under the machine code when encryptFlag != 0).
// The file at path changes only on success.
void zfRequestIdentityFile(SessionObj& session, const std::string& path, int64_t encryptFlag,
                           const std::string& unlockCode);
// Sends the signature file (and the signed data file, when named) as
// "signedauthentication".
void zfSignedAuthRequest(SessionObj& session, const std::string& signatureFile, const std::string& signedDataFile);

}  // namespace zf::sdk
