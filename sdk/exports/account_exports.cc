// The account exports: user data, metrics, the portal address, the identity
// download, the signed authentication and e-mail through the provider.
#include "common/errors.h"
#include "common/secret.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "messages/mail.h"
#include "session/op_obj.h"
#include "protocol/account.h"
#include "session/session.h"

using namespace zf::sdk;

// Every export here that sends a request to the provider clears the last
// error once it succeeded.

ZF_API ZfText zovafyGetUserdata(ZfSession session) {
  return TrapText("zovafyGetUserdata", [&] {
    std::string data = zfGetUserData(LookupSession(session));
    SetLastError(zf::kOk);
    return data;
  });
}

ZF_API ZfText zovafyGetMetrics(ZfSession session) {
  return TrapText("zovafyGetMetrics", [&] {
    std::string metrics = zfGetMetrics(LookupSession(session));
    SetLastError(zf::kOk);
    return metrics;
  });
}

ZF_API ZfText zovafyAutoLogin(ZfSession session, ZfText targetPage, ZfText language) {
  return TrapText("zovafyAutoLogin", [&] {
    AutoLoginAddress address = zfAutoLogin(LookupSession(session), ArgText(targetPage), ArgText(language));
    // The older exchange does not go through the provider API: the last error
    // stays as it was.
    if (address.requested) SetLastError(zf::kOk);
    return std::move(address.url);
  });
}

ZF_API int64_t zovafyRequestIdentityFile(ZfSession session, ZfText identityFilePath, int64_t encryptFlag,
                                         ZfText unlockCode) {
  return Trap<int64_t>("zovafyRequestIdentityFile", 0, [&] {
    SessionObj& s = LookupSession(session);
    const zf::SecretText code(ArgText(unlockCode));
    zfRequestIdentityFile(s, ArgText(identityFilePath), encryptFlag, code);
    SetLastError(zf::kOk);
    return 1;
  });
}

ZF_API int64_t zovafySignedAuthRequest(ZfSession session, ZfText signatureFile, ZfText signedDataFile) {
  return Trap<int64_t>("zovafySignedAuthRequest", 0, [&] {
    zfSignedAuthRequest(LookupSession(session), ArgText(signatureFile), ArgText(signedDataFile));
    SetLastError(zf::kOk);
    return 1;
  });
}

ZF_API int64_t zovafySendEmail(ZfSession session, ZfText from, ZfText to, ZfText mime) {
  return Trap<int64_t>("zovafySendEmail", 0, [&] {
    zfSendEmail(LookupSession(session), ArgText(from), ArgText(to), ArgText(mime));
    SetLastError(zf::kOk);
    return 1;
  });
}
