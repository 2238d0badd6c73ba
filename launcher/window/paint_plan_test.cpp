/*
 * Checks how the launcher's background and controls are painted by drawing into in-memory
 * canvases, with no window involved. Most control tests go through paintOf, which fills a canvas
 * with kUnder, lets paintControl draw the shapes on it and keeps the text items it returns; the
 * text itself is never drawn, so tests read its role, colour and position from those items and the
 * shapes from single pixels. Fixed text widths make the expected positions computable by hand.
 * Background tests compare whole pictures made from the asset files, and the last test measures
 * the meter caption's contrast over many fills and grounds.
 */
#include "launcher/window/paint_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/art/brand.h"

namespace launcher {
namespace {

// Monospaced stand-in measurements: every byte is 8·k pixels wide.
class fixedMetrics : public textMetrics {
 public:
  // k is the scale, 1 for 96 dpi and 1.5 for 144 dpi. It must equal the k of the paintSetting
  // being drawn, or the expected positions stop matching.
  explicit fixedMetrics(double k) : k_(k) {}
  int measure(fontRole, std::string_view text) const override {
    // Counts bytes, not characters: "UPDATE" is 6 * 8 = 48 pixels at k 1 and 72 at k 1.5. A
    // non-ASCII character counts once for each of its UTF-8 bytes.
    return static_cast<int>(std::lround(static_cast<double>(text.size()) * 8 * k_));
  }
  // Ignores the width it is offered, so any non-empty text counts as exactly one line and empty
  // text takes no height.
  int wrapHeight(fontRole role, std::string_view text, int, int) const override {
    return text.empty() ? 0 : line(role);
  }
  int line(fontRole role) const override { return static_cast<int>(std::lround(specOf(role).size * 1.5 * k_)); }

