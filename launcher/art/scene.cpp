/*
 * Paints the launcher's backdrop and controls onto a canvas. Each function turns a rectangle or
 * centre into outlines, collects them in a Path and has the canvas fill or glow it; the larger
 * controls are built from the smaller ones, such as Ring and FocusRing. Nothing is kept between
 * calls, so the canvas alone carries the result and later calls paint over earlier ones. Sizes are
 * in canvas pixels, and k scales the fixed measures such as cuts, borders and glow radii.
 */
#include "launcher/art/scene.h"

#include <algorithm>
#include <cmath>

#include "launcher/art/raster_internal.h"

namespace art {

// Rises from 0 at a to 1 at b and stays flat outside: ramp(0.42, 0.7, 0.56) is 0.5. The two ends
// must differ, as their distance is the divisor.
double ramp(double a, double b, double t) { return std::clamp((t - a) / (b - a), 0.0, 1.0); }

// Has to match the 14 * k that Plate hands to its rings, or fill and border part at the cut
// corners.
double plateChamfer(double k) { return 14 * k; }

void Backdrop(Canvas& c, const Photo& photo) {
  c.Cover(photo, 0.5, 0.4, 1.04);
  Path all;
  all.Rect(0, 0, c.W, c.H);
  const double w = c.W, h = c.H;
  // Darkest at the left edge, fading out by 70 % of the width.
  c.FillPath(all, [w](double x, double) {
    // Two slopes joined at 42 % of the width: the strength goes from 0.92 to 0.55 there, then to 0
    // at 70 %, because 0.37 and 0.55 add up to 0.92.
    const double u = x / w;
    return Color{Scrim.R, Scrim.G, Scrim.B,
                 float(0.92 - 0.37 * ramp(0, 0.42, u) - 0.55 * ramp(0.42, 0.7, u)) * Scrim.A};
  });
  // Nothing down to 62 % of the height, then darker towards the bottom edge.
  c.FillPath(all, [h](double, double y) {
    // The ramp is measured up from the bottom edge. At 81 % of the height it gives 0.19 / 0.38 =
    // 0.5, so the strength is 0.475.
    return Color{Scrim.R, Scrim.G, Scrim.B, float(0.95 * (1 - ramp(0, 0.38, 1 - y / h))) * Scrim.A};
  });
}

// Disabled overrides pressed and hot, and pressed overrides hot. Focus is independent of them and
// is drawn last, so its ring lies on top in each state.
void Plate(Canvas& c, PlateState state, double x, double y, double w, double h, double k) {
  Path outline;
  outline.Add(Chamfer(x, y, w, h, plateChamfer(k)));
  if (state.disabled) {
    c.FillPath(outline, Solid(Panel.Alpha(0.85f)));
    Ring(c, x, y, w, h, 14 * k, std::max(1.0, k), Hairline);
  } else {
    const double glow = state.pressed ? 0.3 : (state.hot ? 0.75 : 0.45);
    // The glow comes before the opaque fill, which covers the part inside the outline and leaves
    // just the halo.
    c.GlowPath(outline, Solid(Accent), 5 * k, glow);
    Color top = FromRGB(0x8FF8FF), bottom = FromRGB(0x3FD9EE);
    if (state.pressed) {
      top = FromRGB(0x4FD3E3);
      bottom = FromRGB(0x2FB2C4);
    } else if (state.hot) {
      top = FromRGB(0xB6FBFF);
      bottom = FromRGB(0x5FF3FF);
    }
    c.FillPath(outline, Linear(0, y, 0, y + h, top, bottom));
  }
  if (state.focused) FocusRing(c, x, y, w, h, 14 * k, k);
}

void Meter(Canvas& c, Sweep sweep, double x, double y, double w, double h, double k, double fraction, double phase) {
  const std::vector<Point> o = Chamfer(x, y, w, h, 14 * k);
  Path track;
  track.Add(o);
  c.FillPath(track, Solid(Panel.Alpha(0.85f)));
  // A negative fraction means that the progress is unknown; only then do sweep and phase count.
  const bool determinate = fraction >= 0;
  double lo, hi;
  Paint paint;
  if (determinate) {
    const double f = std::min(1.0, fraction);
    lo = x;
    hi = x + f * w;
    paint = Linear(x, 0, hi, 0, Accent.Alpha(0.15f), Accent.Alpha(0.55f));
  } else {
    const double seg = 0.3 * w;
    // t is the leading edge of the moving segment. Phase 0 puts the segment just left of the track
    // and phase 1 just right of it, so the jump back to 0 is not seen. Standing still, it covers
    // 35 % to 65 % of the width, the middle.
    const double t = sweep == Sweep::Still ? x + 0.65 * w : x + (w + seg) * phase;
    lo = std::max(x, t - seg);
    hi = std::min(x + w, t);
    // The gradient follows the uncut segment, so its fade is not squeezed while the segment enters
    // or leaves.
    paint = Linear(t - seg, 0, t, 0, Accent.Alpha(0), Accent.Alpha(0.55f));
  }
  // Less than half a pixel is skipped, which includes a fraction of 0.
  if (hi - lo >= 0.5) {
    Path filled;
    filled.Add(clipX(o, lo, hi));
    c.FillPath(filled, paint);
    // A sweeping segment loses its bright edge once its front has left the track; otherwise the
    // edge would stick to the right-hand end.
    if (hi < x + w - 0.5 || determinate) {
      Path edge;
      edge.Add(clipX(o, hi - std::max(1.5, 2 * k), hi));
      c.FillPath(edge, Solid(FromRGB(0xEAFFFF)));
    }
  }
  Ring(c, x, y, w, h, 14 * k, std::max(1.0, k), Accent.Alpha(0.5f));
}

void Backing(Canvas& c, double x, double y, double w, double h, double k) {
  // The blur eats into the shape from its edge by about three radii: the
  // shape is that much larger than the rectangle, so the rectangle itself
  // stays at full strength.
  const double soft = std::max(1.0, std::round(k));
  const double grow = 3 * soft;
  Path plate;
  // The radius is half the enlarged height, (h + 2 * grow) / 2, which gives round ends when the
  // shape is wider than high.
  plate.Add(RoundRect(x - grow, y - grow, w + 2 * grow, h + 2 * grow, grow + h / 2));
  // The margin gives the blur room to spread: for soft = 1 it is 4 pixels, where three passes
  // reach 3.
  Mask m = plate.Rasterize(c.W, c.H, int(std::ceil(3 * soft)) + 1);
  m.Blur(soft);
  c.Fill(m, Solid(Panel.Alpha(0.9f)));
}

void Glass(Canvas& c, Hover hover, double x, double y, double w, double h, double r, double k) {
  Path face;
  face.Add(RoundRect(x, y, w, h, r));
  c.FillPath(face, Solid(Color{6 / 255.0f, 14 / 255.0f, 20 / 255.0f, 0.72f}));
  const double a = hover == Hover::On ? 0.65 : 0.25;
  RoundRing(c, x, y, w, h, r, std::max(1.0, k), Accent.Alpha(float(a)));
}

void RoundRing(Canvas& c, double x, double y, double w, double h, double r, double t, Color colour) {
  Path ring;
  ring.Add(RoundRect(x, y, w, h, r));
  // Taking t off the radius keeps both corner arcs on one centre and the band equally thick: 10
  // and 2 give an inner radius of 8.
  ring.Hole(RoundRect(x + t, y + t, w - 2 * t, h - 2 * t, r - t));
  c.FillPath(ring, Solid(colour));
}

void Ring(Canvas& c, double x, double y, double w, double h, double chamfer, double t, Color colour) {
  Path ring;
  ring.ChamferRing(x, y, w, h, chamfer, t);
  c.FillPath(ring, Solid(colour));
}

void FocusRing(Canvas& c, double x, double y, double w, double h, double chamfer, double k) {
  const double g = 4 * k;
  // Moving a 45 degree cut outwards by g lengthens it by (2 - sqrt(2)) * g along each side, so the
  // gap at the cuts equals that at the straight edges. For k = 1, a cut of 14 becomes about 16.34.
  Ring(c, x - g, y - g, w + 2 * g, h + 2 * g, chamfer + 0.585786437626905 * g, std::max(1.5, 1.5 * k), Ink);
}

void Box(Canvas& c, double x, double y, double w, double h, Color colour) {
  Path box;
  box.Rect(x, y, w, h);
  c.FillPath(box, Solid(colour));
}

void Caret(Canvas& c, double cx, double cy, double s, Color colour) {
  // Points down, s wide and half as high, centred on (cx, cy).
  const Point tri[] = {{cx - 0.5 * s, cy - 0.25 * s}, {cx + 0.5 * s, cy - 0.25 * s}, {cx, cy + 0.25 * s}};
  Path caret;
  caret.Add(tri);
  c.FillPath(caret, Solid(colour));
}

namespace {

// The 40 outline points of the gear: five per tooth.
std::vector<Point> gearTeeth(double cx, double cy, double r) {
  // Angle 0 points up; angles grow clockwise on the screen.
  const auto at = [&](double a, double rho) { return Point{cx + sinOf(a) * rho, cy - cosOf(a) * rho}; };
  std::vector<Point> pts;
  pts.reserve(40);
  // Teeth are 45 degrees apart. Each has a tip 18 degrees wide on a foot of 32.4 degrees; the
  // fifth point, halfway to the next tooth, bends the valley along the inner circle.
  for (int i = 0; i < 8; ++i) {
    const double theta = i * 0.7853981633974483;
    pts.push_back(at(theta - 0.2827433388230814, 0.72 * r));
    pts.push_back(at(theta - 0.15707963267948966, r));
    pts.push_back(at(theta + 0.15707963267948966, r));
    pts.push_back(at(theta + 0.2827433388230814, 0.72 * r));
    pts.push_back(at(theta + 0.39269908169872414, 0.72 * r));
  }
  return pts;
}

}  // namespace

void Gear(Canvas& c, double cx, double cy, double r, Color colour) {
  Path gear;
  gear.Add(gearTeeth(cx, cy, r));
  // The hole runs against the outline and cancels its coverage, so the background shows through
  // the hub.
  gear.Hole(ellipse(cx, cy, 0.32 * r, 0.32 * r));
  c.FillPath(gear, Solid(colour));
}

void Dot(Canvas& c, double cx, double cy, double r, double k, Color colour) {
  Path dot;
  dot.Ellipse(cx, cy, r, r);
  // Glowing first leaves the disc itself in its plain colour, with light only around it.
  c.GlowPath(dot, Solid(colour), 3 * k, 0.8);
  c.FillPath(dot, Solid(colour));
}

}  // namespace art
