/*
 * Checks the measures, outlines and drawn pixels of the brand marks. The glyph tests compare
 * layouts with values worked out by hand, the icon tests scan the pixels of whole tiles, and the
 * lockup tests compare the split wordmark with the same text set in one piece. LockupTest parses a
 * font from disk before each of its tests, while the failure test fills in Font values by hand and
 * needs no file.
 */
#include "launcher/art/brand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace art {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Pixels are stored row by row with four floats each, and alpha is the fourth. x and y must lie
// inside the canvas, as nothing is checked here.
float alphaAt(const Canvas& c, int x, int y) { return c.Pix[4 * (size_t(y) * size_t(c.W) + size_t(x)) + 3]; }

TEST(GlyphTest, SnappedLayout) {
  const struct {
    double size;
    double stem, footEnd, headStart, notch;
  } cases[] = {
      // 16: stem 4, gap 1, head 5, notch 2.
      {16, 4, 10, 11, 2},
      // 5: stem 2 (minimum), gap 1 (0.4 rounds to 0, minimum 1), head 2, notch 1.
      {5, 2, 2, 3, 1},
      // 19.4 rounds to 19: stem 5, gap 2, head 6, notch 2.
      {19.4, 5, 11, 13, 2},
  };
  for (const auto& tc : cases) {
    // The position (0.4, 0.6) rounds to (0, 1), so the horizontal results equal the plain measures
    // while bottom is shifted by 1.
    const glyph g = layoutGlyph(Snap::ToPixels, 0.4, 0.6, tc.size);
    EXPECT_EQ(g.left, 0) << tc.size;
    EXPECT_EQ(g.top, 1) << tc.size;
    EXPECT_EQ(g.stem, tc.stem) << tc.size;
    EXPECT_EQ(g.footEnd, tc.footEnd) << tc.size;
    EXPECT_EQ(g.headStart, tc.headStart) << tc.size;
    EXPECT_EQ(g.right, g.left + g.size) << tc.size;
    EXPECT_EQ(g.bottom, 1 + g.size) << tc.size;
    EXPECT_EQ(g.notch, tc.notch) << tc.size;
  }
  const glyph free = layoutGlyph(Snap::Off, 0.4, 0.6, 10);
  EXPECT_DOUBLE_EQ(free.stem, 2.5);
  // Without snapping nothing is rounded: at size 10 the head is 3.3 wide and the gap is 0.8.
  EXPECT_DOUBLE_EQ(free.footEnd, 0.4 + 10 - 3.3 - 0.8);
  EXPECT_DOUBLE_EQ(free.headStart, 0.4 + 10 - 3.3);
  EXPECT_DOUBLE_EQ(free.notch, 1.25);
}

TEST(GlyphTest, IconGlyphSizesAndLook) {
  EXPECT_EQ(iconGlyph(Snap::ToPixels, 16).size, 10);  // 0.62*16 = 9.92
  EXPECT_EQ(iconGlyph(Snap::ToPixels, 32).size, 19);  // 0.58*32 = 18.56
  EXPECT_EQ(iconGlyph(Snap::ToPixels, 48).size, 28);
  EXPECT_DOUBLE_EQ(iconGlyph(Snap::Off, 16).size, 0.58 * 16);
  EXPECT_TRUE(layoutGlyph(Snap::Off, 0, 0, 19.9).isSmall());
  EXPECT_FALSE(layoutGlyph(Snap::Off, 0, 0, 20).isSmall());
  // Sizes 19 and 20 stand on either side of the isSmall limit, so the first must give the mixed
  // shades and the second the plain ones.
  const glyph lighter = layoutGlyph(Snap::Off, 0, 0, 19), big = layoutGlyph(Snap::Off, 0, 0, 20);
  EXPECT_EQ(lighter.armColors().first, Mix(armShade, Accent, 0.5));
  EXPECT_EQ(big.armColors().first, armShade);
  EXPECT_EQ(lighter.footColors(), std::make_pair(Mix(footShade, Accent, 0.5), footLight));
  EXPECT_EQ(big.footColors(), std::make_pair(footShade, footLight));
  // The crease appears from glyph size 40, that is icon 69 and up.
  EXPECT_EQ(iconGlyph(Snap::ToPixels, 68).size, 39);
  // 0.58 * 68 is 39.44 and rounds to 39, while 0.58 * 69 is 40.02 and rounds to 40, the size from
  // which paint draws the crease.
  EXPECT_EQ(iconGlyph(Snap::ToPixels, 69).size, 40);
}

