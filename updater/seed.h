// Chunks already on disk in the installed versions' files. Each kept version
// has a verified manifest that says, for every chunk, which file holds it and
// at what offset; a chunk missing from the cache can be read from there and
// used once its digest matches, instead of being downloaded again. Damaged
// installed files simply fail the digest and the chunk is downloaded; so do
// places that are not regular files or that only a link reaches (see
// versionTree), and a read never takes more than the chunk's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/encoding.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace updater {

class chunkSeeds {
 public:
  // The chunks of the installed state's current and previous versions, as
  // their stored manifests describe them. A version whose manifest cannot be
  // read or verified contributes nothing.
  static chunkSeeds fromInstalled(const Config& c, const State& installed);

  // Adds the chunks of `m`, whose files are in `versionDir`. A directory
  // that cannot be opened as a version tree contributes nothing.
  void add(std::string_view versionDir, const Manifest& m);

  // Reads the content of `chunk` into `out` from an installed file whose
  // bytes at the chunk's place have its length and digest. False when no such
  // place is found (what `out` then holds is unspecified). Safe to call from
  // several threads at once.
  bool findInto(const Chunk& chunk, base::Bytes& out) const;

  // How many distinct chunk digests have a place.
  std::size_t size() const { return places_.size(); }
  // Whether a chunk with this digest has a place (not whether its bytes there
  // are intact: findInto checks that).
  bool holds(const std::string& digest) const { return places_.contains(digest); }

 private:
  struct place {
    std::shared_ptr<const versionTree> tree;
    std::string path;  // the manifest's, inside the tree
    std::int64_t offset;
  };
  std::unordered_map<std::string, std::vector<place>> places_;
};

}  // namespace updater
