// The arithmetic of scaled windows: coordinates written for 96 dots per inch
// multiplied by the screen factor, halves rounded to the even neighbour.
#pragma once
#include <cstdint>

namespace zc {

// value × scale rounded to the nearest whole pixel, halves to even.
int64_t ScaleCoordinate(double value, float scale);

// The screen factor for a horizontal resolution: whole dots per inch / 96,
// and 1.0 for a resolution that cannot be read (0, negative, not a number).
float ScreenFactorFromDpi(double dotsPerInch);

// Gadget kinds whose placement adds offsets to the scaled rectangle.
enum class GadgetKind { Plain, Text, HyperLink };

struct ScaledRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// The rectangle a gadget of that kind gets for an unscaled rectangle: each
// value scaled and rounded, then a text moved down by 4 and a hyperlink put
// at half the scaled x, 3 higher and 5 lower.
ScaledRect ScaleGadgetRect(GadgetKind kind, int64_t x, int64_t y, int64_t width, int64_t height, float scale);

}  // namespace zc
