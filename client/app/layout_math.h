// The arithmetic of scaled windows: coordinates written for 96 dots per inch
// multiplied by the screen factor, halves rounded to the even neighbour; and
// windows placed inside the area a screen leaves them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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

// A rectangle in the window system's pixels.
struct PixelRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// Which screen a window opens on: the index of the one its frame overlaps
// most (the first of equals), 0 (the primary screen) when it overlaps none.
size_t ScreenOfWindow(const std::vector<PixelRect>& screens, const PixelRect& frame);

// A window's frame placed inside a screen's available area. A resizable
// window keeps its size when it fits and is made smaller where it does not,
// never below its minimum frame size unless the area is smaller still: then
// the area's size wins, so the whole window can be seen and reached. A window
// of fixed size keeps its size. The frame is then moved the least it needs
// to lie inside; where it cannot, its top left corner (the title bar) lies at
// the area's. An empty area (no screen) only applies the minimum.
PixelRect FitFrameInArea(const PixelRect& frame, int64_t minWidth, int64_t minHeight, bool resizable,
                         const PixelRect& area);

}  // namespace zc
