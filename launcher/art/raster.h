// Geometry to coverage, and coverage to pixels.
//
// Paths of polygons are rasterised by exact-area accumulation into coverage
// masks, optionally softened by a three-pass box blur, and composited onto a
// premultiplied float32 canvas with solid or linear-gradient paints. Canvases
// convert to 8-bit pixels with a 4x4 ordered dither.
//
// The arithmetic is float64 for geometry and float32 for coverage and colour,
// each operation in the order written, so that pixels are reproducible.
//
// The header compiles after <windows.h>: none of its names is a Windows macro.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace art {

// A position in canvas pixels: x to the right, y downwards. The pixel in
// column i and row j covers [i, i+1) x [j, j+1).
struct Point {
  double X = 0;
  double Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Coverage of one rasterised path: W x H values in [0, 1], row-major, whose
// top-left pixel sits at canvas column X and row Y.
struct Mask {
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
  std::vector<float> A;

  // Three box passes in each direction, in place; radii below 0.5 do nothing.
  // The mask is not enlarged: rasterise with a wide enough margin.
  void Blur(double radius);

  // Accumulates the signed-area change of the line (x0, y0)-(x1, y1), in
  // mask-relative coordinates, into acc (stride values per row, H rows).
  void edge(std::span<float> acc, int stride, double x0, double y0, double x1, double y1) const;
};

// A list of closed polygons. Outer contours are stored with a positive
// signed-area sum, holes with a sum of zero or less.
class Path {
 public:
  void Add(std::span<const Point> points) { add(points, true); }
  void Hole(std::span<const Point> points) { add(points, false); }
  // Copies the points (lists of fewer than 3 are ignored) and reverses the
  // copy when its orientation does not match outer.
  void add(std::span<const Point> points, bool outer);

  void Rect(double x, double y, double w, double h);
  // A chamfered rectangle with a chamfered hole inset by thickness t.
  void ChamferRing(double x, double y, double w, double h, double c, double t);
  void Ellipse(double cx, double cy, double rx, double ry);

  // The coverage of the path's bounding box grown by margin pixels and clipped
  // to a canvas of width x height; union of the contours under the absolute
  // winding rule, saturating at 1.
  Mask Rasterize(int width, int height, int margin) const;

  // Appends a polygon as it stands: no copy of the orientation rule, at least
  // three points expected. Used by outline readers that keep their own winding.
  void Append(std::vector<Point> polygon) { Polys.push_back(std::move(polygon)); }

  std::vector<std::vector<Point>> Polys;
};

// A rectangle with its top-left and bottom-right corners cut at 45 degrees.
std::vector<Point> Chamfer(double x, double y, double w, double h, double c);
// A polygonal ellipse of 24 to 160 points, clockwise on screen from the
// rightmost point.
std::vector<Point> ellipse(double cx, double cy, double rx, double ry);
// A rounded rectangle of 4*(n+1) points, clockwise from the top edge's right end.
std::vector<Point> RoundRect(double x, double y, double w, double h, double r);
// The polygon cut to the vertical band x0 <= x <= x1.
std::vector<Point> clipX(std::span<const Point> points, double x0, double x1);
// Twice the signed area of a polygon (positive: clockwise on screen).
double area(std::span<const Point> points);

// A colour with straight alpha; channels nominally 0 to 1.
struct Color {
  float R = 0;
  float G = 0;
  float B = 0;
  float A = 0;