 private:
  double k_;
};

// Gives an empty vector when the file cannot be opened, so a test that depends on the content has
// to check for that itself.
std::vector<std::uint8_t> readFile(const std::string& path) {
  // Binary mode keeps Windows from translating line ends, which would corrupt a picture or font.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A colour none of the palettes uses, as the background under a control.
constexpr art::Color kUnder{0.25f, 0.125f, 0.5f, 1};

// A high-contrast palette of five distinct system colours.
palette contrast() { return contrastPalette(systemColors{0x00FFFFFF, 0x00000000, 0x00808080, 0x00FF8000, 0x00101010}); }

struct pixel {
  float r, g, b;
};
// Rows are stored top to bottom with four floats a pixel; alpha is left out of the result. There
// is no bounds check, so x and y must lie on the canvas. On a 324-wide canvas, (12, 40) starts at
// float (40 * 324 + 12) * 4 = 51888.
pixel at(const art::Canvas& c, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.W) + static_cast<std::size_t>(x)) * 4;
  return {c.Pix[i], c.Pix[i + 1], c.Pix[i + 2]};
}
::testing::AssertionResult is(const art::Canvas& c, int x, int y, const art::Color& want) {
  const pixel p = at(c, x, y);
  // The tolerance absorbs float rounding and is far below one 8-bit step (1/255, about 0.004), so
  // colours that differ on screen do not pass as equal.
  if (std::abs(p.r - want.R) < 1e-4 && std::abs(p.g - want.G) < 1e-4 && std::abs(p.b - want.B) < 1e-4) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.r << ", " << p.g << ", " << p.b
                                       << "; want " << want.R << ", " << want.G << ", " << want.B;
}

// For anti-aliased edges: the pixel is nearer to `want` than to kUnder.
::testing::AssertionResult near(const art::Canvas& c, int x, int y, const art::Color& want) {
  const pixel p = at(c, x, y);
  // Distance is the sum of the three channel differences. A pixel exactly halfway fails, because
  // the comparison below is strict.
  auto dist = [&p](const art::Color& q) { return std::abs(p.r - q.R) + std::abs(p.g - q.G) + std::abs(p.b - q.B); };
  if (dist(want) < dist(kUnder)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.r << ", " << p.g << ", " << p.b
                                       << "; nearer to the background than to " << want.R << ", " << want.G << ", "
                                       << want.B;
}

// The photo alone, as the background draws it.
art::Canvas backdropOnly(const std::vector<std::uint8_t>& jpeg) {
  art::Canvas c = art::NewCanvas(960, 560, art::Ground);
  auto photo = art::DecodePhoto(jpeg);
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void; the check below
  // then keeps an undecoded photo from being dereferenced.
  EXPECT_TRUE(photo.has_value());
  if (photo) art::Backdrop(c, *photo);
  return c;
}

// One painted control: its canvas over kUnder and its text.
struct painted {
  art::Canvas canvas;
  std::vector<textItem> text;
};

// W and H are real pixels, already scaled by the caller: a 324 x 88 control at k 1.5 is passed as
// 486 x 132. Nothing here relates look to b, so a test for a disabled control sets look itself.
painted paintOf(int kind, int W, int H, const itemLook& look, const view& v, const binding& b, const paintSetting& s) {
  painted p{art::NewCanvas(W, H, kUnder), {}};
  const fixedMetrics metrics(s.k);
  p.text = paintControl(p.canvas, kind, look, v, b, s, metrics);
  return p;
}

binding button(const std::string& label, bool enabled = true) {
  binding b;
  b.name = label;
  // The command and the binding carry the same enabled flag, so the two cannot disagree within a
  // test.
  b.cmd = command{label, label, request::run(action::install), true, enabled};
  b.shown = true;
  b.enabled = enabled;
  return b;
}

// For controls that only show text: the command stays at its default.
binding labelled(std::string text) {
  binding b;
  b.name = std::move(text);
  b.shown = true;
  return b;
}

// Tests take their expected colours from the returned pal, so the palette has to be chosen
// together with the mode. Fields not set here, such as phase and sweep, keep their defaults until
// a test changes them.
paintSetting setting(double k = 1, contrastMode mode = contrastMode::Normal) {
  paintSetting s;
  s.k = k;
  s.contrast = mode;
  s.pal = mode == contrastMode::High ? contrast() : normalPalette();
  // With the outline available, the brand word is drawn as a shape in normal contrast; the brand
  // test switches this off to get the text form.
  s.brandOutline = true;
  return s;
}

// Control kinds as paintControl receives them. Kinds 0 to 4 (the brand, the eyebrow and three text
// boxes) appear as plain numbers in the tests.
constexpr int kMeter = 5, kPrimary = 6, kSecondary = 7, kStatus = 8, kChannel = 9, kSettings = 10;

// ---- item state ----

TEST(ItemLook, FromOwnerDrawStateBits) {
  // The four flags of want are, in order, enabled, hot, pressed and focus ring.
  struct row {
    unsigned state;
    bool widgetEnabled, underMouse;
    itemLook want;
  };
  // A control can be disabled by the state bit or by widgetEnabled, and either one clears enabled,
  // hot and pressed together. Focus is independent of that: the last row is disabled and still has
  // its ring.
  const row rows[] = {
      {0, true, false, {true, false, false, false}},
      {0, true, true, {true, true, false, false}},
      {kItemSelected, true, true, {true, true, true, false}},
      {kItemFocus, true, false, {true, false, false, true}},
      // Hidden keyboard cues: focused, but no ring.
      {kItemFocus | kItemNoFocusRect, true, false, {true, false, false, false}},
      // A disabled control is never hot or pressed, whatever the mouse does.
      {kItemDisabled | kItemSelected, true, true, {false, false, false, false}},
      {kItemSelected, false, true, {false, false, false, false}},
      {kItemDisabled | kItemFocus, true, false, {false, false, false, true}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(lookOf(r.state, r.widgetEnabled, r.underMouse), r.want)
        << "state " << r.state << " enabled " << r.widgetEnabled << " mouse " << r.underMouse;
  }
}

// ---- background ----

TEST(Background, HighContrastIsFlatGround) {
  const palette pal = contrast();
  const auto jpeg = readFile(LAUNCHER_ASSETS_DIR "/backdrop.jpg");
  // Without this check a missing photo would also give a flat ground, and the test would pass
  // without showing that high contrast ignores the photo.
  ASSERT_FALSE(jpeg.empty());
  art::Font brand;
  const auto fontBytes = readFile(LAUNCHER_FONT_DIR "/Michroma.ttf");
  // ParseFont's result tests true on failure, hence ASSERT_FALSE; the font itself comes back
  // through the pointer.
  ASSERT_FALSE(art::ParseFont(fontBytes, &brand));
  const art::Canvas c = backgroundCanvas(1.5, pal, contrastMode::High, jpeg, &brand);
  // The client area is 960 x 560 at scale 1, so 1.5 gives 1440 x 840.
  ASSERT_EQ(c.W, 1440);
  ASSERT_EQ(c.H, 840);
  // Samples a grid of 120 rows by 288 columns instead of every pixel, which keeps the test quick
  // and still covers the whole area.
  for (int y = 0; y < c.H; y += 7) {
    for (int x = 0; x < c.W; x += 5) ASSERT_TRUE(is(c, x, y, pal.ground));
  }
}

TEST(Background, PhotoAndLockupOutsideHighContrast) {
  const palette pal = normalPalette();
  const auto jpeg = readFile(LAUNCHER_ASSETS_DIR "/backdrop.jpg");
  art::Font brand;
  const auto fontBytes = readFile(LAUNCHER_FONT_DIR "/Michroma.ttf");
  ASSERT_FALSE(art::ParseFont(fontBytes, &brand));

  // With neither photo nor brand font the canvas still has its full size and stays the ground
  // colour.
  const art::Canvas plain = backgroundCanvas(1, pal, contrastMode::Normal, {}, nullptr);
  ASSERT_EQ(plain.W, 960);
  ASSERT_EQ(plain.H, 560);
  EXPECT_TRUE(is(plain, 480, 280, pal.ground));  // no photo: the ground stays

  const art::Canvas photo = backdropOnly(jpeg);
  const art::Canvas full = backgroundCanvas(1, pal, contrastMode::Normal, jpeg, &brand);
  // The photo shows: a bright part of the picture is no longer the ground.
  bool differs = false;
  // Row 300 is well below the lockup's box, so a difference found here can only come from the
  // photo. The loop ends at the first one.
  for (int x = 0; x < full.W && !differs; x += 3) differs = !is(full, x, 300, pal.ground);
  EXPECT_TRUE(differs);
  // The lockup sits in its box at (40, 40), 46 high and LockupWidth wide;
  // everywhere else the picture is the photo's.
  const int right = 40 + art::LockupWidth(brand, 46);
  // Counts sampled pixels only, one in four, so the 300 asked for below stands for roughly 1200
  // real ones.
  int changedInside = 0;
  for (int y = 0; y < full.H; y += 2) {
    for (int x = 0; x < full.W; x += 2) {
      const pixel a = at(full, x, y), b = at(photo, x, y);
      // Compared without a tolerance: outside the box the two pictures must agree exactly, so even
      // a faint spill of the lockup is caught.
      const bool same = a.r == b.r && a.g == b.g && a.b == b.b;
      // The box is half open: 86 is 40 + 46, the first row below the lockup.
      const bool inside = x >= 40 && x < right && y >= 40 && y < 86;
      if (!inside) {
        ASSERT_TRUE(same) << x << ", " << y;
      } else if (!same) {
        ++changedInside;
      }
    }
  }
  // Keeps a lockup that is missing or nearly invisible from passing, since unchanged pixels inside
  // the box are not failures by themselves.
  EXPECT_GT(changedInside, 300);
}

TEST(Background, DamagedPhotoKeepsTheGround) {
  // Six bytes cannot hold a whole picture, so decoding has to fail; the first and the last pixel
  // of the 960 x 560 canvas must then still be the ground.
  const std::vector<std::uint8_t> junk{0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02};
  const art::Canvas c = backgroundCanvas(1, normalPalette(), contrastMode::Normal, junk, nullptr);
  EXPECT_TRUE(is(c, 0, 0, art::Ground));
  EXPECT_TRUE(is(c, 959, 559, art::Ground));
}

// ---- copying the background under a control ----

TEST(CopyUnder, PartsOutsideTheBackgroundStayZero) {
  // A 4 x 3 background whose pixel (x, y) holds bytes x, y, 7, 9.
  const int bgW = 4, bgH = 3;
  std::vector<std::uint8_t> bg;
  for (int y = 0; y < bgH; ++y) {
    // Each pixel stores its own coordinates, so a shifted copy or swapped axes show up as wrong
    // values. The constant 7 and 9 also tell a copied pixel (0, 0) from one that was left at zero.
    for (int x = 0; x < bgW; ++x) bg.insert(bg.end(), {std::uint8_t(x), std::uint8_t(y), 7, 9});
  }
  struct row {
    int x, y, W, H;
  };
  // In order: overhanging the top left, overhanging the bottom right, an exact fit, wholly to the
  // right and wholly below. For the first, output pixel (1, 1) receives background pixel (0, 0);
  // for the second, only the top left 2 x 2 pixels are filled.
  for (const row& r : {row{-1, -1, 3, 3}, row{2, 1, 4, 4}, row{0, 0, 4, 3}, row{5, 0, 2, 2}, row{1, 3, 2, 2}}) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(r.W * r.H * 4), 0);
    copyUnder(bg, bgW, bgH, r.x, r.y, out, r.W, r.H);
    for (int i = 0; i < r.H; ++i) {
      for (int j = 0; j < r.W; ++j) {
        const int sx = r.x + j, sy = r.y + i;
        const bool inside = sx >= 0 && sx < bgW && sy >= 0 && sy < bgH;
        const std::uint8_t* p =
            &out[(static_cast<std::size_t>(i) * static_cast<std::size_t>(r.W) + static_cast<std::size_t>(j)) * 4];
        if (inside) {
          EXPECT_EQ(p[0], sx);
          EXPECT_EQ(p[1], sy);
          EXPECT_EQ(p[2], 7);
          EXPECT_EQ(p[3], 9);
        } else {
          // The OR of the four bytes is zero only when each of them is, so one check covers the
          // pixel.
          EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << "control at " << r.x << ", " << r.y << " pixel " << j << ", " << i;
        }
      }
    }
  }
}

TEST(CopyUnder, BackgroundRoundTripsThroughACanvasUnchanged) {
  // A control repaint turns the background bytes into a canvas and back; the
  // dither must not shift any value, or controls would show seams.
  std::vector<std::uint8_t> bytes;
  // 256 pixels let blue run through every byte value upwards and green downwards. Red is i * 7
  // modulo 256, which also reaches every value because 7 is odd, so no level escapes the round
  // trip.
  for (int i = 0; i < 16 * 16; ++i) {
    bytes.insert(bytes.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 255});
  }
  const art::Canvas c = art::FromBGRA(bytes, 16, 16);
  std::vector<std::uint8_t> back(bytes.size());
  c.PutBGRA(back);
  EXPECT_EQ(back, bytes);
}

