/*
 * Turns polygon outlines into pixels in stages. Path contours leave signed area changes in a
 * per-row buffer, a running sum along each row turns these into a coverage Mask, and compositing
 * multiplies that coverage with a Paint onto the Canvas. A Mask carries its own canvas position
 * and is clipped to the size given to Rasterize; compositing relies on this and does no bounds
 * checks, so a mask must be made for the canvas it is used on. Canvas values stay premultiplied
 * until they are quantised to bytes. Work given to forBands touches only the rows it is handed.
 */
#include "launcher/art/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "launcher/art/raster_internal.h"

namespace art {

namespace {

// Clamps v into [0, hi]; NaN goes to 0.
double clampTo(double v, double hi) { return v > 0 ? (v < hi ? v : hi) : 0.0; }

// Holds each of 0 to 15 once, so the thresholds in quant are evenly spread over a tile.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t roundByte(float v) { return uint8_t(std::round(double(clamp32(v)) * 255)); }

}  // namespace

// Shoelace sum, with the modulo closing the polygon. The unit square (0,0), (1,0), (1,1), (0,1)
// gives 0 + 1 + 1 + 0 = 2. An empty list gives 0.
double area(std::span<const Point> points) {
  double s = 0;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& p = points[i];
    const Point& q = points[(i + 1) % n];
    s += p.X * q.Y - q.X * p.Y;
  }
  return s;
}

// Rasterize adds up signed contributions, so a hole cuts an outer contour only if it runs the
// other way round. Fixing the direction here lets callers list points in either order, and a Rect
// of negative width still fills.
void Path::add(std::span<const Point> points, bool outer) {
  if (points.size() < 3) return;
  std::vector<Point> copy(points.begin(), points.end());
  const double s = area(copy);
  if (outer != (s > 0)) std::reverse(copy.begin(), copy.end());
  Polys.push_back(std::move(copy));
}

void Path::Rect(double x, double y, double w, double h) {
  const Point pts[] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  Add(pts);
}

void Path::ChamferRing(double x, double y, double w, double h, double c, double t) {
  Add(Chamfer(x, y, w, h, c));
  // The factor is 2 - sqrt(2). Shrinking the cut by that much per unit of inset keeps the diagonal
  // parts of the ring as thick as the straight ones: c = 10 and t = 2 give the hole a cut of about
  // 8.83.
  Hole(Chamfer(x + t, y + t, w - 2 * t, h - 2 * t, std::max(0.0, c - 0.585786437626905 * t)));
}

void Path::Ellipse(double cx, double cy, double rx, double ry) { Add(ellipse(cx, cy, rx, ry)); }

// The cut is limited to half the shorter side so that the two cuts cannot cross: a 10 x 4 box with
// c = 5 is cut by 2.
std::vector<Point> Chamfer(double x, double y, double w, double h, double c) {
  const double cc = std::min(c, 0.5 * std::min(w, h));
  return {{x + cc, y}, {x + w, y}, {x + w, y + h - cc}, {x + w - cc, y + h}, {x, y + h}, {x, y + cc}};
}

std::vector<Point> ellipse(double cx, double cy, double rx, double ry) {
  // NaN radii fall back to the smallest polygon.
  const double nf = std::max(24.0, std::min(160.0, 1.2 * (rx + ry)));
  // Larger ellipses get more points: radii of 50 and 50 give 120, radii of 10 and 10 the minimum
  // of 24.
  const int n = std::isnan(nf) ? 24 : int(nf);
  std::vector<Point> pts;
  pts.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const double theta = (double(i) * 6.283185307179586) / double(n);
    pts.push_back({cx + cosOf(theta) * rx, cy + sinOf(theta) * ry});
  }
  return pts;
}

// Each corner is an arc of n steps with both ends included, and the straight sides are simply the
// joins between arcs. Radius 10 in a large enough box gives n = 10 and 44 points. Radius 0 piles
// each corner's points on one spot, which adds no area.
std::vector<Point> RoundRect(double x, double y, double w, double h, double r) {
  constexpr double pi = 3.141592653589793;
  const double rr = std::max(0.0, std::min(r, 0.5 * std::min(w, h)));
  const double nf = std::max(4.0, std::min(32.0, rr));
  const int n = std::isnan(nf) ? 4 : int(nf);
  const struct {
    double cx, cy, start;
  } corners[4] = {
      {x + w - rr, y + rr, -pi / 2}, {x + w - rr, y + h - rr, 0}, {x + rr, y + h - rr, pi / 2}, {x + rr, y + rr, pi}};
  std::vector<Point> pts;
  pts.reserve(4 * (static_cast<std::size_t>(n) + 1));
  for (const auto& c : corners) {
    for (int k = 0; k <= n; ++k) {
      const double phi = c.start + (k * (pi / 2)) / n;
      pts.push_back({c.cx + cosOf(phi) * rr, c.cy + sinOf(phi) * rr});
    }
  }
  return pts;
}

