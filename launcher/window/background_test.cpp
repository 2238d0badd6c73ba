/*
 * Checks the cache file format, the renderer thread and the scaler, using files on disk and
 * running threads. The helpers build keys and recognisable pixels, so a comparison shows whether a
 * result came from a file or from a render callback, and atomic counters tell how often the
 * callback ran. Results are polled through take() up to a deadline, which turns a stuck renderer
 * into a failed assertion instead of an endless wait. Where a test needs the file finished, it
 * either lets the renderer go out of scope first or polls the file itself.
 */
#include "launcher/window/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// The appearance is Normal because high-contrast keys are refused by the cache.
backgroundKey keyOf(int w, int h, double k, std::string build = "1.0.0+test") {
  return backgroundKey{w, h, k, contrastMode::Normal, std::move(build)};
}

// Pixels that differ from one another, so a shifted or swapped byte shows.
std::vector<std::uint8_t> pattern(const backgroundKey& key, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(key.w) * static_cast<std::size_t>(key.h) * 4);
  // The factor 7 is odd, so the values repeat only after 256 bytes. A different seed shifts every
  // byte, which lets a test tell drawn pixels from stored ones.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

// A file that cannot be opened gives an empty vector, which decodeBackground refuses like any
// other bad input.
std::vector<std::uint8_t> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so a readAll that follows sees the new bytes.
void writeAll(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(BackgroundFile, RoundTripsItsPixelsForTheSameKey) {
  const backgroundKey key = keyOf(48, 28, 1.5);
  const backgroundPixels bg{key, pattern(key)};
  auto back = decodeBackground(encodeBackground(bg), key);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->key, key);
  EXPECT_EQ(back->bgra, bg.bgra);
}

TEST(BackgroundFile, RefusesAnythingMadeForAnotherKeyOrDamaged) {
  const backgroundKey key = keyOf(48, 28, 1.5);
  const std::vector<std::uint8_t> file = encodeBackground(backgroundPixels{key, pattern(key)});
  // Each row changes one field of the key, so each refusal comes from that field's own comparison.
  // "1.0.1+test" is as long as the original and reaches the text comparison, while "1.0.0+test2"
  // already fails on length.
  struct row {
    const char* what;
    backgroundKey want;
  };
  backgroundKey highContrast = key;
  highContrast.contrast = contrastMode::High;
  for (const row& r : std::initializer_list<row>{
           {"another width", keyOf(49, 28, 1.5)},
           {"another height", keyOf(48, 27, 1.5)},
           {"another scale", keyOf(48, 28, 1.25)},
           {"another build", keyOf(48, 28, 1.5, "1.0.1+test")},
           {"a longer build name", keyOf(48, 28, 1.5, "1.0.0+test2")},
           {"the high-contrast form", highContrast},
       }) {
    EXPECT_FALSE(decodeBackground(file, r.want).has_value()) << r.what;
  }
  // Damage anywhere: the magic, a pixel, the digest, the length.
  for (std::size_t at : {std::size_t{0}, file.size() - 1, file.size() / 2, file.size() - 48 * 28 * 4 - 1}) {
    // The file has 28 + 10 + 32 + 5376 = 5446 bytes. The flipped ones are 0 in the magic, 5445 and
    // 2723 among the pixels, and 69, the digest's last byte.
    std::vector<std::uint8_t> bad = file;
    bad[at] ^= 0x01;
    EXPECT_FALSE(decodeBackground(bad, key).has_value()) << "byte " << at;
  }
  // One whole pixel is missing and the header is intact, so the length check has to catch it.
  std::vector<std::uint8_t> shorter(file.begin(), file.end() - 4);
  EXPECT_FALSE(decodeBackground(shorter, key).has_value());
  std::vector<std::uint8_t> longer = file;
  longer.push_back(0);
  EXPECT_FALSE(decodeBackground(longer, key).has_value());
  EXPECT_FALSE(decodeBackground({}, key).has_value());
}

TEST(BackgroundFile, KeptOnlyForTheNormalForm) {
  testsupport::TempDir dir;
  backgroundKey key = keyOf(16, 8, 1);
  key.contrast = contrastMode::High;
  // The pixel count is right here, so the refusal can come only from the appearance.
  EXPECT_FALSE(writeBackgroundCache(dir.str(), backgroundPixels{key, pattern(key)}).has_value());
  EXPECT_FALSE(std::filesystem::exists(backgroundCachePath(dir.str(), key)));
}

