#include "launcher/window/shell_windows.h"
// After shell_windows.h, which brings <windows.h>.
#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

LOGFONTW logFontOf(const font& f) {
  LOGFONTW lf{};
  // GetObjectW returns the attributes the font was requested with, not those of the face GDI
  // picked, so the name checks hold even when the face is not installed.
  GetObjectW(f.handle.get(), sizeof lf, &lf);
  return lf;
}

struct GdiFonts : ::testing::Test {
  base::UniqueDC dc{CreateCompatibleDC(nullptr)};
};

TEST_F(GdiFonts, HeightsAndTrackingsAtTheEdgeScales) {
  fontSet at96 = makeFonts(dc.get(), 1.0);
  EXPECT_EQ(logFontOf(at96[fontRole::status]).lfHeight, -13);  // 12.5 rounds up
  EXPECT_EQ(at96[fontRole::pill].tracking, 1);
  EXPECT_EQ(at96[fontRole::headline].tracking, 0);
  fontSet at144 = makeFonts(dc.get(), 1.5);
  EXPECT_EQ(at144[fontRole::wordmark].tracking, 4);  // 2.8 x 1.5 = 4.2
  EXPECT_EQ(at144[fontRole::button].tracking, 5);    // 4.65
  EXPECT_EQ(logFontOf(at144[fontRole::body]).lfHeight, -21);
  EXPECT_DOUBLE_EQ(at144[fontRole::meter].cap, 0.75 * 17 * 1.5);
  for (const font& f : at144.fonts) {
    ASSERT_TRUE(f.handle);
    EXPECT_GT(f.line, 0);
    EXPECT_GT(f.ascent, 0);
  }
  const LOGFONTW lf = logFontOf(at96[fontRole::mono]);
  EXPECT_EQ(lf.lfWeight, FW_NORMAL);
  EXPECT_EQ(lf.lfQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(lf.lfOutPrecision, OUT_TT_PRECIS);
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"IBM Plex Mono");
}

TEST_F(GdiFonts, FaceNamesAreCutTo31Characters) {
  const std::wstring longFace = L"A Face Name Of Forty Characters Exactly!";
  ASSERT_EQ(longFace.size(), 40u);
  font f = makeFont(dc.get(), longFace, 12, 0.7, 0, 1.0);
  EXPECT_EQ(std::wstring(logFontOf(f).lfFaceName), longFace.substr(0, 31));
}

TEST_F(GdiFonts, MeasureLeavesOutTheTrackingAfterTheLastCharacter) {
  // A tracking of 10 pixels is large enough that counting it once too often clearly shows in the
  // widths.
  font tracked = makeFont(dc.get(), L"IBM Plex Mono", 40, 0.7, 10, 1.0);
  ASSERT_EQ(tracked.tracking, 10);
  EXPECT_EQ(measure(dc.get(), tracked, ""), 0);

  HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_FONT);
  const int one = measure(dc.get(), tracked, "W");
  const int two = measure(dc.get(), tracked, "WW");
  // The DC is left as it was found.
  EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), before);
  EXPECT_EQ(GetTextCharacterExtra(dc.get()), 0);

  SIZE plain{};
  HGDIOBJ old = SelectObject(dc.get(), tracked.handle.get());
  // The reference width is taken with the DC's spacing at 0, which the check above has just
  // confirmed.
  GetTextExtentPoint32W(dc.get(), L"W", 1, &plain);
  SelectObject(dc.get(), old);
  EXPECT_EQ(one, plain.cx) << "one character: its advance without the tracking";
  EXPECT_EQ(two, 2 * plain.cx + 10) << "tracking only between characters";
}

TEST_F(GdiFonts, WrapHeightIsCappedAtTheMaximumLines) {
  font body = makeFont(dc.get(), L"IBM Plex Sans", 14, 0.698, 0, 1.0);
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  const int width = measure(dc.get(), body, "three four");  // about two words a line: six lines
  // Uncapped, the words would take about six lines, so exactly three line heights shows that the
  // limit was applied.
  EXPECT_EQ(wrapHeight(dc.get(), body, words, width, 3), 3 * body.line);
  EXPECT_EQ(wrapHeight(dc.get(), body, "one", width, 3), body.line);
  EXPECT_EQ(wrapHeight(dc.get(), body, "", width, 3), 0);
}

TEST(Surfaces, AreTopDownAndRefuseEmptySizes) {
  // A zero width and a negative height are each refused with a null pointer.
  EXPECT_EQ(newSurface(0, 10), nullptr);
  EXPECT_EQ(newSurface(10, -1), nullptr);
  auto s = newSurface(3, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 3);
  EXPECT_EQ(s->h, 2);
  SetPixel(s->dc.get(), 0, 0, RGB(10, 20, 30));
  // GDI may batch drawing calls, so the queue is flushed before the pixel memory is read directly.
  GdiFlush();
  // Row 0 is the top row: B, G, R of the first pixel.
  EXPECT_EQ(s->bits[0], 30);
  EXPECT_EQ(s->bits[1], 20);
  EXPECT_EQ(s->bits[2], 10);
}

}  // namespace
}  // namespace launcher
