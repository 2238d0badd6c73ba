// The art headers compile after the Windows headers (whose macros RGB, small,
// min and max would otherwise swallow our names), and our colours agree with
// the Windows colour-reference layout.
// The order is the point of this file.
// clang-format off
#include <windows.h>
#include <shobjidl.h>

#include "launcher/art/brand.h"
#include "launcher/art/font.h"
#include "launcher/art/photo.h"
#include "launcher/art/raster.h"
#include "launcher/art/scene.h"

#include <gtest/gtest.h>
// clang-format on

namespace art {
namespace {

TEST(WindowsHeadersTest, ColoursMatchTheWindowsLayout) {
  const COLORREF accent = RGB(95, 243, 255);
  EXPECT_EQ(Accent.COLORREF(), accent);
  EXPECT_EQ(FromRGB(0xFFA030).COLORREF(), RGB(0xFF, 0xA0, 0x30));
  EXPECT_EQ(GetRValue(Warn.COLORREF()), 0xFF);
  EXPECT_EQ(GetBValue(Warn.COLORREF()), 0x30);
}

TEST(WindowsHeadersTest, BrandNamesSurviveTheMacros) {
  EXPECT_TRUE(iconGlyph(Snap::ToPixels, 16).isSmall());
  EXPECT_FALSE(iconGlyph(Snap::ToPixels, 48).isSmall());
  const Canvas icon = Icon(16);
  EXPECT_EQ(icon.W, 16);
}

}  // namespace
}  // namespace art
