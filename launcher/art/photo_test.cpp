#include "launcher/art/photo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace art {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A JPEG of w x h pixels of comp components, every pixel the given bytes.
std::vector<uint8_t> solidJPEG(int w, int h, int comp, std::vector<uint8_t> px) {
  std::vector<uint8_t> raw;
  for (int i = 0; i < w * h; ++i) raw.insert(raw.end(), px.begin(), px.end());
  std::vector<uint8_t> out;
  EXPECT_TRUE(stbi_write_jpg_to_func(appendBytes, &out, w, h, comp, raw.data(), 100));
  return out;
}

// A photo whose red byte at column x and row y is rx[x] and green byte gy[y].
Photo ramps(const std::vector<uint8_t>& rx, const std::vector<uint8_t>& gy) {
  Photo p;
  p.W = int(rx.size());
  p.H = int(gy.size());
  for (uint8_t g : gy) {
    for (uint8_t r : rx) p.pix.insert(p.pix.end(), {r, g, 7, 255});
  }
  return p;
}

struct TapCase {
  int n, m;
  double o, s;
  std::vector<std::vector<tap>> want;
};

TEST(TapsTest, TentWeightsAlongOneAxis) {
  const TapCase cases[] = {
      // Enlarging 2 -> 4: centres -0.5, 0, 0.5, 1; the ends clamp to the edge pixels.
      {4, 2, -0.25, 0.5, {{{0, 0.5f}, {0, 0.5f}}, {{0, 1}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1}}}},
      // Reducing 4 -> 1: centre 1.5, radius 4, indices beyond the edges clamped.
      {1,
       4,
       0,
       4,
       {{{0, 0.125f / 4},
         {0, 0.375f / 4},
         {0, 0.625f / 4},
         {1, 0.875f / 4},
         {2, 0.875f / 4},
         {3, 0.625f / 4},
         {3, 0.375f / 4},
         {3, 0.125f / 4}}}},
      // One to one: every pixel is itself.
      {3, 3, 0, 1, {{{0, 1}}, {{1, 1}}, {{2, 1}}}},
  };
  for (const TapCase& tc : cases) {
    const auto got = taps(tc.n, tc.m, tc.o, tc.s);
    ASSERT_EQ(got.size(), tc.want.size()) << tc.n << " from " << tc.m;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), tc.want[i].size()) << "pixel " << i;
      float sum = 0;
      for (size_t k = 0; k < got[i].size(); ++k) {
        EXPECT_EQ(got[i][k].i, tc.want[i][k].i) << "pixel " << i << " tap " << k;
        EXPECT_FLOAT_EQ(got[i][k].w, tc.want[i][k].w) << "pixel " << i << " tap " << k;
        sum += got[i][k].w;
      }
      EXPECT_FLOAT_EQ(sum, 1);
    }
  }
}

TEST(CoverTest, AnchorChoosesWhichSurplusIsCut) {
  // A 4x2 photo covers a 2x2 canvas at scale 1: two surplus columns.
  const Photo p = ramps({10, 20, 30, 40}, {50, 60});
  const struct {
    double ax;
    uint8_t first, second;
  } cases[] = {{0, 10, 20}, {0.5, 20, 30}, {1, 30, 40}};
  for (const auto& tc : cases) {
    Canvas c = NewCanvas(2, 2, Color{});
    c.Cover(p, tc.ax, 0.4, 1);
    for (int y = 0; y < 2; ++y) {
      const float* row = &c.Pix[size_t(y) * 8];
      EXPECT_FLOAT_EQ(row[0], tc.first / 255.0f) << tc.ax;
      EXPECT_FLOAT_EQ(row[4], tc.second / 255.0f) << tc.ax;
      EXPECT_FLOAT_EQ(row[1], (50 + 10 * y) / 255.0f);
      EXPECT_FLOAT_EQ(row[2], 7 / 255.0f);
      EXPECT_EQ(row[3], 1.0f);
    }
  }
}

