// The window's drawing primitives in the house style: the darkened photo
// backdrop, chamfered button plates with accent glows, the chamfered progress
// meter, pill-shaped glass fields, rings, the focus ring, a caret, a gear and
// glowing status dots.
//
// Sizes are device pixels; k is the window's DPI factor (1 at 96 dpi) and
// scales line widths, chamfers and glow radii.
#pragma once

#include "launcher/art/photo.h"
#include "launcher/art/raster.h"

namespace art {

// The state a button plate shows.
struct PlateState {
  bool hot = false;
  bool pressed = false;  // takes precedence over hot
  bool focused = false;
  bool disabled = false;
};

// Whether the indeterminate meter's highlight follows its phase or stands
// still (the window's reduced-motion setting).
enum class Sweep { Moving, Still };

// Whether a glass field is under the pointer.
enum class Hover { Off, On };

// (t - a)/(b - a) clamped to [0, 1].
double ramp(double a, double b, double t);
// The chamfer of plates and the meter: 14 pixels at 96 dpi.
double plateChamfer(double k);

// The photo covering the canvas (centred, slightly above the middle, 4 %
// zoom), darkened towards the left edge and the bottom edge.
void Backdrop(Canvas& c, const Photo& photo);
// A chamfered button panel with a glow and a vertical gradient; a disabled one
// is a dark panel with a hairline rim. A focus ring stands around it when
// focused.
void Plate(Canvas& c, PlateState state, double x, double y, double w, double h, double k);
// The progress bar: a fraction >= 0 fills that part (1 at most); a negative
// fraction shows the indeterminate highlight at phase 0..1.
void Meter(Canvas& c, Sweep sweep, double x, double y, double w, double h, double k, double fraction, double phase);
// A dark, soft-edged plate behind a caption drawn over other artwork: inside
// the rectangle (x, y, w, h) it is nearly opaque Panel, so text in Ink on it
// keeps its contrast over any fill or highlight beneath; its edge fades out
// over about 3*k pixels.
void Backing(Canvas& c, double x, double y, double w, double h, double k);
// A translucent pill with an accent rim, brighter when hovered.
void Glass(Canvas& c, Hover hover, double x, double y, double w, double h, double r, double k);
// A rounded-rectangle ring of thickness t.
void RoundRing(Canvas& c, double x, double y, double w, double h, double r, double t, Color colour);
// A chamfered ring of thickness t.
void Ring(Canvas& c, double x, double y, double w, double h, double chamfer, double t, Color colour);
// The keyboard-focus ring, 4*k outside the chamfered element it surrounds.
void FocusRing(Canvas& c, double x, double y, double w, double h, double chamfer, double k);
void Box(Canvas& c, double x, double y, double w, double h, Color colour);
// A down-pointing triangle s wide and s/2 high, centred on (cx, cy).
void Caret(Canvas& c, double cx, double cy, double s, Color colour);
// An eight-toothed gear of outer radius r with a round hole.
void Gear(Canvas& c, double cx, double cy, double r, Color colour);
// A filled circle with a soft glow of its own colour.
void Dot(Canvas& c, double cx, double cy, double r, double k, Color colour);

}  // namespace art
