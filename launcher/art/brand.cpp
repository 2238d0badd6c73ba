/*
 * Builds the icon and the lockup out of vector paths. layoutGlyph turns a square into the glyph's
 * measures, the outline methods turn those into polygons, and paint fills them in a fixed order.
 * Icon puts that glyph on a chamfered tile, and Lockup sets the icon beside the two paths made by
 * wordmark. LockupWidth relies on the same text size, tracking and text offset as wordmark, so the
 * two must change together.
 */
#include "launcher/art/brand.h"

#include <algorithm>
#include <cmath>

namespace art {

namespace {

constexpr std::string_view kWordmark = "CORVANTHIEL";
constexpr size_t kWordmarkSplit = 5;
// Tracking as a fraction of the text size: 39/278.
constexpr double kTracking = 0.14028776978417265;
// Text size as a fraction of the icon side.
constexpr double kTextSize = 0.54296875;

}  // namespace

std::vector<Point> glyph::arm() const {
  return {{left, top + stem}, {left + stem, top}, {left + stem, bottom - stem}, {left, bottom - stem}};
}

std::vector<Point> glyph::foot() const {
  return {{left, bottom - stem}, {footEnd, bottom - stem}, {footEnd, bottom}, {left + stem, bottom}};
}

std::vector<Point> glyph::head() const {
  return {{headStart, bottom - stem},
          {right - notch, bottom - stem},
          {right, bottom - stem + notch},
          {right, bottom},
          {headStart, bottom}};
}

std::vector<Point> glyph::ribbon() const {
  return {{left, top + stem}, {left + stem, top},    {left + stem, bottom - stem}, {footEnd, bottom - stem},
          {footEnd, bottom},  {left + stem, bottom}, {left, bottom - stem}};
}

std::vector<Point> glyph::crease() const {
  // The strip follows the foot's slanted end, which runs at 45 degrees, so dividing by the square
  // root of 2 splits half the width evenly over x and y. At size 40 the width is 0.88 and h is
  // about 0.311.
  const double h = ((0.022 * size) * 0.5) / 1.4142135623730951;
  return {{left + h, bottom - stem - h},
          {left + stem + h, bottom - h},
          {left + stem - h, bottom + h},
          {left - h, bottom - stem + h}};
}

std::pair<Color, Color> glyph::armColors() const {
  if (isSmall()) return {Mix(armShade, Accent, 0.5), Accent};
  return {armShade, Accent};
}

std::pair<Color, Color> glyph::footColors() const {
  if (isSmall()) return {Mix(footShade, Accent, 0.5), footLight};
  return {footShade, footLight};
}

void glyph::paint(Canvas& c, GlyphGlow glow) const {
  Path armPath, footPath, headPath, ribbonPath;
  armPath.Add(arm());
  footPath.Add(foot());
  headPath.Add(head());
  ribbonPath.Add(ribbon());
  if (glow == GlyphGlow::On) {
    // The glow is painted before the fills so that they lie on top of it. The ribbon glows at half
    // the head's strength: 0.3 against 0.6 for a small glyph.
    const double u = isSmall() ? 0.6 : 1;
    c.GlowPath(ribbonPath, Solid(Accent), std::max(1.0, 0.07 * size), 0.5 * u);
    c.GlowPath(headPath, Solid(Accent), std::max(1.0, 0.1 * size), u);
  }
  const auto [armTop, armBottom] = armColors();
  c.FillPath(armPath, Linear(0, top, 0, bottom - stem, armTop, armBottom));
  const auto [footStart, footFinish] = footColors();
  c.FillPath(footPath, Linear(left, 0, footEnd, 0, footStart, footFinish));
  if (size >= 40) {
    Path creasePath;
    creasePath.Add(crease());
    c.FillPath(creasePath, Solid(creaseTint));
  }
  c.FillPath(headPath, Solid(headTint));
}

glyph layoutGlyph(Snap snap, double x, double y, double size) {
  double stem, gap, headWidth, notch;
  if (snap == Snap::ToPixels) {
    // Position and size are rounded before the parts are derived, so every edge falls on a whole
    // pixel. Size 28 gives stem 7, gap 2, head 9 and notch 3; the minimums keep the parts from
    // vanishing at tiny sizes.
    x = std::round(x);
    y = std::round(y);
    size = std::round(size);
    stem = std::max(2.0, std::round(0.25 * size));
    gap = std::max(1.0, std::round(0.08 * size));
    headWidth = std::max(stem, std::round(0.33 * size));
    notch = std::max(1.0, std::floor(0.5 * stem));
  } else {
    stem = 0.25 * size;
    gap = 0.08 * size;
    headWidth = 0.33 * size;
    notch = 0.5 * stem;
  }
  glyph g;
  g.left = x;
  g.top = y;
  g.bottom = y + size;
  g.stem = stem;
  // Measured from the right edge, so the foot takes up what rounding leaves over: at x 0 and size
  // 28 the head begins at 19 and the foot ends at 17.
  g.footEnd = x + size - headWidth - gap;
  g.headStart = x + size - headWidth;
  g.right = x + size;
  g.notch = notch;
  g.size = size;
  return g;
}

glyph iconGlyph(Snap snap, int s) {
  const double g = (snap == Snap::ToPixels && s <= 24) ? 0.62 * s : 0.58 * s;
  // For s = 16 snapped, g is 9.92 and o is 3.04, so the glyph is asked for at (3.2, 2.72) and
  // layoutGlyph rounds that to (3, 3) with size 10.
  const double o = (s - g) * 0.5;
  return layoutGlyph(snap, 0.01 * s + o, o - 0.02 * s, g);
}

int tileMargin(int s) { return int(std::round(0.03 * s)); }
int tileChamfer(int s) { return int(std::round(0.22 * s)); }
int tileRim(int s) { return std::max(1, int(std::round(s * 0.015625))); }
float tileRimAlpha(int s) { return s <= 24 ? 0.55f : 0.38f; }

Canvas Icon(int s) {
  if (s < 1) return NewCanvas(0, 0, Color{});
  Canvas c = NewCanvas(s, s, Color{});
  const int m = tileMargin(s), k = tileChamfer(s), inner = s - 2 * m;
  Path ground;
  ground.Rect(0, 0, s, s);
  c.FillPath(ground, Linear(0, m, 0, s - m, TileTop, Ground));
  Path rim;
  rim.ChamferRing(m, m, inner, inner, k, tileRim(s));
  c.FillPath(rim, Solid(Accent.Alpha(tileRimAlpha(s))));
  iconGlyph(Snap::ToPixels, s).paint(c, GlyphGlow::On);
  // Everything outside the tile goes: the glow's spill and the gradient's
  // corners.
  Path tile;
  tile.Add(Chamfer(m, m, inner, inner, k));
  c.Clip(tile.Rasterize(s, s, 0));
  return c;
}

FontStatus wordmark(const Font& font, Path& a, Path& b, double x, double y, double c) {
  const double t = kTextSize * c;
  const double textX = x + 1.296875 * c;
  const double baseline = y + 0.5 * c + 0.5 * font.CapHeight(t);
  const TextResult first = font.Text(a, kWordmark.substr(0, kWordmarkSplit), textX, baseline, t, kTracking);
  // On an error, contours appended so far stay in a and b, so the caller has to drop both paths.
  if (first.Err) return first.Err;
  // The second part starts exactly where the unbroken string would go on.
  return font.Text(b, kWordmark.substr(kWordmarkSplit), textX + first.Advance + kTracking * t, baseline, t, kTracking)
      .Err;
}

FontStatus Lockup(Canvas& canvas, const Font& font, double x, double y, double c) {
  x = std::round(x);
  y = std::round(y);
  c = std::round(c);
  Path a, b;
  // Both text paths are complete before the first draw call; drawing the icon earlier would leave
  // it behind on a font error.
  if (FontStatus err = wordmark(font, a, b, x, y, c)) return err;
  canvas.Draw(Icon(int(c)), int(x), int(y));
  canvas.FillPath(a, Solid(Mark));
  canvas.FillPath(b, Solid(Accent));
  return {};
}

int LockupWidth(const Font& font, double c) {
  // 1.328125 is the text offset 1.296875 plus a right margin of 0.03125 of c, about 1.4 pixels at
  // 46.
  return int(std::ceil(font.Measure(kWordmark, kTextSize * c, kTracking) + 1.328125 * c));
}

}  // namespace art
