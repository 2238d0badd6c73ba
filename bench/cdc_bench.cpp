// What players download for typical edits of game data, with files cut at
// fixed 4 MiB offsets and with content-defined cuts of several average sizes
// (tools/publish/chunker.h), and the chunker's speed beside SHA-256 and
// Zstandard at level 3.
//
// Data:
//  - a pak file (--mib MiB, 512 by default) of seeded incompressible entries
//    of 4 KiB to 3 MiB (sizes uniform in logarithm), under five edits: one
//    1 MiB entry appended; one 1 MiB entry inserted at 10 %; the entry at
//    30 % replaced by one half again as long; ten entries changed in place;
//    20 entries resized, 5 added and 5 removed;
//  - a tree of --tree-files files (1 KiB to 2 MiB, two parts in five
//    incompressible) of which ten change in place (4 KiB overwritten), three
//    get 16 KiB inserted in the middle, two are added and two removed.
//
//  - --trials insertions of 100 KiB at random places in 160 MiB of random
//    data, per content-defined cutting: what the chunks around one insertion
//    cost beyond its own bytes, in average chunks (mean, median, worst, and
//    how many cost more than two), since one edit of each kind above is a
//    single draw.
//
// Figures, per edit and cutting: MiB downloaded (the compressed size at level
// 3 of the distinct chunks the new release names and the old one does not),
// its ratio to the bytes that really changed (the new entries' or edits'
// bytes), the release's chunk count, and its signed manifest's size (with
// every chunk's compressed size taken as its content size: the same number of
// digits within one).
//
//   cdc_bench [--mib=512] [--tree-files=1000] [--averages=512,1024,2048] (KiB) [--trials=40]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/crypto.h"
#include "tools/publish/chunker.h"
#include "tools/publish/publish.h"
#include "updater/manifest.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

std::string argText(int argc, char** argv, const char* name, const std::string& fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return argv[i] + prefix.size();
  }
  return fallback;
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void appendRandom(base::Bytes& out, std::size_t n, std::uint64_t seed) {
  const std::size_t at = out.size();
  out.resize(at + n);
  std::uint64_t state = seed * 0x2545F4914F6CDD1DULL + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = splitmix(state);
    std::memcpy(out.data() + at + i, &v, std::min<std::size_t>(8, n - i));
  }
}

// Two parts in five random bytes (by 64 KiB block), the rest structured records.
void appendGameLike(base::Bytes& out, std::size_t n, std::uint64_t seed) {
  std::uint64_t state = seed;
  for (std::size_t done = 0; done < n;) {
    const std::size_t block = std::min<std::size_t>(64 << 10, n - done);
    if (splitmix(state) % 5 < 2) {
      appendRandom(out, block, splitmix(state));
    } else {
      const std::size_t at = out.size();
      out.resize(at + block);
      for (std::size_t i = 0; i < block; ++i) out[at + i] = static_cast<std::uint8_t>("record:"[i % 7] + (i / 7) % 3);
    }
    done += block;
  }
}

// ---- the pak ----

struct entry {
  std::uint64_t seed;
  std::size_t size;
};

std::size_t entrySize(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> logSize(std::log(4096.0), std::log(3.0 * (1 << 20)));
  return static_cast<std::size_t>(std::exp(logSize(rng)));
}

base::Bytes pakBytes(const std::vector<entry>& entries) {
  std::size_t total = 0;
  for (const auto& e : entries) total += e.size;
  base::Bytes out;
  out.reserve(total);
  for (const auto& e : entries) appendRandom(out, e.size, e.seed);
  return out;
}

std::size_t indexAt(const std::vector<entry>& entries, double fraction) {
  std::size_t total = 0;
  for (const auto& e : entries) total += e.size;
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (static_cast<double>(at) >= fraction * static_cast<double>(total)) return i;
    at += entries[i].size;
  }
  return entries.size();
}

struct edit {
  std::string name;
  std::vector<entry> entries;
  std::size_t changed = 0;  // bytes of new content
};

