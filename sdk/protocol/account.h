// Operations on the logged-in account: user data and metrics, the portal
// address logged in through the web session (or the older phpAutoLogin
// exchange), the download of the user's identity file under an unlock code
// and the submission of an externally signed authentication.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zf::sdk {

struct SessionObj;

// The decrypted "getuserdata" answer as compact JSON; nothing with the last
// error (64/77, 66 not connected, the request's code).
std::optional<std::string> zfGetUserData(SessionObj* session);
// The same for "getMetrics".
std::optional<std::string> zfGetMetrics(SessionObj* session);

// The portal address for targetPage, logged in; nothing with 66 or the
// request's code. Providers below 4.1.2 use OldAutoLogin.
std::optional<std::string> zfAutoLogin(SessionObj* session, const std::string& targetPage, const std::string& language);
// The two-step phpAutoLogin exchange; "" on any failure. Sets no last error.
std::string OldAutoLogin(SessionObj* session, const std::string& targetPage, const std::string& language);
// 1 when the token (blanks at both ends ignored) has at least 10 characters,
// exactly one "=" that is not its last character, and none of "&", "/",
// ":", "#", "%", blanks or control characters.
int64_t IsValidAutoLoginToken(const std::string& token);
// The unlock code without blanks, "-", "/", "\", CR, LF and tabs.
std::string CleanUnlockCode(const std::string& unlockCode);

// Downloads the identity file, decrypts it with the unlock code and writes
// it to path (encrypted under the machine code when encryptFlag != 0).
// 1, or 0 with the last error; the file at path changes only on success.
int64_t zfRequestIdentityFile(SessionObj* session, const std::string& path, int64_t encryptFlag,
                              const std::string& unlockCode);
// Sends the signature file (and the signed data file, when named) as
// "signedauthentication". 1, or 0 with the last error.
int64_t zfSignedAuthRequest(SessionObj* session, const std::string& signatureFile, const std::string& signedDataFile);

}  // namespace zf::sdk