// Waits (at most 20 s) for the renderer's result.
std::optional<backgroundPixels> awaitResult(backgroundRenderer& r) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // take() empties the slot, so the result is returned from here directly; asking again would
    // find nothing.
    if (auto out = r.take()) return out;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(BackgroundRenderer, RendersOnceThenReadsItsFileAndRendersAgainWhenTheFileIsBad) {
  testsupport::TempDir dir;
  const backgroundKey key = keyOf(40, 24, 1.25);
  // Atomic because the callback runs on the renderer's thread while the test reads the count.
  std::atomic<int> renders = 0;
  auto render = [&](const backgroundKey& k) {
    ++renders;
    return pattern(k, 3);
  };
  {
    backgroundRenderer r(render, nullptr, dir.str());
    r.request(key);
    auto got = awaitResult(r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bgra, pattern(key, 3));
  }  // the file is written before the renderer is gone
  // The destructor has joined the thread by now, so both the count and the file are final.
  EXPECT_EQ(renders.load(), 1);
  const std::filesystem::path file = backgroundCachePath(dir.str(), key);
  ASSERT_TRUE(std::filesystem::exists(file));

  {
    backgroundRenderer r(render, nullptr, dir.str());
    r.request(key);
    // True says that a result is ready, not where it came from; the unchanged render count below
    // proves that it was the file.
    EXPECT_TRUE(r.waitWhileReading(20s));
    auto got = awaitResult(r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bgra, pattern(key, 3));
  }
  EXPECT_EQ(renders.load(), 1) << "read back from the file";

  std::vector<std::uint8_t> bytes = readAll(file);
  // Five bytes from the end is the alpha of the last pixel but one. The header still matches, so
  // only the digest can reveal the change.
  bytes[bytes.size() - 5] ^= 0x40;  // one pixel changed on disk
  writeAll(file, bytes);
  {
    backgroundRenderer r(render, nullptr, dir.str());
    r.request(key);
    auto got = awaitResult(r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bgra, pattern(key, 3)) << "the damaged pixel never reaches the window";
  }
  EXPECT_EQ(renders.load(), 2);
  // The renderer above is destroyed, and its join waited for the rewrite.
  EXPECT_TRUE(decodeBackground(readAll(file), key).has_value()) << "the file was replaced by a good one";
}

