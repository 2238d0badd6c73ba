/*
 * Checks how raster work is split into bands of rows. One test calls forBands directly, records
 * the bands it hands out and counts the visits to each row; the other draws a whole scene under
 * several band limits and compares the bytes with those of a single band. Both change the shared
 * limit through setBandLimit, so each creates a bandLimitReset first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/art/raster_internal.h"
#include "launcher/art/scene.h"

namespace art {
namespace {

// Restores the machine's band count however a test ends.
struct bandLimitReset {
  ~bandLimitReset() { setBandLimit(0); }
};

TEST(BandsTest, EveryRowOnceInBandsOfNeighbouringRows) {
  bandLimitReset reset;
  struct row {
    int rows;
    std::size_t values;
    int limit;
    std::size_t wantBands;
  };
  for (const row& r : std::initializer_list<row>{
           {560, 4 * 960 * 560, 4, 4},    // large work: one band a core
           {560, 4 * 960 * 560, 1, 1},    // one core
           {3, 4 * 960 * 560, 8, 3},      // never more bands than rows
           {560, kBandValues - 1, 8, 1},  // small work stays on the caller
           {560, 2 * kBandValues, 8, 2},  // at least kBandValues a band
           {1, 1, 8, 1},
           {0, 4 * 960 * 560, 8, 0},
       }) {
    setBandLimit(r.limit);
    // The counters are atomic and the band list is locked, so the callback may run on several
    // threads at once. With 0 rows the callback must not run at all.
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(r.rows));
    std::mutex mu;
    std::vector<std::pair<int, int>> bands;
    forBands(r.rows, r.values, [&](int first, int last) {
      {
        std::lock_guard lk(mu);
        bands.emplace_back(first, last);
      }
      for (int y = first; y < last; ++y) ++seen[static_cast<std::size_t>(y)];
    });
    for (int y = 0; y < r.rows; ++y) EXPECT_EQ(seen[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
    EXPECT_EQ(bands.size(), r.wantBands) << r.rows << " rows, " << r.values << " values";
    // A band is the half-open range from first to last, so an empty one would show as first equal
    // to last.
    for (const auto& [first, last] : bands) EXPECT_LT(first, last);
  }
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector here, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window's background layers at its size at 144 dpi, as bytes.
std::vector<uint8_t> render(const Photo& photo) {
  Canvas c = NewCanvas(1440, 840, Ground);
  Backdrop(c, photo);
  Path glow;
  glow.Ellipse(700, 400, 500, 300);
  c.GlowPath(glow, Solid(Accent), 6, 0.5);
  Meter(c, Sweep::Moving, 40, 600, 1300, 180, 1.5, 0.47, 0);
  std::vector<uint8_t> out(c.Pix.size());
  c.PutBGRA(out);
  return out;
}

TEST(BandsTest, PixelsDoNotDependOnTheNumberOfBands) {
  bandLimitReset reset;
  const auto photo = DecodePhoto(readFile(std::string(ART_ASSETS_DIR) + "/backdrop.jpg"));
  ASSERT_TRUE(photo.has_value()) << photo.error().text();
  setBandLimit(1);
  const std::vector<uint8_t> one = render(*photo);
  for (int bands : {2, 3, 7}) {
    setBandLimit(bands);
    // The bytes must match exactly: one channel off by one level fails the test.
    EXPECT_TRUE(render(*photo) == one) << bands << " bands";
  }
}

}  // namespace
}  // namespace art
