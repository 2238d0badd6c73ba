/*
 * Indexes the chunks of installed versions by digest and reads them back on request. fromInstalled
 * checks each stored manifest against the trust chain and passes it to add, which records places
 * without reading file contents; findInto does the reading and hashing, so damage shows up only
 * there.
 */
#include "updater/seed.h"

#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/platform.h"
#include "updater/zstd_decoder.h"

namespace updater {

namespace {

// A version has at most this many places per digest worth trying: a chunk
// repeated across many files is found at its first intact place.
constexpr std::size_t kPlacesPerDigest = 4;

}  // namespace

chunkSeeds chunkSeeds::fromInstalled(const Config& c, const State& installed) {
  chunkSeeds seeds;
  const std::string versions = joinPath(c.InstallDir, layout::kVersionsDir);
  const std::string manifests = joinPath(c.InstallDir, layout::kManifestsDir);
  auto chain = LoadTrust(c);
  if (!chain) return seeds;
  for (const std::string& dir : {installed.Directory, installed.PreviousDirectory}) {
    if (dir.empty()) continue;
    auto m = readSigned(joinPath(manifests, dir + ".json"), *chain);
    if (m) seeds.add(joinPath(versions, dir), *m);
  }
  return seeds;
}

void chunkSeeds::add(std::string_view versionDir, const Manifest& m) {
  auto opened = versionTree::open(versionDir);
  if (!opened) return;
  // The places share ownership of the tree, which therefore lives as long as any place refers to
  // it.
  auto tree = std::make_shared<const versionTree>(std::move(*opened));
  for (const auto& f : m.Files) {
    std::int64_t offset = 0;
    for (const auto& ch : f.Chunks) {
      auto& at = places_[ch.SHA256];
      if (at.size() < kPlacesPerDigest) at.push_back({tree, f.Path, offset});
      // Advances even when the place was not recorded, since later offsets depend on it: sizes
      // 1000, 1000 and 500 give offsets 0, 1000 and 2000.
      offset += ch.Size;
    }
  }
}

bool chunkSeeds::findInto(const Chunk& chunk, base::Bytes& out) const {
  auto it = places_.find(chunk.SHA256);
  if (it == places_.end() || chunk.Size < 0) return false;
  for (const place& p : it->second) {
    if (!p.tree->readRange(p.path, p.offset, chunk.Size, out)) continue;
    if (static_cast<std::int64_t>(out.size()) != chunk.Size) continue;
    if (hashAlongside(out) == chunk.SHA256) return true;
  }
  return false;
}

}  // namespace updater
