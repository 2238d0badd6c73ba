// Install engine figures, each beside the machine's own limit for the same
// work and a plain pipeline of standard tools doing that work, all measured in
// the same run (so the figures can be read against each other on any machine
// and under any load).
//
// Releases (synthetic, served by nginx on loopback):
//  - mixed: about --mib MiB of large, medium and small files, two parts in
//    five incompressible;
//  - small: --small-files files of at most 64 KiB (a manifest holds at most
//    10,000 files);
//  - large: --large-mib MiB of distinct but highly compressible 4 MiB chunks
//    (cheap to publish and serve), for the memory bound on a big release;
//  - one file: the executable and one data file of --one-file-mib MiB (as the
//    mixed release's files), where no other file's digest keeps that file's
//    company.
//
// Scenarios: cold install, no-op update (the fast path's verification),
// repair with a full cache, resume after an install cancelled halfway, the
// small-files install, and install / no-op / repair of the large release.
// Each engine run is a fresh process (this program, re-executed), so its peak
// resident memory is its own.
//
// Limits: for the installs, the time to create, write and fsync files of the
// sizes the install must write (the version's files, plus the cache files it
// creates), spread over as many threads as there are cores; for the no-op
// update, one thread's SHA-256 of the installed tree, read once beforehand so
// that the launcher and the limit both find it in the page cache.
//
// Yardstick: a shell pipeline of standard tools: curl (8 at a time) into a
// cache directory, zstd -d of each file's chunks into place, sha256sum -c and
// sync, 8 shards in parallel.
//
// The releases are published with --chunking (content, the publisher's
// default, or fixed 4 MiB cuts), so both sizes of chunk can be measured.
//
//   install_bench [--mib=1024] [--small-files=10000] [--large-mib=0] [--one-file-mib=0] [--level=3]
//                 [--chunking=content|fixed]
//
// With INSTALL_BENCH_TRACE=1 in the environment, each engine run prints its
// phases on standard error with the time each began, and each pass of a
// write limit its time and call size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "bench/game_data.h"
#include "testsupport/nginx.h"
#include "testsupport/temp_dir.h"
#include "tools/publish/publish.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/state.h"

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

double since(Clock::time_point t0) { return Seconds(Clock::now() - t0).count(); }

// Distinct 4 MiB chunks that are all zeros but for a counter: written
// sparse, published and served at almost no cost.
void writeSparseFile(const fs::path& p, std::size_t size, std::uint64_t& counter) {
  std::ofstream out(p, std::ios::binary);
  for (std::size_t at = 0; at < size; at += 4 << 20) {
    out.seekp(static_cast<std::streamoff>(at));
    std::uint64_t mark = ++counter;
    out.write(reinterpret_cast<const char*>(&mark), sizeof mark);
  }
  out.close();
  fs::resize_file(p, size);
}

// ---- the engine in a child process ------------------------------------------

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
  long long networkBytes = 0;
  long maxRssKiB = 0;
  double cpuSeconds = 0;      // user and system time of the engine's process
  double cleanupSeconds = 0;  // from the final cleanup's start to the return
  bool ok = false;
  std::string error;
};

