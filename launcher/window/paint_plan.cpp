/*
 * Builds the window background and paints each control's face over the piece of it that lies
 * underneath. A control's pixels first get that piece from copyUnder; paintControl then draws the
 * shapes into them and returns the text, which has to be drawn last because it lies on top. The
 * painter struct refers to everything needed for a single control and collects the text in its
 * list. Margins and paddings used here are also built into the rectangles of layoutFor, so the two
 * have to change together.
 */
#include "launcher/window/paint_plan.h"

#include <algorithm>
#include <cmath>

#include "launcher/art/brand.h"
#include "launcher/art/photo.h"
#include "launcher/window/text_fit.h"

namespace launcher {
namespace {

// Control kinds, in control-id order.
enum : int {
  // Kinds are counted from 0 at the brand to 10 at the settings button; moving an entry would give
  // a control the wrong face.
  kindBrand,
  kindEyebrow,
  kindHeadline,
  kindDetail,
  kindCode,
  kindMeter,
  kindPrimary,
  kindSecondary,
  kindStatus,
  kindChannel,
  kindSettings,
};

art::Color toneColour(const palette& pal, int tone) {
  switch (tone) {
    case toneWarn:
      return pal.warn;
    case toneBad:
      return pal.bad;
    default:
      return pal.accent;
  }
}

// Everything one control painting needs, so the pieces below stay short.
struct painter {
  // The members up to metrics are references, so a painter must not outlive the paintControl call
  // that made it.
  art::Canvas& c;
  const itemLook& look;
  const view& v;
  const binding& b;
  const paintSetting& s;
  const textMetrics& metrics;
  std::vector<textItem> text;

  double W() const { return c.W; }
  double H() const { return c.H; }
  double mid() const { return c.H / 2.0; }
  double k() const { return s.k; }
  int P(double units) const { return px(s.k, units); }
  bool contrast() const { return s.contrast == contrastMode::High; }

  // Empty texts draw nothing and are left out. A line is cut to end by
  // `right` (the control's right edge unless given), a box to the lines the
  // control's height holds: text never runs past the control.
  void line(fontRole role, std::string_view t, int x, double y, const art::Color& colour, double right = -1) {
    if (right < 0) right = W();
    std::string fitted = fitLine(metrics, role, t, static_cast<int>(std::floor(right)) - x);
    if (fitted.empty()) return;
    text.push_back(textItem{textShape::Line, role, std::move(fitted), x, y, colour});
  }
  // A line centred in [left, left + width), cut to that width first.
  void centred(fontRole role, std::string_view t, double left, double width, double y, const art::Color& colour) {
    // Fitted before measuring, so the centring uses the width really drawn. With width 300, left
    // 12 and a 104-pixel text, x is 196 / 2 + 12 = 110.
    const std::string fitted = fitLine(metrics, role, t, static_cast<int>(std::floor(width)));
    const int measured = metrics.measure(role, fitted);
    line(role, fitted, static_cast<int>((width - measured) / 2 + left), y, colour, left + width);
  }
  void box(fontRole role, std::string_view t, const art::Color& colour) {
    std::string fitted = fitBox(metrics, role, t, c.W, linesIn(metrics, role, c.H));
    if (fitted.empty()) return;
    text.push_back(textItem{textShape::Box, role, std::move(fitted), 0, 0, colour});
  }

  // A label-only button: underlined when hot, ringed when focused.
  void textButton(fontRole role, const std::string& label) {
    const int width = metrics.measure(role, label);
    // Order matters: a pressed button is usually under the mouse too, so pressed is tested before
    // hot.
    const art::Color colour = !look.enabled  ? s.pal.disabled
                              : look.pressed ? s.pal.accent
                              : look.hot     ? s.pal.text
                                             : s.pal.sub;
    if (look.hot) {
      art::Box(c, P(6), mid() + capHeight(role, k()) / 2 + 3 * k(), width, std::max(1.0, k()), s.pal.accent);
    }
    if (look.focused) {
      art::Ring(c, k(), k(), W() - 2 * k(), H() - 2 * k(), 6 * k(), std::max(1.5, 1.5 * k()), s.pal.text);
    }
    line(role, label, P(6), mid(), colour);
  }

