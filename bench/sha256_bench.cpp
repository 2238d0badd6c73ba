// SHA-256 throughput: libgcrypt on one message at a time, each multi-lane
// kernel on eight messages at once, and the batched digest called from one,
// two and eight threads as the chunk workers call it, through the shared
// passes and one message at a time. Bytes per second count every
// message's bytes.
#include <benchmark/benchmark.h>

#include <random>

#include "base/crypto.h"
#include "base/sha256_lanes.h"

namespace {

using base::sha256lanes::Kernel;
using base::sha256lanes::kLanes;

constexpr std::size_t kChunk = 4 * 1024 * 1024;

const base::Bytes& chunk(int index) {
  static std::vector<base::Bytes> chunks = [] {
    std::vector<base::Bytes> all(kLanes);
    std::mt19937 rng(5);
    for (auto& c : all) {
      c.resize(kChunk);
      for (auto& x : c) x = static_cast<std::uint8_t>(rng());
    }
    return all;
  }();
  return chunks[static_cast<std::size_t>(index) % kLanes];
}

void BM_Libgcrypt(benchmark::State& state) {
  const base::Bytes& message = chunk(0);  // made before the timing starts
  for (auto _ : state) benchmark::DoNotOptimize(base::Sha256Of(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Libgcrypt)->Unit(benchmark::kMillisecond);

void BM_Kernel(benchmark::State& state) {
  const auto kernel = static_cast<Kernel>(state.range(0));
  if (!base::sha256lanes::Supported(kernel)) {
    state.SkipWithError("not supported here");
    return;
  }
  std::uint32_t words[8 * kLanes] = {};
  const std::uint8_t* data[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) data[l] = chunk(static_cast<int>(l)).data();
  for (auto _ : state) {
    base::sha256lanes::Compress(kernel, words, data, kChunk / 64);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kLanes));
}
BENCHMARK(BM_Kernel)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(Kernel::Portable))
    ->Arg(static_cast<int>(Kernel::Avx2))
    ->Arg(static_cast<int>(Kernel::Avx512))
    ->Unit(benchmark::kMillisecond);

// shared:1 puts the digests through the shared passes over the lanes,
// shared:0 hashes each message on its own; a processor with SHA instructions
// does the latter on its own.
void BM_Batched(benchmark::State& state) {
  base::sha256lanes::SetShared(state.range(0) != 0);  // every thread sets the same
  if (state.range(0) != 0 && !base::sha256lanes::Shared()) {
    state.SkipWithError("no multi-lane kernel here");
    return;
  }
  const base::Bytes& message = chunk(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(base::Sha256OfBatched(message));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Batched)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(2)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