std::vector<edit> pakEdits(const std::vector<entry>& base, std::uint64_t& nextSeed, std::mt19937_64& rng) {
  std::vector<edit> edits;
  {
    edit e{"one 1 MiB entry appended", base, 1 << 20};
    e.entries.push_back({nextSeed++, 1 << 20});
    edits.push_back(std::move(e));
  }
  {
    edit e{"one 1 MiB entry inserted at 10 %", base, 1 << 20};
    e.entries.insert(e.entries.begin() + static_cast<std::ptrdiff_t>(indexAt(base, 0.1)), entry{nextSeed++, 1 << 20});
    edits.push_back(std::move(e));
  }
  {
    edit e{"one entry replaced by a longer one at 30 %", base, 0};
    auto& x = e.entries[indexAt(base, 0.3)];
    x = {nextSeed++, x.size + x.size / 2};
    e.changed = x.size;
    edits.push_back(std::move(e));
  }
  {
    edit e{"ten entries changed in place", base, 0};
    for (int k = 0; k < 10; ++k) {
      auto& x = e.entries[(static_cast<std::size_t>(k) * 2 + 1) * e.entries.size() / 20];
      x.seed = nextSeed++;
      e.changed += x.size;
    }
    edits.push_back(std::move(e));
  }
  {
    edit e{"20 entries resized, 5 added, 5 removed", base, 0};
    std::set<std::size_t> picked;
    while (picked.size() < 25) picked.insert(rng() % e.entries.size());
    auto it = picked.begin();
    std::vector<std::size_t> removed;
    for (int k = 0; k < 20; ++k, ++it) {
      auto& x = e.entries[*it];
      x = {nextSeed++, entrySize(rng)};
      e.changed += x.size;
    }
    for (; it != picked.end(); ++it) removed.push_back(*it);
    for (auto r = removed.rbegin(); r != removed.rend(); ++r) e.entries.erase(e.entries.begin() + *r);
    for (int k = 0; k < 5; ++k) {
      entry x{nextSeed++, entrySize(rng)};
      e.entries.insert(e.entries.begin() + static_cast<std::ptrdiff_t>(rng() % (e.entries.size() + 1)), x);
      e.changed += x.size;
    }
    edits.push_back(std::move(e));
  }
  return edits;
}

// ---- chunking and what it costs ----

struct cutting {
  std::string name;
  publish::Chunking how;
  publish::ChunkSizes sizes;
};

struct chunked {
  std::vector<updater::Chunk> chunks;  // CompressedSize: the content size
};

chunked chunkBytes(const base::Bytes& data, const cutting& c) {
  publish::ChunkStream stream(c.how, c.sizes);
  std::size_t at = 0;
  stream.start([&](std::span<std::uint8_t> buf) -> base::Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), data.size() - at);
    std::memcpy(buf.data(), data.data() + at, n);
    at += n;
    return n;
  });
  chunked out;
  for (;;) {
    auto ch = stream.next();
    if (!ch || ch->empty()) break;
    const auto n = static_cast<std::int64_t>(ch->size());
    out.chunks.push_back({updater::hash(*ch), n, n});
  }
  return out;
}

// Compressed sizes at level 3, by digest, computed once.
class compressedSizes {
 public:
  std::int64_t of(const std::string& digest, std::span<const std::uint8_t> content) {
    if (auto it = sizes_.find(digest); it != sizes_.end()) return it->second;
    auto frame = publish::CompressChunk(content, 3);
    const std::int64_t n = frame ? static_cast<std::int64_t>(frame->size()) : -1;
    sizes_.emplace(digest, n);
    return n;
  }

 private:
  std::unordered_map<std::string, std::int64_t> sizes_;
};

// One file of a release: its bytes and its chunks.
struct releaseFile {
  std::string path;
  const base::Bytes* bytes;
};