// The peak resident memory of this process image, in KiB. The child reports
// its own: the rusage of a forked child also counts the pages it shared with
// the parent (which holds the published release) before its exec.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The child: one engine operation, its figures on stdout.
int runChild(int argc, char** argv) {
  const std::string what = argText(argc, argv, "child", "");
  auto key = base::HexDecode(argText(argc, argv, "key", ""));
  if (!key) return 2;
  auto client = std::make_shared<countingClient>(updater::NewHttpClient(std::chrono::seconds(600)));
  updater::Config c{argText(argc, argv, "url", ""), argText(argc, argv, "dir", ""), "stable", *key, client};
  const long long total = argValue(argc, argv, "total", 0);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<long long> network{0};
  // INSTALL_BENCH_TRACE=1: each change of phase on standard error, with the
  // time since the start, for a look at where an operation's time goes
  // (not the back and forth between "install" and "download").
  const bool trace = std::getenv("INSTALL_BENCH_TRACE") != nullptr;
  std::string phase;
  std::optional<Clock::time_point> cleanupAt;
  const auto started = Clock::now();
  auto progress = [&, cancel = cancel](updater::Progress p) {
    network = p.NetworkBytes;
    if (p.Phase == "cleanup" && !cleanupAt) cleanupAt = Clock::now();
    auto writing = [](const std::string& ph) { return ph == "install" || ph == "download"; };
    if (trace && p.Phase != phase && !(writing(p.Phase) && writing(phase))) {
      phase = p.Phase;
      std::fprintf(stderr, "  [%s %.3f s] %s, %.1f of %.1f MB verified\n", what.c_str(), since(started), phase.c_str(),
                   p.VerifiedBytes / 1e6, p.TotalBytes / 1e6);
    }
    if (what == "cancel" && p.VerifiedBytes - p.ReusedBytes >= total / 2) cancel();
  };
  auto t0 = Clock::now();
  auto r = what == "repair" ? updater::Repair(ctx, progress, c) : updater::Update(ctx, progress, c);
  double s = since(t0);
  const double cleanup = cleanupAt ? since(*cleanupAt) : 0;
  if (trace) std::fprintf(stderr, "  [%s %.3f s] returned\n", what.c_str(), since(started));
  bool ok = r.has_value() || what == "cancel";
  std::printf("%.6f %ld %lld %d %ld %.6f\n%s\n", s, client->chunkRequests.load(), network.load(), ok ? 1 : 0,
              peakResidentKiB(), cleanup, r ? "" : r.error().text().c_str());
  return 0;
}

// Trees of many files the benchmark is done with are moved aside and deleted
// only when it exits, so that no timed operation follows a mass deletion. ext4
// without a journal (this machine's root) passes over inodes freed in the last
// 5 s (300 s more while their inode-table block is dirty) when it creates a
// file, checking each one: whichever operation came after a deleted tree of
// 10,000 files paid several CPU-seconds of that scanning that the others did
// not. Trees of fewer entries (the large releases' files) are removed at once,
// so the disk space the benchmark needs stays what it was.
fs::path trash;
void discard(const fs::path& p) {
  static int n = 0;
  std::error_code ec;
  long entries = 0;
  constexpr long kMany = 5000;
  for (auto it = fs::recursive_directory_iterator(p, ec);
       !ec && it != fs::recursive_directory_iterator() && entries < kMany; it.increment(ec)) {
    ++entries;
  }
  if (entries >= kMany) fs::rename(p, trash / std::to_string(n++), ec);
  if (entries < kMany || ec) fs::remove_all(p);
}

std::string self;
std::string url, keyHex;

outcome engine(const std::string& what, const fs::path& dir, long long total) {
  ::sync();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string a1 = "--child=" + what, a2 = "--url=" + url, a3 = "--dir=" + dir.string(), a4 = "--key=" + keyHex,
                a5 = "--total=" + std::to_string(total);
    ::execl(self.c_str(), self.c_str(), a1.c_str(), a2.c_str(), a3.c_str(), a4.c_str(), a5.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  outcome o;
  std::istringstream in(text);
  int ok = 0;
  in >> o.seconds >> o.chunkRequests >> o.networkBytes >> ok >> o.maxRssKiB >> o.cleanupSeconds;
  o.ok = ok == 1;
  std::getline(in, o.error);
  std::getline(in, o.error);
  if (!in && text.empty()) o.error = "child failed";
  auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  o.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return o;
}

// ---- limits ---------------------------------------------------------------------

// Creates, writes and fsyncs files of the given sizes, spread round-robin over
// as many threads as there are cores. The best of four passes, two writing in
// 4 MiB calls and two in 256 KiB calls: on this kind of virtual disk the same
// pass varies by up to 2x from one run to the next, the better call size
// depends on the system, and the limit is what the machine can do.
// With `removal`, also the time to remove the files afterwards (the best of
// the passes): what deleting a version directory of those sizes costs here.
double createWriteFsync(const fs::path& dir, const std::vector<std::int64_t>& sizes, double* removal = nullptr) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<char> block(4 << 20, 'x');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
  double best = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const std::size_t call = pass % 2 == 0 ? block.size() : 256 * 1024;
    fs::create_directories(dir);
    ::sync();
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t i = t; i < sizes.size(); i += threads) {
          int fd = ::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0) continue;
          for (std::int64_t left = sizes[i]; left > 0;) {
            auto n = static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(call)));
            if (::write(fd, block.data(), n) < 0) break;
            left -= static_cast<std::int64_t>(n);
          }
          ::fsync(fd);
          ::close(fd);
        }
      });
    }
    for (auto& t : pool) t.join();
    const double s = since(t0);
    best = pass == 0 ? s : std::min(best, s);
    if (std::getenv("INSTALL_BENCH_TRACE") != nullptr) {
      std::fprintf(stderr, "limit pass in %zu KiB calls: %.2f s\n", call >> 10, s);
    }
    if (removal != nullptr) {
      ::sync();
      auto r0 = Clock::now();
      fs::remove_all(dir);
      const double r = since(r0);
      *removal = pass == 0 ? r : std::min(*removal, r);
    } else {
      discard(dir);
    }
  }
  return best;
}

