// The brand marks: the application icon at any pixel size and the lockup of
// icon and wordmark that stands on the window's backdrop. Both are built from
// one geometric glyph (a stem with a slanted top, a foot along the bottom with
// a slanted left end, and a separate head block at the bottom right) on a dark
// chamfered tile.
//
// The glyph's "is it small" test is called isSmall: "small" is a macro of the
// Windows headers (rpcndr.h).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "launcher/art/font.h"
#include "launcher/art/raster.h"

namespace art {

// Whether the glyph's measures are taken to whole pixels.
enum class Snap { Off, ToPixels };
// Whether the glyph is drawn with its accent glow.
enum class GlyphGlow { Off, On };

// The measures of one glyph in canvas pixels.
struct glyph {
  double left = 0;
  double top = 0;
  double bottom = 0;     // top + size
  double stem = 0;       // thickness of the stem and the foot
  double footEnd = 0;    // where the foot ends
  double headStart = 0;  // where the head block begins
  double right = 0;      // left + size
  double notch = 0;      // the cut at the head's top-right corner
  double size = 0;

  std::vector<Point> arm() const;
  std::vector<Point> foot() const;
  std::vector<Point> head() const;
  // The stem and the foot as one outline, for the glow.
  std::vector<Point> ribbon() const;
  // A thin strip along the diagonal seam between stem and foot.
  std::vector<Point> crease() const;
  // Below 20 pixels the glyph is drawn lighter and with less glow.
  bool isSmall() const { return size < 20; }
  std::pair<Color, Color> armColors() const;
  std::pair<Color, Color> footColors() const;
  void paint(Canvas& c, GlyphGlow glow) const;
};

// The glyph in the square of side size at (x, y).
glyph layoutGlyph(Snap snap, double x, double y, double size);
// The glyph centred on an icon tile of side s (nudged right by 1 % and up by
// 2 % of s).
glyph iconGlyph(Snap snap, int s);

// Tile measures of an icon of side s.
int tileMargin(int s);
int tileChamfer(int s);
int tileRim(int s);
float tileRimAlpha(int s);

// The application icon: a new s x s canvas, transparent outside the chamfered
// tile. Sizes below 1 give an empty canvas.
Canvas Icon(int s);

// The wordmark "CORVANTHIEL" for an icon of side c at (x, y): the first five
// letters into a, the other six into b, baseline centred on the tile's middle.
FontStatus wordmark(const Font& font, Path& a, Path& b, double x, double y, double c);
// The icon and the wordmark at (x, y), icon side c (all taken to whole
// pixels). On a font error nothing is drawn.
FontStatus Lockup(Canvas& canvas, const Font& font, double x, double y, double c);
// The lockup's width in pixels for icon side c, right margin included.
int LockupWidth(const Font& font, double c);

}  // namespace art