struct cost {
  double downloadMiB = 0;
  std::int64_t chunks = 0;
  std::size_t manifestBytes = 0;
};

std::size_t manifestSize(const std::vector<std::pair<std::string, chunked>>& files, const base::Ed25519KeyPair& key) {
  updater::Manifest m;
  m.Schema = 1;
  m.Version = "1.0.0";
  m.Channel = "stable";
  m.Sequence = 1;
  m.Executable = "Corvanthiel.exe";
  for (const auto& [path, c] : files) {
    updater::File f;
    f.Path = path;
    f.SHA256 = std::string(64, '0');
    for (const auto& ch : c.chunks) f.Size += ch.Size;
    f.Chunks = c.chunks;
    m.Files.push_back(std::move(f));
  }
  auto env = publish::SignManifest(m, key.secretKey);
  return env ? env->size() : 0;
}

// The cost of going from `before` to `after` (path -> bytes).
cost patchCost(const std::map<std::string, const base::Bytes*>& before,
               const std::map<std::string, const base::Bytes*>& after, const cutting& c, compressedSizes& sizes,
               const base::Ed25519KeyPair& key) {
  std::unordered_set<std::string> had;
  for (const auto& [path, bytes] : before) {
    for (const auto& ch : chunkBytes(*bytes, c).chunks) had.insert(ch.SHA256);
  }
  cost r;
  std::unordered_set<std::string> counted;
  std::vector<std::pair<std::string, chunked>> files;
  for (const auto& [path, bytes] : after) {
    auto ch = chunkBytes(*bytes, c);
    std::size_t at = 0;
    for (const auto& x : ch.chunks) {
      if (!had.contains(x.SHA256) && counted.insert(x.SHA256).second) {
        r.downloadMiB +=
            static_cast<double>(sizes.of(x.SHA256, std::span(*bytes).subspan(at, static_cast<std::size_t>(x.Size)))) /
            (1 << 20);
      }
      at += static_cast<std::size_t>(x.Size);
    }
    r.chunks += static_cast<std::int64_t>(ch.chunks.size());
    files.emplace_back(path, std::move(ch));
  }
  r.manifestBytes = manifestSize(files, key);
  return r;
}

// The spread of one insertion's cost: the chunks from the boundary before the
// insertion to the first new boundary that falls on an old one (from there
// on the cuts are the old ones) are new.
void insertionSpread(const cutting& c, int trials) {
  const std::size_t n = 160 << 20, inserted = 100 << 10;
  base::Bytes data;
  appendRandom(data, n, 77);
  std::vector<std::size_t> bounds{0};
  for (std::size_t at = 0; at < n;) bounds.push_back(at += publish::ContentCut(std::span(data).subspan(at), c.sizes));
  const std::set<std::size_t> old(bounds.begin(), bounds.end());
  std::mt19937_64 rng(78);
  std::vector<double> extra;
  int overTwo = 0;
  for (int t = 0; t < trials; ++t) {
    const std::size_t at = 8 * c.sizes.Max + rng() % (n - 28 * c.sizes.Max);
    const std::size_t start = *std::prev(old.upper_bound(at));
    base::Bytes window(data.begin() + static_cast<std::ptrdiff_t>(start),
                       data.begin() + static_cast<std::ptrdiff_t>(at));
    appendRandom(window, inserted, rng());
    window.insert(window.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + 16 * c.sizes.Max));
    std::size_t pos = 0;
    for (;;) {
      pos += publish::ContentCut(std::span(window).subspan(pos), c.sizes);
      const std::size_t back = start + pos;  // where the cut falls in the old data, once past the insertion
      if (back >= at + inserted && old.contains(back - inserted)) break;
      if (pos >= window.size()) break;
    }
    const double e = (static_cast<double>(pos) - static_cast<double>(inserted)) / static_cast<double>(c.sizes.Avg);
    extra.push_back(e);
    overTwo += e > 2 ? 1 : 0;
  }
  std::sort(extra.begin(), extra.end());
  double mean = 0;
  for (double e : extra) mean += e / static_cast<double>(extra.size());
  std::printf("  %-26s mean %.2f, median %.2f, worst %.2f average chunks; more than two in %d of %d\n", c.name.c_str(),
              mean, extra[extra.size() / 2], extra.back(), overTwo, trials);
  std::fflush(stdout);
}

