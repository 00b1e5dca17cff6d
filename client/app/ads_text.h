// The ads text that the ads service gives the ads window: the cached picture
// and the link areas on it, and which area the pointer is over.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zc {

// One link area, in pixels of the scaled picture.
struct AdsLink {
  std::string Url;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
};

struct AdsText {
  std::string picturePath;
  std::vector<AdsLink> links;
};

// "path|url;X;Y;W;H|url;X;Y;W;H..." with the areas in units of the 500 × 300
// picture. Values that are not numbers count 0; an area reaching beyond the
// picture, or before it, gets width or height 0 so it is never hit. Parsing
// stops at the first empty field.
AdsText ParseAdsText(const std::string& text, float scale);

// Index of the area strictly containing (x, y), the last one when several
// do; -1 for none.
int HitAdsLink(const std::vector<AdsLink>& links, int64_t x, int64_t y);

// Only web addresses leave the ads window.
bool IsOpenableAdsLink(const std::string& url);
// Hands an http or https address to the desktop's opener through the
// launcher; anything else is refused (false).
bool OpenAdsLink(const std::string& url);

}  // namespace zc
