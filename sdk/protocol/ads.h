// Ads for private accounts, with the ad images cached in the user folder,
// and the plain downloads through a session's transfer context.
#pragma once
#include <cstdint>
#include <string>

#include "common/json.h"

namespace zf::sdk {

struct SessionObj;

// True when the session is logged in with an account whose member information
// says "private" (any case); throws 66 when not logged in.
bool zfDisplayAds(const SessionObj& session);
// "<cached image path>|<links text>", or "" when no ad is due or anything
// fails; throws only 66.
std::string zfGetAds(const SessionObj& session);
// The body of a GET of url; "" when the transfer fails.
std::string zfGetURL(const SessionObj& session, const std::string& url);
// The size of file after a GET of url into it; 0 when the transfer fails.
int64_t zfGetURLFile(const SessionObj& session, const std::string& url, const std::string& file);

// ads.php?pid=P&pn=N&lg=L below the ads service's base URL.
std::string AdsRequestURL(const std::string& baseURL, int64_t providerID, const std::string& providerName,
                          const std::string& language);
// "URL;X;Y;W;H" per usable entry of "LINKS", joined by "|". An entry whose
// URL is not http(s) or holds a separator, blank or control character is
// left out.
std::string AdsLinksText(const Json* links);
// The cache name of an image URL: the last segment of its path, when it is
// a plain name of letters, digits, ".", "_" and "-" (not starting with ".")
// with the extension jpg, jpeg or png in any case; "" otherwise, with the
// reason in *why.
std::string AdsCacheName(const std::string& imageURL, std::string* why);
// True when the file starts like a PNG or a JPEG image.
bool IsImageFile(const std::string& path);

}  // namespace zf::sdk