TEST(BackgroundRenderer, ANewerRequestReplacesOneInProgress) {
  std::atomic<bool> release = false;
  std::atomic<int> started = 0;
  auto render = [&](const backgroundKey& k) {
    ++started;
    // The first render holds until the test has asked for another size.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (k.w == 10 && !release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return pattern(k);
  };
  std::atomic<int> readies = 0;
  backgroundRenderer r(
      render, [&] { ++readies; }, "");
  // The test must see this render start before asking again. Otherwise the next request could
  // replace it while still waiting, and only one render would run.
  r.request(keyOf(10, 10, 1));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (started == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  r.request(keyOf(20, 12, 2));
  r.request(keyOf(20, 12, 2));  // the same again: nothing new
  // Released only after the newer key is recorded, so the 10 x 10 result is finished too late and
  // dropped.
  release = true;
  auto got = awaitResult(r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->key, keyOf(20, 12, 2));
  EXPECT_EQ(got->bgra.size(), 20u * 12u * 4u);
  // One render for each distinct key; the repeated request adds none.
  EXPECT_EQ(started.load(), 2);
  EXPECT_FALSE(r.take().has_value()) << "handed over once; the superseded one never";
}

TEST(BackgroundRenderer, AHeldRendererReadsItsFileAtOnceButDrawsOnlyWhenAllowed) {
  testsupport::TempDir dir;
  const backgroundKey cached = keyOf(24, 16, 1), fresh = keyOf(36, 24, 1.5);
  // Stored with seed 9 while the callback draws with seed 1, so the pixels reveal their source.
  ASSERT_TRUE(writeBackgroundCache(dir.str(), backgroundPixels{cached, pattern(cached, 9)}).has_value());
  // A file for `fresh` whose pixels do not match its digest.
  ASSERT_TRUE(writeBackgroundCache(dir.str(), backgroundPixels{fresh, pattern(fresh, 4)}).has_value());
  const std::filesystem::path freshFile = backgroundCachePath(dir.str(), fresh);
  std::vector<std::uint8_t> bytes = readAll(freshFile);
  bytes[bytes.size() - 5] ^= 0x40;
  writeAll(freshFile, bytes);
  std::atomic<int> renders = 0, readies = 0;
  auto render = [&](const backgroundKey& k) {
    ++renders;
    return pattern(k, 1);
  };
  backgroundRenderer r(
      render, [&] { ++readies; }, dir.str(), backgroundRenderer::start::held);
  r.request(cached);
  // Read on this thread, before request() returned: the first frame has it.
  auto got = r.take();
  ASSERT_TRUE(got.has_value()) << "a file is read while held";
  EXPECT_EQ(got->bgra, pattern(cached, 9));

  r.request(fresh);
  // Returns at once despite the long limit: the held request already tried the file, so nothing is
  // left to read and the key only waits to be drawn.
  EXPECT_FALSE(r.waitWhileReading(20s)) << "the damaged file is not taken";
  EXPECT_FALSE(r.take().has_value());
  EXPECT_EQ(renders.load(), 0) << "nothing is drawn while held";
  // Still zero although one file was read successfully, since a held read hands over its result
  // without the callback.
  EXPECT_EQ(readies.load(), 0);
  r.allowRendering();
  // No new request is made: the key left waiting by the failed read is what the new thread draws.
  got = awaitResult(r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->key, fresh);
  EXPECT_EQ(got->bgra, pattern(fresh, 1));
  EXPECT_EQ(renders.load(), 1);
  r.allowRendering();  // a second call changes nothing
  // The last key asked for was `fresh`, so this one counts as new although it was served before.
  r.request(cached);
  EXPECT_TRUE(awaitResult(r).has_value()) << "read by the renderer's thread now";
  EXPECT_EQ(renders.load(), 1);
  // The drawn background replaced the damaged file (written after `ready`).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!decodeBackground(readAll(freshFile), fresh) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  auto kept = decodeBackground(readAll(freshFile), fresh);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->bgra, pattern(fresh, 1));
}

TEST(ScaleBGRA, KeepsFlatColourAndSizeAndBlendsBetweenNeighbours) {
  // A flat colour stays flat at any size.
  std::vector<std::uint8_t> flat(8 * 4 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 10, flat[i + 1] = 20, flat[i + 2] = 30, flat[i + 3] = 255;
  }
  // Enlarged, reduced and unchanged, from a source of 8 x 4.
  for (auto [w, h] : {std::pair{16, 8}, std::pair{5, 3}, std::pair{8, 4}}) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4), 0);
    scaleBGRA(flat, 8, 4, out, w, h);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i], 10);
      ASSERT_EQ(out[i + 1], 20);
      ASSERT_EQ(out[i + 2], 30);
      ASSERT_EQ(out[i + 3], 255);
    }
  }
  // Black then white, doubled: the ends stay, the middle two blend.
  const std::vector<std::uint8_t> two{0, 0, 0, 255, 255, 255, 255, 255};
  // Filled with 7, a value the blend should not produce, so an unwritten byte would show.
  std::vector<std::uint8_t> four(16, 7);
  scaleBGRA(two, 2, 1, four, 4, 1);
  EXPECT_EQ(four[0], 0);
  EXPECT_EQ(four[12], 255);
  // The weights are 64 and 192 of 256: (255 * 64 + 128) >> 8 = 64 and (255 * 192 + 128) >> 8 =
  // 191. The outer two samples fall beyond the pixel centres and are clamped to the ends.
  EXPECT_EQ(four[4], 64);   // a quarter of the way
  EXPECT_EQ(four[8], 191);  // three quarters
  // The same size is a copy.
  std::vector<std::uint8_t> same(8, 0);
  // With a step of 1 each sample lands on a source pixel with weight 0 for its neighbour, so the
  // bytes come out unchanged.
  scaleBGRA(two, 2, 1, same, 2, 1);
  EXPECT_EQ(same, two);
}

}  // namespace
}  // namespace launcher