// One thread's SHA-256 of every file of the manifest in dir.
double hashTree(const fs::path& dir, const updater::Manifest& m) {
  std::vector<std::uint8_t> buffer(256 * 1024);
  auto t0 = Clock::now();
  for (const auto& f : m.Files) {
    int fd = ::open((dir / f.Path).c_str(), O_RDONLY);
    base::Sha256 digest;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      digest.update(std::span(buffer).first(static_cast<size_t>(n)));
    }
    ::close(fd);
    (void)digest.finish();
  }
  return since(t0);
}

// Reads the tree once, so that a no-op update and its limit find it alike, in
// the page cache. Otherwise the launcher, which runs first, would read back
// what the install's write limit pushed out of memory (on the 10 GiB release),
// and the limit after it would hash a tree that the launcher had just read in.
void cacheTree(const fs::path& dir, const updater::Manifest& m) { (void)hashTree(dir, m); }

// ---- the yardstick ----------------------------------------------------------------

enum class yardWork { Install, Verify, FromCache };

// The same work done by standard tools; `cached` names chunks already in its
// cache (a resume). Returns the seconds, or -1 when a step failed.
double yardstick(const fs::path& work, const fs::path& tree, const updater::Manifest& m, yardWork what,
                 const std::set<std::string>& cached = {}) {
  constexpr int shards = 8;
  fs::remove_all(work);
  fs::create_directories(work / "cache");
  fs::create_directories(work / "out");
  std::set<std::string> distinct;
  for (const auto& f : m.Files) {
    for (const auto& c : f.Chunks) distinct.insert(c.SHA256);
  }
  if (what != yardWork::Install) {
    for (const auto& d : distinct) fs::copy_file(tree / "chunks" / d, work / "cache" / d);
  } else {
    for (const auto& d : cached) fs::copy_file(tree / "chunks" / d, work / "cache" / d);
  }
  std::vector<std::ofstream> fetch, assemble, sums;
  for (int i = 0; i < shards; ++i) {
    fetch.emplace_back(work / ("fetch-" + std::to_string(i)));
    assemble.emplace_back(work / ("assemble-" + std::to_string(i) + ".sh"));
    sums.emplace_back(work / ("sums-" + std::to_string(i)));
  }
  int n = 0;
  for (const auto& d : distinct) {
    if (cached.count(d) == 0) fetch[n++ % shards] << "-o cache/" << d << " " << url << "/chunks/" << d << "\n";
  }
  std::set<std::string> dirs;
  n = 0;
  for (const auto& f : m.Files) {
    dirs.insert(fs::path("out/" + f.Path).parent_path().string());
    std::ostringstream line;
    if (f.Chunks.empty()) {
      line << ": > 'out/" << f.Path << "'";
    } else {
      line << "zstd -dcq";
      for (const auto& c : f.Chunks) line << " cache/" << c.SHA256;
      line << " > 'out/" << f.Path << "'";
    }
    assemble[n % shards] << line.str() << "\n";
    sums[n % shards] << f.SHA256 << "  out/" << f.Path << "\n";
    ++n;
  }
  for (auto& s : fetch) s.close();
  for (auto& s : assemble) s.close();
  for (auto& s : sums) s.close();
  std::string mk = "mkdir -p";
  for (const auto& d : dirs) mk += " '" + d + "'";

  std::string script = "set -e; cd '" + work.string() + "'; ";
  if (what == yardWork::Verify) {
    // The installed tree is the one the first assembly left.
    std::string prep =
        "set -e; cd '" + work.string() + "'; " + mk + "; for i in $(seq 0 7); do sh assemble-$i.sh; done; sync";
    if (std::system(prep.c_str()) != 0) return -1;
  } else {
    script += mk + "; ";
  }
  if (what == yardWork::Install) {
    script += "for i in $(seq 0 7); do xargs -r -n 96 -a fetch-$i curl -sf & done; wait; ";
  }
  if (what != yardWork::Verify) script += "for i in $(seq 0 7); do sh assemble-$i.sh & done; wait; ";
  script +=
      "pids=; for i in $(seq 0 7); do [ -s sums-$i ] || continue; sha256sum -c --quiet --strict sums-$i & pids=\"$pids "
      "$!\"; done; ";
  script += "for p in $pids; do wait $p; done; ";
  if (what != yardWork::Verify) script += "sync";
  std::ofstream(work / "run.sh") << script << "\n";
  ::sync();
  auto t0 = Clock::now();
  int rc = std::system(("bash '" + (work / "run.sh").string() + "'").c_str());
  double s = since(t0);
  discard(work);
  return rc == 0 ? s : -1;
}

