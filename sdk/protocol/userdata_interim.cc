// INTERIM until the account operations land: the user-data request only.
#include "common/errors.h"
#include "exports/frame.h"
#include "exports/handles.h"
#include "protocol/account.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {

std::optional<std::string> zfGetUserData(SessionObj* session) {
  if (!isValidSession(session)) return std::nullopt;
  if (!session->connected) {
    SetLastError(kErrNotConnected);
    return std::nullopt;
  }
  JsonDocPtr answer = getEncodedResponse(session, "{\"op\":\"getuserdata\"}", "", 0, 1, "", "");
  if (!answer) return std::nullopt;
  return JSONToText(*answer);
}

}  // namespace zf::sdk