TEST(GlyphTest, PartsMeetAtTheSeam) {
  const glyph g = layoutGlyph(Snap::ToPixels, 10, 20, 40);
  // The stem's lower end and the foot's slanted start share the seam.
  EXPECT_EQ(g.arm()[3], (Point{g.left, g.bottom - g.stem}));
  EXPECT_EQ(g.foot()[0], g.arm()[3]);
  EXPECT_EQ(g.ribbon().size(), 7u);
  EXPECT_EQ(g.head().size(), 5u);
  // The crease is a strip 0.022*size wide across the seam.
  const auto crease = g.crease();
  // The seam runs stem across and stem down, so at stem 10 it is about 14.14 long; times the width
  // of 0.88 that makes an area of about 12.45.
  EXPECT_NEAR(std::abs(area(crease)) / 2, 0.022 * 40 * std::sqrt(2.0) * g.stem, 1e-9);
  // Drawn, the head carries headTint and the gap left of it stays empty.
  Canvas c = NewCanvas(64, 64, Color{});
  g.paint(c, GlyphGlow::Off);
  // At this size the foot ends at x = 34 and the head begins at 37, both covering rows 50 to 59.
  // Row 57, column 39 is therefore inside the head and column 34 inside the gap. The glow is off
  // because its spill could reach the gap.
  const float* head = &c.Pix[4 * (size_t(57) * 64 + size_t(g.headStart + 2))];
  EXPECT_FLOAT_EQ(head[0], headTint.R);
  EXPECT_EQ(alphaAt(c, int(g.footEnd), 57), 0);
}

TEST(IconTest, TileMeasures) {
  // 0.03 * 16 is 0.48 and rounds to 0, so an icon this small fills its canvas to the edge; at 256
  // the margin is 7.68, rounded to 8.
  EXPECT_EQ(tileMargin(16), 0);
  EXPECT_EQ(tileChamfer(16), 4);
  EXPECT_EQ(tileRim(16), 1);
  EXPECT_EQ(tileRimAlpha(16), 0.55f);
  EXPECT_EQ(tileMargin(256), 8);
  EXPECT_EQ(tileChamfer(256), 56);
  EXPECT_EQ(tileRim(256), 4);
  EXPECT_EQ(tileRimAlpha(256), 0.38f);
  EXPECT_EQ(tileRimAlpha(24), 0.55f);
  EXPECT_EQ(tileRimAlpha(25), 0.38f);
}

TEST(IconTest, TransparentOutsideTheChamferedTile) {
  for (int s : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    const Canvas c = Icon(s);
    ASSERT_EQ(c.W, s);
    ASSERT_EQ(c.H, s);
    const int m = tileMargin(s), k = tileChamfer(s);
    for (int y = 0; y < s; ++y) {
      for (int x = 0; x < s; ++x) {
        const float* p = &c.Pix[4 * (size_t(y) * size_t(s) + size_t(x))];
        // Fully outside: beyond the margin or past a cut corner's diagonal.
        const bool outside = x + 1 <= m || y + 1 <= m || x >= s - m || y >= s - m || (x + 1) + (y + 1) <= m + m + k ||
                             x + y >= 2 * (s - m) - k;
        // Only the top-left and bottom-right corners are cut. A pixel counts as outside when its
        // whole square is past the edge, so those the diagonal crosses are left out. For s = 256
        // the margin is 8 and the cut 56: the first corner ends at (x + 1) + (y + 1) = 72 and the
        // other starts at x + y = 440.
        if (outside) {
          ASSERT_EQ(p[3], 0) << s << ": " << x << "," << y;
          ASSERT_EQ(p[0], 0) << s << ": " << x << "," << y;
        }
        // Colour is stored multiplied by alpha, so it can't exceed alpha; the small allowance is
        // for float rounding.
        ASSERT_LE(p[0], p[3] + 1e-6f) << s << ": premultiplied";
      }
    }
    // The uncut corners and the middle are opaque.
    EXPECT_EQ(alphaAt(c, s - m - 1, m), 1) << s;
    EXPECT_EQ(alphaAt(c, m, s - m - 1), 1) << s;
    EXPECT_EQ(alphaAt(c, s / 2, s / 2), 1) << s;
  }
  EXPECT_EQ(Icon(0).W, 0);
  EXPECT_EQ(Icon(-5).Pix.size(), 0u);
}

class LockupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = readFile(std::string(ART_FONT_DIR) + "/Michroma.ttf");
    // ParseFont returns an error or nothing, so no value means success. The font's tables are
    // views into bytes_, which is why the bytes are kept in the fixture for as long as the font.
    ASSERT_FALSE(ParseFont(bytes_, &font_).has_value());
  }
  std::vector<uint8_t> bytes_;
  Font font_;
};