namespace {

// Clips against the vertical line x = b: inside points are kept, and a crossing is added wherever
// an edge changes sides. inside must test X against b alone; then the ends of a crossing edge
// differ in X and the division is never by zero. From (0,0) to (4,8) with b = 1 the crossing is
// (1,2).
template <typename Inside>
std::vector<Point> clipHalf(std::span<const Point> p, double b, Inside inside) {
  std::vector<Point> out;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& a = p[i];
    const Point& q = p[(i + 1) % n];
    const bool ia = inside(a), iq = inside(q);
    if (ia) out.push_back(a);
    if (ia != iq) out.push_back({b, a.Y + (q.Y - a.Y) * ((b - a.X) / (q.X - a.X))});
  }
  return out;
}

}  // namespace

std::vector<Point> clipX(std::span<const Point> points, double x0, double x1) {
  const auto left = clipHalf(points, x0, [x0](const Point& p) { return p.X >= x0; });
  return clipHalf(left, x1, [x1](const Point& p) { return p.X <= x1; });
}

Mask Path::Rasterize(int width, int height, int margin) const {
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (const auto& poly : Polys) {
    for (const Point& p : poly) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
      maxX = std::max(maxX, p.X);
      maxY = std::max(maxY, p.Y);
    }
  }
  if (Polys.empty()) return {};
  // Bounds are clamped in float64 before they become ints, so that far-off or
  // non-finite coordinates cannot overflow the conversion.
  const double fx0 = std::max(0.0, std::floor(minX) - margin);
  const double fx1 = std::min(double(width), std::ceil(maxX) + margin);
  const double fy0 = std::max(0.0, std::floor(minY) - margin);
  const double fy1 = std::min(double(height), std::ceil(maxY) + margin);
  // Also catches a path wholly off the canvas, where the start exceeds the end, before anything is
  // converted to int.
  if (!(fx1 > fx0) || !(fy1 > fy0)) return {};
  Mask m;
  m.X = int(fx0);
  m.Y = int(fy0);
  m.W = int(fx1) - m.X;
  m.H = int(fy1) - m.Y;
  if (m.W <= 0 || m.H <= 0) return {};
  // Two spare columns: an edge clamped to the right border x = W writes to columns W and W + 1,
  // which would otherwise run into the next row or past the buffer.
  const int stride = m.W + 2;
  std::vector<float> acc(size_t(stride) * size_t(m.H), 0.0f);
  for (const auto& poly : Polys) {
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
      const Point& p = poly[i];
      const Point& q = poly[(i + 1) % n];
      m.edge(acc, stride, p.X - m.X, p.Y - m.Y, q.X - m.X, q.Y - m.Y);
    }
  }
  m.A.resize(size_t(m.W) * size_t(m.H));
  forBands(m.H, size_t(m.W) * size_t(m.H), [&](int first, int last) {
    for (int row = first; row < last; ++row) {
      float sum = 0;
      const float* a = &acc[size_t(row) * size_t(stride)];
      float* out = &m.A[size_t(row) * size_t(m.W)];
      for (int j = 0; j < m.W; ++j) {
        sum += a[j];
        // The sum is the winding so far. An outer contour gives -1 inside, since its left side
        // runs upwards, and a hole adds +1 back to 0. The absolute value drops the sign, and the
        // minimum holds overlapping contours at 1.
        out[j] = std::min(1.0f, std::fabs(sum));
      }
    }
  });
  return m;
}

