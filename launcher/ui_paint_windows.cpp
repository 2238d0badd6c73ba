// Painting of the launcher window, plain for now: a flat ground, GDI shapes
// and text in the window's fonts and palette. Every control is composed off
// screen over the background under it and copied with one BitBlt.
#include "launcher/ui_windows.h"
// After ui_windows.h, which brings <windows.h>.
#include <algorithm>
#include <cmath>

namespace launcher {
namespace {

using UniquePen = base::UniqueGdi<HPEN>;

// Selects an object into a DC for one scope and restores the previous one.
class selection {
 public:
  // Declare a selection after the pen or brush it selects: locals are destroyed in reverse order,
  // so the old object is back in the DC before the new one is deleted. GDI does not delete a pen
  // or brush that is still selected.
  selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~selection() { SelectObject(dc_, old_); }
  selection(const selection&) = delete;
  selection& operator=(const selection&) = delete;

 private:
  HDC dc_;
  // What the DC held before; it is only put back, not owned.
  HGDIOBJ old_;
};

void fill(HDC dc, RECT r, const art::Color& c) {
  base::UniqueBrush brush(CreateSolidBrush(c.COLORREF()));
  if (brush) FillRect(dc, &r, brush.get());
}

// An outline of width `stroke` inside r, with corners of radius `radius`.
void outline(HDC dc, RECT r, int stroke, int radius, const art::Color& c) {
  // PS_INSIDEFRAME keeps a thick line within the rectangle, where an ordinary pen would straddle
  // its edge.
  UniquePen pen(CreatePen(PS_INSIDEFRAME, std::max(1, stroke), c.COLORREF()));
  if (!pen) return;
  selection p(dc, pen.get());
  selection b(dc, GetStockObject(NULL_BRUSH));
  // RoundRect takes the full width and height of the corner ellipse, hence the doubled radius; a
  // radius of 0 gives square corners.
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius * 2, radius * 2);
}

void disc(HDC dc, int cx, int cy, int radius, const art::Color& c) {
  base::UniqueBrush brush(CreateSolidBrush(c.COLORREF()));
  UniquePen pen(CreatePen(PS_NULL, 0, 0));
  if (!brush || !pen) return;
  selection b(dc, brush.get());
  selection p(dc, pen.get());
  // GDI leaves out the right and bottom edges of the box, so the extra 1 makes it 2 * radius + 1
  // pixels wide and centred on cx, cy.
  Ellipse(dc, cx - radius, cy - radius, cx + radius + 1, cy + radius + 1);
}

void triangle(HDC dc, POINT a, POINT b, POINT c, const art::Color& colour) {
  base::UniqueBrush brush(CreateSolidBrush(colour.COLORREF()));
  UniquePen pen(CreatePen(PS_NULL, 0, 0));
  if (!brush || !pen) return;
  selection sb(dc, brush.get());
  selection sp(dc, pen.get());
  POINT pts[3] = {a, b, c};
  Polygon(dc, pts, 3);
}

// Baseline that centres capital letters on centreY, with y growing downwards: a centre of 20 and a
// cap of 14 give 27.
int baselineFor(const font& f, double centreY) { return static_cast<int>(std::lround(centreY + f.cap / 2)); }

}  // namespace

surface::~surface() {
  // Runs before the members release their handles, so the bitmap is no longer selected in the DC
  // when it is freed.
  if (dc && old) SelectObject(dc.get(), old);
}

// Creates a memory DC with a 32-bit bitmap selected into it, at four bytes a pixel and without row
// padding. Returns null for an empty size or when GDI fails, so callers must test the result.
std::unique_ptr<surface> newSurface(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  auto s = std::make_unique<surface>();
  s->dc.reset(CreateCompatibleDC(nullptr));
  if (!s->dc) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  s->bitmap.reset(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!s->bitmap || !bits) return nullptr;
  s->old = SelectObject(s->dc.get(), s->bitmap.get());
  s->w = w;
  s->h = h;
  // The pixels belong to the bitmap and are valid only as long as it lives.
  s->bits = static_cast<std::uint8_t*>(bits);
  return s;
}