// ---- icons ----

TEST(Icons, StraightAlphaInBlueGreenRedAlphaOrder) {
  // Size 0 gives no bytes rather than a failure.
  EXPECT_TRUE(iconBGRA(0).empty());
  for (int size : {16, 32, 48}) {
    const std::vector<std::uint8_t> bgra = iconBGRA(size);
    const art::ImageRGBA rgba = art::Icon(size).Image();
    ASSERT_EQ(bgra.size(), static_cast<std::size_t>(size * size * 4));
    ASSERT_EQ(rgba.Pix.size(), bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      // Red and blue change places between the two layouts while green and alpha stay. The colour
      // values must match as they are, not multiplied by alpha.
      ASSERT_EQ(bgra[i], rgba.Pix[i + 2]);
      ASSERT_EQ(bgra[i + 1], rgba.Pix[i + 1]);
      ASSERT_EQ(bgra[i + 2], rgba.Pix[i]);
      ASSERT_EQ(bgra[i + 3], rgba.Pix[i + 3]);
    }
    // Transparent in the chamfered-off corner, opaque in the middle.
    EXPECT_EQ(bgra[3], 0) << size;
    // Byte offset of the centre pixel; for size 16 it is (8 * 16 + 8) * 4 = 544, and alpha is
    // three bytes further.
    const std::size_t mid =
        (static_cast<std::size_t>(size / 2) * static_cast<std::size_t>(size) + static_cast<std::size_t>(size / 2)) * 4;
    EXPECT_EQ(bgra[mid + 3], 255) << size;
  }
}