// Walks the edge down row by row. What it adds to a row totals d, the signed height covered there,
// so after the running sum every pixel right of the edge has received the full d. Horizontal edges
// change nothing and would divide by zero below.
void Mask::edge(std::span<float> acc, int stride, double x0, double y0, double x1, double y1) const {
  if (y0 == y1) return;
  // An edge with a non-finite end has no area to give.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  float dir = 1.0f;
  double xt = x0, yt = y0, xb = x1, yb = y1;
  if (!(y0 < y1)) {
    dir = -1.0f;
    xt = x1, yt = y1, xb = x0, yb = y0;
  }
  if (yb <= 0 || yt >= H) return;
  const double dxdy = (xb - xt) / (yb - yt);
  double x = xt;
  // Moves the start down to row 0 along the slope: x = 2, y = -4 with dxdy = 0.5 starts at x = 4.
  if (yt < 0) {
    x = x - yt * dxdy;
    yt = 0;
  }
  const double yEnd = std::min(yb, double(H));
  const double w = W;
  for (int r = int(std::floor(yt)); r < yEnd; ++r) {
    const double dy = std::min(double(r + 1), yEnd) - std::max(double(r), yt);
    const double xnext = x + dy * dxdy;
    const float d = float(dy) * dir;
    // Parts beyond the sides are clamped, not dropped: an edge left of the mask must still count
    // for the whole row. x itself stays unclamped so that later rows follow the true line.
    const double xa = clampTo(x, w), xbb = clampTo(xnext, w);
    const double x0p = std::min(xa, xbb), x1p = std::max(xa, xbb);
    const int x0i = int(std::floor(x0p)), x1i = int(std::ceil(x1p));
    float* b = &acc[size_t(r) * size_t(stride)];
    // The edge stays within one column, so its mean x gives the split. A full-height edge at x =
    // 2.25 adds 0.75 to column 2 and 0.25 to column 3, which sum to coverages of 0.75 and 1.
    if (x1i <= x0i + 1) {
      const float xmf = float((x0p + x1p) * 0.5 - x0i);
      b[x0i] += d - d * xmf;
      b[x0i + 1] += d * xmf;
    } else {
      // The edge crosses several columns: s is the share of height per column, a0 and am the
      // triangles in the first and last. From x = 0.5 to 2.5 with d = 1, s is 0.5 and the columns
      // get 0.0625, 0.4375, 0.4375, 0.0625.
      const float s = float(1 / (x1p - x0p));
      const float x0f = float(x0p - x0i);
      const float a0 = (1 - x0f) * ((1 - x0f) * (0.5f * s));
      const float x1f = float(x1p - x1i + 1);
      const float am = x1f * ((0.5f * s) * x1f);
      b[x0i] += d * a0;
      if (x1i == x0i + 2) {
        b[x0i + 1] += d * (1 - a0 - am);
      } else {
        const float a1 = s * (1.5f - x0f);
        b[x0i + 1] += d * (a1 - a0);
        for (int xi = x0i + 2; xi <= x1i - 2; ++xi) b[xi] += d * s;
        const float a2 = a1 + float(x1i - x0i - 3) * s;
        b[x1i - 1] += d * (1 - a2 - am);
      }
      b[x1i] += d * am;
    }
    x = xnext;
  }
}

// Running mean over 2r + 1 values; step is 1 for a row and the mask width for a column. Results
// wait in scratch because the window still needs the original values behind it. With r = 1, 0 0 9
// 0 0 becomes 0 3 3 3 0.
void boxLine(float* line, int step, int n, int64_t r, std::span<float> scratch) {
  const float inv = 1 / float(2 * r + 1);
  // Values beyond the line count as 0, so a radius of n or more sums the same
  // values as a radius of n: the work never depends on the radius itself.
  const int rr = int(std::min<int64_t>(r, n));
  auto at = [&](int k) { return k >= 0 && k < n ? line[ptrdiff_t(k) * step] : 0.0f; };
  float sum = 0;
  for (int k = 0; k <= std::min(rr, n - 1); ++k) sum += at(k);
  for (int i = 0; i < n; ++i) {
    scratch[size_t(i)] = sum * inv;
    sum = (at(i + rr + 1) - at(i - rr)) + sum;
  }
  for (int i = 0; i < n; ++i) line[ptrdiff_t(i) * step] = scratch[size_t(i)];
}

void Mask::Blur(double radius) {
  const double rd = std::round(radius);
  // The negated test also stops NaN, and an empty mask leaves before A is indexed.
  if (!(rd >= 1) || W == 0) return;
  // Radii beyond 2^50 only make the (already vanishing) values smaller.
  const auto r = int64_t(std::min(rd, 0x1p50));
  std::vector<float> scratch(size_t(std::max(W, H)));
  for (int pass = 0; pass < 3; ++pass) {
    for (int j = 0; j < H; ++j) boxLine(&A[size_t(j) * size_t(W)], 1, W, r, scratch);
    for (int j = 0; j < W; ++j) boxLine(&A[size_t(j)], W, H, r, scratch);
  }
}

