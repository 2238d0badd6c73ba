// What the launcher window paints, as portable code: the pre-rendered
// background, the application icon's pixels and the owner-drawn face of each
// of the eleven controls. Shapes go onto an art::Canvas; text is returned as a
// list of runs and boxes that the window draws with its GDI fonts on the same
// pixels afterwards. The window side (paint_windows.cpp) only moves pixels
// between DIB sections and these canvases.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "launcher/art/font.h"
#include "launcher/art/raster.h"
#include "launcher/art/scene.h"
#include "launcher/model/controller.h"
#include "launcher/model/view.h"
#include "launcher/window/layout.h"
#include "launcher/window/palette.h"

namespace launcher {

// Owner-draw item state bits (the ODS_* values of DRAWITEMSTRUCT.itemState).
inline constexpr unsigned kItemSelected = 0x0001;
inline constexpr unsigned kItemDisabled = 0x0004;
inline constexpr unsigned kItemFocus = 0x0010;
inline constexpr unsigned kItemNoFocusRect = 0x0200;

// How a control is drawn this time.
struct itemLook {
  bool enabled = true;
  bool hot = false;
  bool pressed = false;
  bool focused = false;
  bool operator==(const itemLook&) const = default;
};

// The look from the owner-draw state bits, whether the control is enabled and
// whether it is the one under the mouse. A disabled control is never hot or
// pressed; hidden keyboard cues (kItemNoFocusRect) hide the focus ring.
itemLook lookOf(unsigned itemState, bool widgetEnabled, bool underMouse);

// Whether the window follows the system's high-contrast colours.
enum class contrastMode { Normal, High };

// What every control painting shares.
struct paintSetting {
  palette pal = normalPalette();
  double k = 1;
  contrastMode contrast = contrastMode::Normal;
  art::Sweep sweep = art::Sweep::Moving;  // Still when the user asked for no animations
  double phase = 0;                       // of the indeterminate meter, 0..1
  bool brandOutline = false;              // the wordmark's outline font was parsed: outside high
                                          // contrast the lockup is part of the background
};

// One piece of text to draw after the shapes. A line has its left x and the
// y its capitals are centred on (baseline = round(y + cap / 2)); a box fills
// the whole control with wrapped text.
enum class textShape { Line, Box };
struct textItem {
  textShape shape = textShape::Line;
  fontRole role = fontRole::status;
  std::string text;
  int x = 0;
  double y = 0;
  art::Color colour;
};

// The cap height in pixels of a text style at scale k, as the window's fonts
// estimate it.
double capHeight(fontRole role, double k);

// The window background at scale k: the ground colour, and unless high
// contrast is on, the backdrop photo decoded from `jpeg` (skipped when it does
// not decode) and the brand lockup (skipped without `brand`).
art::Canvas backgroundCanvas(double k, const palette& pal, contrastMode contrast, std::span<const std::uint8_t> jpeg,
                             const art::Font* brand);

// The application icon at size x size as B, G, R, A bytes with straight alpha,
// the layout of a 32-bit icon's colour bitmap. Empty for sizes below 1.
std::vector<std::uint8_t> iconBGRA(int size);

// Copies the part of the background (bgW x bgH pixels of 4 bytes) under a
// control at (x, y) into its W x H pixels; what lies outside the background
// is left as it is.
void copyUnder(std::span<const std::uint8_t> bg, int bgW, int bgH, int x, int y, std::span<std::uint8_t> out, int W,
               int H);

// Paints one control of `kind` (0 to 10, the control id minus kFirstControl) on a canvas
// of the control's size that already holds the background under it, and
// returns its text in drawing order. `b` is what the controller bound to the
// control; `metrics` measures text in the window's fonts.
std::vector<textItem> paintControl(art::Canvas& c, int kind, const itemLook& look, const view& v, const binding& b,
                                   const paintSetting& s, const textMetrics& metrics);

}  // namespace launcher
