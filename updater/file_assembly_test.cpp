#include "updater/file_assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "testsupport/release_fixture.h"
#include "testsupport/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using step = fileAssembly::step;

// "f<n>"; built by appending, which GCC 12's -Wrestrict does not misread.
std::string fileName(std::size_t n) {
  std::string name = "f";
  name += std::to_string(n);
  return name;
}

chunkContent shared(base::Bytes b) { return std::make_shared<const base::Bytes>(std::move(b)); }

FileWriter create(const std::string& path) {
  auto w = FileWriter::open(path, FileWriter::Mode::Exclusive, 0644);
  EXPECT_TRUE(w.has_value()) << path;
  return std::move(*w);
}

TEST(FileAssemblyTest, EveryFileIsWrittenWholeWhateverTheOrderOfTheWrites) {
  testsupport::TempDir dir;
  // Few queued contents and open files, so that handing over waits on the writers.
  fileAssembly assembly(base::Context::Background(), 3, 2, 4);
  std::vector<base::Bytes> expected;
  for (std::size_t f = 0; f < 30; ++f) {
    const std::string path = pathText(dir / fileName(f));
    assembly.begin(f, create(path));
    base::Bytes whole;
    const std::size_t chunks = f % 4;
    std::int64_t offset = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      base::Bytes part = testsupport::TestBytes(1000 * (c + 1) + f, static_cast<unsigned>(f * 10 + c));
      whole.insert(whole.end(), part.begin(), part.end());
      const auto size = static_cast<std::int64_t>(part.size());
      assembly.write(f, c, offset, shared(std::move(part)));
      offset += size;
    }
    assembly.seal(f, chunks);
    expected.push_back(std::move(whole));
  }
  ASSERT_TRUE(assembly.finish().has_value());
  for (std::size_t f = 0; f < expected.size(); ++f) {
    auto got = base::ReadFile(pathText(dir / fileName(f)));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected[f]) << f;
  }
}

TEST(FileAssemblyTest, ACancelledAssemblyWritesNothingMoreAndReportsTheCancellation) {
  testsupport::TempDir dir;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  fileAssembly assembly(ctx);
  assembly.begin(0, create(pathText(dir / "a")));
  cancel();
  assembly.write(0, 0, 0, shared(testsupport::TestBytes(5000, 1)));
  assembly.seal(0, 1);
  auto r = assembly.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::Kind::Cancelled)) << r.error().text();
  EXPECT_EQ(fs::file_size(dir / "a"), 0u);
}

// Contents of several files handed over interleaved, two chunks of each in
// turn (so that writers get neighbouring contents of one file at once), half
// of them hashed in the shared passes and half alone: each file's digest is taken over its contents in chunk order, and
// the first mismatch in file order is the one reported.
TEST(FileAssemblyTest, InterleavedFilesAreHashedInTheirOwnChunkOrder) {
  struct scenario {
    const char* name;
    std::vector<std::size_t> wrong;  // files whose expected digest is wrong
    std::string expected;            // the error text; empty: success
  };
  const scenario cases[] = {
      {"every digest right", {}, ""},
      {"one wrong", {3}, "mismatch f3"},
      {"the first wrong in file order wins", {4, 1, 5}, "mismatch f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    // More writers than queued contents, so that writers of one file's later
    // contents must wait for its earlier ones.
    fileAssembly assembly(base::Context::Background(), 8, 5, 16);
    constexpr std::size_t kFiles = 6;
    std::vector<std::vector<base::Bytes>> parts(kFiles);
    std::vector<base::Bytes> whole(kFiles);
    for (std::size_t f = 0; f < kFiles; ++f) {
      for (std::size_t i = 0; i < 2 + f; ++i) {
        parts[f].push_back(testsupport::TestBytes(40000 + 64 * i + 7 * f, static_cast<unsigned>(100 * f + i)));
        whole[f].insert(whole[f].end(), parts[f].back().begin(), parts[f].back().end());
      }
      std::string digest = base::HexEncode(base::Sha256Of(whole[f]));
      if (std::ranges::find(c.wrong, f) != c.wrong.end()) digest = std::string(64, '0');
      assembly.begin(f, create(pathText(dir / fileName(f))),
                     fileAssembly::expectedDigest{digest, base::Error("mismatch " + fileName(f)), f % 2 == 0});
    }
    std::vector<std::int64_t> offsets(kFiles, 0);
    for (std::size_t first = 0; first < 2 + kFiles; first += 2) {
      for (std::size_t f = 0; f < kFiles; ++f) {
        for (std::size_t i = first; i < std::min(first + 2, parts[f].size()); ++i) {
          const auto size = static_cast<std::int64_t>(parts[f][i].size());
          assembly.write(f, i, offsets[f], shared(parts[f][i]));
          offsets[f] += size;
          if (i + 1 == parts[f].size()) assembly.seal(f, i + 1);
        }
      }
    }
    auto r = assembly.finish();
    if (c.expected.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      for (std::size_t f = 0; f < kFiles; ++f)
        EXPECT_EQ(base::ReadFile(pathText(dir / fileName(f))).value(), whole[f]) << f;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.expected);
    }
  }
}

