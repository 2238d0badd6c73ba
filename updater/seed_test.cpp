/*
 * Tests finding chunks in installed files, and the ranged file read on its own. The fixture writes
 * a small release to a temporary directory, add indexes it from the manifest, and the tests then
 * look chunks up, in one case after damaging or deleting files. The index is not rebuilt after
 * such changes, so those lookups show that the bytes are checked when they are read.
 */
#include "updater/seed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testsupport/release_fixture.h"
#include "testsupport/temp_dir.h"
#include "updater/platform.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& p, const base::Bytes& b) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of the statement, so the bytes can be read back
  // straight after. Opening it truncates an existing file, which lets a test replace one with
  // damaged content.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::optional<base::Bytes> find(const chunkSeeds& seeds, const Chunk& chunk) {
  base::Bytes out;
  if (!seeds.findInto(chunk, out)) return std::nullopt;
  return out;
}

// A version directory holding a release of 1,000-byte chunks: a three-chunk
// file and a file that repeats the first one's middle chunk.
struct installedVersion {
  testsupport::TempDir dir;
  // 2500 bytes in chunks of 1000 give chunks of 1000, 1000 and 500. Members initialize in
  // declaration order, so `data` must stay above `middle`, and both above `release`, which use
  // them.
  base::Bytes data = testsupport::TestBytes(2500, 7);
  base::Bytes middle{data.begin() + 1000, data.begin() + 2000};
  testsupport::FixtureRelease release = testsupport::BuildRelease(
      "1.0.0", "stable", 1,
      {{"Corvanthiel.exe", testsupport::TestBytes(300, 1)}, {"data/a.bin", data}, {"b.bin", middle}}, 1000);
  installedVersion() {
    for (const auto& f : release.manifest.Files) {
      writeBytes(dir / f.Path, f.Path == "data/a.bin" ? data
                               : f.Path == "b.bin"    ? middle
                                                      : testsupport::TestBytes(300, 1));
    }
  }
  // The reference points into `release`, so it must not outlive the fixture.
  const File& file(std::string_view path) const {
    for (const auto& f : release.manifest.Files) {
      if (f.Path == path) return f;
    }
    throw std::runtime_error("no such file");
  }
};

TEST(ChunkSeeds, FindsEveryChunkAtItsOffsetAndRefusesWhatDoesNotMatch) {
  installedVersion v;
  chunkSeeds seeds;
  seeds.add(v.dir.str(), v.release.manifest);
  EXPECT_EQ(seeds.size(), 4u);  // the executable, a.bin's three chunks; b.bin repeats one

  const File& a = v.file("data/a.bin");
  ASSERT_EQ(a.Chunks.size(), 3u);
  for (std::size_t i = 0; i < a.Chunks.size(); ++i) {
    auto content = find(seeds, a.Chunks[i]);
    ASSERT_TRUE(content.has_value()) << i;
    // The end is capped at the data's size: for i = 2 the range is 2000 to 2500, not 3000.
    base::Bytes expected(
        v.data.begin() + static_cast<std::ptrdiff_t>(i * 1000),
        v.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(v.data.size(), (i + 1) * 1000)));
    EXPECT_EQ(*content, expected) << i;
  }

  // A chunk no installed file holds, and a claimed size that the bytes at the
  // place do not have.
  Chunk unknown{std::string(64, 'a'), 10, 10};
  EXPECT_FALSE(find(seeds, unknown).has_value());
  // The digest stays that of a recorded chunk, so the place is found and the refusal comes from
  // the length.
  Chunk longer = a.Chunks[2];
  longer.Size = 1000;  // the file ends 500 bytes after the chunk's offset
  EXPECT_FALSE(find(seeds, longer).has_value());
}

TEST(ChunkSeeds, ADamagedOrMissingPlaceFallsBackToAnotherOrToNothing) {
  installedVersion v;
  chunkSeeds seeds;
  seeds.add(v.dir.str(), v.release.manifest);
  const Chunk middle = v.file("data/a.bin").Chunks[1];
  const Chunk last = v.file("data/a.bin").Chunks[2];

  // The middle chunk is damaged in a.bin but intact in b.bin.
  base::Bytes damaged = v.data;
  // Byte 1500 lies in the second chunk, 1000 to 1999, so the last chunk stays readable from the
  // same file.
  damaged[1500] ^= 0xff;
  writeBytes(v.dir / "data/a.bin", damaged);
  auto content = find(seeds, middle);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, v.middle);
  EXPECT_TRUE(find(seeds, last).has_value());

  // With a.bin's copy damaged, b.bin held the only intact one.
  fs::remove(v.dir / "b.bin");
  EXPECT_FALSE(find(seeds, middle).has_value());
  fs::remove(v.dir / "data/a.bin");
  EXPECT_FALSE(find(seeds, last).has_value());
}

TEST(ReadRange, ReadsFromAnOffsetAndStopsAtTheEnd) {
  testsupport::TempDir dir;
  const base::Bytes data = testsupport::TestBytes(5000, 3);
  writeBytes(dir / "f", data);
  const std::string path = (dir / "f").string();
  struct rangeCase {
    std::int64_t offset, length;
    std::size_t expectedSize;
  };
  // A read crossing the end is cut short: from 4800, 500 bytes asked for give 200. Starting at or
  // beyond the end succeeds with nothing, unlike a missing file or a negative offset.
  for (const rangeCase& c : {rangeCase{0, 5000, 5000}, rangeCase{4000, 500, 500}, rangeCase{4800, 500, 200},
                             rangeCase{5000, 10, 0}, rangeCase{7000, 10, 0}, rangeCase{100, 0, 0}}) {
    base::Bytes r(9000, 0xaa);  // longer than any read: its content is replaced
    ASSERT_TRUE(readRangeInto(path, c.offset, c.length, r)) << c.offset;
    ASSERT_EQ(r.size(), c.expectedSize) << c.offset;
    // Guards the iterator arithmetic below: for offset 7000, `data.begin() + c.offset` would lie
    // outside the 5000-byte vector.
    if (c.expectedSize > 0) {
      EXPECT_TRUE(std::equal(r.begin(), r.end(), data.begin() + c.offset)) << c.offset;
    }
  }
  base::Bytes r;
  EXPECT_FALSE(readRangeInto((dir / "missing").string(), 0, 10, r));
  EXPECT_FALSE(readRangeInto(path, -1, 10, r));
}

}  // namespace
}  // namespace updater
