/*
 * Checks newSurface by crossing between raw bytes and GDI in both directions: bytes written are
 * read back with GetPixel, and a GDI fill is read from the bits. The last case looks up an absent
 * resource.
 */
#include <gtest/gtest.h>

#include "launcher/window/shell_windows.h"

namespace launcher {
namespace {

TEST(Surface, NoneForAnEmptySize) {
  EXPECT_EQ(newSurface(0, 5), nullptr);
  EXPECT_EQ(newSurface(5, 0), nullptr);
  EXPECT_EQ(newSurface(-1, 1), nullptr);
}

TEST(Surface, RowsRunTopDownInBlueGreenRedOrder) {
  auto s = newSurface(3, 2);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->bits, nullptr);
  EXPECT_EQ(s->w, 3);
  EXPECT_EQ(s->h, 2);
  GdiFlush();
  // Pixel (2, 1), the last of the buffer, and pixel (0, 0), the first.
  std::uint8_t* last = s->bits + (1 * 3 + 2) * 4;
  last[0] = 0x30;  // blue
  last[1] = 0x20;  // green
  last[2] = 0x10;  // red
  s->bits[0] = 0xFF;
  EXPECT_EQ(GetPixel(s->dc.get(), 2, 1), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(GetPixel(s->dc.get(), 0, 0), RGB(0, 0, 0xFF));
  EXPECT_EQ(GetPixel(s->dc.get(), 1, 0), RGB(0, 0, 0));  // a new DIB starts zeroed
}

TEST(Surface, GdiDrawingLandsInTheBits) {
  auto s = newSurface(4, 4);
  ASSERT_NE(s, nullptr);
  base::UniqueBrush brush(CreateSolidBrush(RGB(1, 2, 3)));
  // FillRect leaves out the right and bottom edges, so this covers x 1 and 2 on row 2; pixel (3,
  // 2) stays zero.
  RECT r{1, 2, 3, 3};
  FillRect(s->dc.get(), &r, brush.get());
  // GDI may batch the fill, so flush it before reading the bits.
  GdiFlush();
  const std::uint8_t* p = s->bits + (2 * 4 + 1) * 4;
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(s->bits[(2 * 4 + 3) * 4], 0);
}

TEST(EmbeddedData, MissingResourceIsEmpty) { EXPECT_TRUE(embeddedData(GetModuleHandleW(nullptr), 9999).empty()); }

}  // namespace
}  // namespace launcher
