// The download speed limit against real nginx on loopback: the chunk pipeline
// (8 workers sharing one limiter) downloads a published release again and
// again into empty installations for a while at each limit, and the bytes it
// reads are sampled every 100 ms. Printed per limit: the rate over every 10 s
// window (sliding by 100 ms; the first second, while the workers start, is
// left out of none of them), as its lowest, mean and highest, against the
// limit.
//
//   limit_bench [--seconds=30] [--mib=64] [--rates=1,5,25] (MB/s)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "bench/game_data.h"
#include "testsupport/nginx.h"
#include "testsupport/temp_dir.h"
#include "tools/publish/publish.h"
#include "updater/prefetch.h"
#include "updater/servers.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

using bench::writeGameFile;

std::string argText(int argc, char** argv, const char* name, const char* fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return argv[i] + prefix.size();
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = std::stod(argText(argc, argv, "seconds", "30"));
  const long mib = std::stol(argText(argc, argv, "mib", "64"));
  std::vector<double> rates;
  {
    std::stringstream list(argText(argc, argv, "rates", "1,5,25"));
    for (std::string r; std::getline(list, r, ',');) rates.push_back(std::stod(r));
  }

  testsupport::TempDir game("limit-game"), tree("limit-tree");
  writeGameFile(game / "Corvanthiel.exe", 1 << 20, 1);
  fs::create_directories(game / "data");
  for (long i = 0; i < mib / 8; ++i) {
    writeGameFile(game / "data" / ("asset-" + std::to_string(i) + ".bin"), 8 << 20, static_cast<unsigned>(i + 2));
  }
  auto key = base::Ed25519Generate();
  publish::PublishOptions opts;
  opts.GameDir = game.str();
  opts.Version = "bench-1";
  opts.Channel = "stable";
  opts.Sequence = 1;
  opts.Key = *key;
  opts.OutDir = tree.str();
  auto published = publish::Publish(opts);
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().text().c_str());
    return 1;
  }
  std::vector<updater::Chunk> list;
  for (const auto& f : published->Manifest.Files) list.insert(list.end(), f.Chunks.begin(), f.Chunks.end());
  std::printf("release: %zu chunks, %.1f MB compressed; %.0f s per limit, sampled every 100 ms\n", list.size(),
              published->CompressedBytes / 1e6, seconds);

  auto nginx = testsupport::Nginx::Start(tree.str());
  if (!nginx) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().text().c_str());
    return 1;
  }

  std::printf("\n%-10s %12s %12s %12s %12s %10s\n", "limit", "10 s min", "10 s mean", "10 s max", "whole run",
              "worst dev");
  for (double mbps : rates) {
    updater::Config config{(*nginx)->baseURL(), "", "stable", key->publicKey,
                           updater::NewHttpClient(std::chrono::seconds(600))};
    config.RateLimit = static_cast<std::int64_t>(mbps * 1e6);
    // One session for every pass, as one operation's workers share one.
    config = updater::beginTransfers(config);
    auto reporter = updater::newProgressReporter(published->CompressedBytes, nullptr);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());

    std::atomic<bool> stop{false};
    std::thread downloader([&, ctx = ctx] {
      while (!stop.load()) {
        testsupport::TempDir install("limit-install");
        config.InstallDir = install.str();
        updater::chunkPrefetch pipeline(ctx, list, *reporter, updater::kPrefetchWindow, config, nullptr, nullptr,
                                        updater::kPrefetchWindow * updater::kLookAheadBytesPerWorker);
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (!pipeline.take()) break;
        }
        pipeline.close();
      }
    });

    // Samples of the bytes read so far, 100 ms apart.
    std::vector<std::int64_t> samples;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; Seconds(std::chrono::steady_clock::now() - t0).count() < seconds; ++i) {
      samples.push_back(reporter->bytes.load());
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (i + 1)));
    }
    stop = true;
    cancel();
    downloader.join();

    constexpr std::size_t kWindow = 100;  // samples in 10 s
    double lo = 1e300, hi = 0, sum = 0;
    std::size_t windows = 0;
    for (std::size_t i = 0; i + kWindow < samples.size(); ++i) {
      const double rate = static_cast<double>(samples[i + kWindow] - samples[i]) / 10.0 / 1e6;
      lo = std::min(lo, rate);
      hi = std::max(hi, rate);
      sum += rate;
      ++windows;
    }
    if (windows == 0) {
      std::fprintf(stderr, "run at least 10.1 s per limit\n");
      return 1;
    }
    const double whole = static_cast<double>(samples.back() - samples.front()) / ((samples.size() - 1) * 0.1) / 1e6;
    const double dev = std::max(hi / mbps - 1, 1 - lo / mbps) * 100;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0f MB/s", mbps);
    std::printf("%-10s %7.3f MB/s %7.3f MB/s %7.3f MB/s %7.3f MB/s %8.2f %%\n", limit, lo, sum / windows, hi, whole,
                dev);
  }
  return 0;
}
