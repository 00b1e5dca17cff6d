// Ads and plain downloads.
#include "exports/frame.h"
#include "exports/handle_lookup.h"
#include "protocol/ads.h"
#include "session/session.h"

using namespace zf::sdk;

ZF_API int64_t zovafyDisplayAds(ZfSession session) {
  return Trap<int64_t>("zovafyDisplayAds", 0,
                       [&]() -> int64_t { return zfDisplayAds(LookupSession(session)) ? 1 : 0; });
}

ZF_API ZfText zovafyGetAds(ZfSession session) {
  return TrapText("zovafyGetAds", [&]() -> std::optional<std::string> { return zfGetAds(LookupSession(session)); });
}

ZF_API ZfText zovafyGetURL(ZfSession session, ZfText url) {
  return TrapText("zovafyGetURL",
                  [&]() -> std::optional<std::string> { return zfGetURL(LookupSession(session), ArgText(url)); });
}

ZF_API int64_t zovafyGetURLFile(ZfSession session, ZfText url, ZfText file) {
  return Trap<int64_t>("zovafyGetURLFile", 0,
                       [&] { return zfGetURLFile(LookupSession(session), ArgText(url), ArgText(file)); });
}
