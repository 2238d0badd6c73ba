#include "launcher/art/scene.h"

#include <gtest/gtest.h>

namespace art {
namespace {

struct Px {
  float r, g, b, a;
};

Px at(const Canvas& c, int x, int y) {
  const float* p = &c.Pix[4 * (size_t(y) * size_t(c.W) + size_t(x))];
  return {p[0], p[1], p[2], p[3]};
}

void expectColour(const Canvas& c, int x, int y, Color want, float tol = 1e-5f) {
  const Px p = at(c, x, y);
  EXPECT_NEAR(p.r, want.R * want.A, tol) << x << "," << y;
  EXPECT_NEAR(p.g, want.G * want.A, tol) << x << "," << y;
  EXPECT_NEAR(p.b, want.B * want.A, tol) << x << "," << y;
  EXPECT_NEAR(p.a, want.A, tol) << x << "," << y;
}

TEST(SceneTest, RampAndPlateChamfer) {
  EXPECT_EQ(ramp(0, 0.42, -1), 0);
  EXPECT_EQ(ramp(0, 0.42, 0.21), 0.5);
  EXPECT_EQ(ramp(0, 0.42, 3), 1);
  EXPECT_EQ(plateChamfer(1.5), 21);
}

TEST(PlateTest, StatesPickGradientAndGlow) {
  // Plate at (20, 20), 100 x 40; the interior shows the gradient, a pixel 3
  // columns left of the plate only the glow.
  const struct {
    PlateState state;
    uint32_t top, bottom;
    double glow;
  } cases[] = {
      {{}, 0x8FF8FF, 0x3FD9EE, 0.45},
      {{.hot = true}, 0xB6FBFF, 0x5FF3FF, 0.75},
      {{.pressed = true}, 0x4FD3E3, 0x2FB2C4, 0.3},
      {{.hot = true, .pressed = true}, 0x4FD3E3, 0x2FB2C4, 0.3},
  };
  Canvas reference = NewCanvas(140, 80, Color{});
  Plate(reference, {}, 20, 20, 100, 40, 1);
  const float glowAtNormal = at(reference, 17, 40).g;
  ASSERT_GT(glowAtNormal, 0);
  for (const auto& tc : cases) {
    Canvas c = NewCanvas(140, 80, Color{});
    Plate(c, tc.state, 20, 20, 100, 40, 1);
    for (int y : {20, 39, 59}) {
      expectColour(c, 70, y, Mix(FromRGB(tc.top), FromRGB(tc.bottom), (y + 0.5 - 20) / 40));
    }
    EXPECT_NEAR(at(c, 17, 40).g / glowAtNormal, tc.glow / 0.45, 1e-4);
    EXPECT_EQ(at(c, 17, 40).a, 0);  // a glow adds light, not opacity
  }
}

TEST(PlateTest, DisabledIsAPanelWithAHairlineAndStillShowsFocus) {
  Canvas c = NewCanvas(140, 80, Color{});
  Plate(c, {.disabled = true}, 20, 20, 100, 40, 1);
  expectColour(c, 70, 40, Panel.Alpha(0.85f));
  expectColour(c, 20, 40, Hairline);  // the rim, one pixel wide
  EXPECT_EQ(at(c, 17, 40).g, 0);      // no glow
  EXPECT_EQ(at(c, 15, 40).a, 0);      // no focus ring
  Canvas focused = NewCanvas(140, 80, Color{});
  Plate(focused, {.focused = true, .disabled = true}, 20, 20, 100, 40, 1);
  // The ring stands 4 pixels out, 1.5 pixels thick: column 16 is inside it.
  expectColour(focused, 16, 40, Ink);
  EXPECT_EQ(at(focused, 14, 40).a, 0);
}

TEST(MeterTest, DeterminateFillAndBrightEdge) {
  // A 200 x 20 meter at (10, 10); row 15 lies clear of the chamfers.
  const auto draw = [](double fraction) {
    Canvas c = NewCanvas(220, 40, Color{});
    Meter(c, Sweep::Moving, 10, 10, 200, 20, 1, fraction, 0);
    return c;
  };
  const Canvas empty = draw(0), full = draw(1), over = draw(2), half = draw(0.5);
  EXPECT_EQ(full.Pix, over.Pix);  // fractions above 1 count as 1
  // Fraction 0: the track and the outline only.
  Canvas bare = NewCanvas(220, 40, Color{});
  Path track;
  track.Add(Chamfer(10, 10, 200, 20, 14));
  bare.FillPath(track, Solid(Panel.Alpha(0.85f)));
  Ring(bare, 10, 10, 200, 20, 14, 1, Accent.Alpha(0.5f));
  EXPECT_EQ(empty.Pix, bare.Pix);
  // Fraction 1: the bright edge (2 pixels) sits at the right end, its second
  // pixel under the outline; fraction 0.5 puts it at the middle.
  expectColour(full, 208, 15, FromRGB(0xEAFFFF));
  expectColour(half, 108, 15, FromRGB(0xEAFFFF));
  // The fill: a gradient of the accent from 0.15 to 0.55 alpha over Panel.
  const Px mid = at(half, 60, 15);
  EXPECT_GT(mid.g, at(empty, 60, 15).g);
  expectColour(half, 150, 15, Panel.Alpha(0.85f));
}

TEST(MeterTest, IndeterminateHighlight) {
  const auto draw = [](Sweep sweep, double phase) {
    Canvas c = NewCanvas(220, 40, Color{});
    Meter(c, sweep, 10, 10, 200, 20, 1, -1, phase);
    return c;
  };
  Canvas bare = NewCanvas(220, 40, Color{});
  Meter(bare, Sweep::Moving, 10, 10, 200, 20, 1, 0, 0);
  EXPECT_EQ(draw(Sweep::Moving, 0).Pix, bare.Pix);  // phase 0: nothing lit yet
  // Still: the highlight ends at 65 % (x = 140), whatever the phase, with the
  // bright edge just before it.
  const Canvas still = draw(Sweep::Still, 0.9);
  EXPECT_EQ(still.Pix, draw(Sweep::Still, 0.1).Pix);
  expectColour(still, 138, 15, FromRGB(0xEAFFFF));
  expectColour(still, 141, 15, Panel.Alpha(0.85f));
  expectColour(still, 75, 15, Panel.Alpha(0.85f));  // before the 60-pixel segment
  // Moving at phase 0.5: the head at 10 + 260*0.5 = 140 as well.
  EXPECT_EQ(draw(Sweep::Moving, 0.5).Pix, still.Pix);
}

TEST(GlassTest, TranslucentFaceAndHoverRim) {
  Canvas cold = NewCanvas(80, 40, Color{}), hot = NewCanvas(80, 40, Color{});
  Glass(cold, Hover::Off, 10, 10, 60, 20, 10, 1);
  Glass(hot, Hover::On, 10, 10, 60, 20, 10, 1);
  expectColour(cold, 40, 20, Color{6 / 255.0f, 14 / 255.0f, 20 / 255.0f, 0.72f});
  EXPECT_EQ(at(cold, 40, 20).a, at(hot, 40, 20).a);
  // The rim row: accent at 0.25 or 0.65 over the face.
  const float face = 0.72f;
  EXPECT_NEAR(at(cold, 40, 10).a, 0.25f + face * 0.75f, 1e-5);
  EXPECT_NEAR(at(hot, 40, 10).a, 0.65f + face * 0.35f, 1e-5);
}

TEST(RingTest, RingsAreHollow) {
  Canvas c = NewCanvas(60, 60, Color{});
  RoundRing(c, 5, 5, 50, 50, 4, 6, Good);  // thickness beyond the radius: square inner corners
  expectColour(c, 30, 7, Good);
  EXPECT_EQ(at(c, 30, 30).a, 0);
  EXPECT_EQ(at(c, 11, 11).a, 0);  // the inner corner is square, not rounded
  Canvas d = NewCanvas(60, 60, Color{});
  Ring(d, 5, 5, 50, 50, 12, 2, Warn);
  expectColour(d, 30, 5, Warn);
  EXPECT_EQ(at(d, 30, 30).a, 0);
  EXPECT_EQ(at(d, 6, 6).a, 0);  // outside the cut top-left corner
}

TEST(BoxCaretGearDotTest, Shapes) {
  Canvas box = NewCanvas(20, 20, Color{});
  Box(box, 2, 3, 4, 5, Bad);
  expectColour(box, 2, 3, Bad);
  expectColour(box, 5, 7, Bad);
  EXPECT_EQ(at(box, 6, 7).a, 0);

  // Caret of size 8 at (10, 10): the triangle (6, 8), (14, 8), (10, 12).
  Canvas caret = NewCanvas(20, 20, Color{});
  Caret(caret, 10, 10, 8, White);
  float total = 0;
  for (size_t i = 3; i < caret.Pix.size(); i += 4) total += caret.Pix[i];
  EXPECT_NEAR(total, 16, 1e-4);  // 8 wide, 4 high
  EXPECT_EQ(at(caret, 9, 8).a, 1);
  EXPECT_EQ(at(caret, 10, 7).a, 0);
  EXPECT_EQ(at(caret, 10, 12).a, 0);
  EXPECT_GT(at(caret, 9, 11).a, 0);

  // Gear of radius 10: teeth at 0 and 45 degrees reach r, the gaps between
  // them stop at 0.72 r, the middle is a hole of 0.32 r.
  Canvas gear = NewCanvas(40, 40, Color{});
  Gear(gear, 20, 20, 10, Sub);
  EXPECT_NEAR(at(gear, 19, 10).a, at(gear, 20, 10).a, 1e-5);  // symmetric about the top
  EXPECT_GT(at(gear, 19, 11).a, 0.9f);                        // tooth tip at the top
  EXPECT_EQ(at(gear, 20, 20).a, 0);                           // hole
  // Halfway between the teeth at 0 and 45 degrees, at 0.9 r: nothing.
  EXPECT_EQ(at(gear, 23, 11).a, 0);
  EXPECT_GT(at(gear, 21, 14).a, 0.9f);  // the root ring

  Canvas dot = NewCanvas(40, 40, Color{});
  Dot(dot, 20, 20, 5, 1, Good);
  expectColour(dot, 20, 20, Good, 0);
  EXPECT_GT(at(dot, 27, 20).g, 0);  // glow beyond the disc
  EXPECT_EQ(at(dot, 27, 20).a, 0);
}

TEST(BackdropTest, VeilsDarkenLeftAndBottomOnly) {
  // The share of the photo left in a pixel: white photo minus black photo.
  const auto render = [](uint8_t v, bool veils) {
    Photo p;
    p.W = 32;
    p.H = 18;
    p.pix.assign(32 * 18 * 4, v);
    Canvas c = NewCanvas(100, 50, Color{});
    if (veils) {
      Backdrop(c, p);
    } else {
      c.Cover(p, 0.5, 0.4, 1.04);
    }
    return c;
  };
  const Canvas white = render(255, true), black = render(0, true), plain = render(255, false);
  for (size_t i = 3; i < white.Pix.size(); i += 4) ASSERT_EQ(white.Pix[i], 1.0f);
  const auto share = [&](int x, int y) { return at(white, x, y).g - at(black, x, y).g; };
  // The veils' opacities at the centres of the edge pixels: left column
  // (u = 0.005) and bottom row (1 - y/H = 0.01).
  const double left = 0.92 - 0.37 * (0.005 / 0.42), bottom = 0.95 * (1 - 0.01 / 0.38);
  EXPECT_NEAR(share(0, 0), 1 - left, 1e-5);                    // top left: about 8 %
  EXPECT_NEAR(share(0, 49), (1 - left) * (1 - bottom), 1e-5);  // bottom left: under 1 %
  EXPECT_NEAR(share(99, 49), 1 - bottom, 1e-5);                // bottom right: the vertical veil only
  EXPECT_NEAR(share(50, 10), 1 - (0.92 - 0.37 - 0.55 * ((0.505 - 0.42) / 0.28)), 1e-5);
  // Upper right, beyond 70 % of the width and above 62 % of the height: the
  // photo as it stands.
  for (int y = 0; y < 30; ++y) {
    for (int x = 71; x < 100; ++x) ASSERT_FLOAT_EQ(at(white, x, y).r, at(plain, x, y).r) << x << "," << y;
  }
}

}  // namespace
}  // namespace art
