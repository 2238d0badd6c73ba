#include "tools/publish/chunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/test_support.h"
#include "updater/manifest.h"

namespace publish {
namespace {

using ::testing::HasSubstr;
using testutil::RandomBytes;

// A reader over bytes in memory, with the contract of inputFile::readFull.
ChunkStream::Reader MemoryReader(const base::Bytes& data) {
  return [&data, at = std::size_t{0}](std::span<std::uint8_t> buf) mutable -> base::Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), data.size() - at);
    if (n > 0) std::memcpy(buf.data(), data.data() + at, n);  // an empty input has no data() to copy from
    at += n;
    return n;
  };
}

std::vector<base::Bytes> Chunks(const base::Bytes& data, Chunking how, const ChunkSizes& sizes = kContentChunkSizes) {
  ChunkStream stream(how, sizes);
  stream.start(MemoryReader(data));
  std::vector<base::Bytes> out;
  for (;;) {
    auto c = stream.next();
    EXPECT_TRUE(c.has_value()) << c.error().text();
    if (!c || c->empty()) break;
    out.emplace_back(c->begin(), c->end());
  }
  return out;
}

std::vector<std::size_t> Sizes(const std::vector<base::Bytes>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& c : chunks) sizes.push_back(c.size());
  return sizes;
}

base::Bytes Join(const std::vector<base::Bytes>& chunks) {
  base::Bytes all;
  for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  return all;
}

constexpr ChunkSizes kSizes = kContentChunkSizes;

TEST(ContentChunking, TheSizesAreUsable) {
  EXPECT_TRUE(CheckChunkSizes(kContentChunkSizes).has_value());
  EXPECT_LE(kContentChunkSizes.Max, static_cast<std::size_t>(updater::kMaxChunkSize));
}

TEST(ContentChunking, CheckChunkSizesRefusesWhatCannotWork) {
  const ChunkSizes bad[] = {
      {0, 1 << 20, 4 << 20},                // no minimum
      {1 << 20, 1 << 20, 4 << 20},          // minimum not below the average
      {256 << 10, 4 << 20, 4 << 20},        // average not below the maximum
      {256 << 10, 1 << 20, (4 << 20) + 1},  // beyond the release format's limit
      {256 << 10, 1'000'000, 4 << 20},      // average not a power of two
  };
  for (const auto& s : bad) {
    SCOPED_TRACE(std::to_string(s.Min) + "/" + std::to_string(s.Avg) + "/" + std::to_string(s.Max));
    auto r = CheckChunkSizes(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr("chunk sizes"));
  }
}

TEST(ContentChunking, SizesStayWithinTheBoundsAndNearTheAverage) {
  const base::Bytes data = RandomBytes(64 << 20, 1);
  const auto chunks = Chunks(data, Chunking::Content);
  ASSERT_GT(chunks.size(), 1u);
  EXPECT_EQ(Join(chunks), data);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    EXPECT_GE(chunks[i].size(), kSizes.Min) << i;
    EXPECT_LE(chunks[i].size(), kSizes.Max) << i;
  }
  EXPECT_GE(chunks.back().size(), 1u);
  EXPECT_LE(chunks.back().size(), kSizes.Max);
  // Normalized chunking keeps the mean near the average, well inside the bounds.
  const double mean = static_cast<double>(data.size()) / static_cast<double>(chunks.size());
  EXPECT_GT(mean, 0.75 * static_cast<double>(kSizes.Avg));
  EXPECT_LT(mean, 1.5 * static_cast<double>(kSizes.Avg));
}

TEST(ContentChunking, ContentWithoutCutPointsIsCutAtTheMaximum) {
  // A run of one byte value gives a constant hash: only forced cuts.
  const base::Bytes zeros((10 << 20) + 5, 0);
  EXPECT_EQ(Sizes(Chunks(zeros, Chunking::Content)), (std::vector<std::size_t>{kSizes.Max, kSizes.Max, (2 << 20) + 5}));
}

TEST(ContentChunking, SmallAndEmptyInputs) {
  struct testCase {
    std::size_t size;
    std::size_t chunks;
  };
  for (auto [size, count] : {testCase{0, 0}, testCase{1, 1}, testCase{1000, 1}, testCase{kSizes.Min, 1}}) {
    SCOPED_TRACE(size);
    const base::Bytes data = RandomBytes(size, 2);
    const auto chunks = Chunks(data, Chunking::Content);
    EXPECT_EQ(chunks.size(), count);
    EXPECT_EQ(Join(chunks), data);
    // The cut itself agrees.
    EXPECT_EQ(ContentCut(data, kSizes), size);
  }
}

TEST(ContentChunking, TheStreamCutsAsTheWholeInputWouldBeCut) {
  // Boundaries depend only on the bytes from the chunk's start: neither on
  // what follows beyond the maximum nor on how the stream's buffer is filled.
  const base::Bytes data = RandomBytes((37 << 20) + 12345, 3);
  std::vector<std::size_t> expected;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = ContentCut(std::span(data).subspan(at), kSizes);
    ASSERT_GT(n, 0u);
    const std::size_t visible = std::min(data.size() - at, kSizes.Max);
    EXPECT_EQ(ContentCut(std::span(data).subspan(at, visible), kSizes), n) << at;
    expected.push_back(n);
    at += n;
  }
  EXPECT_EQ(Sizes(Chunks(data, Chunking::Content)), expected);
}

