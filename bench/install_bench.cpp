// Install engine figures on a synthetic release (mixed file sizes, about 40 %
// incompressible) served by nginx on loopback, each beside the machine's
// limits measured in the same run: single-thread SHA-256 and zstd-decode
// throughput of the same data, and file writing with fsync.
//
// Scenarios: cold install, no-op update (the fast path's verification),
// repair with a full cache (requests sent), resume after an install cancelled
// halfway (bytes downloaded again), and the peak resident memory of each,
// measured in a child process per scenario.
//
//   install_bench [--mib=1024] [--level=3]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/crypto.h"
#include "base/file.h"
#include "release/updater/install.h"
#include "release/updater/zstd_decoder.h"
#include "testsupport/nginx.h"
#include "testsupport/temp_dir.h"
#include "tools/publish/publish.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

long argValue(int argc, char** argv, const char* name, long fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return std::stol(argv[i] + prefix.size());
  }
  return fallback;
}

// Two parts in five random bytes, the rest structured records.
void writeGameFile(const fs::path& p, std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<char> buf(1 << 20);
  std::ofstream out(p, std::ios::binary);
  for (std::size_t left = size, block = 0; left > 0; ++block) {
    bool random = (block + seed) % 5 < 2;
    for (std::size_t i = 0; i < buf.size(); i += 8) {
      std::uint64_t v = rng();
      std::uint64_t word = random ? v : (i / 8 % 509) * 0x0001000100010001ULL ^ (v & 0x0F);
      std::memcpy(&buf[i], &word, 8);
    }
    std::size_t n = std::min(left, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// An HTTP client that counts the requests it sends.
class countingClient : public updater::HttpClient {
 public:
  explicit countingClient(std::shared_ptr<updater::HttpClient> inner) : inner_(std::move(inner)) {}
  base::Result<updater::HttpResponse> Get(const base::Context& ctx, const updater::HttpRequest& r) override {
    if (r.url.find("/chunks/") != std::string::npos) ++chunkRequests;
    return inner_->Get(ctx, r);
  }
  std::atomic<long> chunkRequests{0};

 private:
  std::shared_ptr<updater::HttpClient> inner_;
};

struct outcome {
  double seconds = 0;
  long chunkRequests = 0;
  std::int64_t networkBytes = 0;
  std::int64_t verifiedBytes = 0;
  long maxRssKiB = 0;
  bool ok = false;
  char error[256] = {};
};

enum class scenario { Update, Repair, CancelHalfway };

// Runs one engine operation in a child process, so its peak memory is its own.
outcome runChild(scenario what, const updater::Config& base, std::int64_t total) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    outcome o;
    auto client = std::make_shared<countingClient>(updater::NewHttpClient(std::chrono::seconds(600)));
    updater::Config c = base;
    c.Client = client;
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    updater::Progress last;
    auto progress = [&, cancel = cancel](updater::Progress p) {
      last = p;
      if (what == scenario::CancelHalfway && p.VerifiedBytes - p.ReusedBytes >= total / 2) cancel();
    };
    auto t0 = Clock::now();
    auto r = what == scenario::Repair ? updater::Repair(ctx, progress, c) : updater::Update(ctx, progress, c);
    o.seconds = Seconds(Clock::now() - t0).count();
    o.ok = r.has_value() || what == scenario::CancelHalfway;
    if (!r) std::snprintf(o.error, sizeof o.error, "%s", r.error().text().c_str());
    o.chunkRequests = client->chunkRequests.load();
    o.networkBytes = last.NetworkBytes;
    o.verifiedBytes = last.VerifiedBytes;
    ssize_t ignored = ::write(fds[1], &o, sizeof o);
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  outcome o;
  ssize_t got = ::read(fds[0], &o, sizeof o);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (got != sizeof o) {
    o = outcome{};
    std::snprintf(o.error, sizeof o.error, "child failed");
  }
  o.maxRssKiB = usage.ru_maxrss;
  return o;
}

double writeFsyncLimit(const fs::path& dir, std::size_t bytes) {
  std::vector<char> block(4 << 20, 'x');
  auto t0 = Clock::now();
  for (int f = 0; f < 8; ++f) {
    int fd = ::open((dir / ("w" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < bytes / 8; done += block.size()) {
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::fsync(fd);
    ::close(fd);
  }
  double s = Seconds(Clock::now() - t0).count();
  for (int f = 0; f < 8; ++f) fs::remove(dir / ("w" + std::to_string(f)));
  return bytes / 1e6 / s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = static_cast<std::size_t>(argValue(argc, argv, "mib", 1024)) << 20;
  const int level = static_cast<int>(argValue(argc, argv, "level", 3));

  testsupport::TempDir game("install-bench-game"), tree("install-bench-tree"), work("install-bench-work");
  writeGameFile(game / "Corvanthiel.exe", 16 << 20, 1);
  fs::create_directories(game / "data");
  std::size_t written = 16 << 20;
  for (unsigned i = 0; written < total; ++i) {
    // Mixed sizes: large archives, medium files, many small ones.
    std::size_t size = i % 10 == 0 ? (96 << 20) : i % 3 == 0 ? (6 << 20) : (300 << 10) + i * 997;
    size = std::min(size, total - written);
    writeGameFile(game / "data" / ("file-" + std::to_string(i) + ".bin"), size, i + 2);
    written += size;
  }
  auto key = base::Ed25519Generate();
  auto published = publish::Publish({game.str(), "bench-1", "stable", 1, *key, tree.str(), level});
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().text().c_str());
    return 1;
  }
  const double contentMB = published->Bytes / 1e6;
  std::printf("release: %lld files, %lld chunks, %.1f MB content, %.1f MB compressed (level %d)\n",
              static_cast<long long>(published->Files), static_cast<long long>(published->UniqueChunks), contentMB,
              published->CompressedBytes / 1e6, level);

  // The machine's limits on the same data.
  auto decoder = updater::zstdDecoder::create();
  double decodeS = 0, hashS = 0, decodedMB = 0;
  for (const auto& f : published->Manifest.Files) {
    for (const auto& c : f.Chunks) {
      auto frame = base::ReadFile((tree / "chunks" / c.SHA256).string());
      auto t0 = Clock::now();
      auto out = decoder->decompress(*frame, static_cast<std::size_t>(c.Size));
      auto t1 = Clock::now();
      auto digest = base::Sha256Of(*out);
      auto t2 = Clock::now();
      (void)digest;
      decodeS += Seconds(t1 - t0).count();
      hashS += Seconds(t2 - t1).count();
      decodedMB += out->size() / 1e6;
    }
  }
  const double hashLimit = decodedMB / hashS, decodeLimit = decodedMB / decodeS;
  const double writeLimit = writeFsyncLimit(work.path(), 512 << 20);
  const double slowest = std::min({hashLimit, decodeLimit, writeLimit});

  auto nginx = testsupport::Nginx::Start(tree.str());
  if (!nginx) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().text().c_str());
    return 1;
  }
  updater::Config config{(*nginx)->baseURL(), (work / "install").string(), "stable", key->publicKey, nullptr};

  outcome cold = runChild(scenario::Update, config, published->CompressedBytes);
  outcome noop = runChild(scenario::Update, config, published->CompressedBytes);
  outcome repair = runChild(scenario::Repair, config, published->CompressedBytes);
  updater::Config second = config;
  second.InstallDir = (work / "install-resume").string();
  outcome halfway = runChild(scenario::CancelHalfway, second, published->CompressedBytes);
  outcome resumed = runChild(scenario::Update, second, published->CompressedBytes);

  for (const auto* o : {&cold, &noop, &repair, &resumed}) {
    if (!o->ok) std::printf("FAILED: %s\n", o->error);
  }
  std::printf("\nlimits of this machine, same data:\n");
  std::printf("  %-40s %9.1f MB/s\n", "SHA-256, one thread", hashLimit);
  std::printf("  %-40s %9.1f MB/s\n", "zstd decode, one thread", decodeLimit);
  std::printf("  %-40s %9.1f MB/s\n", "file writing with fsync", writeLimit);
  std::printf("\nscenarios:\n");
  std::printf("  %-40s %9.2f s  %9.1f MB/s  (%.2fx the slowest limit's time)  peak RSS %.1f MiB\n",
              "cold install", cold.seconds, contentMB / cold.seconds, cold.seconds / (contentMB / slowest),
              cold.maxRssKiB / 1024.0);
  std::printf("  %-40s %9.2f s  %9.1f MB/s  (%.2fx single-core SHA-256)  peak RSS %.1f MiB\n",
              "no-op update (verify)", noop.seconds, contentMB / noop.seconds, contentMB / noop.seconds / hashLimit,
              noop.maxRssKiB / 1024.0);
  std::printf("  %-40s %9.2f s  %ld chunk requests  peak RSS %.1f MiB\n", "repair, full cache", repair.seconds,
              repair.chunkRequests, repair.maxRssKiB / 1024.0);
  std::printf("  %-40s %.1f MB downloaded before the cancel, %.1f MB after; %.1f MB of %.1f MB downloaded twice\n",
              "resume after a cancel halfway", halfway.networkBytes / 1e6, resumed.networkBytes / 1e6,
              std::max<double>(0, halfway.networkBytes + resumed.networkBytes - published->CompressedBytes) / 1e6,
              published->CompressedBytes / 1e6);
  std::printf("\ntargets: cold install <= 1.25x the slowest limit's time; verify >= 0.8x SHA-256; peak RSS <= 128 MiB\n");
  return 0;
}
