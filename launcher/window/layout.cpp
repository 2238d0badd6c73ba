/*
 * Places the controls from text sizes that the caller measures, at one scale factor. The left
 * column runs from y 150 downwards, and measured text heights push the later parts down. The
 * bottom row is worked out from the right: settings button, channel pill, then the space left for
 * the bar and the status line. Lengths are rounded one by one and then added, so a sum can differ
 * by a pixel from the rounded total.
 */
#include "launcher/window/layout.h"

#include <algorithm>
#include <cmath>

namespace launcher {

int px(double k, double v) { return static_cast<int>(std::lround(v * k)); }

// Rows are in the order of fontRole, whose value is the index with no range check; a new role
// needs its row at the same place and a larger kFontCount.
const fontSpec& specOf(fontRole role) {
  static constexpr const wchar_t* michroma = L"Michroma";
  static constexpr const wchar_t* plexSans = L"IBM Plex Sans";
  static constexpr const wchar_t* plexMono = L"IBM Plex Mono";
  static const std::array<fontSpec, kFontCount> specs{{
      {michroma, 22, 0.75, 2.8},   // wordmark
      {michroma, 22, 0.75, 3.1},   // button
      {michroma, 17, 0.75, 2.4},   // meter
      {plexMono, 11, 0.698, 2},    // kicker
      {michroma, 20, 0.75, 0},     // headline
      {plexSans, 14, 0.698, 0},    // body
      {plexMono, 12, 0.698, 0},    // mono
      {plexMono, 12.5, 0.698, 0},  // status
      {plexMono, 12, 0.698, 1.2},  // pill
  }};
  return specs[static_cast<std::size_t>(role)];
}

int fontHeight(fontRole role, double k) { return -px(k, specOf(role).size); }
int fontTracking(fontRole role, double k) { return px(k, specOf(role).tracking); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

int clientWidth(double k) { return px(k, 960); }
int clientHeight(double k) { return px(k, 560); }

layoutRects layoutFor(const view& v, std::string_view channelLabel, double k, const textMetrics& metrics,
                      std::optional<int> lockupWidth) {
  auto P = [k](double units) { return px(k, units); };
  auto textW = [&](fontRole f, std::string_view t) { return metrics.measure(f, t); };
  auto wrapped = [&](fontRole f, std::string_view t, int width, int n) {
    return t.empty() ? 0 : metrics.wrapHeight(f, t, width, n);
  };
  layoutRects r{};
  auto at = [&r](int id) -> rect& { return r[static_cast<std::size_t>(id - kFirstControl)]; };

  int brand = textW(fontRole::wordmark, "CORVANTHIEL");
  if (lockupWidth) brand = std::max(brand, *lockupWidth);
  at(idBrand) = {P(40), P(40), brand, P(46)};

  const int wc = P(360);
  const int y0 = P(150);
  at(idEyebrow) = {P(40), y0, wc, P(16)};
  const int y1 = y0 + P(26);
  const int hh = std::max(metrics.line(fontRole::headline), wrapped(fontRole::headline, v.headline, wc, 2));
  at(idHeadline) = {P(40), y1, wc, hh};
  const int y2 = y1 + hh + P(12);
  const int hd = wrapped(fontRole::body, v.detail, wc, v.code.empty() ? 4 : 3);
  at(idDetail) = {P(40), y2, wc, std::max(metrics.line(fontRole::body), hd)};
  // Uses the raw height, not the one-line minimum given to the rectangle: without detail text the
  // code starts at y2 itself, after one 21-pixel line at k = 1 it starts 31 lower.
  const int y3 = hd > 0 ? y2 + hd + P(10) : y2;
  at(idCode) = {P(40), y3, wc, std::max(metrics.line(fontRole::mono), wrapped(fontRole::mono, v.code, wc, 2))};

  const int xs = P(888) - P(5);
  at(idSettings) = {xs, P(475), P(46), P(46)};
  const int tp = textW(fontRole::pill, upper(channelLabel));
  // The label width cancels out of the right edge, xs - P(10) + P(5), or 878 at k = 1, so a longer
  // label moves only the left edge.
  const int xp = xs - P(10) - tp - P(60) + P(5);
  at(idChannel) = {xp, P(475), tp + P(60), P(46)};

  int wb = P(300);
  if (v.primary.visible && !v.quiet) wb = std::max(wb, textW(fontRole::button, upper(v.primary.label)) + P(64));
  if (v.progress.visible) wb = std::max(wb, textW(fontRole::meter, upper(v.progress.title + " 100%")) + P(48));
  // A long label or title widens the bar only up to the channel pill; the
  // text is then cut to the bar (paint_plan.cpp).
  wb = std::min(wb, std::max(P(300), xp - P(28) - P(24) - P(18)));
  at(idProgress) = {P(28), P(418), wb + P(24), P(88)};
  // The painted face ends at 28 + 12 + wb, since 12 units of the bar's rectangle are margin on
  // each side; the button starts 18 units after it.
  const int xsec = wb + P(40) + P(18);
  const int wsec = textW(fontRole::pill, upper(v.secondary.label)) + P(12);
  at(idSecondary) = {xsec, P(448), std::min(wsec, std::max(P(12), clientWidth(k) - P(40) - xsec)), P(28)};

  const int tq = v.quiet ? textW(fontRole::status, v.primary.label) : 0;
  int room = xp - P(40) - P(20);
  if (v.quiet) room -= P(8) + P(12) + tq;
  const int lamp = v.light != lightOff ? P(13) : 0;
  const int ws = std::min(lamp + textW(fontRole::status, v.statusLine()), room);
  at(idStatus) = {P(32), P(506), P(8) + ws, P(18)};

  if (v.quiet) {
    // The status text ends at 40 + ws, so the button starts 8 units after it; the 12 spare units
    // are the 6 that textButton leaves on each side.
    at(idPrimary) = {ws + P(40) + P(8), P(506), tq + P(12), P(18)};
  } else {
    at(idPrimary) = {P(28), P(418), wb + P(24), P(88)};
  }
  return r;
}

}  // namespace launcher