// ---- reporting ----------------------------------------------------------------------

struct row {
  std::string scenario;
  outcome run;
  double limit = 0;
  std::string limitWhat;
  double yard = -1;
};

std::vector<row> rows;

void report(const row& r);

// A repair builds a new copy of the installed release, then its final cleanup
// deletes the copy it replaced, which a cold install does not have: the two
// parts apart, beside what deleting files of the version's sizes costs this
// machine, when measured.
void printRepairSplit(const row& repair, const row& cold, std::optional<double> removal) {
  const double building = repair.run.seconds - repair.run.cleanupSeconds;
  std::printf("  %-30s building the new copy %.2f s (%.2fx the cold install), final cleanup %.2f s", "", building,
              building / cold.run.seconds, repair.run.cleanupSeconds);
  if (removal) std::printf(" (removing files of the version's sizes: %.2f s)", *removal);
  std::printf("\n");
}

// Prints a finished row and keeps it for the summary.
row record(row r) {
  report(r);
  rows.push_back(r);
  return r;
}

void report(const row& r) {
  std::printf(
      "  %-30s %8.2f s  %7.1f MiB  %8.2f s  %6.2fx  %-24s %8s  cpu %.1f s  %s\n", r.scenario.c_str(), r.run.seconds,
      r.run.maxRssKiB / 1024.0, r.limit, r.run.seconds / r.limit, r.limitWhat.c_str(),
      r.yard < 0 ? "-" : (std::to_string(r.yard).substr(0, std::to_string(r.yard).find('.') + 3) + " s").c_str(),
      r.run.cpuSeconds, r.run.ok ? "" : ("FAILED: " + r.run.error).c_str());
  std::fflush(stdout);
}

struct release {
  publish::PublishResult published;
  std::unique_ptr<testsupport::TempDir> tree;
};

publish::Chunking chunking = publish::Chunking::Content;

