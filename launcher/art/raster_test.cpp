/*
 * Checks rasteriser, blur, colours, paints, canvas and trigonometry against values that can be
 * worked out by hand. Most shape tests follow the drawing path: points go into a Path, Rasterize
 * turns them into a coverage Mask with its own origin, and a canvas call blends a Paint through
 * that mask. Blur and canvas tests often build the mask directly instead, so that one stage is
 * tested alone. Exact comparison is used where results must agree bit for bit, and a tolerance
 * where rounding may differ. The tests share small helpers but no state, so their order does not
 * matter.
 */
#include "launcher/art/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "launcher/art/raster_internal.h"

namespace art {
namespace {

// Column and row count from the mask's own corner, not the canvas's. A caller with canvas
// coordinates must subtract m.X and m.Y first, and nothing here checks the range.
float at(const Mask& m, int col, int row) { return m.A[size_t(row) * size_t(m.W) + size_t(col)]; }

// The corners run clockwise on screen, which gives a positive area sum. Hole therefore has to
// reverse this list, while Add can keep it.
std::vector<Point> square(double x, double y, double s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// Two points enclose nothing, so both calls must leave the path empty rather than store a polygon
// without area. Callers such as Meter can then pass on a clip result without checking its size.
TEST(PathTest, AddIgnoresFewerThanThreePoints) {
  Path p;
  const std::vector<Point> two = {{0, 0}, {1, 1}};
  p.Add(two);
  p.Hole(two);
  EXPECT_TRUE(p.Polys.empty());
}

TEST(PathTest, AddNormalisesOrientationOfACopy) {
  // Counter-clockwise on screen (y down): negative area sum.
  const std::vector<Point> ccw = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  // The sum is twice the signed area: -200 for this 10 by 10 square.
  ASSERT_LT(area(ccw), 0);
  Path p;
  p.Add(ccw);
  ASSERT_EQ(p.Polys.size(), 1u);
  EXPECT_GT(area(p.Polys[0]), 0);
  // The old last point comes first, so the orientation is changed by reversing the whole list.
  EXPECT_EQ(p.Polys[0].front(), ccw.back());
  EXPECT_EQ(ccw.front(), (Point{0, 0}));  // the caller's list is untouched
  p.Hole(ccw);
  EXPECT_EQ(p.Polys[1], ccw);  // already a hole's orientation
  // The argument is an element of the very vector that Hole appends to, so its points have to be
  // copied before that vector can grow.
  p.Hole(p.Polys[0]);
  EXPECT_LT(area(p.Polys[2]), 0);
}

// The square spans 0.5 to 10.5 on both axes. With a margin of 1 the box would start at -1, is cut
// to 0, and ends at 11 + 1 = 12, hence 12 by 12 pixels.
TEST(RasterizeTest, HalfPixelOffsetSquareHasExactAreaCoverage) {
  Path p;
  p.Rect(0.5, 0.5, 10, 10);
  const Mask m = p.Rasterize(20, 20, 1);
  ASSERT_EQ(m.X, 0);
  ASSERT_EQ(m.Y, 0);
  ASSERT_EQ(m.W, 12);
  ASSERT_EQ(m.H, 12);
  ASSERT_EQ(m.A.size(), 144u);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      // Pixels 0 and 10 are half covered, 1 to 9 fully, and 11 is only margin. Coverage is the
      // product of both axes, so a corner pixel gets 0.5 * 0.5 = 0.25.
      const auto edgeFactor = [](int i) { return i == 0 || i == 10 ? 0.5f : (i == 11 ? 0.0f : 1.0f); };
      EXPECT_FLOAT_EQ(at(m, c, r), edgeFactor(c) * edgeFactor(r)) << c << "," << r;
    }
  }
}

TEST(RasterizeTest, EmptyAndOffCanvasPathsGiveEmptyMasks) {
  Path none;
  const Mask e = none.Rasterize(10, 10, 2);
  EXPECT_EQ(e.W, 0);
  EXPECT_TRUE(e.A.empty());
  Path left;
  // The rectangle ends at x = -20, so even with the margin no column reaches the canvas. Its rows
  // do overlap, yet height and origin must be 0 too: an empty mask has one form.
  left.Rect(-30, 2, 10, 5);
  const Mask m = left.Rasterize(20, 20, 1);
  EXPECT_EQ(m.X, 0);
  EXPECT_EQ(m.Y, 0);
  EXPECT_EQ(m.W, 0);
  EXPECT_EQ(m.H, 0);
  EXPECT_TRUE(m.A.empty());
}

// The parts outside the canvas are cut off, but the inside must still count as filled although the
// closing edge lies beyond the border. The mask starts at y = 2 - 1 and ends at the canvas height
// of 16.
TEST(RasterizeTest, ShapesCutByTheCanvasBorderFillUpToIt) {
  Path p;
  p.Rect(-5, 2, 10, 4);    // left border
  p.Rect(15, 10, 10, 20);  // right and bottom borders
  const Mask m = p.Rasterize(20, 16, 1);
  ASSERT_EQ(m.X, 0);
  ASSERT_EQ(m.W, 20);
  ASSERT_EQ(m.Y, 1);
  ASSERT_EQ(m.Y + m.H, 16);
  for (int c = 0; c < 20; ++c) {
    EXPECT_FLOAT_EQ(at(m, c, 3 - m.Y), c < 5 ? 1.0f : 0.0f) << c;
    EXPECT_FLOAT_EQ(at(m, c, 15 - m.Y), c >= 15 ? 1.0f : 0.0f) << c;
  }
}

// Signed windings are added up per pixel and their size is limited to 1. A hole cancels the
// outline around it (1 - 1 = 0), two overlapping rectangles give 2 and saturate at 1, and a hole
// on its own gives -1, which still counts as full coverage.
TEST(RasterizeTest, HolesOverlapsAndLoneHoles) {
  struct Case {
    const char* name;
    std::function<void(Path&)> build;
    Point probe;
    float want;
  };
  const Case cases[] = {
      {"ring hole", [](Path& p) { p.ChamferRing(2, 2, 30, 20, 6, 4); }, {17, 12}, 0.0f},
      {"ring band", [](Path& p) { p.ChamferRing(2, 2, 30, 20, 6, 4); }, {4, 12}, 1.0f},
      {"lone hole", [](Path& p) { p.Hole(square(4, 4, 10)); }, {9, 9}, 1.0f},
      {"overlap saturates",
       [](Path& p) {
         p.Rect(2, 2, 20, 10);
         p.Rect(10, 4, 20, 10);
       },
       {15, 8},
       1.0f},
      {"hole in square",
       [](Path& p) {
         p.Add(square(2, 2, 20));
         p.Hole(square(8, 8, 6));
       },
       {11, 11},
       0.0f},
  };
  for (const auto& c : cases) {
    Path p;
    c.build(p);
    const Mask m = p.Rasterize(40, 30, 1);
    // Probes are canvas coordinates, so the mask's origin is taken off before the lookup.
    EXPECT_FLOAT_EQ(at(m, int(c.probe.X) - m.X, int(c.probe.Y) - m.Y), c.want) << c.name;
    for (float v : m.A) {
      EXPECT_GE(v, 0.0f) << c.name;
      EXPECT_LE(v, 1.0f) << c.name;
    }
  }
}

// Property: inside the canvas, the total coverage of a simple polygon equals
// its area, whatever its shape and orientation.
TEST(RasterizeTest, TotalCoverageOfAPolygonEqualsItsArea) {
  // The fixed seed repeats the same polygons on each run with a given standard library, so a
  // failing trial number can be reproduced.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 200; ++trial) {
    // A polygon star-shaped around its centre (angular gaps below pi): simple
    // for any radii.
    const int n = 5 + int(unit(rng) * 20);
    // Centres lie in 30..70 and radii in 1..29, so points stay within 1..99. Nothing may be cut by
    // the 100 by 100 canvas, or the total would fall short of the area.
    const double cx = 30 + unit(rng) * 40, cy = 30 + unit(rng) * 40;
    std::vector<Point> pts;
    for (int i = 0; i < n; ++i) {
      // The jitter is below 0.9 of a step, so angles stay in order and neighbours are less than
      // 1.9 / n of a turn apart. For the smallest n, 5, that is 0.38 of a turn, under the half
      // turn the shape needs.
      const double a = (i + 0.9 * unit(rng)) / n * 6.283185307179586;
      const double r = 1 + unit(rng) * 28;
      pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    // Odd trials run the other way round, which must not change the coverage.
    if (trial % 2) std::reverse(pts.begin(), pts.end());
    Path p;
    p.Add(pts);
    if (p.Polys.empty()) continue;
    const Mask m = p.Rasterize(100, 100, 1);
    double total = 0;
    for (float v : m.A) total += v;
    // The area sum is twice the area, hence the half. The tolerance grows with the shape because
    // float coverages add up their rounding: an area of 1000 may be off by 0.101.
    const double want = std::fabs(area(pts)) / 2;
    EXPECT_NEAR(total, want, 1e-4 * want + 1e-3) << "trial " << trial;
  }
}

// The three counts fit twice the larger radius held to 24..160: 10 is raised to 24, 200 is cut to
// 160, and 2 * 30 = 60 stays. The first point lies at angle 0, to the right of the centre.
TEST(ShapeTest, EllipsePointCountsAndOrientation) {
  const auto small = ellipse(0, 0, 5, 5);
  EXPECT_EQ(small.size(), 24u);
  EXPECT_EQ(ellipse(0, 0, 100, 100).size(), 160u);
  EXPECT_EQ(ellipse(0, 0, 20, 30).size(), 60u);
  EXPECT_DOUBLE_EQ(small[0].X, 5);
  EXPECT_DOUBLE_EQ(small[0].Y, 0);
  EXPECT_GT(area(small), 0);
}

// A corner of n steps has n + 1 points. Radius 0 still yields 4 * (4 + 1) = 20 points, with each
// corner's points coinciding; radius 100 is limited to half the shorter side, 5, and yields 4 * (5
// + 1) = 24. The list starts where the top edge meets the right-hand corner, at x = 40 - 5.
TEST(ShapeTest, RoundRectClampsItsRadius) {
  const auto zero = RoundRect(0, 0, 10, 10, 0);
  EXPECT_EQ(zero.size(), 20u);
  EXPECT_EQ(zero[0], (Point{10, 0}));
  const auto big = RoundRect(0, 0, 40, 10, 100);  // r' = 5, n = 5
  ASSERT_EQ(big.size(), 24u);
  EXPECT_NEAR(big[0].X, 35, 1e-12);
  EXPECT_NEAR(big[0].Y, 0, 1e-12);
  for (const Point& q : big) {
    EXPECT_GE(q.X, -1e-12);
    EXPECT_LE(q.Y, 10 + 1e-12);
  }
  EXPECT_GT(area(big), 0);
}

TEST(ShapeTest, ChamferCutsTwoCornersAndClampsTheCut) {
  // The limit is half the shorter side, 10 / 2. Only the top left and bottom right corners are
  // cut.
  const auto c = Chamfer(0, 0, 20, 10, 30);  // cut limited to 5
  const std::vector<Point> want = {{5, 0}, {20, 0}, {20, 5}, {15, 10}, {0, 10}, {0, 5}};
  EXPECT_EQ(c, want);
}

TEST(ShapeTest, ClipXKeepsTheBand) {
  const auto r = square(0, 0, 100);
  const auto band = clipX(r, 20, 60);
  ASSERT_GE(band.size(), 3u);
  for (const Point& q : band) {
    EXPECT_GE(q.X, 20);
    EXPECT_LE(q.X, 60);
  }
  // A band 40 wide and 100 high must keep its full area, so clipping has to add points on both cut
  // lines.
  EXPECT_DOUBLE_EQ(std::fabs(area(band)) / 2, 40 * 100);
  // A band beside the shape leaves fewer than three points, which Path::Add ignores.
  EXPECT_LT(clipX(r, 120, 160).size(), 3u);
}

// The comparison is exact: a radius this small must skip the work altogether, since even a
// harmless pass could change low bits. An empty mask has to survive a real radius as well.
TEST(BlurTest, SmallRadiusDoesNothing) {
  Path p;
  p.Rect(3.3, 2.7, 5, 4);
  Mask m = p.Rasterize(20, 20, 4);
  const auto before = m.A;
  m.Blur(0.4);
  EXPECT_EQ(m.A, before);
  Mask empty;
  empty.Blur(3);
  EXPECT_TRUE(empty.A.empty());
}

// The blur is three box passes per axis. Three boxes of width 3 combine to the weights 1 3 6 7 6 3
// 1 over 27, which reach three pixels to each side. The smallest weight in the block, at its
// corners, is 1 / 729, well above the 1e-4 tested for.
TEST(BlurTest, RadiusOneSpreadsAPixelToSevenBySeven) {
  Mask m;
  m.W = m.H = 21;
  m.A.assign(21 * 21, 0.0f);
  m.A[10 * 21 + 10] = 1;
  m.Blur(1);
  for (int r = 0; r < 21; ++r) {
    for (int c = 0; c < 21; ++c) {
      const bool inside = std::abs(r - 10) <= 3 && std::abs(c - 10) <= 3;
      // Outside the block only the running sums' rounding residue remains.
      if (inside) {
        EXPECT_GT(at(m, c, r), 1e-4f) << c << "," << r;
      } else {
        EXPECT_LT(std::fabs(at(m, c, r)), 1e-6f) << c << "," << r;
      }
    }
  }
  const float centre = (7.0f / 27) * (7.0f / 27);
  EXPECT_NEAR(at(m, 10, 10), centre, 1e-6);
  EXPECT_NEAR(at(m, 7, 10), (1.0f / 27) * (7.0f / 27), 1e-7);
  // The weights add up to 1 and the block stays clear of the borders, so no coverage is lost.
  EXPECT_NEAR(std::accumulate(m.A.begin(), m.A.end(), 0.0), 1.0, 1e-5);
}

TEST(BlurTest, BoxLineWorksAlongAStride) {
  // Every other value belongs to the line; the others must stay untouched.
  std::vector<float> v = {0, 9, 0, 9, 3, 9, 0, 9, 6, 9};
  std::vector<float> scratch(5);
  boxLine(v.data(), 2, 5, 1, scratch);
  const float third = 1.0f / 3;
  // The line holds 0 0 3 0 6, so the windows of three sum to 0 3 3 9 6, with a 0 beyond each end.
  // The expected values are written as sum times reciprocal because the comparison is exact and a
  // division could round differently.
  EXPECT_EQ(v, (std::vector<float>{0, 9, 3 * third, 9, 3 * third, 9, (3 + 6.0f) * third, 9, 6 * third, 9}));
  // A radius beyond the line spreads its sum evenly.
  std::vector<float> w = {1, 2, 3};
  // The window is 2 * 1000 + 1 = 2001 wide and covers the whole line from each position, so each
  // value becomes 6 / 2001.
  boxLine(w.data(), 1, 3, 1000, scratch);
  for (float x : w) EXPECT_FLOAT_EQ(x, 6.0f / 2001);
}

TEST(BlurTest, HugeRadiusSpreadsEvenly) {
  Mask m;
  m.W = 8;
  m.H = 4;
  m.A.assign(32, 0.0f);
  m.A[0] = 1;
  // From each pixel the box reaches past all borders of the 8 by 4 mask, so each window sums the
  // same values.
  m.Blur(100);  // every value ends up the same tiny fraction
  for (float v : m.A) EXPECT_FLOAT_EQ(v, m.A[0]);
  EXPECT_GT(m.A[0], 0.0f);
  // Six passes that each divide by about 2e12 fall below the smallest float, so zero is accepted
  // here.
  m.Blur(1e12);  // far beyond the mask: the same work, values vanish
  for (float v : m.A) EXPECT_GE(v, 0.0f);
}

TEST(ColorTest, RGBAndNamedColours) {
  // Volatile makes the conversion happen at run time, so the exact comparisons test that
  // arithmetic and not a value folded by the compiler.
  volatile uint32_t accent = 0x5FF3FF;
  const Color c = FromRGB(accent);
  EXPECT_EQ(c, (Color{95.0f / 255, 243.0f / 255, 1, 1}));
  EXPECT_EQ(c, Accent);
  volatile double t = 0.55;
  EXPECT_EQ(Mix(FromRGB(0x03050A), c, t), armShade);
  EXPECT_EQ(Mix(Accent, White, 0.12).Alpha(0.9f), creaseTint);
  EXPECT_FLOAT_EQ(creaseTint.A, 0.9f);
}

TEST(ColorTest, COLORREFRoundsHalvesUpAndClamps) {
  // Red is in the lowest byte: 255 + 128 * 256 = 33023, where 0.5 * 255 = 127.5 rounds up to 128.
  // Alpha has no place in the result.
  EXPECT_EQ((Color{1, 0.5f, 0, 1}).COLORREF(), 33023u);
  EXPECT_EQ((Color{-0.2f, 2, 0.5f, 0}).COLORREF(), 8453888u);
  EXPECT_EQ(Ground.COLORREF(), 0x0A0503u);
}

TEST(ColorTest, MixDoesNotClamp) {
  const Color a{0.2f, 0.4f, 0.6f, 1}, b{0.4f, 0.2f, 1, 0.5f};
  EXPECT_EQ(Mix(a, b, 0), a);
  EXPECT_EQ(Mix(a, b, 1), b);
  // At t = 2 the line through both colours is followed past b: red is 0.2 + 2 * 0.2 = 0.6, and
  // blue passes 1.
  const Color x = Mix(a, b, 2);
  EXPECT_FLOAT_EQ(x.R, 0.6f);
  EXPECT_FLOAT_EQ(x.G, 0.0f);
  EXPECT_FLOAT_EQ(x.B, 1.4f);
  EXPECT_FLOAT_EQ(x.A, 0.0f);
}

TEST(PaintTest, LinearGradient) {
  const Color from{1, 0, 0, 1}, to{0, 0, 1, 1};
  // Start and end coincide, so there is no direction to project on; the first colour is returned
  // instead of dividing by a zero length.
  const Paint same = Linear(5, 5, 5, 5, from, to);
  EXPECT_EQ(same(100, -3), from);
  const Paint g = Linear(0, 0, 10, 0, from, to);
  EXPECT_EQ(g(-4, 7), from);
  EXPECT_EQ(g(14, 7), to);
  EXPECT_EQ(g(5, 99), Mix(from, to, 0.5));
  EXPECT_EQ(Solid(from)(3, 4), from);
}

// Gives uniform coverage without rasterising, so the blend results below can be computed exactly.
// The box must lie where the test's canvas expects it.
Mask flatMask(int x, int y, int w, int h, float v) {
  Mask m{x, y, w, h, {}};
  m.A.assign(size_t(w) * size_t(h), v);
  return m;
}

// Points at four floats, red, green, blue and alpha, with colour already multiplied by alpha. The
// pointer holds only until Pix is reallocated.
const float* px(const Canvas& c, int x, int y) { return &c.Pix[4 * (size_t(y) * size_t(c.W) + size_t(x))]; }

TEST(CanvasTest, NewCanvasPremultiplies) {
  const Canvas c = NewCanvas(3, 2, Color{1, 0.5f, 0.25f, 0.5f});
  ASSERT_EQ(c.Pix.size(), 24u);
  EXPECT_FLOAT_EQ(px(c, 2, 1)[0], 0.5f);
  EXPECT_FLOAT_EQ(px(c, 2, 1)[1], 0.25f);
  EXPECT_FLOAT_EQ(px(c, 2, 1)[2], 0.125f);
  EXPECT_FLOAT_EQ(px(c, 2, 1)[3], 0.5f);
}

TEST(CanvasTest, FillIsSourceOver) {
  Canvas c = NewCanvas(4, 4, Color{});
  const Mask m = flatMask(1, 1, 2, 2, 0.5f);
  c.Fill(m, Solid(White));
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(px(c, 1, 2)[k], 0.5f);
  // The second layer covers half of what is left: 0.5 + 0.5 * (1 - 0.5) = 0.75, in alpha as well
  // as in colour.
  c.Fill(m, Solid(White));
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(px(c, 2, 1)[k], 0.75f);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(px(c, 0, 0)[k], 0.0f);
}

TEST(CanvasTest, GlowAddsColourOnly) {
  Canvas c = NewCanvas(2, 1, Color{0, 0, 0, 1});
  const Mask m = flatMask(0, 0, 2, 1, 1);
  const Color glow{0.25f, 0.5f, 1, 1};
  // Each call adds colour * coverage * strength, so blue gains 0.8 twice. Alpha stays as it was,
  // so a glow cannot make a pixel more opaque.
  c.Glow(m, Solid(glow), 0.8f);
  c.Glow(m, Solid(glow), 0.8f);
  EXPECT_FLOAT_EQ(px(c, 1, 0)[0], 0.4f);
  EXPECT_FLOAT_EQ(px(c, 1, 0)[1], 0.8f);
  EXPECT_FLOAT_EQ(px(c, 1, 0)[2], 1.6f);  // not clamped
  EXPECT_FLOAT_EQ(px(c, 1, 0)[3], 1.0f);
}

TEST(CanvasTest, CoverageThreshold) {
  Canvas c = NewCanvas(2, 1, Color{});
  Mask m = flatMask(0, 0, 2, 1, 0);
  // Coverage must exceed 0.0001 to be painted. The paint runs for the second pixel only, and is
  // asked at the pixel's centre, (1.5, 0.5).
  m.A = {0.0001f, 0.00011f};
  int calls = 0;
  c.Fill(m, [&](double x, double y) {
    ++calls;
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, 0.5);
    return White;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(px(c, 0, 0)[3], 0.0f);
  EXPECT_FLOAT_EQ(px(c, 1, 0)[3], 0.00011f);
}

TEST(CanvasTest, GlowPathBlursWithinItsMargin) {
  Canvas c = NewCanvas(60, 60, Color{0, 0, 0, 1});
  Path p;
  p.Rect(28, 28, 4, 4);
  c.GlowPath(p, Solid(White), 4, 1);
  EXPECT_GT(px(c, 30, 30)[0], 0.0f);
  EXPECT_LT(px(c, 30, 30)[0], 1.0f);
  // Row 20 lies about 8 pixels above the square, within the reach of 3 * 4 = 12; row 10 is about
  // 17 away.
  EXPECT_GT(px(c, 30, 20)[0], 0.0f);  // spread beyond the shape
  EXPECT_EQ(px(c, 30, 10)[0], 0.0f);  // beyond three radii: nothing
  double total = 0;
  for (int i = 0; i < 60 * 60; ++i) total += c.Pix[4 * size_t(i)];
  EXPECT_NEAR(total, 16, 0.01);  // blurring keeps the total (tails below 1e-4 skipped)
}

TEST(CanvasTest, ClipAndDraw) {
  Canvas c = NewCanvas(3, 3, White);
  // An empty mask covers nothing, so clipping to it has to clear the canvas, not leave it alone.
  c.Clip(Mask{});
  for (float v : c.Pix) EXPECT_EQ(v, 0.0f);

  Canvas d = NewCanvas(3, 3, White);
  d.Clip(flatMask(1, 1, 1, 1, 0.5f));
  EXPECT_FLOAT_EQ(px(d, 1, 1)[3], 0.5f);
  EXPECT_EQ(px(d, 0, 1)[3], 0.0f);

  Canvas dst = NewCanvas(4, 4, Color{0, 0, 1, 1});
  const Canvas src = NewCanvas(3, 3, Color{1, 0, 0, 0.5f});
  // The source's corner lands at (2, -1), so only its rows 1 and 2 and its columns 0 and 1 reach
  // the canvas. There, half red over blue gives 0.5 of each and full alpha.
  dst.Draw(src, 2, -1);
  EXPECT_FLOAT_EQ(px(dst, 3, 1)[0], 0.5f);
  EXPECT_FLOAT_EQ(px(dst, 3, 1)[2], 0.5f);
  EXPECT_FLOAT_EQ(px(dst, 3, 1)[3], 1.0f);
  EXPECT_FLOAT_EQ(px(dst, 2, 0)[0], 0.5f);
  EXPECT_EQ(px(dst, 1, 1)[0], 0.0f);  // left of the source
  EXPECT_EQ(px(dst, 3, 2)[0], 0.0f);  // below it
}

TEST(CanvasTest, BGRARoundTripAndDitherPattern) {
  const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const Canvas grey = NewCanvas(8, 8, Color{0.5f, 0.5f, 0.5f, 1});
  std::vector<uint8_t> out(8 * 8 * 4);
  grey.PutBGRA(out);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(ditherThreshold(x, y), bayer[y % 4][x % 4]);
      // 0.5 * 255 = 127.5 lies between two bytes. Eight of the sixteen thresholds give 127 and
      // eight give 128, so a tile keeps the average.
      const uint8_t want = bayer[y % 4][x % 4] < 8 ? 127 : 128;
      const size_t i = 4 * size_t(y * 8 + x);
      EXPECT_EQ(out[i], want);
      EXPECT_EQ(out[i + 1], want);
      EXPECT_EQ(out[i + 2], want);
      EXPECT_EQ(out[i + 3], 255);
    }
  }
  EXPECT_EQ(quant(0.5f, 0), 127);
  EXPECT_EQ(quant(0.5f, 15), 128);
  EXPECT_EQ(quant(-1, 15), 0);
  EXPECT_EQ(quant(7, 0), 255);

