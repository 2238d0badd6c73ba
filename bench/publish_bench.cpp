// Publishing throughput: corvanthiel-publish's library on a synthetic game
// (mixed file sizes, about 40 % incompressible) at compression levels 3 and 19,
// with one worker and with one per processor core. Each run publishes into a
// fresh release tree in a child process, so its peak memory is its own.
//
// Figures: MB/s of game content (wall clock), the CPU seconds the run used,
// the speed-up of all cores over one, and peak resident memory. On a machine
// shared with other work the wall-clock figures fall short of the CPU-time
// ones; both are printed.
//
// Files are cut as --chunking says (content, the default, or fixed); only the
// levels in --levels are run.
//
//   publish_bench [--mib=64] [--cores=<n>] [--chunking=content|fixed] [--levels=3,19]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "testsupport/temp_dir.h"
#include "tools/publish/publish.h"

namespace {

namespace fs = std::filesystem;
using bench::writeMixedFile;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

std::string argText(int argc, char** argv, const char* name, const std::string& fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return argv[i] + prefix.size();
  }
  return fallback;
}
long argValue(int argc, char** argv, const char* name, long fallback) {
  std::string v = argText(argc, argv, name, "");
  return v.empty() ? fallback : std::stol(v);
}

struct outcome {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long maxRssKiB = 0;
  std::int64_t compressed = 0;
  char error[256] = {};
};

outcome publishInChild(const std::string& game, const std::string& out, int level, int workers,
                       publish::Chunking chunking, const base::Ed25519KeyPair& key) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    publish::PublishOptions o;
    o.GameDir = game;
    o.Version = "1.0.0";
    o.Channel = "stable";
    o.Sequence = 1;
    o.Key = key;
    o.OutDir = out;
    o.Level = level;
    o.Workers = workers;
    o.Chunking = chunking;
    outcome res;
    auto t0 = Clock::now();
    auto r = publish::Publish(o);
    res.seconds = Seconds(Clock::now() - t0).count();
    res.ok = r.has_value();
    if (r) {
      res.compressed = r->CompressedBytes;
    } else {
      std::snprintf(res.error, sizeof res.error, "%s", r.error().text().c_str());
    }
    ssize_t ignored = ::write(fds[1], &res, sizeof res);
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  outcome res;
  ssize_t got = ::read(fds[0], &res, sizeof res);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (got != sizeof res) {
    res = outcome{};
    std::snprintf(res.error, sizeof res.error, "child failed");
  }
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  res.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  res.maxRssKiB = usage.ru_maxrss;
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argValue(argc, argv, "mib", 64);
  const int cores = static_cast<int>(
      argValue(argc, argv, "cores", std::max(1, static_cast<int>(std::thread::hardware_concurrency()))));
  const std::string chunkingName = argText(argc, argv, "chunking", "content");
  if (chunkingName != "content" && chunkingName != "fixed") {
    std::fprintf(stderr, "--chunking must be content or fixed\n");
    return 2;
  }
  const auto chunking = chunkingName == "fixed" ? publish::Chunking::Fixed : publish::Chunking::Content;
  std::vector<int> levels;
  {
    std::stringstream list(argText(argc, argv, "levels", "3,19"));
    for (std::string level; std::getline(list, level, ',');) levels.push_back(std::stoi(level));
  }
  testsupport::TempDir dir;
  const std::string game = (dir / "game").string();
  fs::create_directories(fs::path(game) / "data");
  // One large pack, a few medium files and many small ones.
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  writeMixedFile(fs::path(game) / "Corvanthiel.exe", 3 << 20, 1);
  writeMixedFile(fs::path(game) / "data" / "main.pak", total / 2, 2);
  for (unsigned i = 0; i < 4; ++i)
    writeMixedFile(fs::path(game) / "data" / ("area" + std::to_string(i) + ".pak"), total / 10, 10 + i);
  std::size_t written = (3 << 20) + total / 2 + 4 * (total / 10);
  for (unsigned i = 0; written < total + (3 << 20); ++i) {
    const std::size_t n = std::min<std::size_t>(256 << 10, total + (3 << 20) - written);
    writeMixedFile(fs::path(game) / "data" / ("small" + std::to_string(i) + ".bin"), n, 100 + i);
    written += n;
  }
  auto key = base::Ed25519Generate();
  if (!key) {
    std::fprintf(stderr, "key generation failed\n");
    return 1;
  }
  const double mb = static_cast<double>(written) / 1e6;
  std::printf("game: %.1f MB of content; %s chunking; %d processor cores; load average at start: ", mb,
              chunkingName.c_str(), cores);
  if (double load[3]; ::getloadavg(load, 3) == 3) std::printf("%.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("%-6s %-8s %10s %10s %12s %12s %10s %10s\n", "level", "workers", "seconds", "MB/s", "CPU seconds",
              "MB/CPU-s", "ratio", "peak RSS");
  int run = 0;
  for (int level : levels) {
    double oneCore = 0;
    for (int workers : {1, cores}) {
      const std::string out = (dir / ("tree-" + std::to_string(run++))).string();
      outcome r = publishInChild(game, out, level, workers, chunking, *key);
      if (!r.ok) {
        std::printf("level %d, %d workers failed: %s\n", level, workers, r.error);
        return 1;
      }
      // Kept until the end: on ext4 without a journal, files created soon
      // after a mass deletion pay for a scan of the freed inodes, and the
      // next run would be charged for this one's tree.
      const double rate = mb / r.seconds;
      if (workers == 1) oneCore = rate;
      std::printf("%-6d %-8d %10.2f %10.2f %12.2f %12.2f %9.1f%% %7ld MiB", level, workers, r.seconds, rate,
                  r.cpuSeconds, mb / r.cpuSeconds, 100.0 * static_cast<double>(r.compressed) / (mb * 1e6),
                  r.maxRssKiB / 1024);
      if (workers != 1) std::printf("   all cores / one: %.2fx", rate / oneCore);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (double load[3]; ::getloadavg(load, 3) == 3) {
    std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }
  return 0;
}