  constexpr Color Alpha(float k) const { return Color{R, G, B, A * k}; }
  // The Windows colour reference: red in the low byte, then green, then blue.
  uint32_t COLORREF() const;
  friend bool operator==(const Color&, const Color&) = default;
};

// Red in bits 16-23, green in 8-15, blue in 0-7; alpha 1. (Not named RGB:
// that is a function-like macro of <windows.h>, which would swallow the call.)
constexpr Color FromRGB(uint32_t v) {
  return Color{float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f, 1.0f};
}

// a + (b - a)*t per channel, alpha included; t is not clamped.
constexpr Color Mix(const Color& a, const Color& b, double t) {
  const float u = float(t);
  return Color{a.R + (b.R - a.R) * u, a.G + (b.G - a.G) * u, a.B + (b.B - a.B) * u, a.A + (b.A - a.A) * u};
}

// Clamps to [0, 1]; NaN becomes 0.
constexpr float clamp32(float v) { return !(v > 0) ? 0.0f : (v > 1 ? 1.0f : v); }

// The named colours of all artwork, fixed at compile time.
inline constexpr Color Ground = FromRGB(0x03050A);
inline constexpr Color Ink = FromRGB(0xE6FBFF);
inline constexpr Color Body = FromRGB(0xC7D8DF);
inline constexpr Color Sub = FromRGB(0x8FA6B1);
inline constexpr Color Dim = FromRGB(0x6D8A96);
inline constexpr Color Accent = FromRGB(0x5FF3FF);
inline constexpr Color OnAccent = FromRGB(0x021015);
inline constexpr Color Warn = FromRGB(0xFFA030);
inline constexpr Color Bad = FromRGB(0xFF3B4A);
inline constexpr Color Good = FromRGB(0x7FE0A8);
inline constexpr Color Hairline = FromRGB(0x243640);
inline constexpr Color TileTop = FromRGB(0x0B1A22);
inline constexpr Color Mark = FromRGB(0xF2FBFF);
inline constexpr Color White = FromRGB(0xFFFFFF);
inline constexpr Color Scrim = FromRGB(0x03070A);
inline constexpr Color Panel = FromRGB(0x08141C);

inline constexpr Color armShade = Mix(Ground, Accent, 0.55);
inline constexpr Color footShade = Mix(Ground, Accent, 0.72);
inline constexpr Color footLight = Mix(Accent, White, 0.5);
inline constexpr Color creaseTint = Mix(Accent, White, 0.12).Alpha(0.9f);
inline constexpr Color headTint = Mix(Accent, White, 0.86);

// The colour at a canvas position (the centre of the pixel being painted).
using Paint = std::function<Color(double x, double y)>;

Paint Solid(Color c);
// A gradient along (x0, y0)-(x1, y1), constant across it, clamped beyond both ends.
Paint Linear(double x0, double y0, double x1, double y1, Color from, Color to);

// An 8-bit RGBA image with straight alpha, rows of 4*W bytes.
struct ImageRGBA {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;
};

struct Photo;

// A premultiplied RGBA float32 surface.
struct Canvas {
  int W = 0;
  int H = 0;
  std::vector<float> Pix;  // 4*W*H values: R, G, B, A per pixel

  void composite(const Mask& m, const Paint& p, bool additive, float opacity);
  // composite() for the mask rows [first, last).
  void compositeRows(const Mask& m, const Paint& p, bool additive, float opacity, int first, int last);
  void Fill(const Mask& m, const Paint& p) { composite(m, p, false, 1.0f); }
  void Glow(const Mask& m, const Paint& p, float strength) { composite(m, p, true, strength); }
  void FillPath(const Path& path, const Paint& p);
  void GlowPath(const Path& path, const Paint& p, double radius, double strength);
  void Clip(const Mask& m);
  void Draw(const Canvas& src, int x, int y);
  // B, G, R, 255 per pixel, dithered, of the premultiplied values.
  void PutBGRA(std::span<uint8_t> dst) const;
  ImageRGBA Image() const;

  // Resamples the photo to cover the whole canvas, opaque: the smallest
  // scale at which it covers, then zoom z about the canvas centre; ax and ay
  // (0 to 1) choose which part of the surplus width and height is cut off.
  // Defined in photo.cpp.
  void Cover(const Photo& photo, double ax, double ay, double z);
};

Canvas NewCanvas(int width, int height, Color fill);
// Writes what NewCanvas(width, height, fill).PutBGRA(dst) writes, without
// the canvas: a window's flat ground at once. `dst` holds 4 * width * height
// bytes.
void PutFlatBGRA(std::span<uint8_t> dst, int width, int height, Color fill);
// Opaque canvas from B, G, R, x pixels.
Canvas FromBGRA(std::span<const uint8_t> bytes, int w, int h);

}  // namespace art
