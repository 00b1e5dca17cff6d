#include "app/ads_text.h"

#include "app/layout_math.h"
#include "common/ascii.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/transport.h"
#include "services/seams.h"

namespace zc {
namespace {

// A decimal integer after optional blanks and a sign; 0 without digits.
// Saturates far beyond any picture so huge values cannot overflow.
int64_t DecimalField(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 1000000000) v = 1000000000;
  }
  return negative ? -v : v;
}

}  // namespace

AdsText ParseAdsText(const std::string& text, float scale) {
  AdsText out;
  const int64_t limitW = ScaleCoordinate(500, scale);
  const int64_t limitH = ScaleCoordinate(300, scale);
  const size_t bar = text.find('|');
  out.picturePath = text.substr(0, bar);
  const std::string rest = bar == std::string::npos ? std::string() : text.substr(bar + 1);
  for (int64_t n = 1;; ++n) {
    const std::string field = zf::StringField(rest, n, "|");
    if (field.empty()) break;
    AdsLink link;
    link.Url = zf::StringField(field, 1, ";");
    auto scaled = [&](int64_t index) {
      return ScaleCoordinate(static_cast<double>(DecimalField(zf::StringField(field, index, ";"))), scale);
    };
    link.X = scaled(2);
    link.Y = scaled(3);
    link.Width = scaled(4);
    link.Height = scaled(5);
    if (link.X + link.Width > limitW || link.X + link.Width < 0) link.Width = 0;
    if (link.Y + link.Height > limitH || link.Y + link.Height < 0) link.Height = 0;
    out.links.push_back(link);
  }
  return out;
}

int HitAdsLink(const std::vector<AdsLink>& links, int64_t x, int64_t y) {
  int hit = -1;
  for (size_t i = 0; i < links.size(); ++i) {
    const AdsLink& l = links[i];
    if (l.X < x && x < l.X + l.Width && l.Y < y && y < l.Y + l.Height) hit = static_cast<int>(i);
  }
  return hit;
}

bool IsOpenableAdsLink(const std::string& url) {
  const std::string scheme = zf::GetURLPartEx(url, "/PC/");
  const std::string lower = zf::AsciiLower(scheme);
  if (lower != "http" && lower != "https") return false;
  // A host must follow; no control characters or blanks reach the opener.
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty() || authority[0] == ':') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool OpenAdsLink(const std::string& url) {
  if (!IsOpenableAdsLink(url)) {
    ZF_LOG(zf::kWarn, "ads link refused: not a web address");
    return false;
  }
  return CurrentLauncher().Start({"xdg-open", url});
}

}  // namespace zc
