#include "app/layout_math.h"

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

}  // namespace zc