release publishGame(const fs::path& game, const base::Ed25519KeyPair& key, int level, const std::string& name) {
  release r;
  r.tree = std::make_unique<testsupport::TempDir>("install-bench-tree");
  publish::PublishOptions options;
  options.GameDir = game.string();
  options.Version = name;
  options.Channel = "stable";
  options.Sequence = 1;
  options.Key = key;
  options.OutDir = r.tree->str();
  options.Level = level;
  options.Chunking = chunking;
  auto published = publish::Publish(options);
  if (!published) {
    std::fprintf(stderr, "publish: %s\n", published.error().text().c_str());
    std::exit(1);
  }
  r.published = std::move(*published);
  std::printf("%s release (%s chunking): %lld files, %lld chunks, %.1f MB content, %.1f MB compressed\n", name.c_str(),
              std::string(publish::ChunkingName(chunking)).c_str(), static_cast<long long>(r.published.Files),
              static_cast<long long>(r.published.UniqueChunks), r.published.Bytes / 1e6,
              r.published.CompressedBytes / 1e6);
  return r;
}

// Sizes of the files an install writes: the version's files, and the cache
// files of the chunks not in `cached`.
std::vector<std::int64_t> installSizes(const updater::Manifest& m, bool withCache,
                                       const std::set<std::string>& cached = {}) {
  std::vector<std::int64_t> sizes;
  std::set<std::string> distinct;
  for (const auto& f : m.Files) {
    sizes.push_back(f.Size);
    for (const auto& c : f.Chunks) {
      if (withCache && cached.count(c.SHA256) == 0 && distinct.insert(c.SHA256).second)
        sizes.push_back(c.CompressedSize);
    }
  }
  return sizes;
}