  const std::vector<uint8_t> bgra = {10, 20, 30, 99, 255, 0, 128, 0};
  // Bytes come as blue, green, red, alpha. The alphas 99 and 0 are replaced by full opacity, and
  // whole byte values pass the dither unchanged.
  const Canvas c = FromBGRA(bgra, 2, 1);
  EXPECT_EQ(c.Pix, (std::vector<float>{30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1, 128 / 255.0f, 0, 1, 1}));
  std::vector<uint8_t> back(8);
  c.PutBGRA(back);
  EXPECT_EQ(back, (std::vector<uint8_t>{10, 20, 30, 255, 255, 0, 128, 255}));
}

TEST(CanvasTest, AFlatGroundWrittenDirectlyIsTheCanvasesPixels) {
  // Sizes that are and are not whole dither tiles; colours with the dither
  // at work, translucent and out of range.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {4, 4}, {17, 9}, {960, 7}};
  const Color colours[] = {Color{0.0118f, 0.0196f, 0.0392f, 1}, Color{0.5f, 0.25f, 0.75f, 0.5f},
                           Color{1.5f, -0.2f, 0.999f, 1}, Color{0, 0, 0, 0}};
  for (const auto& [w, h] : sizes) {
    for (const Color& c : colours) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(c.R));
      // Different fill bytes make a byte that either writer leaves out show up as a mismatch.
      std::vector<uint8_t> viaCanvas(4 * size_t(w) * size_t(h), 7), direct(viaCanvas.size(), 9);
      NewCanvas(w, h, c).PutBGRA(viaCanvas);
      PutFlatBGRA(direct, w, h, c);
      EXPECT_EQ(direct, viaCanvas);
    }
  }
}