  void meter() {
    // The same 12 units that layoutFor adds on each side of the bar: a 324 x 88 control has a 300
    // x 64 face at k = 1.
    const int d = P(12);
    const double x = d, y = d, w = W() - 2 * d, h = H() - 2 * d;
    const double fraction = v.progress.fraction;
    if (contrast()) {
      art::Ring(c, x, y, w, h, 0, std::max(1.0, k()), s.pal.text);
      // A negative fraction draws no bar, and one above 1 is held to the full width.
      if (fraction >= 0) art::Box(c, x, y + h - 4 * k(), std::min(1.0, fraction) * w, 4 * k(), s.pal.accent);
    } else {
      art::Meter(c, s.sweep, x, y, w, h, k(), fraction, s.phase);
    }
    // The caption sits on a dark backing: the fill's bright leading edge and
    // the indeterminate highlight pass under it at every fraction. In high
    // contrast nothing crosses the caption (the bar runs along the bottom).
    const std::string caption = fitLine(metrics, fontRole::meter, upper(v.progress.meter()), static_cast<int>(w));
    if (!contrast() && !caption.empty()) {
      const double width = metrics.measure(fontRole::meter, caption);
      const double cap = capHeight(fontRole::meter, k());
      // Rounds to the same pixel as the x that centred() computes, which keeps backing and caption
      // aligned.
      const double left = std::floor((w - width) / 2 + d);
      art::Backing(c, left - 6 * k(), mid() - cap / 2 - 4 * k(), width + 12 * k(), cap + 8 * k(), k());
    }
    centred(fontRole::meter, caption, d, w, mid(), s.pal.text);
  }

  void primary() {
    // The quiet label is not upper-cased, just as layoutFor measures it; changing one side alone
    // would make the text and its rectangle disagree.
    if (v.quiet) {
      textButton(fontRole::status, b.cmd.label);
      return;
    }
    const int d = P(12);
    const double x = d, y = d, w = W() - 2 * d, h = H() - 2 * d;
    if (contrast()) {
      if (look.enabled) {
        art::Box(c, x, y, w, h, s.pal.accent);
      } else {
        art::Ring(c, x, y, w, h, 0, std::max(1.0, k()), s.pal.disabled);
      }
      // Drawn 4 units outside the face, within the 12-unit margin, so it stays apart from the
      // accent fill.
      if (look.focused) {
        art::Ring(c, x - 4 * k(), y - 4 * k(), w + 8 * k(), h + 8 * k(), 0, std::max(2.0, 2 * k()), s.pal.text);
      }
    } else {
      art::Plate(c, art::PlateState{look.hot, look.pressed, look.focused, !look.enabled}, x, y, w, h, k());
    }
    centred(fontRole::button, upper(b.cmd.label), d, w, mid(), look.enabled ? s.pal.onAccent : s.pal.disabled);
  }

  // The channel pill and the settings button: a glass pill (an outline in
  // high contrast) with a caret and label, or a gear.
  void pill(int kind) {
    const int d = P(5);
    const double x = d, y = d, w = W() - 2 * d, h = H() - 2 * d;
    const art::Color colour = look.enabled ? s.pal.text : s.pal.disabled;
    if (contrast()) {
      art::RoundRing(c, x, y, w, h, h / 2, std::max(1.0, k()), colour);
    } else {
      art::Glass(c, look.hot ? art::Hover::On : art::Hover::Off, x, y, w, h, h / 2, k());
    }
    if (look.focused) {
      const double t = 3 * k();
      // Radius and offset grow by the same t, so the ring stays parallel to the pill: 18 becomes
      // 21 at k = 1.
      art::RoundRing(c, x - t, y - t, w + 2 * t, h + 2 * t, t + h / 2, std::max(1.5, 1.5 * k()), s.pal.text);
    }
    if (kind == kindChannel) {
      // The label ends before the caret.
      line(fontRole::pill, upper(b.cmd.label), P(16) + d, mid(), colour, d + w - 28 * k());
      art::Caret(c, d + w - 20 * k(), mid(), 8 * k(), colour);
    } else {
      art::Gear(c, W() / 2, mid(), 7 * k(), colour);
    }
  }

