/*
 * Compares both palettes with expected values packed through COLORREF(), red in the low byte, and
 * checks fromColorRef on one value.
 */
#include "launcher/window/palette.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Palette, NormalIsTheDarkDesign) {
  palette p = normalPalette();
  EXPECT_EQ(p.ground.COLORREF(), 0x0A0503u);
  EXPECT_EQ(p.text.COLORREF(), 0xFFFBE6u);
  EXPECT_EQ(p.disabled.COLORREF(), 0x5C523Eu);  // 62, 82, 92
  EXPECT_EQ(p.accent.COLORREF(), 0xFFF35Fu);
  EXPECT_EQ(p.onAccent.COLORREF(), 0x151002u);
  EXPECT_EQ(p.hairline.COLORREF(), 0x403624u);
}

TEST(Palette, HighContrastUsesTheSystemColours) {
  // In order: windowText, window, grayText, highlight, highlightText. The five values differ, so a
  // palette field filled from the wrong one fails.
  systemColors sys{0x000000FF, 0x00FFFFFF, 0x00808080, 0x0000FF00, 0x00FF0000};
  palette p = contrastPalette(sys);
  EXPECT_EQ(p.ground.COLORREF(), 0xFFFFFFu);
  for (const art::Color* c : {&p.text, &p.body, &p.sub, &p.dim, &p.warn, &p.bad, &p.good, &p.hairline}) {
    EXPECT_EQ(c->COLORREF(), 0x0000FFu);
  }
  EXPECT_EQ(p.disabled.COLORREF(), 0x808080u);
  EXPECT_EQ(p.accent.COLORREF(), 0x00FF00u);
  EXPECT_EQ(p.onAccent.COLORREF(), 0xFF0000u);
  // Red must come from the low byte, 0x99; 0x33 would mean red and blue were swapped.
  EXPECT_FLOAT_EQ(fromColorRef(0x00336699).R, 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(fromColorRef(0x00336699).A, 1.0f);
}

}  // namespace
}  // namespace launcher