// ---- controls ----

TEST(BrandControl, WordIsTextOnlyInHighContrastOrWithoutTheOutlineFont) {
  const view v;
  const binding b = labelled("Corvanthiel");
  struct row {
    contrastMode mode;
    bool outline;
    bool text;
  };
  // The third row shows that high contrast wins: the word becomes text even though the outline
  // font is there.
  for (const row& r : {row{contrastMode::Normal, true, false}, row{contrastMode::Normal, false, true},
                       row{contrastMode::High, true, true}}) {
    paintSetting s = setting(1, r.mode);
    s.brandOutline = r.outline;
    const painted p = paintOf(0, 300, 46, {}, v, b, s);
    if (!r.text) {
      EXPECT_TRUE(p.text.empty());
      continue;
    }
    ASSERT_EQ(p.text.size(), 1u);
    EXPECT_EQ(p.text[0].text, "CORVANTHIEL");
    EXPECT_EQ(p.text[0].role, fontRole::wordmark);
    EXPECT_EQ(p.text[0].x, 0);
    // Half of the 46-pixel height. An item's y is the centre line of its capitals; ui::paint adds
    // half the cap height before it draws the text.
    EXPECT_EQ(p.text[0].y, 23);
    EXPECT_EQ(p.text[0].colour, s.pal.text);
  }
}

TEST(TextControls, EyebrowToneAndBoxes) {
  const paintSetting s = setting();
  view v;
  // The tone changes only the eyebrow's colour; text and role stay the same for all three.
  for (auto [tone, colour] :
       {std::pair{toneAccent, s.pal.accent}, std::pair{toneWarn, s.pal.warn}, std::pair{toneBad, s.pal.bad}}) {
    v.tone = tone;
    const painted p = paintOf(1, 360, 16, {}, v, labelled("Update available"), s);
    ASSERT_EQ(p.text.size(), 1u);
    EXPECT_EQ(p.text[0].text, "UPDATE AVAILABLE");
    EXPECT_EQ(p.text[0].role, fontRole::kicker);
    EXPECT_EQ(p.text[0].colour, colour);
  }
  struct row {
    int kind;
    fontRole role;
    art::Color colour;
  };
  // v still carries the last tone of the loop above, yet each of these kinds must keep its own
  // colour, so the tone may not leak into them.
  for (const row& r : {row{2, fontRole::headline, s.pal.text}, row{3, fontRole::body, s.pal.body},
                       row{4, fontRole::mono, s.pal.dim}}) {
    const painted p = paintOf(r.kind, 360, 40, {}, v, labelled("Fish & chips"), s);
    ASSERT_EQ(p.text.size(), 1u);
    // ui::paint lays a Box item out in the control's whole rectangle, so there is no x or y to
    // check.
    EXPECT_EQ(p.text[0].shape, textShape::Box);
    EXPECT_EQ(p.text[0].text, "Fish & chips");  // unchanged, not upper case
    EXPECT_EQ(p.text[0].role, r.role);
    EXPECT_EQ(p.text[0].colour, r.colour);
    EXPECT_TRUE(is(p.canvas, 10, 10, kUnder));  // no shapes
  }
}