TEST_F(LockupTest, WordmarkSplitsWhereTheWholeTextWouldGoOn) {
  Path a, b;
  ASSERT_FALSE(wordmark(font_, a, b, 10, 20, 46).has_value());
  Path whole;
  const double t = 0.54296875 * 46;
  const double baseline = 20 + 23 + 0.5 * font_.CapHeight(t);
  ASSERT_FALSE(font_.Text(whole, "CORVANTHIEL", 10 + 1.296875 * 46, baseline, t, 39.0 / 278).Err.has_value());
  ASSERT_EQ(a.Polys.size() + b.Polys.size(), whole.Polys.size());
  std::vector<std::vector<Point>> joined = a.Polys;
  // The contours of a followed by those of b must come in the same order as in the unbroken text,
  // since they are compared index by index.
  joined.insert(joined.end(), b.Polys.begin(), b.Polys.end());
  for (size_t i = 0; i < joined.size(); ++i) {
    ASSERT_EQ(joined[i].size(), whole.Polys[i].size());
    for (size_t k = 0; k < joined[i].size(); ++k) {
      EXPECT_NEAR(joined[i][k].X, whole.Polys[i][k].X, 1e-9);
      EXPECT_NEAR(joined[i][k].Y, whole.Polys[i][k].Y, 1e-9);
    }
  }
  // The capitals are centred on the tile's middle line.
  double top = 1e9, bottom = -1e9;
  for (const auto& poly : whole.Polys) {
    for (const Point& p : poly) {
      top = std::min(top, p.Y);
      bottom = std::max(bottom, p.Y);
    }
  }
  // This measures the real extent of the outlines, not the cap height that wordmark centres, so
  // half a pixel is allowed for curves that pass the cap line or the baseline.
  EXPECT_NEAR(0.5 * (top + bottom), 20 + 23, 0.5);
}

TEST_F(LockupTest, DrawsIconAndTwoColouredWordmarkWithinItsWidth) {
  const int c = 46, x = 12, y = 8;
  const int width = LockupWidth(font_, c);
  EXPECT_GE(width, int(std::ceil(1.328125 * c)) + 200);
  // The canvas is 20 pixels wider than the lockup, so ink past the reserved width would show up in
  // the scan below instead of being cut off.
  Canvas canvas = NewCanvas(x + width + 20, 64, Color{});
  // The fractions check the rounding: 12.4, 7.6 and 46.3 have to land on 12, 8 and 46.
  ASSERT_FALSE(Lockup(canvas, font_, x + 0.4, y - 0.4, c + 0.3).has_value());
  // The icon sits at the rounded position, exactly as Icon draws it.
  const Canvas icon = Icon(c);
  for (int r = 0; r < c; ++r) {
    for (int col = 0; col < c; ++col) {
      ASSERT_EQ(canvas.Pix[4 * (size_t(y + r) * size_t(canvas.W) + size_t(x + col)) + 3],
                icon.Pix[4 * (size_t(r) * size_t(c) + size_t(col)) + 3]);
    }
  }
  // Ink reaches close to the reserved width, never beyond it.
  int rightmost = -1;
  bool markSeen = false, accentSeen = false;
  for (int r = 0; r < canvas.H; ++r) {
    for (int col = x + c; col < canvas.W; ++col) {
      const float* p = &canvas.Pix[4 * (size_t(r) * size_t(canvas.W) + size_t(col))];
      if (p[3] <= 0) continue;
      rightmost = std::max(rightmost, col);
      // Only fully covered pixels carry the unmixed colour, so the exact comparison is limited to
      // alpha 1.
      if (p[3] == 1 && p[0] == Mark.R) markSeen = true;
      if (p[3] == 1 && p[0] == Accent.R) accentSeen = true;
    }
  }
  EXPECT_LT(rightmost, x + width);
  EXPECT_GT(rightmost, x + width - c / 4);
  EXPECT_TRUE(markSeen);
  EXPECT_TRUE(accentSeen);
}

TEST(LockupFailureTest, FontErrorsDrawNothing) {
  // A font whose only glyph record is too short to be an outline.
  static const uint8_t loca[] = {0, 0, 0, 4};
  static const uint8_t glyf[8] = {};
  Font broken;
  broken.upem = 1000;
  broken.glyphs = 1;
  broken.hMetrics = 1;
  broken.loca = loca;
  broken.glyf = glyf;
  Canvas c = NewCanvas(300, 60, Color{0.1f, 0.2f, 0.3f, 1});
  const auto before = c.Pix;
  const FontStatus err = Lockup(c, broken, 4, 4, 46);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), FontError::kText);
  EXPECT_EQ(c.Pix, before);
  Path a, b;
  EXPECT_TRUE(wordmark(broken, a, b, 0, 0, 46).has_value());
  // Without advances the width is the icon and the margins.
  Font empty;
  empty.upem = 1000;
  empty.hMetrics = 1;
  // Tracking still counts without advances: ten gaps of about 3.5 pixels at text size 24.98, hence
  // a lower bound and not an exact width.
  EXPECT_GE(LockupWidth(empty, 46), int(std::ceil(1.328125 * 46)));
}

}  // namespace
}  // namespace art
