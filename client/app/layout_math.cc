#include "app/layout_math.h"

#include <algorithm>
#include <cmath>

namespace zc {

int64_t ScaleCoordinate(double value, float scale) {
  // nearbyint follows the default rounding mode: to nearest, ties to even.
  return static_cast<int64_t>(std::nearbyint(value * static_cast<double>(scale)));
}

float ScreenFactorFromDpi(double dotsPerInch) {
  if (!std::isfinite(dotsPerInch)) return 1.0f;
  // Whole dots per inch, as the display reports them ("144x144").
  const double whole = std::nearbyint(dotsPerInch);
  if (whole < 1 || whole > 10000) return 1.0f;
  return static_cast<float>(whole / 96.0);
}

ScaledRect ScaleGadgetRect(GadgetKind kind, int64_t x, int64_t y, int64_t width, int64_t height, float scale) {
  ScaledRect r{ScaleCoordinate(static_cast<double>(x), scale), ScaleCoordinate(static_cast<double>(y), scale),
               ScaleCoordinate(static_cast<double>(width), scale), ScaleCoordinate(static_cast<double>(height), scale)};
  switch (kind) {
    case GadgetKind::Plain: break;
    case GadgetKind::Text: r.y += 4; break;
    case GadgetKind::HyperLink:
      r.x /= 2;
      r.y -= 3;
      r.height -= 5;
      break;
  }
  return r;
}

namespace {

int64_t Overlap(int64_t from1, int64_t length1, int64_t from2, int64_t length2) {
  return std::max<int64_t>(0, std::min(from1 + length1, from2 + length2) - std::max(from1, from2));
}

// The start of a span of `length` moved the least into [from, from + room),
// at `from` when it is longer.
int64_t Inside(int64_t start, int64_t length, int64_t from, int64_t room) {
  return std::max(from, std::min(start, from + room - length));
}

}  // namespace

size_t ScreenOfWindow(const std::vector<PixelRect>& screens, const PixelRect& frame) {
  size_t best = 0;
  int64_t most = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    const PixelRect& s = screens[i];
    const int64_t shared = Overlap(s.x, s.width, frame.x, frame.width) * Overlap(s.y, s.height, frame.y, frame.height);
    if (shared > most) {
      most = shared;
      best = i;
    }
  }
  return best;
}

PixelRect FitFrameInArea(const PixelRect& frame, int64_t minWidth, int64_t minHeight, bool resizable,
                         const PixelRect& area) {
  PixelRect r = frame;
  if (resizable) {
    r.width = std::max(r.width, minWidth);
    r.height = std::max(r.height, minHeight);
  }
  if (area.width <= 0 || area.height <= 0) return r;
  if (resizable) {
    r.width = std::min(r.width, area.width);
    r.height = std::min(r.height, area.height);
  }
  r.x = Inside(r.x, r.width, area.x, area.width);
  r.y = Inside(r.y, r.height, area.y, area.height);
  return r;
}

}  // namespace zc
