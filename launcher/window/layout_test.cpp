/*
 * Checks the layout arithmetic against pixel values that can be worked out by hand. The fixed
 * metrics give a byte 8 units by default, so a label's width follows from its length; they must be
 * built with the same scale that is passed to layoutFor. The layout cases mostly start from
 * readyView, change the fields under test and look rectangles up by literal control id through
 * of().
 */
#include "launcher/window/layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace launcher {
namespace {

// Monospaced stand-in measurements: every byte is `advance` design units
// wide, every line 1.5 x the style's size.
class fixedMetrics : public textMetrics {
 public:
  explicit fixedMetrics(double k, double advance = 8) : k_(k), advance_(advance) {}
  int measure(fontRole, std::string_view text) const override {
    return static_cast<int>(std::lround(static_cast<double>(text.size()) * advance_ * k_));
  }
  int wrapHeight(fontRole role, std::string_view text, int width, int lines) const override {
    if (text.empty()) return 0;
    // At least one character per line, so the division below never has a zero divisor. A width of
    // 360 at 8 pixels gives 45.
    const int perLine = std::max(1, static_cast<int>(width / (advance_ * k_)));
    // Rounds up: 400 characters at 45 a line give 444 / 45 = 9 lines, and 45 give exactly 1. Words
    // are not kept whole.
    const int needed = (static_cast<int>(text.size()) + perLine - 1) / perLine;
    return line(role) * std::min(needed, lines);
  }
  int line(fontRole role) const override { return static_cast<int>(std::lround(specOf(role).size * 1.5 * k_)); }