uint32_t Color::COLORREF() const {
  return uint32_t(roundByte(R)) | uint32_t(roundByte(G)) << 8 | uint32_t(roundByte(B)) << 16;
}

Paint Solid(Color c) {
  return [c](double, double) { return c; };
}

// Projects the point onto the line, with l its squared length: from (0,0) to (0,10), y = 2.5 gives
// 25/100 = 0.25. A line of no length paints from everywhere.
Paint Linear(double x0, double y0, double x1, double y1, Color from, Color to) {
  const double dx = x1 - x0, dy = y1 - y0, l = dx * dx + dy * dy;
  return [=](double x, double y) {
    double t = 0;
    if (l > 0) t = std::clamp(((x - x0) * dx + (y - y0) * dy) / l, 0.0, 1.0);
    return Mix(from, to, t);
  };
}

int ditherThreshold(int x, int y) { return kBayer[y & 3][x & 3]; }

// t runs from -0.469 to 0.469, so whole byte values never change and 1.0 stays 255. A level of
// 100.25 becomes 101 for the 4 thresholds from 12 up and 100 for the other 12, which averages out
// right.
uint8_t quant(float v, int m) {
  const float vc = clamp32(v);
  const float t = (float(m) + 0.5f) * 0.0625f - 0.5f;
  return uint8_t(std::floor(double((vc * 255.0f + 0.5f) + t)));
}

Canvas NewCanvas(int width, int height, Color fill) {
  Canvas c;
  c.W = width;
  c.H = height;
  const size_t n = size_t(width) * size_t(height);
  c.Pix.resize(4 * n);
  // Premultiplied here, as compositing expects: white at alpha 0.25 is stored as four values of
  // 0.25.
  const float px[4] = {fill.R * fill.A, fill.G * fill.A, fill.B * fill.A, fill.A};
  for (size_t i = 0; i < n; ++i) std::copy(px, px + 4, &c.Pix[4 * i]);
  return c;
}

void PutFlatBGRA(std::span<uint8_t> dst, int width, int height, Color fill) {
  const float px[3] = {fill.R * fill.A, fill.G * fill.A, fill.B * fill.A};
  // The dither repeats every four pixels each way: one tile of it, repeated.
  std::array<std::array<uint8_t, 16>, 4> tile{};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int m = ditherThreshold(x, y);
      auto* at = &tile[size_t(y)][4 * size_t(x)];
      at[0] = quant(px[2], m);
      at[1] = quant(px[1], m);
      at[2] = quant(px[0], m);
      at[3] = 255;
    }
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst.data() + 4 * size_t(y) * size_t(width);
    const auto& pattern = tile[size_t(y & 3)];
    for (int x = 0; x < width; ++x) std::memcpy(row + 4 * size_t(x), &pattern[4 * size_t(x & 3)], 4);
  }
}

void Canvas::composite(const Mask& m, const Paint& p, bool additive, float opacity) {
  forBands(m.H, size_t(m.W) * size_t(m.H),
           [&](int first, int last) { compositeRows(m, p, additive, opacity, first, last); });
}

void Canvas::compositeRows(const Mask& m, const Paint& p, bool additive, float opacity, int first, int last) {
  for (int i = first; i < last; ++i) {
    for (int j = 0; j < m.W; ++j) {
      const float cov = m.A[size_t(i) * size_t(m.W) + size_t(j)];
      // Skips the paint call where coverage is too small to show.
      if (cov <= 1e-4f) continue;
      const Color c = p(m.X + j + 0.5, m.Y + i + 0.5);
      const float a = (c.A * cov) * opacity;
      const float r = c.R * a, g = c.G * a, b = c.B * a;
      float* d = &Pix[4 * (size_t(m.Y + i) * size_t(W) + size_t(m.X + j))];
      // Glow adds light and leaves alpha alone. Channels may rise above 1 here; they are clamped
      // only when quantised.
      if (additive) {
        d[0] += r;
        d[1] += g;
        d[2] += b;
      } else {
        const float k = 1 - a;
        d[0] = d[0] * k + r;
        d[1] = d[1] * k + g;
        d[2] = d[2] * k + b;
        d[3] = d[3] * k + a;
      }
    }
  }
}