TEST(MeterControl, CaptionAndCentring) {
  view v;
  v.progress.visible = true;
  v.progress.title = "Downloading";
  struct row {
    double fraction;
    const char* caption;
  };
  // A negative fraction means indeterminate and shows the title alone. Percentages are cut, not
  // rounded, so 0.999 reads 99% and not 100% before the end; values above 1 are held at 100%.
  for (const row& r : {row{-1, "DOWNLOADING"}, row{0.42, "DOWNLOADING 42%"}, row{0.999, "DOWNLOADING 99%"},
                       row{1.5, "DOWNLOADING 100%"}}) {
    v.progress.fraction = r.fraction;
    const painted p = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), setting());
    ASSERT_EQ(p.text.size(), 1u);
    EXPECT_EQ(p.text[0].text, r.caption);
    EXPECT_EQ(p.text[0].role, fontRole::meter);
    const int width = static_cast<int>(std::string(r.caption).size()) * 8;
    // Centred in the inner rectangle, 324 - 2 * 12 = 300 wide. "DOWNLOADING 42%" has 15 bytes, so
    // it is 120 pixels wide and starts at (300 - 120) / 2 + 12 = 102.
    EXPECT_EQ(p.text[0].x, static_cast<int>((300 - width) / 2.0 + 12));
    EXPECT_EQ(p.text[0].y, 44);
  }
}

TEST(MeterControl, HighContrastOutlineAndBar) {
  view v;
  v.progress.visible = true;
  v.progress.title = "Verifying";
  v.progress.fraction = 0.5;
  const paintSetting s = setting(1, contrastMode::High);
  const painted p = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  // Inner rectangle (12, 12, 300, 64): a 1-pixel outline and a 4-pixel bar
  // along its bottom edge, half the width.
  EXPECT_TRUE(is(p.canvas, 12, 40, s.pal.text));
  // The last column of the inner rectangle: 12 + 300 - 1.
  EXPECT_TRUE(is(p.canvas, 311, 40, s.pal.text));
  EXPECT_TRUE(is(p.canvas, 100, 12, s.pal.text));
  EXPECT_TRUE(is(p.canvas, 40, 40, kUnder));
  // Half of 300 is 150, so the bar covers x 12 to 161. It takes the bottom four rows, y 72 to 75;
  // row 73 is used because it is clear of the outline in row 75, and row 71 lies just above the
  // bar.
  EXPECT_TRUE(is(p.canvas, 161, 73, s.pal.accent));
  EXPECT_TRUE(is(p.canvas, 163, 73, kUnder));
  EXPECT_TRUE(is(p.canvas, 100, 71, kUnder));
  // Indeterminate: the outline alone.
  v.progress.fraction = -1;
  const painted q = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  // Where a bar would start, just inside the outline, so even a very short one would be noticed.
  EXPECT_TRUE(is(q.canvas, 13, 73, kUnder));
  EXPECT_TRUE(is(q.canvas, 12, 73, s.pal.text));
}

TEST(MeterControl, IndeterminateFollowsThePhaseUnlessStill) {
  view v;
  v.progress.visible = true;
  v.progress.title = "Checking";
  v.progress.fraction = -1;
  paintSetting s = setting();
  s.phase = 0.1;
  const painted a = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  s.phase = 0.6;
  const painted b = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  // Compares every pixel, so any movement of the sweep between the two phases is enough.
  EXPECT_NE(a.canvas.Pix, b.canvas.Pix);
  // A still sweep must ignore the phase completely: the two canvases below have to be identical.
  s.sweep = art::Sweep::Still;
  s.phase = 0.1;
  const painted c = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  s.phase = 0.6;
  const painted d = paintOf(kMeter, 324, 88, {}, v, labelled("meter"), s);
  EXPECT_EQ(c.canvas.Pix, d.canvas.Pix);
}