TEST(CoverTest, ZoomInterpolatesAboutTheCentre) {
  // Zoom 2 on a 4x4 photo: the middle half, sampled at 0.75, 1.25, 1.75, 2.25.
  const Photo p = ramps({0, 60, 120, 180}, {0, 60, 120, 180});
  Canvas c = NewCanvas(4, 4, Color{});
  c.Cover(p, 0.5, 0.5, 2);
  const float want[] = {45, 75, 105, 135};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const float* px = &c.Pix[4 * size_t(y * 4 + x)];
      EXPECT_NEAR(px[0], want[x] / 255, 1e-6) << x << "," << y;
      EXPECT_NEAR(px[1], want[y] / 255, 1e-6) << x << "," << y;
    }
  }
}

TEST(CoverTest, ReducingAveragesAndStaysOpaque) {
  // A striped 8x8 photo reduced to 2x2 mixes the stripes instead of picking
  // one; a uniform channel stays exactly itself; whatever the canvas held
  // before, every pixel ends up opaque.
  const Photo p = ramps({0, 200, 0, 200, 0, 200, 0, 200}, std::vector<uint8_t>(8, 100));
  Canvas c = NewCanvas(2, 2, Color{1, 1, 1, 0.25f});
  c.Cover(p, 0.5, 0.5, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(c.Pix[4 * size_t(i)], 60 / 255.0f);
    EXPECT_LT(c.Pix[4 * size_t(i)], 140 / 255.0f);
    EXPECT_NEAR(c.Pix[4 * size_t(i) + 1], 100 / 255.0f, 1e-6);
    EXPECT_EQ(c.Pix[4 * size_t(i) + 3], 1.0f);
  }
}

TEST(DecodePhotoTest, DecodesColourAndGreyIntoOpaqueRGBA) {
  const auto colour = DecodePhoto(solidJPEG(16, 8, 3, {200, 40, 90}));
  ASSERT_TRUE(colour.has_value()) << colour.error().text();
  EXPECT_EQ(colour->W, 16);
  EXPECT_EQ(colour->H, 8);
  ASSERT_EQ(colour->pix.size(), 16u * 8 * 4);
  for (size_t i = 0; i < colour->pix.size(); i += 4) {
    EXPECT_NEAR(colour->pix[i], 200, 3);
    EXPECT_NEAR(colour->pix[i + 1], 40, 3);
    EXPECT_NEAR(colour->pix[i + 2], 90, 3);
    EXPECT_EQ(colour->pix[i + 3], 255);
  }
  const auto grey = DecodePhoto(solidJPEG(5, 3, 1, {77}));
  ASSERT_TRUE(grey.has_value()) << grey.error().text();
  EXPECT_EQ(grey->W, 5);
  for (size_t i = 0; i < grey->pix.size(); i += 4) {
    EXPECT_NEAR(grey->pix[i], 77, 2);
    EXPECT_EQ(grey->pix[i], grey->pix[i + 1]);
    EXPECT_EQ(grey->pix[i], grey->pix[i + 2]);
    EXPECT_EQ(grey->pix[i + 3], 255);
  }
}

TEST(DecodePhotoTest, DamagedOrForeignInputIsAnError) {
  std::vector<uint8_t> badHeader = solidJPEG(8, 8, 3, {1, 2, 3});
  badHeader[0] = 0;  // no start-of-image marker
  std::vector<uint8_t> truncated = solidJPEG(8, 8, 3, {1, 2, 3});
  truncated.resize(20);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  for (const auto& bytes : {badHeader, truncated, png, std::vector<uint8_t>{}}) {
    const auto r = DecodePhoto(bytes);
    ASSERT_FALSE(r.has_value()) << bytes.size();
    EXPECT_TRUE(r.error().text().starts_with("jpeg: ")) << r.error().text();
    EXPECT_GT(r.error().text().size(), 6u);
  }
}

TEST(DecodePhotoTest, TheShippedBackdrop) {
  const auto p = DecodePhoto(readFile(std::string(ART_ASSETS_DIR) + "/backdrop.jpg"));
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->W, 1600);
  EXPECT_EQ(p->H, 900);
  // A night picture: dark on average.
  double sum = 0;
  for (size_t i = 0; i < p->pix.size(); i += 4) sum += p->pix[i] + p->pix[i + 1] + p->pix[i + 2];
  EXPECT_LT(sum / (3.0 * 1600 * 900), 60);
}

}  // namespace
}  // namespace art
