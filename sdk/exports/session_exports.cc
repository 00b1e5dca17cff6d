// Sessions: creation and release, provider, user, proxy, application data,
// progress callbacks, the getters and the logout.
#include "common/errors.h"
#include "common/secret.h"
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "session/session.h"

using namespace zf;
using namespace zf::sdk;

namespace {

// A login field of a connected session; "" with 66 when not connected.
template <class Field>
ZfText ConnectedText(const char* name, ZfSession session, Field field) {
  return TrapText(name, [&]() -> std::optional<std::string> {
    const SessionObj& s = LookupSession(session);
    if (!s.login.connected) {
      SetLastError(kErrNotConnected);
      return std::nullopt;
    }
    return field(s);
  });
}

}  // namespace

ZF_API ZfSession zovafyNewSession(ZfText providerURL, ZfText providerData, ZfText user, ZfText password,
                                  ZfText identityFile) {
  return Trap<ZfSession>("zovafyNewSession", nullptr, [&] {
    const std::string name = ArgText(user);
    const SecretText pass(ArgText(password));
    SessionObj* s = zfNewSession(ArgText(providerURL), ArgText(providerData), name, pass.str(), ArgText(identityFile));
    // A session made with a user clears the last error, as setting the user does.
    if (!name.empty() || !pass.str().empty()) SetLastError(kOk);
    return SessionHandle(s);
  });
}

ZF_API int64_t zovafyFreeSession(ZfSession session) {
  return Trap<int64_t>("zovafyFreeSession", 1, [&] {
    // Another call frees it already (on another thread, or the one this
    // call came from through a callback), or this call comes from a
    // callback and would wait for other threads' calls on it: refused as a
    // freed handle is.
    if (zfFreeSession(&LookupSession(session)) != 0) RefuseHandle(HandleKind::Session, false);
    return int64_t{0};
  });
}

ZF_API int64_t zovafySetProvider(ZfSession session, ZfText providerURL, ZfText providerData) {
  return Trap<int64_t>("zovafySetProvider", 0, [&] {
    zfSetProvider(&LookupSession(session), ArgText(providerURL), ArgText(providerData));
    return int64_t{1};
  });
}

ZF_API int64_t zovafySetUser(ZfSession session, ZfText user, ZfText password, ZfText identityFile) {
  return Trap<int64_t>("zovafySetUser", 0, [&] {
    zfSetUser(&LookupSession(session), ArgText(user), ArgText(password), ArgText(identityFile));
    SetLastError(kOk);
    return int64_t{1};
  });
}

ZF_API int64_t zovafySetProxy(ZfSession session, ZfText proxyServer, ZfText proxyUser, ZfText proxyPassword) {
  return Trap<int64_t>("zovafySetProxy", 0, [&] {
    zfSetProxy(&LookupSession(session), ArgText(proxyServer), ArgText(proxyUser), ArgText(proxyPassword));
    SetLastError(kOk);
    return int64_t{1};
  });
}

ZF_API int64_t zovafySetAppData(ZfSession session, ZfText appName, ZfText appVersion) {
  return Trap<int64_t>("zovafySetAppData", 0, [&] {
    std::string name = ArgText(appName);
    std::string version = ArgText(appVersion);
    SessionObj& s = LookupSession(session);
    // Stored as given: the client's version starts with a blank, which is sent.
    s.appName = std::move(name);
    s.appVersion = std::move(version);
    return int64_t{0};
  });
}

ZF_API int64_t zovafySetReplyAddress(ZfSession session, ZfText address) {
  return Trap<int64_t>("zovafySetReplyAddress", 0, [&]() -> int64_t {
    std::string text = ArgText(address);
    SessionObj& s = LookupSession(session);
    if (!s.login.connected) return 0;
    s.login.replyAddress = std::move(text);
    return 1;
  });
}

ZF_API int64_t zovafySetProgressCallbacks(ZfSession session, const ZfProgressCallbacks* callbacks) {
  return Trap<int64_t>("zovafySetProgressCallbacks", 0, [&] {
    // No code and no log line: what is not a live session is left alone.
    if (SessionObj* s = FindSession(session))
      s->progressCallbacks = callbacks != nullptr ? callbacks : EmptyProgressCallbacks();
    return int64_t{0};
  });
}

ZF_API ZfText zovafyGetUsername(ZfSession session) {
  return ConnectedText("zovafyGetUsername", session, [](const SessionObj& s) { return s.userName; });
}

ZF_API ZfText zovafyGetRealUsername(ZfSession session) {
  return ConnectedText("zovafyGetRealUsername", session, [](const SessionObj& s) { return s.login.userRealName; });
}

ZF_API ZfText zovafyGetUserMailaddress(ZfSession session) {
  return ConnectedText("zovafyGetUserMailaddress", session,
                       [](const SessionObj& s) { return s.login.userMailaddress; });
}

ZF_API ZfText zovafyGetConfigCheckSum(ZfSession session) {
  return TrapText("zovafyGetConfigCheckSum",
                  [&]() -> std::optional<std::string> { return LookupSession(session).confChkSum; });
}

ZF_API int64_t zovafyGetCredits(ZfSession session) {
  return Trap<int64_t>("zovafyGetCredits", 0, [&]() -> int64_t {
    const SessionObj& s = LookupSession(session);
    if (!s.login.connected) {
      SetLastError(kErrNotConnected);
      return 0;
    }
    SetLastError(kOk);
    return s.login.currentCredits;
  });
}

ZF_API int64_t zovafyLogout(ZfSession session) {
  return Trap<int64_t>("zovafyLogout", 0, [&] {
    zfLogout(&LookupSession(session));
    return int64_t{1};
  });
}