TEST(CanvasTest, ImageUnpremultiplies) {
  Canvas c;
  c.W = 2;
  c.H = 1;
  c.Pix = {0.25f, 0.25f, 0.25f, 0.5f, 0.3f, 0.2f, 0.1f, 0};
  const ImageRGBA img = c.Image();
  ASSERT_EQ(img.Pix.size(), 8u);
  // Colour is divided by alpha first: 0.25 / 0.5 = 0.5, which threshold 0 takes to 127. Alpha
  // itself comes out as 128, so it is rounded and not dithered. The second pixel has alpha 0 and
  // must give zeros instead of a division by it.
  EXPECT_EQ(img.Pix[0], quant(0.5f, 0));
  EXPECT_EQ(img.Pix[0], 127);
  EXPECT_EQ(img.Pix[3], 128);
  EXPECT_EQ(std::vector<uint8_t>(img.Pix.begin() + 4, img.Pix.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace art

namespace art {
namespace {

// The distance to the next double upwards. For a negative power of two that step goes towards zero
// and is the smaller of its two neighbours' distances, so the bound is the stricter one. The floor
// keeps the tolerance usable near zero.
double ulp(double v) { return std::max(std::abs(std::nextafter(v, INFINITY) - v), 1e-300); }

TEST(TrigTest, MatchesCorrectlyRoundedValues) {
  // Correctly rounded references, including the zeros of both functions at
  // the double nearest to multiples of pi/2.
  const struct {
    double x, sin, cos;
  } cases[] = {
      {0.1, 0.09983341664682815, 0.9950041652780258},      {0.5, 0.479425538604203, 0.8775825618903728},
      {1.0, 0.8414709848078965, 0.5403023058681398},       {1.5707963267948966, 1.0, 6.123233995736766e-17},
      {1.5707, 0.9999999953605743, 9.632679474766714e-05}, {2.0, 0.9092974268256817, -0.4161468365471424},
      {3.141592653589793, 1.2246467991473532e-16, -1.0},   {4.71238898038469, -1.0, -1.8369701987210297e-16},
      {6.283185307179586, -2.4492935982947064e-16, 1.0},   {-2.5, -0.5984721441039565, -0.8011436155469337},
      {10.0, -0.5440211108893698, -0.8390715290764524},    {30.5, -0.7931272394572851, 0.6090559761063562},
  };
  for (const auto& tc : cases) {
    // One unit is relative to the result: for the sine near pi, about 1.2e-16, it is some 2.5e-32.
    // Reducing the angle with pi held in a single double would miss that by far.
    EXPECT_NEAR(sinOf(tc.x), tc.sin, ulp(tc.sin)) << tc.x;
    EXPECT_NEAR(cosOf(tc.x), tc.cos, ulp(tc.cos)) << tc.x;
  }
  EXPECT_EQ(sinOf(0), 0);
  EXPECT_EQ(cosOf(0), 1);
  // Exact equality: the sign must be handled apart from the magnitude.
  EXPECT_EQ(sinOf(-1.5), -sinOf(1.5));
  EXPECT_EQ(cosOf(-1.5), cosOf(1.5));
  EXPECT_TRUE(std::isnan(sinOf(INFINITY)));
  EXPECT_TRUE(std::isnan(cosOf(NAN)));
}

TEST(TrigTest, AgreesWithTheCLibraryAcrossTheRange) {
  // Across the angles the library uses and beyond, both signs. The C
  // libraries differ by a few units in the last place near the zeros, so the
  // bound is absolute there.
  for (int i = -200000; i <= 200000; ++i) {
    // Covers about -31.4 to 31.4, ten half turns to each side. The small second term keeps the
    // steps from being plain multiples of 0.000157.
    const double x = i * 0.000157 + i * 1e-11;
    const double s = sinOf(x), c = cosOf(x);
    // The absolute bound takes over for results below about 1e-4, where four units would be less
    // than 1e-19.
    ASSERT_NEAR(s, std::sin(x), std::max(4 * ulp(s), 1e-19)) << x;
    ASSERT_NEAR(c, std::cos(x), std::max(4 * ulp(c), 1e-19)) << x;
    ASSERT_NEAR(s * s + c * c, 1.0, 4e-16) << x;
  }
}

}  // namespace
}  // namespace art
