#include "services/sdk_binding.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "common/errors.h"
#include "common/log.h"
#include "common/utf.h"

namespace zc {
namespace sdk {
#define ZF_EXPORT(name, ret, params, client) ret(*name) params = nullptr;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
}  // namespace sdk

namespace {

void* gHandle = nullptr;

void ClearEntryPoints() {
#define ZF_EXPORT(name, ret, params, client) sdk::name = nullptr;
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

std::string Copy(ZfText text) {
  if (text == nullptr) return {};
  return zf::Utf16zToUtf8(static_cast<const char16_t*>(text));
}

}  // namespace

std::u16string SdkText(const std::string& utf8) { return zf::Utf8ToUtf16(utf8); }

bool BindSdkExports(void* handle) {
  bool complete = true;
#define ZF_EXPORT(name, ret, params, client)                                      \
  sdk::name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));              \
  if (sdk::name == nullptr) {                                                     \
    ZF_LOG(zf::kCrit, std::string(kSdkLibraryName) + " lacks the export " #name); \
    complete = false;                                                             \
  }
#include "zovafy2_exports.inc"
#undef ZF_EXPORT
  if (!complete) ClearEntryPoints();
  return complete;
}

int64_t LoadLibZovafy() {
  if (gHandle != nullptr) return 0;
  // Beside the program first, so an installed copy elsewhere cannot shadow
  // the one shipped with it; then the loader's normal search.
  void* handle = nullptr;
  std::string folder = ProgramFolder();
  if (!folder.empty()) handle = dlopen((folder + kSdkLibraryName).c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) handle = dlopen(kSdkLibraryName, RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr || !BindSdkExports(handle)) {
    if (handle != nullptr) dlclose(handle);
    ZF_LOG(zf::kCrit, std::string("Cannot use ") + kSdkLibraryName +
                          ". Please download the latest program version and re-install.");
    return zf::kErrMissingDependency;
  }
  gHandle = handle;
  return 0;
}

bool UnloadLibZovafy() {
  if (gHandle == nullptr) return false;
  dlclose(gHandle);
  gHandle = nullptr;
  return true;
}

bool SdkLoaded() { return gHandle != nullptr; }

void FreeSdkSession(ZfSession session) { sdk::zovafyFreeSession(session); }

void LogoutSdkSession(ZfSession session) { sdk::zovafyLogout(session); }

void CleanupSdkOp(ZfOp op) { sdk::zovafyCleanup(op); }

int64_t SdkSetLogFilePath(const std::string& path) { return sdk::zovafySetLogFilePath(SdkText(path).c_str()); }

ZfSession SdkNewSession(const std::string& providerURL, const std::string& providerData, const std::string& user,
                        const std::string& password, const std::string& identityFile) {
  const std::u16string u = SdkText(providerURL), d = SdkText(providerData), n = SdkText(user), p = SdkText(password),
                       i = SdkText(identityFile);
  return sdk::zovafyNewSession(u.c_str(), d.c_str(), n.c_str(), p.c_str(), i.c_str());
}

int64_t SdkSetProxy(ZfSession session, const std::string& proxyServer, const std::string& proxyUser,
                    const std::string& proxyPassword) {
  const std::u16string s = SdkText(proxyServer), u = SdkText(proxyUser), p = SdkText(proxyPassword);
  return sdk::zovafySetProxy(session, s.c_str(), u.c_str(), p.c_str());
}

int64_t SdkSetAppData(ZfSession session, const std::string& appName, const std::string& appVersion) {
  const std::u16string n = SdkText(appName), v = SdkText(appVersion);
  return sdk::zovafySetAppData(session, n.c_str(), v.c_str());
}

int64_t SdkRequestIdentityFile(ZfSession session, const std::string& identityFilePath, int64_t encryptFlag,
                               const std::string& unlockCode) {
  const std::u16string p = SdkText(identityFilePath), u = SdkText(unlockCode);
  return sdk::zovafyRequestIdentityFile(session, p.c_str(), encryptFlag, u.c_str());
}

int64_t SdkResetPassword(const std::string& email, const std::string& proxyServer, const std::string& proxyUser,
                         const std::string& proxyPassword) {
  const std::u16string e = SdkText(email), s = SdkText(proxyServer), u = SdkText(proxyUser), p = SdkText(proxyPassword);
  return sdk::zovafyResetPassword(e.c_str(), s.c_str(), u.c_str(), p.c_str());
}

int64_t SdkRemoveIdentityFile(const std::string& path) { return sdk::zovafyRemoveIdentityFile(SdkText(path).c_str()); }

ZfOp SdkComposeZovamail(ZfSession session, const std::string& containerPath, const std::string& fileListJSON,
                        const std::string& body, const std::string& recipients, const std::string& subject,
                        const std::string& senderName, const std::string& senderAddress, int64_t days) {
  const std::u16string p = SdkText(containerPath), l = SdkText(fileListJSON), b = SdkText(body),
                       r = SdkText(recipients), s = SdkText(subject), n = SdkText(senderName),
                       a = SdkText(senderAddress);
  return sdk::zovafyComposeZovamail(session, p.c_str(), l.c_str(), b.c_str(), r.c_str(), s.c_str(), n.c_str(),
                                    a.c_str(), days);
}

ZfOp SdkDecryptContainer(ZfSession session, const std::string& containerPath) {
  return sdk::zovafyDecryptContainer(session, SdkText(containerPath).c_str());
}

int64_t SdkParseExtractFile(ZfOp op, int64_t index, const std::string& destination) {
  return sdk::zovafyParseExtractFile(op, index, SdkText(destination).c_str());
}

std::string zovafyAutoLoginStr(ZfSession session, const std::string& targetPage, const std::string& language) {
  std::u16string p = SdkText(targetPage), l = SdkText(language);
  return Copy(sdk::zovafyAutoLogin(session, p.c_str(), l.c_str()));
}

std::string zovafyGetURLStr(ZfSession session, const std::string& url) {
  std::u16string u = SdkText(url);
  return Copy(sdk::zovafyGetURL(session, u.c_str()));
}

std::string cryptoEncryptStr(const std::string& cipher, const std::string& plain, const std::string& key,
                             const std::string& iv) {
  std::u16string c = SdkText(cipher), p = SdkText(plain), k = SdkText(key), i = SdkText(iv);
  return Copy(sdk::cryptoEncrypt(c.c_str(), p.c_str(), k.c_str(), i.c_str()));
}

std::string cryptoDecryptStr(const std::string& cipher, const std::string& encrypted, const std::string& key,
                             const std::string& iv) {
  std::u16string c = SdkText(cipher), e = SdkText(encrypted), k = SdkText(key), i = SdkText(iv);
  return Copy(sdk::cryptoDecrypt(c.c_str(), e.c_str(), k.c_str(), i.c_str()));
}

std::string cryptoHashOfStringStr(const std::string& algorithm, const std::string& text) {
  std::u16string a = SdkText(algorithm), t = SdkText(text);
  return Copy(sdk::cryptoHashOfString(a.c_str(), t.c_str()));
}

std::string cryptoRandomStr(int64_t bits) { return Copy(sdk::cryptoRandom(bits)); }

// No built-in fallback key: a missing machine code is the empty text and the
// caller takes its "no security key" path.
std::string cryptoGetMachineCodeStr() { return Copy(sdk::cryptoGetMachineCode()); }

std::string zovafyGetIdentityStr(const void* source) { return Copy(sdk::zovafyGetIdentity(source)); }

std::string zovafyGetIdentityOfFileStr(const std::string& path) {
  const std::u16string p = SdkText(path);
  return zovafyGetIdentityStr(path.empty() ? nullptr : static_cast<const void*>(p.c_str()));
}

std::string zovafyGetUsernameStr(ZfSession session) { return Copy(sdk::zovafyGetUsername(session)); }

std::string zovafyGetRealUsernameStr(ZfSession session) { return Copy(sdk::zovafyGetRealUsername(session)); }

std::string zovafyGetConfigCheckSumStr(ZfSession session) { return Copy(sdk::zovafyGetConfigCheckSum(session)); }

std::string zovafyGetConfigurationStr(const std::string& email, const std::string& password,
                                      const std::string& providerUrl, const std::string& proxyServer,
                                      const std::string& proxyUser, const std::string& proxyPassword) {
  std::u16string e = SdkText(email), p = SdkText(password), u = SdkText(providerUrl), ps = SdkText(proxyServer),
                 pu = SdkText(proxyUser), pp = SdkText(proxyPassword);
  return Copy(sdk::zovafyGetConfiguration(e.c_str(), p.c_str(), u.c_str(), ps.c_str(), pu.c_str(), pp.c_str()));
}

std::string zovafyGetAdsStr(ZfSession session) { return Copy(sdk::zovafyGetAds(session)); }

std::string zovafyGetTransactionIdsStr(ZfOp op) { return Copy(sdk::zovafyGetTransactionIds(op)); }

std::string zovafyParseBodyStr(ZfOp op) { return Copy(sdk::zovafyParseBody(op)); }

std::string zovafyParseFileListStr(ZfOp op) { return Copy(sdk::zovafyParseFileList(op)); }

std::string zovafyParseHeaderStr(ZfOp op, const std::string& name) {
  std::u16string n = SdkText(name);
  return Copy(sdk::zovafyParseHeader(op, n.c_str()));
}

std::string zovafyVersionStr() { return Copy(sdk::zovafyVersion()); }

}  // namespace zc