#ifndef _WIN32
// Writes to /dev/full fail with "No space left on device"; flushing
// /dev/null fails, as a device cannot be flushed. Both fail on the writers,
// later than the caller's own failures would be noticed.
TEST(FileAssemblyTest, TheFirstFailureInFileAndStepOrderIsReported) {
  testsupport::TempDir dir;
  enum kind { Good, WriteFails, FlushFails };
  struct file {
    kind k;
    std::size_t chunks;
    std::optional<step> callerFails;  // the caller's own failure in this file
  };
  struct scenario {
    const char* name;
    std::vector<file> files;
    std::string expected;  // the start of the error text
  };
  const scenario cases[] = {
      {"a write failure before the caller's failure in a later file",
       {{Good, 2, {}}, {WriteFails, 2, {}}, {Good, 1, step::open()}},
       "write /dev/full"},
      {"a flush failure before a later file's write failure",
       {{Good, 1, {}}, {FlushFails, 1, {}}, {WriteFails, 3, {}}},
       "sync /dev/null"},
      {"a write failure before the caller's failure at a later chunk",
       {{WriteFails, 2, step::chunk(1)}},
       "write /dev/full"},
      {"a flush failure before the caller's digest failure", {{FlushFails, 2, step::digest(2)}}, "sync /dev/null"},
      {"a flush failure before the caller's failure to open a later file",
       {{Good, 1, {}}, {FlushFails, 1, {}}, {Good, 1, step::open()}},
       "sync /dev/null"},
      {"the caller's failure at a chunk before a later file's flush failure",
       {{Good, 2, step::chunk(1)}, {FlushFails, 1, {}}},
       "caller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fileAssembly assembly(base::Context::Background());
    for (std::size_t f = 0; f < c.files.size(); ++f) {
      const file& planned = c.files[f];
      if (planned.callerFails == step::open()) {
        assembly.fail(f, step::open(), base::Error("caller"));
        break;
      }
      std::string name = std::to_string(&c - cases);
      name += '-';
      name += std::to_string(f);
      std::string path = planned.k == WriteFails   ? "/dev/full"
                         : planned.k == FlushFails ? "/dev/null"
                                                   : pathText(dir / name);
      auto out = FileWriter::open(path, planned.k == Good ? FileWriter::Mode::Exclusive : FileWriter::Mode::Truncate);
      ASSERT_TRUE(out.has_value());
      assembly.begin(f, std::move(*out));
      bool stopped = false;
      for (std::size_t i = 0; i < planned.chunks; ++i) {
        if (planned.callerFails == step::chunk(i)) {
          assembly.fail(f, step::chunk(i), base::Error("caller"));
          stopped = true;
          break;
        }
        assembly.write(f, i, static_cast<std::int64_t>(i) * 100, shared(base::Bytes(100, 1)));
      }
      if (stopped) break;
      assembly.seal(f, planned.chunks);
      if (planned.callerFails == step::digest(planned.chunks)) {
        assembly.fail(f, step::digest(planned.chunks), base::Error("caller"));
        break;
      }
    }
    auto r = assembly.finish();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with(c.expected)) << r.error().text();
  }
}
#endif

}  // namespace
}  // namespace updater
