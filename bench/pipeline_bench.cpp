// Chunk pipeline throughput from real nginx on loopback: 8 workers download,
// decode and verify every chunk of a published release into an empty
// installation. Printed beside the single-thread zstd decode and SHA-256
// throughput of the same chunks, measured in the same run, so the figures can
// be read against each other on any machine.
//
// With --delay-ms the chunks are served by the test fixture server instead,
// which waits that long before answering each request: the round trip of a
// distant server, which each worker pays once per chunk. --window-only looks
// ahead exactly 8 positions instead of the install engine's look-ahead.
// --rate sets the download speed limit (MB/s), standing in for the link.
//
//   pipeline_bench [--mib=256] [--level=3] [--runs=3] [--chunking=content|fixed] [--delay-ms=0]
//                  [--rate=0] [--window-only]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/file.h"
#include "bench/game_data.h"
#include "testsupport/nginx.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "tools/publish/publish.h"
#include "updater/prefetch.h"
#include "updater/servers.h"
#include "updater/zstd_decoder.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

using bench::writeGameFile;

// Finds the first argument that starts with "--name=" and parses what follows it: for name "mib",
// "--mib=64" skips the 6 characters of the prefix and gives 64. An argument with no number after
// the equals sign, such as "--mib=", makes std::stol throw, and nothing here catches it; the
// fallback serves only when the argument is absent.
long argValue(int argc, char** argv, const char* name, long fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return std::stol(argv[i] + prefix.size());
  }
  return fallback;
}

bool hasFlag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == name) return true;
  }
  return false;
}