void Canvas::FillPath(const Path& path, const Paint& p) { Fill(path.Rasterize(W, H, 1), p); }

void Canvas::GlowPath(const Path& path, const Paint& p, double radius, double strength) {
  // The margin is clamped before it becomes an int: beyond the canvas size in
  // either direction it changes nothing.
  const double limit = double(W) + double(H) + 1;
  // Three box passes spread coverage by three times the rounded radius, and the margin makes room
  // for that: radius 4 reaches 12 pixels and gets 13.
  const double mf = std::ceil(3 * radius) + 1;
  const int margin = mf > 0 ? int(std::min(mf, limit)) : (mf < 0 ? -int(std::min(-mf, limit)) : 0);
  Mask m = path.Rasterize(W, H, margin);
  m.Blur(radius);
  Glow(m, p, float(strength));
}

// Scales all four channels, which keeps the pixel premultiplied. Pixels outside the mask are
// cleared, so an empty mask clears the whole canvas.
void Canvas::Clip(const Mask& m) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      float* d = &Pix[4 * (size_t(y) * size_t(W) + size_t(x))];
      float cov = 0;
      if (x >= m.X && x < m.X + m.W && y >= m.Y && y < m.Y + m.H)
        cov = m.A[size_t(y - m.Y) * size_t(m.W) + size_t(x - m.X)];
      for (int k = 0; k < 4; ++k) d[k] *= cov;
    }
  }
}

void Canvas::Draw(const Canvas& src, int x, int y) {
  // Limits the loops to the overlap: with x = -3, source column 3 lands on canvas column 0.
  // Without an overlap they do not run.
  const int r0 = std::max(0, -y), r1 = std::min(src.H, H - y);
  const int c0 = std::max(0, -x), c1 = std::min(src.W, W - x);
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) {
      const float* s = &src.Pix[4 * (size_t(r) * size_t(src.W) + size_t(c))];
      float* d = &Pix[4 * (size_t(y + r) * size_t(W) + size_t(x + c))];
      const float k = 1 - s[3];
      for (int i = 0; i < 4; ++i) d[i] = s[i] + d[i] * k;
    }
  }
}

Canvas FromBGRA(std::span<const uint8_t> bytes, int w, int h) {
  Canvas c;
  c.W = w;
  c.H = h;
  const size_t n = size_t(w) * size_t(h);
  c.Pix.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    c.Pix[4 * i] = float(bytes[4 * i + 2]) / 255.0f;
    c.Pix[4 * i + 1] = float(bytes[4 * i + 1]) / 255.0f;
    c.Pix[4 * i + 2] = float(bytes[4 * i]) / 255.0f;
    c.Pix[4 * i + 3] = 1.0f;
  }
  return c;
}

// Alpha is not divided out, so translucent pixels come out as if over black. dst needs 4*W*H
// bytes.
void Canvas::PutBGRA(std::span<uint8_t> dst) const {
  forBands(H, 4 * size_t(W) * size_t(H), [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        const int m = ditherThreshold(x, y);
        dst[4 * i] = quant(Pix[4 * i + 2], m);
        dst[4 * i + 1] = quant(Pix[4 * i + 1], m);
        dst[4 * i + 2] = quant(Pix[4 * i], m);
        dst[4 * i + 3] = 255;
      }
    }
  });
}

ImageRGBA Canvas::Image() const {
  ImageRGBA img;
  img.W = W;
  img.H = H;
  img.Pix.assign(4 * size_t(W) * size_t(H), 0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const size_t i = size_t(y) * size_t(W) + size_t(x);
      const float a = clamp32(Pix[4 * i + 3]);
      // Avoids dividing by zero; such pixels stay all zero. Otherwise colour is divided by alpha,
      // 0.25 at alpha 0.5 becoming 0.5, and quant clamps any glow that exceeds it.
      if (a <= 0) continue;
      const int m = ditherThreshold(x, y);
      for (int k = 0; k < 3; ++k) img.Pix[4 * i + size_t(k)] = quant(Pix[4 * i + size_t(k)] / a, m);
      img.Pix[4 * i + 3] = uint8_t(std::round(double(a) * 255));
    }
  }
  return img;
}

}  // namespace art
