// Internals of the rasteriser and the canvas, shared by the art library's
// sources and its tests; not part of the library's interface.
#pragma once

#include <cstdint>
#include <span>

namespace art {

// Blurs n values at line, line+step, ... with a box of radius r (values
// beyond both ends count as 0); scratch holds at least n values.
void boxLine(float* line, int step, int n, int64_t r, std::span<float> scratch);

// The 4x4 ordered-dither threshold of a pixel.
int ditherThreshold(int x, int y);
// A channel value to a byte, with a dither threshold 0..15.
uint8_t quant(float v, int m);

// Sine and cosine of x (radians) with the same bits on every build. The C
// libraries of the native and the Windows build round some results of their
// own sin and cos differently in the last bit, which would move polygon
// points and so change pixels between builds. Accurate to about one unit in
// the last place for |x| up to 1e6; NaN for non-finite x.
double sinOf(double x);
double cosOf(double x);

}  // namespace art
