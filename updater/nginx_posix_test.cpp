// Chunk transfer against real nginx: the byte-range answers of a production
// web server must satisfy the resume rules.
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/nginx.h"
#include "testsupport/release_fixture.h"
#include "testsupport/temp_dir.h"
#include "updater/chunk_transfer.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes have been handed
// to the system before the server or fetchChunk opens the file.
void writeFile(const fs::path& p, std::span<const std::uint8_t> bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Nginx, ChunkDownloadResumesWithARealRangeAnswer) {
  testsupport::TempDir tree("nginx-tree"), install("nginx-install");
  base::Bytes content = testsupport::TestBytes(300'000, 3);
  // The served file holds the compressed frame, but its name is the hash of the uncompressed
  // content.
  base::Bytes frame = testsupport::StoredZstdFrame(content);
  std::string digest = hash(content);
  writeFile(tree / "chunks" / digest, frame);
  // The nginx workers may run under another user, who needs to read and enter this directory.
  fs::permissions(tree.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);

  auto nginx = testsupport::Nginx::Start(tree.str());
  ASSERT_TRUE(nginx.has_value()) << nginx.error().text();
  Config c{(*nginx)->baseURL(), install.str(), "stable", testsupport::TestPublicKey(),
           NewHttpClient(std::chrono::seconds(60))};
  auto decoder = ZstdDecoder::create();
  ASSERT_TRUE(decoder.has_value());
  Progress last;
  // Progress is counted in compressed bytes, so the total is the frame's size.
  auto reporter = newProgressReporter(static_cast<std::int64_t>(frame.size()), [&](const Progress& p) { last = p; });

  // An interrupted earlier run left the first 123,457 bytes.
  const std::size_t have = 123'457;
  // The digest with ".part" in the cache directory is where fetchChunk looks for a partial
  // download to continue.
  writeFile(install / "cache" / (digest + ".part"), std::span(frame).first(have));
  auto got = fetchChunk(base::Context::Background(), digest, static_cast<std::int64_t>(content.size()),
                        static_cast<std::int64_t>(frame.size()), *decoder, *reporter, c);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  EXPECT_EQ(last.ReusedBytes, static_cast<std::int64_t>(have));
  // Proves that the server sent just the rest: a full answer would have counted the whole frame
  // here.
  EXPECT_EQ(last.NetworkBytes, static_cast<std::int64_t>(frame.size() - have));
  EXPECT_TRUE(fs::exists(install / "cache" / digest));
  // The finished chunk stays in the cache under its plain digest, and the partial file is gone.
  EXPECT_FALSE(fs::exists(install / "cache" / (digest + ".part")));
}

}  // namespace
}  // namespace updater
