// Time and peak heap of Verify on release envelopes built to cost the JSON
// decoder as much as possible for their size (deep nesting, millions of keys,
// a huge array, one long string), beside a legitimate signed 10,000-file
// manifest. Every hostile envelope is refused; the figures show what the
// refusal costs.
//
//   json_bench [--kib=32768] [--shape=NAME]   (NAME as printed, with - for spaces)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/crypto.h"
#include "bench/heap_counter.h"
#include "testsupport/hostile_json.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"

namespace {

using Seconds = std::chrono::duration<double>;

std::string digest(std::mt19937_64& rng) {
  base::Bytes b(32);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return base::HexEncode(b);
}

// A signed release of `files` files of one to three chunks each.
std::string legitimateEnvelope(int files, base::Bytes& publicKey) {
  std::mt19937_64 rng(7);
  updater::Manifest m;
  m.Schema = 1;
  m.Version = "2026.12.0";
  m.Channel = "stable";
  m.Sequence = 42;
  m.Executable = "Corvanthiel.exe";
  std::vector<std::string> paths{"Corvanthiel.exe"};
  for (int i = 1; i < files; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "content/%03d/asset-%06d.bin", i % 211, i);
    paths.push_back(name);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    updater::File f;
    f.Path = p;
    const std::int64_t chunks = 1 + static_cast<std::int64_t>(rng() % 3);
    for (std::int64_t c = 0; c < chunks; ++c) f.Chunks.push_back(updater::Chunk{digest(rng), 4096, 2049});
    f.Size = chunks * 4096;
    f.SHA256 = digest(rng);
    m.Files.push_back(std::move(f));
  }
  std::string payload = base::json::Encode(m);
  auto keys = base::Ed25519Generate();
  auto sig = base::Ed25519Sign(keys->secretKey, base::AsBytes(payload));
  publicKey = keys->publicKey;
  return "{\"payload\":\"" + base::Base64Encode(base::AsBytes(payload)) + "\",\"signature\":\"" +
         base::Base64Encode(*sig) + "\"}";
}

void measure(const char* name, const std::string& envelope, const base::Bytes& publicKey) {
  bench::ResetPeak();
  auto start = std::chrono::steady_clock::now();
  auto m = updater::Verify(base::AsBytes(envelope), publicKey);
  Seconds took = std::chrono::steady_clock::now() - start;
  const std::size_t peak = bench::PeakSinceReset();
  std::string outcome = m ? "verified, " + std::to_string(m->Files.size()) + " files" : m.error().text();
  if (outcome.size() > 70) outcome = outcome.substr(0, 67) + "...";
  std::printf("%-16s %8.2f MB %9.3f s %9.1f MB peak heap (%5.1f x)  %s\n", name,
              static_cast<double>(envelope.size()) / 1e6, took.count(), static_cast<double>(peak) / 1e6,
              static_cast<double>(peak) / static_cast<double>(envelope.size()), outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t kib = 32 * 1024;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--kib=", 6) == 0) kib = static_cast<std::size_t>(std::atol(argv[i] + 6));
    if (std::strncmp(argv[i], "--shape=", 8) == 0) only = argv[i] + 8;
  }
  auto wanted = [&](std::string name) {
    std::replace(name.begin(), name.end(), ' ', '-');
    return only.empty() || only == name;
  };
  std::printf("%-16s %11s %11s %15s\n", "envelope", "size", "time", "peak heap");
  if (wanted("legitimate")) {
    base::Bytes publicKey;
    std::string envelope = legitimateEnvelope(10'000, publicKey);
    measure("legitimate", envelope, publicKey);
  }
  const base::Bytes otherKey(32, 7);
  for (auto shape :
       {testsupport::JsonShape::NestedArrays, testsupport::JsonShape::NestedObjects, testsupport::JsonShape::ManyKeys,
        testsupport::JsonShape::WideArray, testsupport::JsonShape::LongString}) {
    if (!wanted(testsupport::ShapeName(shape))) continue;
    measure(testsupport::ShapeName(shape), testsupport::HostileJson(shape, kib * 1024), otherKey);
  }
  return 0;
}