 private:
  double k_, advance_;
};

// Detail, code, progress and the secondary command stay unset; the cases that need them fill them
// in.
view readyView() {
  view v;
  v.eyebrow = "Ready";
  v.headline = "Corvanthiel 1.0.0";
  v.status = "Stable channel";
  v.note = "1.0.0";
  v.primary = command{"Play", "Play", request::run(action::launch), true, true};
  return v;
}

// 201 is kFirstControl written out, so these ids have to follow if the control numbering moves.
const rect& of(const layoutRects& r, int id) { return r[static_cast<std::size_t>(id - 201)]; }

TEST(Scale, RoundsEachLengthHalfAwayFromZero) {
  EXPECT_EQ(px(1.25, 46), 58);  // 57.5
  EXPECT_EQ(px(1.25, 5), 6);    // 6.25
  EXPECT_EQ(px(1.5, 26), 39);
  // Halves to even would give 12 here, while 57.5 above becomes 58 under either rule.
  EXPECT_EQ(px(1.0, 12.5), 13);
  EXPECT_EQ(clientWidth(1.0), 960);
  EXPECT_EQ(clientHeight(1.0), 560);
  EXPECT_EQ(clientWidth(1.5), 1440);
  EXPECT_EQ(clientHeight(1.5), 840);
}

TEST(Fonts, HeightsAndTrackingsAtTheEdgeScales) {
  EXPECT_EQ(fontHeight(fontRole::status, 1.0), -13);    // 12.5 rounds up
  EXPECT_EQ(fontTracking(fontRole::pill, 1.0), 1);      // 1.2
  EXPECT_EQ(fontTracking(fontRole::wordmark, 1.5), 4);  // 4.2
  EXPECT_EQ(fontTracking(fontRole::button, 1.5), 5);    // 4.65
  EXPECT_EQ(fontHeight(fontRole::body, 1.5), -21);
  EXPECT_EQ(fontTracking(fontRole::headline, 1.5), 0);
}

TEST(Layout, FixedControlsAt96And144Dpi) {
  for (double k : {1.0, 1.5}) {
    fixedMetrics m(k);
    auto r = layoutFor(readyView(), "Stable", k, m, std::nullopt);
    SCOPED_TRACE(k);
    if (k == 1.0) {
      EXPECT_EQ(of(r, 211), (rect{883, 475, 46, 46}));
      EXPECT_EQ(of(r, 202), (rect{40, 150, 360, 16}));
      EXPECT_EQ(of(r, 203).y, 176);
    } else {
      EXPECT_EQ(of(r, 211), (rect{1324, 713, 69, 69}));  // px(888) - px(5) = 1332 - 8; 712.5 rounds up
      EXPECT_EQ(of(r, 202).y, 225);
      EXPECT_EQ(of(r, 203).y, 225 + 39);
    }
    // The pill ends where the settings button begins, less the gap.
    EXPECT_EQ(of(r, 210).x + of(r, 210).w, of(r, 211).x - px(k, 10) + px(k, 5));
    // Not quiet: the primary button and the meter share one rectangle.
    EXPECT_EQ(of(r, 207), of(r, 206));
    // PLAY needs 4 * 8 + 64 = 96 units, so the 300-unit minimum decides the width.
    EXPECT_EQ(of(r, 207).w, px(k, 300) + px(k, 24));
  }
}

TEST(Layout, EmptyDetailTakesOneBodyLineAndTheCodeStartsAtItsY) {
  fixedMetrics m(1.0);
  view v = readyView();
  v.code = "C:\\Games\\Corvanthiel";
  auto r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  // The rectangle keeps one line, 21 pixels, although the wrapped height is 0, and the code line
  // shares its y.
  EXPECT_EQ(of(r, 204).h, m.line(fontRole::body));
  EXPECT_EQ(of(r, 205).y, of(r, 204).y);
  v.detail = "One line.";
  r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  EXPECT_EQ(of(r, 205).y, of(r, 204).y + m.line(fontRole::body) + 10);
}

TEST(Layout, DetailGetsFourLinesWithoutACodeLineAndThreeWithOne) {
  fixedMetrics m(1.0);
  view v = readyView();
  v.detail = std::string(400, 'x');  // needs nine lines of 45 characters
  auto r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  // Nine lines are cut to four, 84 pixels; the code line set next takes one of them away.
  EXPECT_EQ(of(r, 204).h, 4 * m.line(fontRole::body));
  v.code = "error text";
  r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  EXPECT_EQ(of(r, 204).h, 3 * m.line(fontRole::body));
}

TEST(Layout, HeadlineKeepsAtLeastOneLineAndAtMostTwo) {
  fixedMetrics m(1.0);
  view v = readyView();
  v.headline.clear();
  // An empty headline wraps to height 0, and the one-line minimum of 30 pixels takes over.
  EXPECT_EQ(of(layoutFor(v, "Stable", 1.0, m, std::nullopt), 203).h, m.line(fontRole::headline));
  v.headline = std::string(200, 'h');
  EXPECT_EQ(of(layoutFor(v, "Stable", 1.0, m, std::nullopt), 203).h, 2 * m.line(fontRole::headline));
}

TEST(Layout, ALongChannelLabelWidensThePillLeftwardsAndCutsTheStatusLine) {
  fixedMetrics m(1.0);
  view v = readyView();
  v.status = std::string(70, 's');
  auto shortLabel = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  auto longLabel = layoutFor(v, "A very long channel label indeed", 1.0, m, std::nullopt);
  EXPECT_EQ(of(shortLabel, 210).x + of(shortLabel, 210).w, of(longLabel, 210).x + of(longLabel, 210).w);
  EXPECT_LT(of(longLabel, 210).x, of(shortLabel, 210).x);
  // The status line is cut at the room left of the pill.
  const int room = of(longLabel, 210).x - 40 - 20;
  // The 32-character label is 256 pixels wide and puts the pill at 562, which leaves 502 for a
  // status of at least 560.
  EXPECT_EQ(of(longLabel, 209).w, 8 + room);
  EXPECT_LT(of(longLabel, 209).w, of(shortLabel, 209).w);
}

TEST(Layout, QuietPrimaryFollowsTheStatusLine) {
  fixedMetrics m(1.0);
  view v;
  v.eyebrow = "Updating";
  v.headline = "Corvanthiel 1.1.0";
  v.status = "Downloading";
  v.note = "1.2 MB/s";
  v.light = lightOff;
  v.quiet = true;
  v.primary = command{"Pause", "Pause and keep verified downloads", request::pause(), true, true};
  v.progress.visible = true;
  v.progress.fraction = 0.5;
  v.progress.title = "Updating";
  auto r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  // With the light off no lamp width is added, so the text alone sets the width.
  const int ws = 8 * static_cast<int>(v.statusLine().size());
  EXPECT_EQ(of(r, 209), (rect{32, 506, 8 + ws, 18}));
  EXPECT_EQ(of(r, 207), (rect{ws + 48, 506, 5 * 8 + 12, 18}));
  // The meter keeps the bar rectangle, wide enough for "UPDATING 100%".
  EXPECT_EQ(of(r, 206), (rect{28, 418, 300 + 24, 88}));
}

TEST(Layout, TheBarWidensForALongLabelAndTheSecondaryFollowsIt) {
  fixedMetrics m(1.0);
  view v = readyView();
  v.primary.label = "Switch to Stable and more";  // 25 characters: 200 + 64 < 300
  v.secondary = command{"Play Stable 1.0.0", "Play Stable 1.0.0", request::launchInstalled(), true, true};
  auto r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  EXPECT_EQ(of(r, 207).w, 324);
  v.primary.label = std::string(40, 'w');  // 320 + 64 = 384
  r = layoutFor(v, "Stable", 1.0, m, std::nullopt);
  // The pill starts at 770 here, which allows a bar of up to 700, so 384 is not cut.
  EXPECT_EQ(of(r, 207).w, 384 + 24);
  EXPECT_EQ(of(r, 208), (rect{384 + 58, 448, 17 * 8 + 12, 28}));
}

TEST(Layout, BrandIsTheWiderOfTheTextAndTheLockup) {
  fixedMetrics m(1.0);
  EXPECT_EQ(of(layoutFor(readyView(), "Stable", 1.0, m, std::nullopt), 201), (rect{40, 40, 88, 46}));
  EXPECT_EQ(of(layoutFor(readyView(), "Stable", 1.0, m, 300), 201).w, 300);
  // Eleven letters at 8 pixels make 88, so a narrower lockup changes nothing.
  EXPECT_EQ(of(layoutFor(readyView(), "Stable", 1.0, m, 20), 201).w, 88);
}

}  // namespace
}  // namespace launcher
