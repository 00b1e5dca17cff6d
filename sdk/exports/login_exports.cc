// Login and the session export and import.
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "protocol/login.h"
#include "protocol/session_export.h"
#include "session/session.h"

using namespace zf::sdk;

ZF_API int64_t zovafyLogin(ZfSession session) {
  return Trap<int64_t>("zovafyLogin", 0, [&] {
    zfLogin(&LookupSession(session));
    return int64_t{1};
  });
}

ZF_API ZfText zovafyGetSession(ZfSession session) {
  return TrapText("zovafyGetSession", [&] { return zfGetSession(LookupSession(session)); });
}

ZF_API ZfSession zovafySetSession(ZfText exportText) {
  return Trap<ZfSession>("zovafySetSession", nullptr, [&] {
    std::string text = ArgText(exportText);
    ZfSession s = SessionHandle(zfSetSession(text));
    text.assign(text.size(), '\0');
    return s;
  });
}