// The --chunking value given, "content" when none.
std::string_view chunkingOf(int argc, char** argv) {
  std::string_view value = "content";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view arg(argv[i]); arg.starts_with("--chunking=")) value = arg.substr(11);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argValue(argc, argv, "mib", 256);
  const int level = static_cast<int>(argValue(argc, argv, "level", 3));
  const int runs = static_cast<int>(argValue(argc, argv, "runs", 3));
  const long delayMs = argValue(argc, argv, "delay-ms", 0);
  const long rate = argValue(argc, argv, "rate", 0);
  const bool windowOnly = hasFlag(argc, argv, "--window-only");
  const std::string_view chunking = chunkingOf(argc, argv);
  if (chunking != "content" && chunking != "fixed") {
    std::fprintf(stderr, "--chunking must be content or fixed\n");
    return 2;
  }
  const bool fixed = chunking == "fixed";

  testsupport::TempDir game("bench-game"), tree("bench-tree");
  // A few large archives and many small files.
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  writeGameFile(game / "Corvanthiel.exe", 8 << 20, 1);
  fs::create_directories(game / "data");
  std::size_t written = 8 << 20;
  for (unsigned i = 0; written < total; ++i) {
    std::size_t size = (i % 4 == 0) ? std::min<std::size_t>(total - written, 40 << 20)
                                    : std::min<std::size_t>(total - written, 1 << 20);
    writeGameFile(game / "data" / ("asset-" + std::to_string(i) + ".bin"), size, i + 2);
    written += size;
  }
  auto key = base::Ed25519Generate();
  publish::PublishOptions opts;
  opts.GameDir = game.str();
  opts.Version = "bench-1";
  opts.Channel = "stable";
  opts.Sequence = 1;
  opts.Key = *key;
  opts.OutDir = tree.str();
  opts.Level = level;
  opts.Chunking = fixed ? publish::Chunking::Fixed : publish::Chunking::Content;
  auto published = publish::Publish(opts);
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().text().c_str());
    return 1;
  }
  std::vector<updater::Chunk> list;
  for (const auto& f : published->Manifest.Files) list.insert(list.end(), f.Chunks.begin(), f.Chunks.end());
  std::printf("release (%s chunking): %lld files, %zu chunks, %.1f MB content, %.1f MB compressed (zstd level %d)\n",
              fixed ? "fixed" : "content", static_cast<long long>(published->Files), list.size(),
              published->Bytes / 1e6, published->CompressedBytes / 1e6, level);

  std::string baseURL;
  std::unique_ptr<testsupport::Nginx> nginxServer;
  std::unique_ptr<testsupport::ReleaseServer> fixtureServer;
  if (delayMs > 0) {
    auto server = testsupport::ReleaseServer::Start(tree.path());
    if (!server) {
      std::fprintf(stderr, "fixture server: %s\n", server.error().text().c_str());
      return 1;
    }
    fixtureServer = std::move(*server);
    testsupport::Fault late;
    late.delay = std::chrono::milliseconds(delayMs);
    for (const auto& c : list) fixtureServer->setFault("/chunks/" + c.SHA256, late);
    baseURL = fixtureServer->url();
  } else {
    auto nginx = testsupport::Nginx::Start(tree.str());
    if (!nginx) {
      std::fprintf(stderr, "nginx: %s\n", nginx.error().text().c_str());
      return 1;
    }
    nginxServer = std::move(*nginx);
    baseURL = nginxServer->baseURL();
  }

  // Single-thread decode and hash of the same chunks.
  auto decoder = updater::ZstdDecoder::create();
  std::vector<base::Bytes> frames;
  for (const auto& c : list) frames.push_back(*base::ReadFile((tree / "chunks" / c.SHA256).string()));
  double decodeSeconds = 0, hashSeconds = 0;
  std::size_t contentBytes = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = decoder->decompress(frames[i], static_cast<std::size_t>(list[i].Size));
    auto t1 = std::chrono::steady_clock::now();
    std::string digest = updater::hash(*out);
    auto t2 = std::chrono::steady_clock::now();
    if (digest != list[i].SHA256) {
      std::fprintf(stderr, "chunk %zu does not verify\n", i);
      return 1;
    }
    decodeSeconds += Seconds(t1 - t0).count();
    hashSeconds += Seconds(t2 - t1).count();
    contentBytes += out->size();
  }
  frames.clear();

  updater::Config config{baseURL, "", "stable", key->publicKey, updater::NewHttpClient(std::chrono::seconds(600))};
  config.RateLimit = static_cast<std::int64_t>(rate) * 1'000'000;
  config = updater::beginTransfers(config);  // one limiter for all workers, as in an operation
  double best = 0;
  for (int run = 1; run <= runs; ++run) {
    testsupport::TempDir install("bench-install");
    config.InstallDir = install.str();
    auto reporter = updater::newProgressReporter(published->CompressedBytes, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    // The look-ahead the install engine uses, unless told otherwise.
    const std::int64_t lookAhead = windowOnly ? 0 : updater::kPrefetchWindow * updater::kLookAheadBytesPerWorker;
    updater::chunkPrefetch pipeline(base::Context::Background(), list, *reporter, updater::kPrefetchWindow, config,
                                    nullptr, nullptr, lookAhead);
    std::size_t verified = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto c = pipeline.take();
      if (!c) {
        std::fprintf(stderr, "take %zu: %s\n", i, c.error().text().c_str());
        return 1;
      }
      verified += (*c)->size();
    }
    pipeline.close();
    double s = Seconds(std::chrono::steady_clock::now() - t0).count();
    std::printf("pipeline run %d: %.1f MB verified content in %.2f s = %.1f MB/s (%.1f MB from the network)\n", run,
                verified / 1e6, s, verified / 1e6 / s, reporter->bytes.load() / 1e6);
    best = std::max(best, verified / 1e6 / s);
  }
  const std::string what =
      delayMs > 0 ? "fixture server, " + std::to_string(delayMs) + " ms a request" : "nginx loopback";
  std::printf("\n%-44s %10.1f MB/s\n", ("pipeline, 8 workers, " + what + " (best)").c_str(), best);
  std::printf("%-44s %10.1f MB/s\n", "zstd decode, one thread (content out)", contentBytes / 1e6 / decodeSeconds);
  std::printf("%-44s %10.1f MB/s\n", "SHA-256, one thread", contentBytes / 1e6 / hashSeconds);
  return 0;
}