void ui::renderBackground() {
  // Dropping the old surface first avoids holding two full-window bitmaps at once. If the new one
  // fails, bg_ stays null and paint skips the background copy.
  bg_.reset();
  bg_ = newSurface(clientWidth(k_), clientHeight(k_));
  if (!bg_) return;
  fill(bg_->dc.get(), RECT{0, 0, bg_->w, bg_->h}, pal_.ground);
  // A hairline frame keeps the window's edge visible against dark desktops.
  outline(bg_->dc.get(), RECT{0, 0, bg_->w, bg_->h}, 1, 0, pal_.hairline);
}

// Resets the fonts to an empty set and frees the background; renderBackground rebuilds only the
// latter.
void ui::release() {
  fonts_ = fontSet{};
  bg_.reset();
}

// Draws one owner-drawn control from the controller's current view and its binding. All drawing
// uses coordinates relative to the control, and nothing reaches the screen until the final copy,
// so an early return leaves the screen as it was.
void ui::paint(const widget& w, const DRAWITEMSTRUCT& item) {
  const int W = item.rcItem.right - item.rcItem.left;
  const int H = item.rcItem.bottom - item.rcItem.top;
  auto s = newSurface(W, H);
  if (!s) return;
  HDC dc = s->dc.get();
  // The background under the control; parts outside it stay black.
  if (bg_) BitBlt(dc, 0, 0, W, H, bg_->dc.get(), w.x, w.y, SRCCOPY);

  const view& v = ctl_->shown();
  const binding& b = ctl_->bound(w.id);
  // Both the window's own state and the binding must allow input. Hot and pressed build on this,
  // so a disabled control shows neither, whereas focus is judged separately.
  const bool enabled = !(item.itemState & ODS_DISABLED) && b.enabled;
  const bool hot = enabled && item.hwndItem == hot_;
  const bool pressed = enabled && (item.itemState & ODS_SELECTED);
  const bool focused = (item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT);
  const double mid = H / 2.0;
  auto toneColour = [&](int tone) { return tone == toneWarn ? pal_.warn : tone == toneBad ? pal_.bad : pal_.accent; };
  // A text button: label only, underlined when hot, ringed when focused.
  auto textButton = [&](fontRole role, const std::string& label) {
    const font& f = fonts_[role];
    // The order sets the priority: disabled wins over pressed, and pressed over hot.
    const art::Color colour = !enabled ? pal_.disabled : pressed ? pal_.accent : hot ? pal_.text : pal_.sub;
    if (hot) {
      // mid + f.cap / 2 is the text's baseline, so the line lies 3 scaled units below it. The
      // thickness is kept to at least one pixel, as a scale below 1 would truncate to 0.
      const int y = static_cast<int>(mid + f.cap / 2 + 3 * k_);
      fill(dc, RECT{P(6), y, P(6) + measure(measureDC_.get(), f, label), y + std::max(1, static_cast<int>(k_))},
           pal_.accent);
    }
    if (focused) outline(dc, RECT{0, 0, W, H}, std::max(1, static_cast<int>(1.5 * k_)), P(6), pal_.text);
    textAt(dc, f, label, P(6), baselineFor(f, mid), colour);
  };
  const RECT whole{0, 0, W, H};

  switch (w.id) {
    case idBrand:
      // The wordmark as text until the background carries the brand lockup.
      textAt(dc, fonts_[fontRole::wordmark], "CORVANTHIEL", 0, baselineFor(fonts_[fontRole::wordmark], mid), pal_.text);
      break;
    case idEyebrow:
      textAt(dc, fonts_[fontRole::kicker], upper(b.name), 0, baselineFor(fonts_[fontRole::kicker], mid),
             toneColour(v.tone));
      break;
    case idHeadline:
      textBox(dc, fonts_[fontRole::headline], b.name, kWrapDraw, pal_.text, whole);
      break;
    case idDetail:
      textBox(dc, fonts_[fontRole::body], b.name, kWrapDraw, pal_.body, whole);
      break;
    case idCode:
      textBox(dc, fonts_[fontRole::mono], b.name, kWrapDraw, pal_.dim, whole);
      break;
    case idProgress: {
      const int d = P(12);
      const RECT inner{d, d, W - d, H - d};
      fill(dc, inner, pal_.ground);
      outline(dc, inner, std::max(1, static_cast<int>(k_)), 0, pal_.hairline);
      const int barH = std::max(2, static_cast<int>(4 * k_));
      const int innerW = inner.right - inner.left;
      // A negative fraction means the amount is unknown and takes the sweeping branch, as does
      // NaN, since the comparison is then false.
      if (v.progress.fraction >= 0) {
        // Capped at the full width: 0.25 of a 400 pixel bar fills 100, and 1.2 fills 400.
        const int filled = static_cast<int>(std::min(1.0, v.progress.fraction) * innerW);
        fill(dc, RECT{inner.left, inner.bottom - barH, inner.left + filled, inner.bottom}, pal_.accent);
      } else {
        // A segment a third of the bar long sweeps across once per cycle.
        const double at = still_ ? 1.0 / 3 : phase_;
        const int seg = innerW / 3;
        // The segment starts wholly left of the bar and ends wholly right of it. With innerW 300
        // and seg 100, at 0 gives an offset of -100, at 1 gives 300, and the fixed third used when
        // still_ is set gives 33.
        const int x0 = inner.left + static_cast<int>(at * (innerW + seg)) - seg;
        // Clipped to the bar at both ends, so the segment slides in and out without painting over
        // the margin.
        fill(dc,
             RECT{std::max<int>(inner.left, x0), inner.bottom - barH, std::min<int>(inner.right, x0 + seg),
                  inner.bottom},
             pal_.accent);
      }
      const font& f = fonts_[fontRole::meter];
      const std::string caption = upper(v.progress.meter());
      const int tw = measure(measureDC_.get(), f, caption);
      // Centred within the inner box, then shifted by its margin: a width of 200, a text of 80 and
      // d of 12 give x = 72.
      textAt(dc, f, caption, (innerW - tw) / 2 + d, baselineFor(f, mid), pal_.text);
      break;
    }
    case idPrimary: {
      // In a quiet view the main action is drawn as a plain text button, and the filled box below
      // is skipped.
      if (v.quiet) {
        textButton(fontRole::status, b.cmd.label);
        break;
      }
      const int d = P(12);
      const RECT inner{d, d, W - d, H - d};
      if (enabled) {
        fill(dc, inner, pressed ? pal_.text : hot ? art::Mix(pal_.accent, pal_.text, 0.35) : pal_.accent);
      } else {
        outline(dc, inner, std::max(1, static_cast<int>(k_)), 0, pal_.disabled);
      }
      if (focused) {
        // The ring lies outside the box, in the margin that d reserves. A larger offset needs a
        // larger margin, or the surface's edge cuts the ring off.
        const int t = static_cast<int>(4 * k_);
        outline(dc, RECT{inner.left - t, inner.top - t, inner.right + t, inner.bottom + t},
                std::max(2, static_cast<int>(2 * k_)), 0, pal_.text);
      }
      const font& f = fonts_[fontRole::button];
      const std::string label = upper(b.cmd.label);
      const int tw = measure(measureDC_.get(), f, label);
      textAt(dc, f, label, (inner.right - inner.left - tw) / 2 + d, baselineFor(f, mid),
             enabled ? pal_.onAccent : pal_.disabled);
      break;
    }
    case idSecondary:
      textButton(fontRole::pill, upper(b.cmd.label));
      break;
    case idStatus: {
      // x is the running left edge: the light, when shown, pushes the text to the right, and the
      // note follows the measured status text.
      int x = P(8);
      if (v.light != lightOff) {
        disc(dc, x + static_cast<int>(3.5 * k_), static_cast<int>(mid), static_cast<int>(std::lround(3.5 * k_)),
             v.light == lightGood ? pal_.good : pal_.warn);
        x += P(13);
      }
      const font& f = fonts_[fontRole::status];
      textAt(dc, f, v.status, x, baselineFor(f, mid), pal_.text);
      std::string note = v.note;
      // The separator is added only when there is text on both sides of it.
      if (!v.status.empty() && !note.empty()) note = " · " + note;
      textAt(dc, f, note, x + measure(measureDC_.get(), f, v.status), baselineFor(f, mid), pal_.sub);
      break;
    }
    case idChannel:
    case idSettings: {
      const int d = P(5);
      const RECT inner{d, d, W - d, H - d};
      const int h = inner.bottom - inner.top;
      const art::Color colour = enabled ? pal_.text : pal_.disabled;
      if (hot) {
        base::UniqueBrush brush(CreateSolidBrush(art::Mix(pal_.ground, pal_.text, 0.12f).COLORREF()));
        UniquePen pen(CreatePen(PS_NULL, 0, 0));
        if (brush && pen) {
          selection sb(dc, brush.get());
          selection sp(dc, pen.get());
          // The corner ellipse is as wide as the box is high, which gives the same half-round ends
          // as the outline's radius of h / 2.
          RoundRect(dc, inner.left, inner.top, inner.right, inner.bottom, h, h);
        }
      }
      outline(dc, inner, std::max(1, static_cast<int>(k_)), h / 2, enabled ? pal_.hairline : pal_.disabled);
      if (focused) {
        const int t = static_cast<int>(3 * k_);
        // The radius grows by the same t as the box, which keeps the ring parallel to the rounded
        // ends.
        outline(dc, RECT{inner.left - t, inner.top - t, inner.right + t, inner.bottom + t},
                std::max(1, static_cast<int>(1.5 * k_)), h / 2 + t, pal_.text);
      }
      if (w.id == idChannel) {
        const font& f = fonts_[fontRole::pill];
        textAt(dc, f, upper(b.cmd.label), P(16) + d, baselineFor(f, mid), colour);
        const int cx = d + (inner.right - inner.left) - static_cast<int>(20 * k_);
        const int r = static_cast<int>(4 * k_);
        const int cy = static_cast<int>(mid);
        // A small arrow pointing down: with r = 4 it spans cx - 4 to cx + 4 at cy - 2 and has its
        // tip at cy + 3.
        triangle(dc, POINT{cx - r, cy - r / 2}, POINT{cx + r, cy - r / 2}, POINT{cx, cy + r / 2 + 1}, colour);
      } else {
        // A gear reduced to its essentials: a ring of teeth around a hub.
        const int cx = W / 2, cy = static_cast<int>(mid);
        const double r = 7 * k_;
        for (int i = 0; i < 8; ++i) {
          // Eight steps of a quarter of pi, or 45 degrees, place the teeth evenly around the full
          // circle.
          const double a = i * 3.14159265358979 / 4;
          disc(dc, cx + static_cast<int>(std::lround(std::cos(a) * r)),
               cy + static_cast<int>(std::lround(std::sin(a) * r)),
               std::max(1, static_cast<int>(std::lround(1.6 * k_))), colour);
        }
        disc(dc, cx, cy, static_cast<int>(std::lround(5.5 * k_)), colour);
        // Painted last, because the hole is a smaller disc in the ground colour laid over the hub.
        disc(dc, cx, cy, static_cast<int>(std::lround(2.5 * k_)), pal_.ground);
      }
      break;
    }
    // An id without a case still reaches the copy below and shows only the background under it.
    default:
      break;
  }
  BitBlt(item.hDC, 0, 0, W, H, dc, 0, 0, SRCCOPY);
}

}  // namespace launcher
