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
using testutil::RandomBytes;
using testutil::ReadBytes;
using testutil::WriteFile;

const updater::File& FileOf(const updater::Manifest& m, std::string_view path) {
  auto it = std::ranges::find_if(m.Files, [&](const updater::File& f) { return f.Path == path; });
  EXPECT_NE(it, m.Files.end()) << path;
  return *it;
}

TEST(PatchEndToEnd, EditsInsideLargeFilesDownloadOnlyTheChunksAroundThem) {
  // Eight 8 MiB paks, each edited once in its middle: 100 KiB inserted into
  // four, a 512 KiB entry resized to 768 KiB in the other four. One update
  // takes them all; each edit is one draw of where the boundaries fall.
  constexpr int kPaks = 8;
  constexpr std::size_t kPak = 8 << 20;
  struct edit {
    std::size_t at, removed, added;
  };
  std::vector<base::Bytes> paks, edited;
  std::vector<edit> edits;
  for (int k = 0; k < kPaks; ++k) {
    paks.push_back(RandomBytes(kPak, 10 + static_cast<unsigned>(k)));
    const edit e = k % 2 == 0 ? edit{kPak / 2 + 4099 * static_cast<std::size_t>(k), 0, 100 << 10}
                              : edit{kPak / 2 - 3001 * static_cast<std::size_t>(k), 512 << 10, 768 << 10};
    base::Bytes b(paks[k].begin(), paks[k].begin() + static_cast<std::ptrdiff_t>(e.at));
    const base::Bytes added = RandomBytes(e.added, 100 + static_cast<unsigned>(k));
    b.insert(b.end(), added.begin(), added.end());
    b.insert(b.end(), paks[k].begin() + static_cast<std::ptrdiff_t>(e.at + e.removed), paks[k].end());
    edited.push_back(std::move(b));
    edits.push_back(e);
  }
  auto pakName = [](int k) { return "data/pak" + std::to_string(k) + ".pak"; };

  for (Chunking how : {Chunking::Content, Chunking::Fixed}) {
    SCOPED_TRACE(std::string(ChunkingName(how)) + " chunking");
    TempDir dir;
    const std::string game = dir.str("game"), tree = dir.str("tree"), install = dir.str("install");
    WriteFile(game + "/Corvanthiel.exe", RandomBytes(70'000, 2));
    for (int k = 0; k < kPaks; ++k) WriteFile(game + "/" + pakName(k), paks[k]);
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

    for (int k = 0; k < kPaks; ++k) WriteFile(game + "/" + pakName(k), edited[k]);
    o.Version = "1.0.1";
    o.Sequence = 2;
    auto second = Publish(o);
    ASSERT_TRUE(second.has_value()) << second.error().text();

    // The chunks the new release names and the old one does not, per pak.
    std::set<std::string> had, fresh;
    for (const auto& f : first->Manifest.Files) {
      for (const auto& c : f.Chunks) had.insert(c.SHA256);
    }
    std::int64_t freshCompressed = 0, pakBytes = 0, pakChunks = 0;
    std::vector<std::int64_t> freshBytes(kPaks), firstFresh(kPaks, -1), lastFreshEnd(kPaks, -1);
    for (int k = 0; k < kPaks; ++k) {
      std::int64_t offset = 0;
      const auto& chunks = FileOf(second->Manifest, pakName(k)).Chunks;
      pakChunks += static_cast<std::int64_t>(chunks.size());
      for (const auto& c : chunks) {
        if (!had.contains(c.SHA256) && fresh.insert(c.SHA256).second) {
          freshBytes[k] += c.Size;
          freshCompressed += c.CompressedSize;
          if (firstFresh[k] < 0) firstFresh[k] = offset;
          lastFreshEnd[k] = offset + c.Size;
        }
        offset += c.Size;
      }
      pakBytes += offset;
    }
    EXPECT_FALSE(second->Patch.FirstRelease);
    EXPECT_EQ(second->Patch.FromVersion, "1.0.0");
    EXPECT_EQ(second->Patch.Chunks, static_cast<std::int64_t>(fresh.size()));
    EXPECT_EQ(second->Patch.CompressedBytes, freshCompressed);

    (*server)->clearRequests();
    auto updated = updater::Update(base::Context::Background(), nullptr, config);
    ASSERT_TRUE(updated.has_value()) << updated.error().text();
    EXPECT_EQ(updated->Version, "1.0.1");
    for (int k = 0; k < kPaks; ++k) {
      EXPECT_EQ(ReadBytes((std::filesystem::path(install) / "versions" / updated->Directory / pakName(k)).string()),
                edited[k])
          << pakName(k);
    }

    // Exactly the new chunks were requested, each once.
    std::multiset<std::string> requested;
    for (const auto& r : (*server)->requests()) {
      if (r.path.starts_with("/chunks/")) requested.insert(r.path.substr(8));
    }
    EXPECT_EQ(requested, std::multiset<std::string>(fresh.begin(), fresh.end()));

    // The average chunk: the paks' size over their chunk count.
    const double avg = static_cast<double>(pakBytes) / static_cast<double>(pakChunks);
    const auto max = static_cast<std::int64_t>(kContentChunkSizes.Max);
    double beyond = 0;  // bytes downloaded beyond the new ones, over all edits
    for (int k = 0; k < kPaks; ++k) {
      SCOPED_TRACE(pakName(k));
      const auto at = static_cast<std::int64_t>(edits[k].at), added = static_cast<std::int64_t>(edits[k].added);
      if (how == Chunking::Content) {
        // Around the edit: from the boundary before it to one after it.
        EXPECT_LE(firstFresh[k], at);
        EXPECT_GE(firstFresh[k], at - max);
        EXPECT_GE(lastFreshEnd[k], at + added);
        EXPECT_LE(freshBytes[k], added + 2 * max);
        beyond += static_cast<double>(freshBytes[k] - added);
      } else {
        // Fixed cuts: everything from the edit to the end of the file.
        EXPECT_EQ(lastFreshEnd[k], static_cast<std::int64_t>(edited[k].size()));
        EXPECT_GE(freshBytes[k], static_cast<std::int64_t>(edited[k].size()) - at);
      }
    }
    if (how == Chunking::Content) {
      // An edit costs its own bytes plus no more than two average chunks.
      EXPECT_LE(beyond / kPaks, 2 * avg) << "average chunk " << avg;
    }
  }
}

}  // namespace
}  // namespace publish
