// Verify on release manifests shaped like a real game: many small files and a
// few large archives, about 2 MiB per file on average (a 10,000-file release
// is about 20 GiB in 4 MiB chunks). Reports time per Verify, the peak heap it
// holds, and the complexity fit over the file count.
#include <benchmark/benchmark.h>

#include <random>

#include "base/crypto.h"
#include "bench/heap_counter.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"

namespace {

using updater::Chunk;
using updater::File;
using updater::Manifest;

constexpr std::int64_t kChunk = 4'194'304;

struct Release {
  std::string envelope;
  base::Bytes publicKey;
  std::int64_t contentBytes = 0;
  std::size_t chunks = 0;
};

std::string digest(std::mt19937_64& rng) {
  base::Bytes b(32);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return base::HexEncode(b);
}

Release makeRelease(int files) {
  std::mt19937_64 rng(files);
  Manifest m;
  m.Schema = 1;
  m.Version = "2026.12.0";
  m.Channel = "stable";
  m.Sequence = 42;
  m.Executable = "Corvanthiel.exe";
  Release r;
  std::vector<std::string> paths;
  paths.push_back("Corvanthiel.exe");
  for (int i = 1; i < files; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "content/%s/%03d/asset-%06d.%s", (i % 7 == 0) ? "textures" : "meshes", i % 211, i,
                  (i % 100 == 0) ? "pak" : "bin");
    paths.push_back(name);
  }
  std::sort(paths.begin(), paths.end());
  std::uniform_int_distribution<std::int64_t> small(1024, 2 * 1024 * 1024);
  for (const auto& p : paths) {
    File f;
    f.Path = p;
    // One file in a hundred is a large archive (~150 MiB); the rest are small.
    std::int64_t size = p.ends_with(".pak") ? 150 * 1024 * 1024 + small(rng) : small(rng);
    f.Size = size;
    f.SHA256 = digest(rng);
    for (std::int64_t left = size; left > 0; left -= kChunk) {
      std::int64_t n = std::min(left, kChunk);
      f.Chunks.push_back(Chunk{digest(rng), n, n * 6 / 10 + 1});
      ++r.chunks;
    }
    r.contentBytes += size;
    m.Files.push_back(std::move(f));
  }
  std::string payload = base::json::Encode(m);
  auto keys = base::Ed25519Generate();
  auto sig = base::Ed25519Sign(keys->secretKey, base::AsBytes(payload));
  r.publicKey = keys->publicKey;
  r.envelope = "{\"payload\":\"" + base::Base64Encode(base::AsBytes(payload)) + "\",\"signature\":\"" +
               base::Base64Encode(*sig) + "\"}";
  return r;
}

void BM_Verify(benchmark::State& state) {
  Release r = makeRelease(static_cast<int>(state.range(0)));
  std::size_t peak = 0;
  for (auto _ : state) {
    bench::ResetPeak();
    auto m = updater::Verify(base::AsBytes(r.envelope), r.publicKey);
    peak = std::max(peak, bench::PeakSinceReset());
    if (!m) state.SkipWithError(m.error().text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
  state.counters["envelope_MB"] = static_cast<double>(r.envelope.size()) / 1e6;
  state.counters["release_GiB"] = static_cast<double>(r.contentBytes) / (1024.0 * 1024 * 1024);
  state.counters["chunks"] = static_cast<double>(r.chunks);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_heap_per_file_KB"] = static_cast<double>(peak) / 1e3 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_Verify)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