TEST(PrimaryButton, HighContrastForms) {
  const view v;
  const paintSetting s = setting(1, contrastMode::High);
  const painted enabled = paintOf(kPrimary, 324, 88, {true, false, false, false}, v, button("Update"), s);
  EXPECT_TRUE(is(enabled.canvas, 162, 44, s.pal.accent));  // a solid accent rectangle
  EXPECT_TRUE(is(enabled.canvas, 12, 12, s.pal.accent));
  EXPECT_TRUE(is(enabled.canvas, 11, 44, kUnder));
  ASSERT_EQ(enabled.text.size(), 1u);
  EXPECT_EQ(enabled.text[0].text, "UPDATE");
  EXPECT_EQ(enabled.text[0].role, fontRole::button);
  EXPECT_EQ(enabled.text[0].colour, s.pal.onAccent);
  // "UPDATE" is 48 pixels wide, so it starts at (300 - 48) / 2 + 12 = 138.
  EXPECT_EQ(enabled.text[0].x, static_cast<int>((300 - 48) / 2.0 + 12));

  const painted disabled = paintOf(kPrimary, 324, 88, {false, false, false, false}, v, button("Update", false), s);
  EXPECT_TRUE(is(disabled.canvas, 162, 44, kUnder));  // an outline only
  EXPECT_TRUE(is(disabled.canvas, 12, 44, s.pal.disabled));
  EXPECT_EQ(disabled.text[0].colour, s.pal.disabled);

  // Focused: a 2-pixel ring 4 pixels outside the button.
  const painted focused = paintOf(kPrimary, 324, 88, {true, false, false, true}, v, button("Update"), s);
  // The button starts at x 12, so the ring takes columns 8 and 9 and leaves 10 and 11 as a gap
  // showing the background.
  EXPECT_TRUE(is(focused.canvas, 8, 44, s.pal.text));
  EXPECT_TRUE(is(focused.canvas, 9, 44, s.pal.text));
  EXPECT_TRUE(is(focused.canvas, 10, 44, kUnder));
  EXPECT_TRUE(is(enabled.canvas, 8, 44, kUnder));
}

TEST(PrimaryButton, PlateFormsDiffer) {
  const view v;
  const paintSetting s = setting(1.5);
  const binding b = button("Play");
  // Only the look varies between calls; view, binding, setting and size are shared, so any
  // difference in pixels comes from the look.
  auto pix = [&](const itemLook& l) { return paintOf(kPrimary, 486, 132, l, v, b, s).canvas.Pix; };
  const auto normal = pix({true, false, false, false});
  const auto hot = pix({true, true, false, false});
  const auto pressed = pix({true, true, true, false});
  const auto focused = pix({true, false, false, true});
  // The binding stays enabled here, which shows that the look alone is enough to paint the
  // disabled form.
  const auto disabled = pix({false, false, false, false});
  EXPECT_NE(normal, hot);
  EXPECT_NE(hot, pressed);
  EXPECT_NE(normal, focused);
  EXPECT_NE(normal, disabled);
  // The state bits of a disabled button under a pressed mouse paint it disabled.
  EXPECT_EQ(pix(lookOf(kItemDisabled | kItemSelected, true, true)), disabled);
  // Hidden keyboard cues: no focus ring.
  EXPECT_EQ(pix(lookOf(kItemFocus | kItemNoFocusRect, true, false)), normal);
}

TEST(TextButton, ColoursUnderlineAndFocus) {
  const view v;
  const paintSetting s = setting();
  const binding b = button("Release notes");
  struct row {
    itemLook look;
    art::Color colour;
  };
  for (const row& r :
       {row{{true, false, false, false}, s.pal.sub}, row{{true, true, false, false}, s.pal.text},
        row{{true, true, true, false}, s.pal.accent}, row{{false, false, false, false}, s.pal.disabled}}) {
    const painted p = paintOf(kSecondary, 130, 28, r.look, v, b, s);
    ASSERT_EQ(p.text.size(), 1u);
    EXPECT_EQ(p.text[0].text, "RELEASE NOTES");
    EXPECT_EQ(p.text[0].role, fontRole::pill);
    EXPECT_EQ(p.text[0].x, 6);
    EXPECT_EQ(p.text[0].colour, r.colour);
    // Hot: an accent underline 3 pixels below the capitals, as wide as the label.
    const int underline = static_cast<int>(14 + capHeight(fontRole::pill, 1) / 2 + 3);
    // Tested for equality with hot, so the underline must also be absent in the normal and
    // disabled rows. The pressed row is hot too and keeps it.
    EXPECT_EQ(near(p.canvas, 50, underline, s.pal.accent), r.look.hot);
    // The label starts at 6 and is 13 * 8 = 104 wide, ending at 110; x 111 is just past it and
    // must not be underlined.
    EXPECT_TRUE(is(p.canvas, 6 + 13 * 8 + 1, underline, kUnder));
  }
  const painted focused = paintOf(kSecondary, 130, 28, {true, false, false, true}, v, b, s);
  EXPECT_TRUE(is(focused.canvas, 1, 14, s.pal.text));  // the ring's left side
  EXPECT_TRUE(is(focused.canvas, 3, 14, kUnder));
}

TEST(TextButton, QuietPrimaryKeepsItsLabel) {
  view v;
  v.quiet = true;
  // In a quiet view the primary button is drawn as plain text: no capitals, the status font and
  // the ink colour, although the look is hot.
  const painted p = paintOf(kPrimary, 60, 18, {true, true, false, false}, v, button("Pause"), setting());
  ASSERT_EQ(p.text.size(), 1u);
  EXPECT_EQ(p.text[0].text, "Pause");
  EXPECT_EQ(p.text[0].role, fontRole::status);
  EXPECT_EQ(p.text[0].colour, art::Ink);
}

