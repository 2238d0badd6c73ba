// Internals of the rasteriser and the canvas, shared by the art library's
// sources and its tests; not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace art {

// Blurs n values at line, line+step, ... with a box of radius r (values
// beyond both ends count as 0); scratch holds at least n values.
void boxLine(float* line, int step, int n, int64_t r, std::span<float> scratch);

// Runs f(first, last) over the rows [0, rows) in bands, one per core, when
// the work is large (`values` values in all; at least kBandValues a band),
// else once on the calling thread. Every row is computed as it would be on
// one thread, so the pixels never depend on the number of bands. A thread
// that cannot be started leaves its band to the calling thread.
inline constexpr std::size_t kBandValues = std::size_t(1) << 17;
void forBands(int rows, std::size_t values, const std::function<void(int, int)>& f);
// The number of bands forBands uses at most: n > 0 instead of the number of
// cores, 0 for the cores again. For tests, which compare splits.
void setBandLimit(int n);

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