TEST(ContentChunking, AnInsertionChangesOnlyTheChunksAroundIt) {
  const base::Bytes before = RandomBytes(48 << 20, 4);
  for (std::size_t inserted : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(inserted);
    const std::size_t at = before.size() / 2 + 777;
    base::Bytes after(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(at));
    const base::Bytes insertion = RandomBytes(inserted, 5);
    after.insert(after.end(), insertion.begin(), insertion.end());
    after.insert(after.end(), before.begin() + static_cast<std::ptrdiff_t>(at), before.end());

    const auto old = Chunks(before, Chunking::Content);
    const auto now = Chunks(after, Chunking::Content);
    std::set<base::Bytes> known(old.begin(), old.end());
    std::size_t newBytes = 0, newChunks = 0;
    for (const auto& c : now) {
      if (!known.contains(c)) {
        newBytes += c.size();
        ++newChunks;
      }
    }
    // Every chunk that ends before the insertion is kept; the boundaries
    // after it fall in step with the old ones again within a few chunks
    // (about two average chunks beyond the insertion's own bytes on average:
    // bench/cdc_bench), where fixed cuts would change all 24 MiB after it.
    std::size_t end = 0;
    for (const auto& c : now) {
      end += c.size();
      if (end > at) break;
      EXPECT_TRUE(known.contains(c)) << "a chunk before the insertion changed, ending at " << end;
    }
    EXPECT_GE(newChunks, 1u);
    EXPECT_LE(newBytes, inserted + 4 * kSizes.Max) << newChunks << " new chunks";
    EXPECT_GT(now.size(), 30u);
  }
}

TEST(FixedChunking, CutsAtEveryMaximumChunk) {
  const base::Bytes data = RandomBytes(3 * updater::kMaxChunkSize + 10, 6);
  const auto max = static_cast<std::size_t>(updater::kMaxChunkSize);
  EXPECT_EQ(Sizes(Chunks(data, Chunking::Fixed)), (std::vector<std::size_t>{max, max, max, 10}));
  EXPECT_EQ(Sizes(Chunks(RandomBytes(max, 6), Chunking::Fixed)), (std::vector<std::size_t>{max}));
  EXPECT_TRUE(Chunks(base::Bytes(), Chunking::Fixed).empty());
}

TEST(ChunkStream, AReadErrorStopsTheStream) {
  ChunkStream stream(Chunking::Content);
  int calls = 0;
  stream.start([&](std::span<std::uint8_t>) -> base::Result<std::size_t> {
    ++calls;
    return base::Fail("disk on fire");
  });
  auto c = stream.next();
  ASSERT_FALSE(c.has_value());
  EXPECT_THAT(c.error().text(), HasSubstr("disk on fire"));
  EXPECT_EQ(calls, 1);
}

TEST(ChunkStream, OneStreamServesInputAfterInput) {
  ChunkStream stream(Chunking::Content);
  const base::Bytes a = RandomBytes(9 << 20, 7), b = RandomBytes(300, 8);
  for (const base::Bytes* input : {&a, &b, &a}) {
    stream.start(MemoryReader(*input));
    base::Bytes all;
    for (;;) {
      auto c = stream.next();
      ASSERT_TRUE(c.has_value());
      if (c->empty()) break;
      all.insert(all.end(), c->begin(), c->end());
    }
    EXPECT_EQ(all, *input);
  }
}

TEST(ContentChunking, CutsWhereAByteAtATimeGearHashCuts) {
  // The chunker hashes two bytes per step; a byte at a time, with its gear
  // table rebuilt here, must find the same cuts, at odd and even offsets,
  // in both halves and at the maximum.
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x436f7276616e7468ULL;
  for (auto& v : gear) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  const ChunkSizes small{64, 256, 1024};
  auto reference = [&](std::span<const std::uint8_t> d) -> std::size_t {
    if (d.size() <= small.Min) return d.size();
    const std::size_t n = std::min(d.size(), small.Max);
    const auto mask = [](int bits) { return (~std::uint64_t{0} << (64 - bits)) >> 1; };
    std::uint64_t h = 0;
    for (std::size_t i = small.Min; i < n; ++i) {
      h = (h << 1) + gear[d[i]];
      if ((h & mask(i < small.Avg ? 9 : 7)) == 0) return i + 1;
    }
    return n;
  };
  const base::Bytes data = RandomBytes(1 << 20, 10);
  std::set<std::size_t> odd, even, sizes;
  for (std::size_t at = 0; at < data.size();) {
    const auto rest = std::span(data).subspan(at);
    const std::size_t n = ContentCut(rest, small);
    ASSERT_EQ(n, reference(rest)) << at;
    (n % 2 ? odd : even).insert(n);
    sizes.insert(n);
    at += n;
  }
  EXPECT_FALSE(odd.empty());
  EXPECT_FALSE(even.empty());
  EXPECT_LT(*sizes.begin(), small.Avg);
  EXPECT_EQ(*sizes.rbegin(), small.Max);
}

TEST(ContentChunking, TheCutPointsOfAFixedInputNeverChange) {
  // Every build of the tool must cut the same content at the same places: a
  // change of the gear table or the masks would make the next release of
  // every channel a full download for every player.
  const base::Bytes data = RandomBytes(16 << 20, 9);
  EXPECT_EQ(Sizes(Chunks(data, Chunking::Content)),
            (std::vector<std::size_t>{1551096, 395915, 562890, 597764, 2225565, 1717408, 418665, 897886, 1794803,
                                      1203538, 1351810, 1857639, 1207629, 994608}));
}

}  // namespace
}  // namespace publish
