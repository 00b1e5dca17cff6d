// INTERIM until the account operations land: a weak stand-in for their
// user-data request, which replaces it at link time. Delete this file then.
#include <optional>
#include <string>

#include "common/errors.h"
#include "exports/frame.h"
#include "exports/handles.h"
#include "protocol/request.h"
#include "session/session.h"

namespace zf::sdk {

__attribute__((weak)) std::optional<std::string> zfGetUserData(SessionObj* session) {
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