double mbPerSecond(std::size_t bytes, Clock::time_point t0) {
  return static_cast<double>(bytes) / 1e6 / Seconds(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = std::stoul(argText(argc, argv, "mib", "512"));
  const std::size_t treeFiles = std::stoul(argText(argc, argv, "tree-files", "1000"));
  const int trials = std::stoi(argText(argc, argv, "trials", "40"));
  std::vector<std::size_t> averages;
  {
    std::stringstream list(argText(argc, argv, "averages", "512,1024,2048"));
    for (std::string kib; std::getline(list, kib, ',');) averages.push_back(std::stoul(kib) << 10);
  }
  auto key = base::Ed25519Generate();
  if (!key) return 1;

  std::vector<cutting> cuttings{{"fixed 4 MiB", publish::Chunking::Fixed, {}}};
  for (std::size_t avg : averages) {
    const publish::ChunkSizes s{avg / 4, avg, std::min<std::size_t>(avg * 4, updater::kMaxChunkSize)};
    if (auto ok = publish::CheckChunkSizes(s); !ok) {
      std::fprintf(stderr, "average %zu KiB: %s\n", avg >> 10, ok.error().text().c_str());
      return 2;
    }
    char name[96];
    std::snprintf(name, sizeof name, "content %zu/%zu/%zu KiB", s.Min >> 10, s.Avg >> 10, s.Max >> 10);
    cuttings.push_back({name, publish::Chunking::Content, s});
  }

  // ---- throughput ----
  {
    const std::size_t n = 256 << 20;
    base::Bytes random, game;
    appendRandom(random, n, 1);
    appendGameLike(game, n, 2);
    std::printf("single-thread throughput on %zu MiB:\n", n >> 20);
    for (const auto* data : {&random, &game}) {
      const char* what = data == &random ? "incompressible" : "game-like (2/5 incompressible)";
      for (const auto& c : cuttings) {
        if (c.how != publish::Chunking::Content) continue;
        auto t0 = Clock::now();
        std::size_t chunks = 0;
        for (std::size_t at = 0; at < data->size(); ++chunks) {
          at += publish::ContentCut(std::span(*data).subspan(at), c.sizes);
        }
        std::printf("  %-34s %-26s %8.0f MB/s (%zu chunks)\n", what, c.name.c_str(), mbPerSecond(n, t0), chunks);
      }
      auto t0 = Clock::now();
      for (std::size_t at = 0; at < data->size(); at += 4 << 20) {
        (void)updater::hash(std::span(*data).subspan(at, 4 << 20));
      }
      std::printf("  %-34s %-26s %8.0f MB/s\n", what, "SHA-256", mbPerSecond(n, t0));
      t0 = Clock::now();
      std::size_t compressed = 0;
      for (std::size_t at = 0; at < data->size(); at += 4 << 20) {
        auto f = publish::CompressChunk(std::span(*data).subspan(at, 4 << 20), 3);
        compressed += f ? f->size() : 0;
      }
      std::printf("  %-34s %-26s %8.0f MB/s (%.1f %% of the size)\n", what, "zstd level 3, 4 MiB frames",
                  mbPerSecond(n, t0), 100.0 * static_cast<double>(compressed) / static_cast<double>(n));
    }
    std::fflush(stdout);
  }

  if (trials > 0) {
    std::printf("\none insertion of 100 KiB at %d random places in 160 MiB of random data, beyond its own bytes:\n",
                trials);
    for (const auto& c : cuttings) {
      if (c.how == publish::Chunking::Content) insertionSpread(c, trials);
    }
  }

  std::printf("\n%-44s %-26s %10s %8s %9s %12s\n", "edit", "cutting", "MiB down", "ratio", "chunks", "manifest B");
  auto row = [](const std::string& edit, const cutting& c, const cost& r, std::size_t changed) {
    std::printf("%-44s %-26s %10.1f %8.2f %9lld %12zu\n", edit.c_str(), c.name.c_str(), r.downloadMiB,
                changed ? r.downloadMiB / (static_cast<double>(changed) / (1 << 20)) : 0.0,
                static_cast<long long>(r.chunks), r.manifestBytes);
    std::fflush(stdout);
  };

  // ---- the pak ----
  if (mib > 0) {
    std::mt19937_64 rng(28);
    std::vector<entry> base;
    std::uint64_t nextSeed = 1000;
    for (std::size_t total = 0; total < (mib << 20);) {
      entry e{nextSeed++, entrySize(rng)};
      e.size = std::min(e.size, (mib << 20) - total);
      total += e.size;
      base.push_back(e);
    }
    std::printf("pak: %zu MiB, %zu entries\n", mib, base.size());
    const base::Bytes before = pakBytes(base);
    for (const auto& e : pakEdits(base, nextSeed, rng)) {
      const base::Bytes after = pakBytes(e.entries);
      for (const auto& c : cuttings) {
        compressedSizes sizes;
        const cost r = patchCost({{"data/world.pak", &before}}, {{"data/world.pak", &after}}, c, sizes, *key);
        row(e.name, c, r, e.changed);
      }
    }
  }

  // ---- the tree ----
  if (treeFiles > 0) {
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> logSize(std::log(1024.0), std::log(2.0 * (1 << 20)));
    std::map<std::string, base::Bytes> before;
    std::size_t total = 0;
    for (std::size_t i = 0; i < treeFiles; ++i) {
      base::Bytes b;
      appendGameLike(b, static_cast<std::size_t>(std::exp(logSize(rng))), 5000 + i);
      total += b.size();
      char name[64];
      std::snprintf(name, sizeof name, "data/%03zu/file-%05zu.bin", i % 37, i);
      before.emplace(name, std::move(b));
    }
    std::map<std::string, base::Bytes> after = before;
    std::size_t changed = 0;
    std::vector<std::string> names;
    for (const auto& [name, b] : after) names.push_back(name);
    for (int k = 0; k < 10; ++k) {
      auto& b = after[names[rng() % names.size()]];
      base::Bytes patch;
      appendRandom(patch, std::min<std::size_t>(4096, b.size()), rng());
      const std::size_t at = rng() % (b.size() - patch.size() + 1);
      std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
      changed += patch.size();
    }
    for (int k = 0; k < 3; ++k) {
      auto& b = after[names[rng() % names.size()]];
      base::Bytes patch;
      appendRandom(patch, 16 << 10, rng());
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), patch.begin(), patch.end());
      changed += patch.size();
    }
    for (int k = 0; k < 2; ++k) after.erase(names[rng() % names.size()]);
    for (int k = 0; k < 2; ++k) {
      base::Bytes b;
      appendGameLike(b, static_cast<std::size_t>(std::exp(logSize(rng))), 9000 + static_cast<unsigned>(k));
      changed += b.size();
      after.emplace("data/new/file-" + std::to_string(k) + ".bin", std::move(b));
    }
    std::printf("tree: %zu files, %.1f MiB; 10 changed in place, 3 with an insertion, 2 added, 2 removed\n", treeFiles,
                static_cast<double>(total) / (1 << 20));
    std::map<std::string, const base::Bytes*> b0, b1;
    for (const auto& [n, b] : before) b0.emplace(n, &b);
    for (const auto& [n, b] : after) b1.emplace(n, &b);
    for (const auto& c : cuttings) {
      compressedSizes sizes;
      row("tree: a few files changed", c, patchCost(b0, b1, c, sizes, *key), changed);
    }
  }
  return 0;
}