TEST(StatusLine, LampAndNote) {
  const paintSetting s = setting(1.5);
  struct row {
    std::string status, note;
    int light;
    std::vector<std::pair<std::string, int>> runs;  // text, x
  };
  // At k 1.5 a byte is 12 pixels wide. "Stable channel" is 14 bytes, or 168 pixels, so the note
  // starts at 12 + 168 = 180. A lit lamp moves everything 20 pixels right, to 32 and 200. The
  // separator belongs to the note's run and appears only when there is a status before it.
  const row rows[] = {
      {"Stable channel", "1.0.0", lightOff, {{"Stable channel", 12}, {" · 1.0.0", 12 + 14 * 12}}},
      {"Stable channel", "1.0.0", lightGood, {{"Stable channel", 12 + 20}, {" · 1.0.0", 32 + 14 * 12}}},
      {"", "Checked 2 min ago", lightOff, {{"Checked 2 min ago", 12}}},
      {"Offline", "", lightWarn, {{"Offline", 32}}},
  };
  for (const row& r : rows) {
    view v;
    v.status = r.status;
    v.note = r.note;
    v.light = r.light;
    const painted p = paintOf(kStatus, 400, 27, {}, v, labelled(v.statusLine()), s);
    ASSERT_EQ(p.text.size(), r.runs.size()) << r.status << r.note;
    for (std::size_t i = 0; i < r.runs.size(); ++i) {
      EXPECT_EQ(p.text[i].text, r.runs[i].first);
      EXPECT_EQ(p.text[i].x, r.runs[i].second) << r.runs[i].first;
      EXPECT_EQ(p.text[i].role, fontRole::status);
      // Only a real status gets the stronger colour; a note standing alone is the first run but
      // keeps the quieter one.
      EXPECT_EQ(p.text[i].colour, i == 0 && !r.status.empty() ? s.pal.text : s.pal.sub);
    }
    // The lamp: a dot of 3.5 units radius centred 3.5 units after x = 12.
    const bool lamp = r.light != lightOff;
    // At k 1.5 the lamp's centre is 12 + 3.5 * 1.5 = 17.25, so pixel 17 in the middle row is well
    // inside the dot and free of edge blending. With the light off it must not have the lamp's
    // colour.
    EXPECT_EQ(is(p.canvas, 17, 13, r.light == lightWarn ? s.pal.warn : s.pal.good), lamp) << r.status;
  }
}

TEST(Pills, ChannelAndSettings) {
  const view v;
  for (contrastMode mode : {contrastMode::Normal, contrastMode::High}) {
    const paintSetting s = setting(1, mode);
    for (bool enabled : {true, false}) {
      const art::Color colour = enabled ? s.pal.text : s.pal.disabled;
      const painted channel =
          paintOf(kChannel, 114, 46, {enabled, false, false, false}, v, button("Stable", enabled), s);
      ASSERT_EQ(channel.text.size(), 1u);
      EXPECT_EQ(channel.text[0].text, "STABLE");
      EXPECT_EQ(channel.text[0].role, fontRole::pill);
      // The pill is inset 5 pixels from the control's edge, and its label starts 16 pixels inside
      // that.
      EXPECT_EQ(channel.text[0].x, 16 + 5);
      EXPECT_EQ(channel.text[0].colour, colour);
      // The caret: 8 wide, centred 20 pixels before the inner right edge.
      EXPECT_TRUE(is(channel.canvas, 5 + 104 - 20, 22, colour));
      const painted settings =
          paintOf(kSettings, 46, 46, {enabled, false, false, false}, v, button("Settings", enabled), s);
      // The settings pill has no text item; its label is not shown as words.
      EXPECT_TRUE(settings.text.empty());
      if (mode == contrastMode::High) {
        // The outline of the pill, at its left end's middle.
        EXPECT_TRUE(near(channel.canvas, 5, 23, colour));
        EXPECT_TRUE(is(channel.canvas, 4, 23, kUnder));
      }
    }
    // Focus adds a ring 3 pixels outside the pill.
    const painted plain = paintOf(kSettings, 46, 46, {true, false, false, false}, v, button("Settings"), s);
    const painted focused = paintOf(kSettings, 46, 46, {true, false, false, true}, v, button("Settings"), s);
    // The pill's edge is at x 5, so a ring 3 pixels outside it passes through x 2. The unfocused
    // canvas is checked at the same place to prove that the colour comes from the ring.
    EXPECT_FALSE(near(plain.canvas, 2, 23, s.pal.text));
    EXPECT_TRUE(near(focused.canvas, 2, 23, s.pal.text));
  }
}

// ---- the meter's caption over its fill ----

