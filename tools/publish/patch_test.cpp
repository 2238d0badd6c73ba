// From publishing to a player's update: what an edit inside a large file
// costs the player, as the launcher's engine downloads it from a server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "base/context.h"
#include "testsupport/release_server.h"
#include "tools/publish/publish.h"
#include "tools/publish/test_support.h"
#include "updater/config.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/manifest.h"

namespace publish {
namespace {

using testsupport::TempDir;
using testutil::NewKey;
using testutil::ReadBytes;
using testutil::WriteFile;

base::Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  base::Bytes b(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(b.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return b;
}

const updater::File& FileOf(const updater::Manifest& m, std::string_view path) {
  auto it = std::ranges::find_if(m.Files, [&](const updater::File& f) { return f.Path == path; });
  EXPECT_NE(it, m.Files.end()) << path;
  return *it;
}

struct editCase {
  const char* name;
  std::size_t removed;  // bytes taken out at the middle of the pak
  std::size_t added;    // new bytes put in their place
};

TEST(PatchEndToEnd, AnEditInsideALargeFileDownloadsOnlyTheChunksAroundIt) {
  constexpr std::size_t kPak = 40 << 20;
  const editCase cases[] = {
      {"100 KiB inserted", 0, 100 << 10},
      {"a 512 KiB entry resized to 768 KiB", 512 << 10, 768 << 10},
  };
  const base::Bytes pak = RandomBytes(kPak, 1);
  for (const auto& edit : cases) {
    for (Chunking how : {Chunking::Content, Chunking::Fixed}) {
      SCOPED_TRACE(std::string(edit.name) + ", " + std::string(ChunkingName(how)) + " chunking");
      TempDir dir;
      const std::string game = dir.str("game"), tree = dir.str("tree"), install = dir.str("install");
      WriteFile(game + "/Corvanthiel.exe", RandomBytes(70'000, 2));
      WriteFile(game + "/data/world.pak", pak);
      PublishOptions o;
      o.GameDir = game;
      o.Version = "1.0.0";
      o.Channel = "stable";
      o.Sequence = 1;
      o.Key = NewKey();
      o.OutDir = tree;
      o.Level = 1;
      o.Chunking = how;
      auto first = Publish(o);
      ASSERT_TRUE(first.has_value()) << first.error().text();
      EXPECT_TRUE(first->Patch.FirstRelease);
      EXPECT_EQ(first->Patch.Chunks, first->UniqueChunks);

      auto server = testsupport::ReleaseServer::Start(tree);
      ASSERT_TRUE(server.has_value()) << server.error().text();
      const updater::Config config{(*server)->url(), install, "stable", o.Key.publicKey,
                                   updater::NewHttpClient(std::chrono::seconds(30))};
      auto installed = updater::Update(base::Context::Background(), nullptr, config);
      ASSERT_TRUE(installed.has_value()) << installed.error().text();
      ASSERT_EQ(installed->Version, "1.0.0");

      // The edit, in the middle of the pak.
      const std::size_t at = kPak / 2 + 12345;
      base::Bytes edited(pak.begin(), pak.begin() + static_cast<std::ptrdiff_t>(at));
      const base::Bytes added = RandomBytes(edit.added, 3);
      edited.insert(edited.end(), added.begin(), added.end());
      edited.insert(edited.end(), pak.begin() + static_cast<std::ptrdiff_t>(at + edit.removed), pak.end());
      WriteFile(game + "/data/world.pak", edited);
      o.Version = "1.0.1";
      o.Sequence = 2;
      auto second = Publish(o);
      ASSERT_TRUE(second.has_value()) << second.error().text();

      // The chunks the new release names and the old one does not.
      std::set<std::string> had, fresh;
      for (const auto& c : FileOf(first->Manifest, "data/world.pak").Chunks) had.insert(c.SHA256);
      std::int64_t freshBytes = 0, freshCompressed = 0;
      std::int64_t offset = 0, firstFresh = -1, lastFreshEnd = -1;
      for (const auto& c : FileOf(second->Manifest, "data/world.pak").Chunks) {
        if (!had.contains(c.SHA256) && fresh.insert(c.SHA256).second) {
          freshBytes += c.Size;
          freshCompressed += c.CompressedSize;
          if (firstFresh < 0) firstFresh = offset;
          lastFreshEnd = offset + c.Size;
        }
        offset += c.Size;
      }
      EXPECT_FALSE(second->Patch.FirstRelease);
      EXPECT_EQ(second->Patch.FromVersion, "1.0.0");
      EXPECT_EQ(second->Patch.Chunks, static_cast<std::int64_t>(fresh.size()));
      EXPECT_EQ(second->Patch.CompressedBytes, freshCompressed);

      (*server)->clearRequests();
      auto updated = updater::Update(base::Context::Background(), nullptr, config);
      ASSERT_TRUE(updated.has_value()) << updated.error().text();
      EXPECT_EQ(updated->Version, "1.0.1");
      EXPECT_EQ(
          ReadBytes((std::filesystem::path(install) / "versions" / updated->Directory / "data/world.pak").string()),
          edited);

      // Exactly the new chunks were requested, each once.
      std::multiset<std::string> requested;
      for (const auto& r : (*server)->requests()) {
        if (r.path.starts_with("/chunks/")) requested.insert(r.path.substr(8));
      }
      EXPECT_EQ(requested, std::multiset<std::string>(fresh.begin(), fresh.end()));

      const auto edited_end = static_cast<std::int64_t>(at + edit.added);
      if (how == Chunking::Content) {
        // They lie around the edit, and cost no more than the new bytes and
        // two average chunks (the pak's size over its chunk count).
        const auto& chunks = FileOf(second->Manifest, "data/world.pak").Chunks;
        const auto avg = static_cast<std::int64_t>(edited.size() / chunks.size());
        EXPECT_LE(firstFresh, static_cast<std::int64_t>(at));
        EXPECT_GE(lastFreshEnd, edited_end);
        EXPECT_GE(firstFresh, static_cast<std::int64_t>(at) - 2 * static_cast<std::int64_t>(kContentChunkSizes.Max));
        EXPECT_LE(freshBytes, static_cast<std::int64_t>(edit.added) + 2 * avg) << fresh.size() << " chunks";
      } else {
        // Fixed cuts: everything from the edit to the end of the file.
        EXPECT_EQ(lastFreshEnd, static_cast<std::int64_t>(edited.size()));
        EXPECT_GE(freshBytes, static_cast<std::int64_t>(edited.size() - at));
      }
    }
  }
}

}  // namespace
}  // namespace publish