std::string current(const fs::path& install) {
  updater::Config c;
  c.InstallDir = install.string();
  auto s = updater::Status(c);
  return s ? s->Directory : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (!argText(argc, argv, "child", "").empty()) return runChild(argc, argv);
  self = fs::read_symlink("/proc/self/exe").string();
  const std::size_t total = static_cast<std::size_t>(argValue(argc, argv, "mib", 1024)) << 20;
  const long smallFiles =
      std::min<long>(argValue(argc, argv, "small-files", 10000), static_cast<long>(updater::kMaxFiles));
  const std::size_t largeTotal = static_cast<std::size_t>(argValue(argc, argv, "large-mib", 0)) << 20;
  const std::size_t oneFile = static_cast<std::size_t>(argValue(argc, argv, "one-file-mib", 0)) << 20;
  const int level = static_cast<int>(argValue(argc, argv, "level", 3));
  const std::string chunkingName = argText(argc, argv, "chunking", "content");
  if (chunkingName != "content" && chunkingName != "fixed") {
    std::fprintf(stderr, "--chunking must be content or fixed\n");
    return 2;
  }
  chunking = chunkingName == "fixed" ? publish::Chunking::Fixed : publish::Chunking::Content;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  auto key = base::Ed25519Generate();
  keyHex = base::HexEncode(key->publicKey);
  testsupport::TempDir served("install-bench-served"), work("install-bench-work");
  trash = work / "trash";
  fs::create_directories(trash);
  auto nginx = testsupport::Nginx::Start(served.str());
  if (!nginx) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().text().c_str());
    return 1;
  }
  url = (*nginx)->baseURL();
  // nginx serves `served`; each release's tree is linked in as it is used.
  auto serve = [&](const release& r) {
    fs::remove(served / "current");
    fs::create_directory_symlink(r.tree->path(), served / "current");
    url = (*nginx)->baseURL() + "/current";
  };

  std::printf(
      "%u cores; scenario, launcher time, peak RSS, limit, launcher/limit, what the limit is, yardstick, "
      "the launcher's CPU time\n\n",
      cores);

  // ---- mixed release ----
  if (total > 0) {
    release mixed;
    {
      testsupport::TempDir game("install-bench-game");
      writeMixedFile(game / "Corvanthiel.exe", 16 << 20, 1);
      fs::create_directories(game / "data");
      std::size_t written = 16 << 20;
      for (unsigned i = 0; written < total; ++i) {
        std::size_t size = i % 10 == 0 ? (96 << 20) : i % 3 == 0 ? (6 << 20) : (300 << 10) + i * 997;
        size = std::min(size, total - written);
        writeMixedFile(game / "data" / ("file-" + std::to_string(i) + ".bin"), size, i + 2);
        written += size;
      }
      mixed = publishGame(game.path(), *key, level, "mixed");
      discard(game.path());
    }
    serve(mixed);
    const auto& m = mixed.published.Manifest;
    const long long compressed = mixed.published.CompressedBytes;
    const fs::path install = work / "install";

    const row cold = record({.scenario = "cold install",
                             .run = engine("update", install, compressed),
                             .limit = createWriteFsync(work / "limit", installSizes(m, true)),
                             .limitWhat = "write+fsync files+cache",
                             .yard = yardstick(work / "yard", mixed.tree->path(), m, yardWork::Install)});

    cacheTree(install / "versions" / current(install), m);
    record({.scenario = "no-op update (verify)",
            .run = engine("update", install, compressed),
            .limit = hashTree(install / "versions" / current(install), m),
            .limitWhat = "SHA-256, one thread",
            .yard = yardstick(work / "yard", mixed.tree->path(), m, yardWork::Verify)});

    double removal = 0;
    const row repair = record({.scenario = "repair, full cache",
                               .run = engine("repair", install, compressed),
                               .limit = createWriteFsync(work / "limit", installSizes(m, false), &removal),
                               .limitWhat = "write+fsync files",
                               .yard = yardstick(work / "yard", mixed.tree->path(), m, yardWork::FromCache)});
    std::printf("  %-30s %ld chunk requests; %.2fx the cold install's time\n", "", repair.run.chunkRequests,
                repair.run.seconds / cold.run.seconds);
    printRepairSplit(repair, cold, removal);

    // The cache gone and every chunk of the largest file damaged: only that
    // file's chunks are downloaded, the rest is read back from the installed
    // files.
    const updater::File* largest = &m.Files.front();
    for (const auto& f : m.Files) {
      if (f.Size > largest->Size) largest = &f;
    }
    long long largestCompressed = 0;
    {
      fs::remove_all(install / "cache");
      std::fstream f(install / "versions" / current(install) / largest->Path,
                     std::ios::binary | std::ios::in | std::ios::out);
      std::int64_t offset = 0;
      for (const auto& ch : largest->Chunks) {
        f.seekp(offset);
        f.put('\xff');
        offset += ch.Size;
        largestCompressed += ch.CompressedSize;
      }
    }
    const row seeded = record({.scenario = "repair, no cache, 1 file damaged",
                               .run = engine("repair", install, compressed),
                               .limit = repair.limit,
                               .limitWhat = "(as the repair)"});
    std::printf(
        "  %-30s %ld chunk requests, %.1f MB downloaded; the damaged file: %zu chunks, %.1f MB; "
        "the release: %lld chunks, %.1f MB\n",
        "", seeded.run.chunkRequests, seeded.run.networkBytes / 1e6, largest->Chunks.size(), largestCompressed / 1e6,
        static_cast<long long>(mixed.published.UniqueChunks), compressed / 1e6);
    discard(install);

    const fs::path second = work / "install-resume";
    outcome halfway = engine("cancel", second, compressed);
    std::set<std::string> cached;
    for (const auto& e : fs::directory_iterator(second / "cache")) {
      if (e.path().extension().empty()) cached.insert(e.path().filename().string());
    }
    const row resumed = record({.scenario = "resume after a cancel halfway",
                                .run = engine("update", second, compressed),
                                .limit = createWriteFsync(work / "limit", installSizes(m, true, cached)),
                                .limitWhat = "write+fsync files+rest",
                                .yard = yardstick(work / "yard", mixed.tree->path(), m, yardWork::Install, cached)});
    std::printf("  %-30s %.1f MB downloaded before the cancel, %.1f MB after, of %.1f MB\n", "",
                halfway.networkBytes / 1e6, resumed.run.networkBytes / 1e6, compressed / 1e6);
    discard(second);
  }

  // ---- many small files ----
  if (smallFiles > 0) {
    release small;
    {
      testsupport::TempDir game("install-bench-game");
      writeMixedFile(game / "Corvanthiel.exe", 64 << 10, 1);
      std::mt19937 rng(7);
      for (long i = 1; i < smallFiles; ++i) {
        fs::path dir = game / ("d" + std::to_string(i % 100));
        if (i <= 100) fs::create_directories(dir);
        writeMixedFile(dir / ("f" + std::to_string(i)), 1 + rng() % (64 << 10), static_cast<unsigned>(i));
      }
      small = publishGame(game.path(), *key, level, "small");
      discard(game.path());
    }
    serve(small);
    const auto& m = small.published.Manifest;
    const fs::path install = work / "install-small";
    record({.scenario = std::to_string(smallFiles) + " small files, install",
            .run = engine("update", install, small.published.CompressedBytes),
            .limit = createWriteFsync(work / "limit", installSizes(m, true)),
            .limitWhat = "create+fsync files+cache",
            .yard = yardstick(work / "yard", small.tree->path(), m, yardWork::Install)});
    discard(install);
  }

  // ---- one large file ----
  if (oneFile > 0) {
    release single;
    {
      testsupport::TempDir game("install-bench-game");
      writeMixedFile(game / "Corvanthiel.exe", 1 << 20, 1);
      fs::create_directories(game / "data");
      writeMixedFile(game / "data" / "pack.bin", oneFile, 2);
      single = publishGame(game.path(), *key, level, "single");
      discard(game.path());
    }
    serve(single);
    const auto& m = single.published.Manifest;
    const fs::path install = work / "install-one-file";
    record({.scenario = "one file, cold install",
            .run = engine("update", install, single.published.CompressedBytes),
            .limit = createWriteFsync(work / "limit", installSizes(m, true)),
            .limitWhat = "write+fsync files+cache",
            .yard = yardstick(work / "yard", single.tree->path(), m, yardWork::Install)});
    discard(install);
  }

  // ---- large release: memory ----
  if (largeTotal > 0) {
    release large;
    {
      testsupport::TempDir game("install-bench-game");
      std::uint64_t counter = 0;
      writeSparseFile(game / "Corvanthiel.exe", 16 << 20, counter);
      std::size_t written = 16 << 20;
      for (unsigned i = 0; written < largeTotal; ++i) {
        std::size_t size =
            std::min<std::size_t>(i % 4 == 0 ? (512 << 20) : (40 << 20) + i * 4099, largeTotal - written);
        writeSparseFile(game / ("part-" + std::to_string(i) + ".bin"), size, counter);
        written += size;
      }
      large = publishGame(game.path(), *key, level, "large");
      discard(game.path());
    }
    serve(large);
    const auto& m = large.published.Manifest;
    const long long compressed = large.published.CompressedBytes;
    const fs::path install = work / "install-large";
    const row cold = record({.scenario = "large: cold install",
                             .run = engine("update", install, compressed),
                             .limit = createWriteFsync(work / "limit", installSizes(m, true)),
                             .limitWhat = "write+fsync files+cache"});
    cacheTree(install / "versions" / current(install), m);
    record({.scenario = "large: no-op update",
            .run = engine("update", install, compressed),
            .limit = hashTree(install / "versions" / current(install), m),
            .limitWhat = "SHA-256, one thread"});
    const row repair = record({.scenario = "large: repair, full cache",
                               .run = engine("repair", install, compressed),
                               .limit = cold.limit,
                               .limitWhat = "(as the cold install)"});
    std::printf("  %-30s %.2fx the cold install's time\n", "", repair.run.seconds / cold.run.seconds);
    printRepairSplit(repair, cold, std::nullopt);
    discard(install);
  }

  long peak = 0;
  for (const auto& r : rows) peak = std::max(peak, r.run.maxRssKiB);
  std::printf("\nhighest peak RSS: %.1f MiB (bound 96 MiB)\n", peak / 1024.0);
  std::printf(
      "targets: cold install <= 1.25x its limit; no-op update <= 0.6x one thread's SHA-256; repair <= cold "
      "install; small files <= 1.5x their limit; peak RSS <= 96 MiB\n");
  return 0;
}