  void status() {
    int x = P(8);
    if (v.light != lightOff) {
      art::Dot(c, x + 3.5 * k(), mid(), 3.5 * k(), k(), v.light == lightGood ? s.pal.good : s.pal.warn);
      // The 13 units are the lamp width layoutFor reserves; a different step here would cut the
      // text or leave a gap.
      x += P(13);
    }
    // Fitted here and not only in line(), because the comparison below needs to know whether
    // anything was cut.
    const std::string shown = fitLine(metrics, fontRole::status, v.status, c.W - x);
    line(fontRole::status, shown, x, mid(), s.pal.text);
    // A status cut short leaves no room for the note.
    if (shown != v.status) return;
    std::string note = v.note;
    // The separator appears only between two texts; a note without a status starts at x directly.
    if (!v.status.empty() && !note.empty()) note = " · " + note;
    const int after = x + metrics.measure(fontRole::status, v.status);
    line(fontRole::status, note, after, mid(), s.pal.sub);
  }
};

}  // namespace

itemLook lookOf(unsigned itemState, bool widgetEnabled, bool underMouse) {
  itemLook l;
  l.enabled = !(itemState & kItemDisabled) && widgetEnabled;
  l.hot = l.enabled && underMouse;
  l.pressed = l.enabled && (itemState & kItemSelected);
  // Does not depend on enabled, unlike hot and pressed: a disabled control can still show as
  // focused.
  l.focused = (itemState & kItemFocus) && !(itemState & kItemNoFocusRect);
  return l;
}

double capHeight(fontRole role, double k) {
  const fontSpec& f = specOf(role);
  return f.capRatio * f.size * k;
}

art::Canvas backgroundCanvas(double k, const palette& pal, contrastMode contrast, std::span<const std::uint8_t> jpeg,
                             const art::Font* brand) {
  art::Canvas c = art::NewCanvas(clientWidth(k), clientHeight(k), pal.ground);
  if (contrast == contrastMode::High) return c;
  // Decoded on every rebuild: the decoded photo is larger than the JPEG and
  // rebuilds are rare (DPI and appearance changes).
  if (auto photo = art::DecodePhoto(jpeg)) art::Backdrop(c, *photo);
  // Same origin and height as the idBrand rectangle; paintControl then leaves the wordmark text
  // out when brandOutline is set.
  if (brand) (void)art::Lockup(c, *brand, px(k, 40), px(k, 40), px(k, 46));
  return c;
}

std::vector<std::uint8_t> iconBGRA(int size) {
  if (size < 1) return {};
  const art::ImageRGBA img = art::Icon(size).Image();
  std::vector<std::uint8_t> out(img.Pix.size());
  for (std::size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
    // Swaps red and blue: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    out[i] = img.Pix[i + 2];
    out[i + 1] = img.Pix[i + 1];
    out[i + 2] = img.Pix[i];
    out[i + 3] = img.Pix[i + 3];
  }
  return out;
}

void copyUnder(std::span<const std::uint8_t> bg, int bgW, int bgH, int x, int y, std::span<std::uint8_t> out, int W,
               int H) {
  // Columns are clipped once, rows one by one. With x = -5, W = 20 and a wide background, columns
  // 0 to 14 are copied and land from column 5 on.
  const int from = std::max(x, 0);
  const int to = std::min(x + W, bgW);  // exclusive
  if (from >= to) return;
  for (int i = 0; i < H; ++i) {
    const int row = y + i;
    if (row < 0 || row >= bgH) continue;
    const std::size_t src =
        (static_cast<std::size_t>(row) * static_cast<std::size_t>(bgW) + static_cast<std::size_t>(from)) * 4;
    const std::size_t dst =
        (static_cast<std::size_t>(i) * static_cast<std::size_t>(W) + static_cast<std::size_t>(from - x)) * 4;
    std::copy_n(bg.begin() + static_cast<std::ptrdiff_t>(src), static_cast<std::ptrdiff_t>(to - from) * 4,
                out.begin() + static_cast<std::ptrdiff_t>(dst));
  }
}

std::vector<textItem> paintControl(art::Canvas& c, int kind, const itemLook& look, const view& v, const binding& b,
                                   const paintSetting& s, const textMetrics& metrics) {
  painter p{c, look, v, b, s, metrics, {}};
  switch (kind) {
    case kindBrand:
      // The lockup is missing from a high-contrast background and without the outline font, and
      // then the name is drawn as text.
      if (p.contrast() || !s.brandOutline) p.line(fontRole::wordmark, "CORVANTHIEL", 0, p.mid(), s.pal.text);
      break;
    case kindEyebrow:
      p.line(fontRole::kicker, upper(b.name), 0, p.mid(), toneColour(s.pal, v.tone));
      break;
    case kindHeadline:
      p.box(fontRole::headline, b.name, s.pal.text);
      break;
    case kindDetail:
      p.box(fontRole::body, b.name, s.pal.body);
      break;
    case kindCode:
      p.box(fontRole::mono, b.name, s.pal.dim);
      break;
    case kindMeter:
      p.meter();
      break;
    case kindPrimary:
      p.primary();
      break;
    case kindSecondary:
      p.textButton(fontRole::pill, upper(b.cmd.label));
      break;
    case kindStatus:
      p.status();
      break;
    case kindChannel:
    case kindSettings:
      p.pill(kind);
      break;
    default:
      break;
  }
  // A member of a local is not moved by a plain return, so without std::move the list would be
  // copied.
  return std::move(p.text);
}

}  // namespace launcher