// Relative luminance of an sRGB colour (0..1 channels) and the contrast ratio
// of two luminances, as the web's accessibility guidelines define them.
double luminance(double r, double g, double b) {
  auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
double contrastRatio(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

// The lowest contrast between the caption's colour and any pixel under the
// caption's capitals (its measured width, one cap height about its centre
// line), the pixels as they leave the canvas for the screen.
double captionContrast(const painted& p, double k) {
  const textItem* caption = nullptr;
  for (const textItem& t : p.text) {
    if (t.role == fontRole::meter) caption = &t;
  }
  // A missing caption counts as no contrast at all, so it fails the 4.5 limit instead of passing
  // unmeasured.
  if (caption == nullptr) return 0;
  const fixedMetrics metrics(k);
  const double cap = capHeight(fontRole::meter, k);
  const int x0 = caption->x, x1 = caption->x + metrics.measure(fontRole::meter, caption->text);
  // Rounded outwards, so rows that the capitals touch only in part are measured too.
  const int y0 = static_cast<int>(std::floor(caption->y - cap / 2)),
            y1 = static_cast<int>(std::ceil(caption->y + cap / 2));
  std::vector<std::uint8_t> bgra(p.canvas.Pix.size());
  p.canvas.PutBGRA(bgra);
  const art::Color& ink = caption->colour;
  const double text = luminance(ink.R, ink.G, ink.B);
  double worst = 21;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.canvas.W) + static_cast<std::size_t>(x)) * 4;
      // The bytes are in blue, green, red order, so red is at i + 2; dividing by 255 gives the
      // 0..1 range luminance expects.
      const double under = luminance(bgra[i + 2] / 255.0, bgra[i + 1] / 255.0, bgra[i] / 255.0);
      worst = std::min(worst, contrastRatio(text, under));
    }
  }
  return worst;
}

// At every whole percent, and along the indeterminate sweep, over the photo
// and over a white ground, at 96 and 144 dpi, in both forms, the caption
// keeps a contrast of at least 4.5:1 with every pixel under it.
TEST(MeterCaption, LegibleAtEveryFraction) {
  const auto jpeg = readFile(LAUNCHER_ASSETS_DIR "/backdrop.jpg");
  for (double k : {1.0, 1.5}) {
    // The meter's size and its place in the window, scaled by k: 324 becomes 486 at 1.5. X and Y
    // select the part of the photo that lies under it.
    const int W = px(k, 324), H = px(k, 88), X = px(k, 28), Y = px(k, 418);
    art::Canvas photo = art::NewCanvas(clientWidth(k), clientHeight(k), art::Ground);
    if (auto decoded = art::DecodePhoto(jpeg)) art::Backdrop(photo, *decoded);
    for (contrastMode mode : {contrastMode::Normal, contrastMode::High}) {
      const paintSetting s = setting(k, mode);
      for (bool white : {false, true}) {
        // Starts as opaque white, which is the whole ground for the white case. The photo is
        // copied over it in normal contrast, and high contrast replaces it with the flat system
        // ground.
        std::vector<std::uint8_t> under(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4, 255);
        if (!white && mode == contrastMode::Normal) {
          std::vector<std::uint8_t> bg(photo.Pix.size());
          photo.PutBGRA(bg);
          copyUnder(bg, photo.W, photo.H, X, Y, under, W, H);
        }
        if (mode == contrastMode::High) {
          // High contrast draws on the flat system window colour.
          const art::Canvas ground = art::NewCanvas(W, H, s.pal.ground);
          ground.PutBGRA(under);
        }
        double worst = 21, worstAt = 0;
        auto check = [&](double fraction, double phase) {
          view v;
          v.progress.visible = true;
          v.progress.title = "Downloading";
          v.progress.fraction = fraction;
          paintSetting at = s;
          at.phase = phase;
          // Each check starts again from the bare ground; painting on the previous canvas would
          // pile up fills and measure a picture that is never shown.
          painted p{art::FromBGRA(under, W, H), {}};
          const fixedMetrics metrics(k);
          p.text = paintControl(p.canvas, kMeter, itemLook{}, v, labelled("meter"), at, metrics);
          const double c = captionContrast(p, k);
          if (c < worst) {
            worst = c;
            worstAt = fraction >= 0 ? fraction : -phase;
          }
        };
        // 101 fractions including both ends, followed by 54 evenly spaced phases of the
        // indeterminate sweep, from 0 to 53/54.
        for (int percent = 0; percent <= 100; ++percent) check(percent / 100.0, 0);
        for (int step = 0; step < 54; ++step) check(-1, step / 54.0);
        // One expectation for all 155 paintings of a combination, so a failure reports the worst
        // point once and not every point below the limit.
        EXPECT_GE(worst, 4.5) << "k " << k << (mode == contrastMode::High ? " high contrast" : " normal")
                              << (white ? " on white" : " on the photo") << ": worst at "
                              << (worstAt >= 0 ? "fraction " : "phase ") << std::abs(worstAt);
      }
    }
  }
}

}  // namespace
}  // namespace launcher
