// The client's binding to libzovafy2.so: opened by file name at run time, all
// exports bound by name from the generated export table, one entry point per
// export. The client links no SDK code and calls it only through these.
//
// Text results live in the SDK's per-thread buffer until the next call on the
// same thread: the *Str wrappers copy them at once. Texts inside the client
// are UTF-8; the wrappers convert to and from the SDK's UTF-16 here, once.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "zovafy2.h"

namespace zc {
namespace sdk {
// Entry points, null until bound.
#define ZF_EXPORT(name, ret, params, client) extern ret(*name) params;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
}  // namespace sdk

constexpr const char* kSdkLibraryName = "libzovafy2.so";

// Opens the SDK (beside the program first, then the loader's search path) and
// binds every export. 0, or 75 when the library is missing or lacks an
// export (then no entry point is left bound).
int64_t LoadLibZovafy();
// True after closing the open library, false when none was open.
bool UnloadLibZovafy();
bool SdkLoaded();

// Points every entry point at the given library handle's exports (tests bind
// a fake library this way). False, and everything unbound, when one is missing.
bool BindSdkExports(void* handle);

// What the holders below call at their end.
void FreeSdkSession(ZfSession session);    // zovafyFreeSession
void LogoutSdkSession(ZfSession session);  // zovafyLogout
void CleanupSdkOp(ZfOp op);                // zovafyCleanup

// A handle of the SDK that ends with its holder (nothing when it holds none);
// Release() hands it on where it must live on.
template <class Handle, void (*Ending)(Handle)>
class SdkHolder {
 public:
  explicit SdkHolder(Handle handle = nullptr) : handle_(handle) {}
  ~SdkHolder() { End(); }
  SdkHolder(SdkHolder&& other) noexcept : handle_(other.Release()) {}
  SdkHolder& operator=(SdkHolder&& other) noexcept {
    if (this != &other) {
      End();
      handle_ = other.Release();
    }
    return *this;
  }
  Handle get() const { return handle_; }
  Handle Release() { return std::exchange(handle_, nullptr); }
  // Ends the handle now.
  void End() {
    if (handle_ != nullptr) Ending(Release());
  }

 private:
  Handle handle_;
};

// A session that ends with its holder: zovafyFreeSession logs it out and
// frees it with its op objects.
using SdkSession = SdkHolder<ZfSession, FreeSdkSession>;
// An op object that ends with its holder (zovafyCleanup).
using SdkOp = SdkHolder<ZfOp, CleanupSdkOp>;
// The login of a session that outlives its holder (the running mode's
// session): the end logs out (zovafyLogout) and frees nothing. Release()
// where the program must not log out, such as after the user closed the
// connection window (the session is freed already).
using SdkLogin = SdkHolder<ZfSession, LogoutSdkSession>;

// A UTF-16 text for an SDK argument, kept alive by the caller.
std::u16string SdkText(const std::string& utf8);

// Typed calls of the exports that take texts: UTF-8 texts in, converted to
// the SDK's UTF-16 here for the length of the call.
int64_t SdkSetLogFilePath(const std::string& path);
ZfSession SdkNewSession(const std::string& providerURL, const std::string& providerData, const std::string& user,
                        const std::string& password, const std::string& identityFile);
int64_t SdkSetProxy(ZfSession session, const std::string& proxyServer, const std::string& proxyUser,
                    const std::string& proxyPassword);
int64_t SdkSetAppData(ZfSession session, const std::string& appName, const std::string& appVersion);
int64_t SdkRequestIdentityFile(ZfSession session, const std::string& identityFilePath, int64_t encryptFlag,
                               const std::string& unlockCode);
int64_t SdkResetPassword(const std::string& email, const std::string& proxyServer, const std::string& proxyUser,
                         const std::string& proxyPassword);
int64_t SdkRemoveIdentityFile(const std::string& path);
ZfOp SdkComposeZovamail(ZfSession session, const std::string& containerPath, const std::string& fileListJSON,
                        const std::string& body, const std::string& recipients, const std::string& subject,
                        const std::string& senderName, const std::string& senderAddress, int64_t days);
ZfOp SdkDecryptContainer(ZfSession session, const std::string& containerPath);
int64_t SdkParseExtractFile(ZfOp op, int64_t index, const std::string& destination);

// The copying wrappers: each returns an owned UTF-8 copy of the export's text
// result, the empty text on a null result.
std::string zovafyAutoLoginStr(ZfSession session, const std::string& targetPage, const std::string& language);
std::string zovafyGetURLStr(ZfSession session, const std::string& url);
std::string cryptoEncryptStr(const std::string& cipher, const std::string& plain, const std::string& key,
                             const std::string& iv);
std::string cryptoDecryptStr(const std::string& cipher, const std::string& encrypted, const std::string& key,
                             const std::string& iv);
std::string cryptoHashOfStringStr(const std::string& algorithm, const std::string& text);
std::string cryptoRandomStr(int64_t bits);
std::string cryptoGetMachineCodeStr();
std::string zovafyGetIdentityStr(const void* source);
// The identity of an identity file; the session's own with the empty path.
std::string zovafyGetIdentityOfFileStr(const std::string& path);
std::string zovafyGetUsernameStr(ZfSession session);
std::string zovafyGetRealUsernameStr(ZfSession session);
std::string zovafyGetConfigCheckSumStr(ZfSession session);
std::string zovafyGetConfigurationStr(const std::string& email, const std::string& password,
                                      const std::string& providerUrl, const std::string& proxyServer,
                                      const std::string& proxyUser, const std::string& proxyPassword);
std::string zovafyGetAdsStr(ZfSession session);
std::string zovafyGetTransactionIdsStr(ZfOp op);
std::string zovafyParseBodyStr(ZfOp op);
std::string zovafyParseFileListStr(ZfOp op);
std::string zovafyParseHeaderStr(ZfOp op, const std::string& name);
std::string zovafyVersionStr();

}  // namespace zc
