// Publishing a release (a game directory or the launcher's executable) into a
// release tree.
#include "tools/publish/publish.h"

#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/context.h"
#include "base/crypto.h"
#include "base/text.h"
#include "tools/publish/files.h"
#include "updater/manifest.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/zstd_decoder.h"

namespace publish {
namespace {

constexpr std::string_view kChunksDir = "chunks";
constexpr std::string_view kLatest = "latest.json";
constexpr std::string_view kGameExecutable = "Corvanthiel.exe";

bool isLauncherChannel(std::string_view channel) { return channel == updater::kLauncherChannel; }

// The file a channel's manifest names as its executable.
std::string_view executableOf(std::string_view channel) {
  return isLauncherChannel(channel) ? updater::kLauncherExecutable : kGameExecutable;
}

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  if (!s.empty() && s.back() != '/') s += '/';
  s += b;
  return s;
}

// A reusable compression context; high levels allocate tens of MiB, so one
// context serves every chunk of a run.
class compressor {
 public:
  static base::Result<compressor> create(int level) {
    if (level < 1 || level > ZSTD_maxCLevel()) {
      return base::Fail("compression level " + std::to_string(level) + " is outside 1.." +
                        std::to_string(ZSTD_maxCLevel()));
    }
    compressor c(ZSTD_createCCtx());
    if (!c.cctx_) return base::Fail("zstd: cannot create a compression context");
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_windowLog, kChunkWindowLog},
                                std::pair{ZSTD_c_contentSizeFlag, 1}, std::pair{ZSTD_c_checksumFlag, 1}}) {
      if (size_t rc = ZSTD_CCtx_setParameter(c.cctx_.get(), param, value); ZSTD_isError(rc)) {
        return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(rc));
      }
    }
    return c;
  }

  base::Result<base::Bytes> compress(std::span<const std::uint8_t> in) {
    base::Bytes out(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress2(cctx_.get(), out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n)) return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
  }

 private:
  struct Free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  explicit compressor(ZSTD_CCtx* c) : cctx_(c) {}
  std::unique_ptr<ZSTD_CCtx, Free> cctx_;
};

base::Result<> checkOptions(const PublishOptions& o) {
  if (o.Channel != "stable" && o.Channel != "beta" && !isLauncherChannel(o.Channel)) {
    return base::Fail("channel " + base::Quote(o.Channel) + " is not \"stable\" or \"beta\"");
  }
  if (isLauncherChannel(o.Channel)) {
    if (o.LauncherExe.empty()) return base::Fail("no launcher executable given");
    if (!o.GameDir.empty()) {
      return base::Fail("the launcher channel takes the launcher's executable, not a game directory");
    }
  } else {
    if (o.GameDir.empty()) return base::Fail("no game directory given");
    if (!o.LauncherExe.empty()) {
      return base::Fail("the " + o.Channel + " channel takes a game directory, not the launcher's executable");
    }
  }
  if (o.OutDir.empty()) return base::Fail("no release tree directory given");
  if (!updater::IsDirectoryName(o.Version)) {
    return base::Fail("version " + base::Quote(o.Version) +
                      " must be 1 to 96 letters, digits, \".\", \"_\" or \"-\", starting with a letter or digit");
  }
  // <channel>/<version>.json must not be the channel's latest.json.
  if (base::ToLowerASCII(o.Version) == "latest") return base::Fail("version \"latest\" is reserved");
  if (o.Sequence <= 0) return base::Fail("sequence must be greater than 0");
  return {};
}

// The launcher's path rules, with messages that name the offending files.
base::Result<> checkPaths(const std::vector<gameFile>& files) {
  if (files.empty()) return base::Fail("the game directory holds no files");
  if (files.size() > updater::kMaxFiles) {
    return base::Fail("the game directory holds " + std::to_string(files.size()) + " files; at most " +
                      std::to_string(updater::kMaxFiles) + " can be published");
  }
  std::map<std::string, std::string> lowered;  // lower-cased path -> path
  bool executable = false;
  for (const auto& f : files) {
    if (!updater::safePath(f.path)) {
      return base::Fail("path " + base::Quote(f.path) +
                        " cannot be published: Windows treats it specially (a reserved device name, a name ending "
                        "in a dot or space, a character such as \\ : < > \" | ? * or the name .release.json)");
    }
    auto [it, added] = lowered.emplace(base::ToLowerUnicode(f.path), f.path);
    if (!added) {
      return base::Fail("paths " + base::Quote(it->second) + " and " + base::Quote(f.path) +
                        " differ only in letter case; Windows cannot hold both");
    }
    if (f.path == kGameExecutable) executable = true;
  }
  for (const auto& [lower, path] : lowered) {
    for (auto slash = lower.rfind('/'); slash != std::string::npos && slash > 0; slash = lower.rfind('/', slash - 1)) {
      if (auto it = lowered.find(lower.substr(0, slash)); it != lowered.end()) {
        return base::Fail("file " + base::Quote(it->second) + " has the same name as the directory of " +
                          base::Quote(path) + " when letter case is ignored");
      }
    }
  }
  if (!executable) return base::Fail("the game directory has no Corvanthiel.exe at its top level");
  return {};
}

// The launcher's executable as the one file of a launcher release. A link is
// followed: the file it names is published, under the launcher's own name.
base::Result<gameFile> launcherFile(const std::string& exe) {
  const std::string what = "the launcher executable " + exe;
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, what));
  if (S_ISDIR(st.st_mode)) return base::Fail(what + " is a directory, not a file");
  if (!S_ISREG(st.st_mode)) return base::Fail(what + " is not a regular file");
  std::error_code ec;
  std::string resolved = std::filesystem::canonical(exe, ec).string();
  if (ec) return base::Fail(what + ": " + ec.message());
  auto in = TRY(inputFile::open(resolved));
  std::array<std::uint8_t, 2> magic{};
  auto n = TRY(in.readFull(magic));
  if (n == 0) return base::Fail(what + " is empty");
  if (n < magic.size() || magic[0] != 'M' || magic[1] != 'Z') {
    return base::Fail(what + " is not a Windows executable: it does not start with \"MZ\"");
  }
  return gameFile{std::string(updater::kLauncherExecutable), std::move(resolved),
                  static_cast<std::int64_t>(st.st_size)};
}

// The files of the release: the game directory's, checked as the launcher
// checks paths, or the launcher's one.
base::Result<std::vector<gameFile>> releaseFiles(const PublishOptions& o) {
  if (isLauncherChannel(o.Channel)) return std::vector<gameFile>{TRY(launcherFile(o.LauncherExe))};
  auto files = TRY(listGameFiles(o.GameDir));
  TRY(checkPaths(files));
  return files;
}

struct chunkInfo {
  std::int64_t size = 0;
  std::int64_t compressedSize = 0;
};

// One chunk of a game file on its way into the tree. The content is released
// as soon as the worker is done with it, so only queued and running jobs hold
// any.
struct chunkJob {
  std::string path;       // the game file the chunk is cut from (for messages)
  std::size_t index = 0;  // order of submission
  base::Bytes content;
  // Set by the worker that runs the job.
  std::string digest;
  // The job that places this content in the tree: this one, or the first one
  // a worker found with the same digest (a chunk repeated in the game).
  chunkJob* placer = nullptr;
  // Set on the placer.
  chunkInfo info;
  bool written = false;  // compressed (and written, unless planning) by this run, else found already published

  // Gives the content's memory back. (`content = {}` would not: it assigns an
  // empty list and keeps the capacity, and every job stays in the plan until
  // the manifest is written.)
  void releaseContent() { base::Bytes().swap(content); }
};

// Workers that place chunks in the tree: each hashes a chunk, and unless a job
// with the same digest came first, compresses it with its own context or
// checks the chunk file already there; either way the frame passes the
// launcher's own acceptance test. At most `queueLimit` jobs wait beside the
// running ones, so memory stays bounded whatever the game's size. Compression
// of one chunk does not depend on any other, so the frames are the same bytes
// whatever the number of workers, and so is which content each name holds.
class chunkPool {
 public:
  using progressFunc = std::function<void(std::int64_t)>;

  // With `write` false nothing is written: new chunks are compressed and
  // verified in memory only, for their size.
  static base::Result<std::unique_ptr<chunkPool>> start(std::string dir, bool write, int level, int workers,
                                                        progressFunc progress) {
    std::vector<worker> ws;
    for (int i = 0; i < workers; ++i) {
      auto c = TRY(compressor::create(level));
      auto d = TRY(updater::ZstdDecoder::create());
      ws.push_back(worker{std::move(c), std::move(d), {}, {}});
    }
    std::unique_ptr<chunkPool> pool(new chunkPool(std::move(dir), write, std::move(progress)));
    pool->queueLimit_ = 2 * static_cast<std::size_t>(workers);
    pool->workers_ = std::move(ws);
    for (auto& w : pool->workers_) pool->threads_.emplace_back([p = pool.get(), &w] { p->run(w); });
    return pool;
  }

  ~chunkPool() { finish(); }
  chunkPool(const chunkPool&) = delete;
  chunkPool& operator=(const chunkPool&) = delete;

  // Queues a job, waiting while the queue is full. False once a job has
  // failed: the caller stops and collects the failure from finish().
  bool submit(std::shared_ptr<chunkJob> job) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < queueLimit_ || failure_; });
    if (failure_) return false;
    job->index = submitted_++;
    queue_.push_back(std::move(job));
    work_.notify_one();
    return true;
  }

  // Runs every queued job (or skips them after a failure), ends the workers
  // and returns the failure of the earliest failed job, if any. Afterwards
  // placers() holds one job per distinct chunk.
  std::optional<base::Error> finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(mu_);
    return failure_;
  }

  // Moves the chunk files written into place, durably (after finish).
  base::Result<> commit() { return staged_.commit(); }

  // The job that placed each distinct chunk, by digest (after finish).
  const std::unordered_map<std::string, std::shared_ptr<chunkJob>>& placers() const { return placers_; }

  // Stops taking new work: queued jobs are skipped.
  void abandon() {
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = base::Error("publishing stopped");
      failedIndex_ = 0;
    }
    room_.notify_all();
  }

 private:
  struct worker {
    compressor c;
    updater::ZstdDecoder d;
    base::Bytes frame;    // a published chunk file as read
    base::Bytes decoded;  // what the frame being checked decodes to
  };

  chunkPool(std::string dir, bool write, progressFunc progress)
      : dir_(std::move(dir)), write_(write), progress_(std::move(progress)) {}

  void run(worker& w) {
    for (;;) {
      std::shared_ptr<chunkJob> job;
      bool skip = false;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        skip = failure_.has_value();
      }
      room_.notify_one();
      if (skip) {
        job->releaseContent();
        continue;
      }
      job->digest = updater::hash(job->content);
      {
        std::lock_guard lock(mu_);
        auto [it, added] = placers_.try_emplace(job->digest, job);
        job->placer = it->second.get();
        skip = !added;
      }
      if (skip) {
        const auto n = static_cast<std::int64_t>(job->content.size());
        job->releaseContent();
        reportDone(n);
        continue;
      }
      auto placed = place(w, *job);
      job->releaseContent();
      if (!placed) {
        std::lock_guard lock(mu_);
        // The earliest job's failure is the one reported, whatever the timing.
        if (!failure_ || job->index < failedIndex_) {
          failure_ = base::Wrap("file " + base::Quote(job->path), placed.error());
          failedIndex_ = job->index;
        }
        room_.notify_all();
        continue;
      }
      reportDone(job->info.size);
    }
  }

  base::Result<> place(worker& w, chunkJob& job) {
    const std::string path = join(dir_, job.digest);
    const auto size = static_cast<std::int64_t>(job.content.size());
    auto present = TRY(exists(path));
    std::int64_t compressedSize = 0;
    if (present) {
      auto f = TRY(inputFile::open(path));
      w.frame.resize(updater::kMaxCompressedChunkSize + 1);
      auto n = TRY(f.readFull(w.frame));
      w.frame.resize(n);
      if (auto s = verify(w, w.frame, job.content); !s) {
        return base::Fail(base::Error("published chunk " + path + " does not verify (" + s.error().text() +
                                      "); remove it to publish it again"));
      }
      compressedSize = static_cast<std::int64_t>(n);
    } else {
      const auto frame = TRY(w.c.compress(job.content));
      if (auto s = verify(w, frame, job.content); !s) {
        return base::Fail(base::Wrap("chunk " + job.digest + " as compressed", s.error()));
      }
      if (write_) TRY(staged_.add(path, frame, 0644));
      job.written = true;
      compressedSize = static_cast<std::int64_t>(frame.size());
    }
    job.info = {size, compressedSize};
    return {};
  }

  // The launcher's own acceptance test of a chunk (its compressed size, a
  // decode within the launcher's limits into exactly the content's length,
  // and the content's digest), with the digest's part done as a comparison:
  // the job's digest is the SHA-256 of `content`, so a frame that decodes to
  // exactly `content` has that digest without hashing the bytes again.
  static base::Result<> verify(worker& w, std::span<const std::uint8_t> frame, std::span<const std::uint8_t> content) {
    const auto n = static_cast<std::int64_t>(frame.size());
    if (n < 1 || n > updater::kMaxCompressedChunkSize) {
      return base::Fail("compressed size " + std::to_string(n) + " is outside 1.." +
                        std::to_string(updater::kMaxCompressedChunkSize));
    }
    TRY(updater::decompressChunk(frame, static_cast<std::int64_t>(content.size()), n, w.d, w.decoded));
    if (!std::ranges::equal(w.decoded, content)) return base::Fail(std::string(updater::kChunkIntegrityMessage));
    return {};
  }

  void reportDone(std::int64_t bytes) {
    if (!progress_) return;
    std::lock_guard lock(progressMu_);
    done_ += bytes;
    progress_(done_);
  }

  const std::string dir_;
  const bool write_;
  const progressFunc progress_;
  std::size_t queueLimit_ = 0;
  std::vector<worker> workers_;
  std::vector<std::thread> threads_;

  std::mutex mu_;
  std::condition_variable work_, room_;
  std::deque<std::shared_ptr<chunkJob>> queue_;
  std::size_t submitted_ = 0;
  bool closing_ = false;
  std::optional<base::Error> failure_;
  std::size_t failedIndex_ = 0;
  std::unordered_map<std::string, std::shared_ptr<chunkJob>> placers_;
  // New chunk files, moved into place only once all are on disk.
  stagedWrites staged_;

  std::mutex progressMu_;
  std::int64_t done_ = 0;
};

// A game file as the manifest will list it, its chunks still being placed.
struct plannedFile {
  updater::File file;  // its SHA256 is the one chunk's digest when oneChunk
  std::vector<std::shared_ptr<chunkJob>> chunks;
  bool oneChunk = false;
};

// Reads one game file chunk by chunk, hashing it as a whole, and hands each
// chunk to the pool. A file of one chunk has that chunk's digest, which the
// pool computes anyway, so its bytes are hashed once (oneChunk).
base::Result<plannedFile> planFile(const gameFile& g, ChunkStream& stream, chunkPool& pool) {
  auto in = TRY(inputFile::open(g.fullPath));
  stream.start([&in](std::span<std::uint8_t> buffer) { return in.readFull(buffer); });
  plannedFile planned;
  planned.file.Path = g.path;
  base::Sha256 whole;
  for (;;) {
    const auto chunk = TRY(stream.next());
    if (chunk.empty()) break;
    const auto n = static_cast<std::int64_t>(chunk.size());
    planned.oneChunk = planned.chunks.empty() && stream.ended();
    if (!planned.oneChunk) whole.update(chunk);
    planned.file.Size += n;
    if (planned.file.Size > updater::kMaxFileSize) {
      return base::Fail("file " + base::Quote(g.path) + " is larger than " + std::to_string(updater::kMaxFileSize) +
                        " bytes");
    }
    auto job = std::make_shared<chunkJob>();
    job->path = g.path;
    job->content.assign(chunk.begin(), chunk.end());
    if (!pool.submit(job)) return base::Fail("publishing stopped");
    planned.chunks.push_back(std::move(job));
  }
  if (!planned.oneChunk) planned.file.SHA256 = whole.hexFinish();
  return planned;
}

// The game's files as a manifest would list them (path, size, digest), read
// without compressing anything.
base::Result<std::vector<updater::File>> hashFiles(const std::vector<gameFile>& files) {
  std::vector<updater::File> out;
  base::Bytes buffer(1 << 20);
  for (const auto& g : files) {
    auto in = TRY(inputFile::open(g.fullPath));
    updater::File f;
    f.Path = g.path;
    base::Sha256 whole;
    for (;;) {
      auto n = TRY(in.readFull(buffer));
      whole.update(std::span(buffer).first(n));
      f.Size += static_cast<std::int64_t>(n);
      if (n < buffer.size()) break;
    }
    f.SHA256 = whole.hexFinish();
    out.push_back(std::move(f));
  }
  return out;
}

bool sameContent(const std::vector<updater::File>& game, const updater::Manifest& published) {
  if (published.Executable != executableOf(published.Channel) || game.size() != published.Files.size()) return false;
  for (size_t i = 0; i < game.size(); ++i) {
    const auto &a = game[i], &b = published.Files[i];
    if (a.Path != b.Path || a.Size != b.Size || a.SHA256 != b.SHA256) return false;
  }
  return true;
}

// A release of the tree, with the key that signed it.
struct publishedRelease {
  updater::Manifest manifest;
  std::size_t key = 0;  // its index in the keys it was verified with
};

// The keys that sign the tree's releases, oldest first: the chain's, or just
// the signing key when the tree has no rotation statements.
std::vector<base::Bytes> treeKeys(const KeyChain& chain, std::span<const std::uint8_t> signingKey) {
  if (!chain.Keys.empty()) return chain.Keys;
  return {base::Bytes(signingKey.begin(), signingKey.end())};
}

// The verified manifest of an envelope file in the tree, verified with the
// newest of `keys` that verifies it; nothing when the file does not exist.
base::Result<std::optional<publishedRelease>> readPublished(const std::string& path,
                                                            std::span<const base::Bytes> keys) {
  auto f = inputFile::open(path);
  if (!f) {
    if (base::Is(f.error(), base::Kind::NotFound)) return std::optional<publishedRelease>();
    return base::Fail(f.error());
  }
  base::Bytes envelope(updater::kMaxEnvelopeBytes + 1);
  auto n = TRY(f->readFull(envelope));
  envelope.resize(n);
  std::optional<base::Error> newest;
  for (std::size_t k = keys.size(); k-- > 0;) {
    auto m = updater::Verify(envelope, keys[k]);
    if (m) return std::optional<publishedRelease>(publishedRelease{std::move(*m), k});
    if (!newest) newest = m.error();
  }
  const std::string which = keys.size() > 1 ? "this key or an older key of the tree's keys/" : "this key";
  return base::Fail(
      base::Wrap("the published " + path + " does not verify with " + which, newest.value_or(base::Error("no key"))));
}

// A version label names one content per channel: players who see the same
// version installed and offered must have the same game. Returns the
// envelope of the label with other content that ReplaceVersion lets this
// run replace; empty when there is none.
base::Result<std::string> checkVersionLabel(const PublishOptions& o, std::span<const base::Bytes> keys,
                                            const std::vector<gameFile>& files) {
  const std::string channelDir = join(o.OutDir, o.Channel);
  std::vector<std::pair<std::string, updater::Manifest>> published;
  for (const std::string& path : {join(channelDir, o.Version + ".json"), join(channelDir, kLatest)}) {
    auto m = readPublished(path, keys);
    // What cannot be read as a release of the tree's keys cannot be the same
    // one; replacing it is what was asked for.
    if (!m && o.ReplaceVersion) return path;
    if (!m) return base::Fail(m.error());
    if (*m && (*m)->manifest.Version == o.Version) published.emplace_back(path, std::move((*m)->manifest));
  }
  if (published.empty()) return std::string();
  auto game = TRY(hashFiles(files));
  for (const auto& [path, m] : published) {
    if (sameContent(game, m)) continue;
    if (o.ReplaceVersion) return path;
    return base::Fail("version " + o.Version + " is already published on the " + o.Channel +
                      " channel with other content (" + path +
                      "); publish this build under a new version, or pass --replace-version to replace it");
  }
  return std::string();
}

// Only the tree's current key signs: launchers that have walked its keys/
// refuse a release signed with a retired key.
base::Result<> checkSigningKey(const KeyChain& chain, std::span<const std::uint8_t> signingKey) {
  if (chain.Keys.empty() || std::ranges::equal(chain.Keys.back(), signingKey)) return {};
  const std::string n = std::to_string(chain.Statements.size());
  const std::string expected = " the release tree's current key is " + base::HexEncode(chain.Keys.back()) +
                               ", the next key of keys/" + n + ".json";
  for (std::size_t k = 0; k + 1 < chain.Keys.size(); ++k) {
    if (std::ranges::equal(chain.Keys[k], signingKey)) {
      return base::Fail("the signing key " + base::HexEncode(signingKey) + " was retired by keys/" +
                        std::to_string(k + 1) + ".json and launchers refuse its releases;" + expected);
    }
  }
  return base::Fail("the signing key " + base::HexEncode(signingKey) + " is not one of the release tree's keys;" +
                    expected);
}

// What a channel's next sequence must rise above, as launchers see it.
struct sequenceFloor {
  std::int64_t sequence = 0;
  std::string source;  // what it is; empty: nothing is published on the channel
};

// The sequence of the channel's latest release, unless a statement newer
// than the key that signed it resets the channel: launchers that take the
// statement set their high-water mark to the reset's value, so the newest
// such reset is the floor. With nothing published every statement is newer.
sequenceFloor findFloor(const PublishOptions& o, const KeyChain& chain, const std::optional<publishedRelease>& latest) {
  sequenceFloor floor;
  std::size_t newer = 0;  // the first statement after the latest's key: Statements[k] moves from key k
  if (latest) {
    floor = {latest->manifest.Sequence, "the sequence of the release published on the " + o.Channel + " channel"};
    newer = latest->key;
  }
  for (std::size_t i = newer; i < chain.Statements.size(); ++i) {
    if (auto it = chain.Statements[i].Resets.find(o.Channel); it != chain.Statements[i].Resets.end()) {
      floor = {it->second,
               "the " + o.Channel + " channel's sequence after the reset in keys/" + std::to_string(i + 1) + ".json"};
    }
  }
  return floor;
}

// Launchers never go below a sequence they have installed, so the channel's
// sequence must rise, and not so far that a slip of the keyboard uses up the
// channel: after 9223372036854775807 no later release could be accepted.
base::Result<> checkSequence(const PublishOptions& o, const sequenceFloor& floor) {
  const std::int64_t published = floor.sequence;
  if (o.Sequence <= published) {
    return base::Fail("sequence " + std::to_string(o.Sequence) + " is not greater than " + std::to_string(published) +
                      ", " + floor.source);
  }
  // Both are positive or 0: no overflow.
  if (o.Sequence - published > kMaxSequenceJump && !o.AllowSequenceJump) {
    const std::string current = floor.source.empty() ? "0 (nothing is published on the " + o.Channel + " channel yet)"
                                                     : std::to_string(published) + ", " + floor.source;
    return base::Fail("sequence " + std::to_string(o.Sequence) + " is more than " + std::to_string(kMaxSequenceJump) +
                      " above " + current +
                      "; launchers that install it accept only higher sequences afterwards. Pass "
                      "--allow-sequence-jump if this is what you mean");
  }
  return {};
}

int workerCount(int requested) {
  if (requested > 0) return requested;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

base::Result<base::Bytes> CompressChunk(std::span<const std::uint8_t> content, int level) {
  auto c = TRY(compressor::create(level));
  return c.compress(content);
}

base::Result<std::int64_t> PublishedSequence(const std::string& outDir, std::string_view channel,
                                             std::span<const std::uint8_t> publicKey) {
  const base::Bytes key(publicKey.begin(), publicKey.end());
  auto m = TRY(readPublished(join(join(outDir, channel), kLatest), std::span(&key, 1)));
  return m ? m->manifest.Sequence : 0;
}

base::Result<> CheckOptions(const PublishOptions& o) {
  TRY(checkOptions(o));
  if (o.Level < 1 || o.Level > ZSTD_maxCLevel()) {
    return base::Fail("compression level " + std::to_string(o.Level) + " is outside 1.." +
                      std::to_string(ZSTD_maxCLevel()));
  }
  if (o.Workers < 0) return base::Fail("the number of workers must not be negative");
  return {};
}

namespace {

// What a player on `latest` downloads to reach a release of the planned
// files' chunks.
PatchCost patchCost(const std::optional<publishedRelease>& latest,
                    const std::unordered_map<std::string, std::shared_ptr<chunkJob>>& jobs) {
  PatchCost cost;
  std::unordered_map<std::string, bool> had;
  if (latest) {
    cost.FromVersion = latest->manifest.Version;
    cost.FromSequence = latest->manifest.Sequence;
    for (const auto& f : latest->manifest.Files) {
      for (const auto& c : f.Chunks) had.emplace(c.SHA256, true);
    }
  } else {
    cost.FirstRelease = true;
  }
  for (const auto& [digest, job] : jobs) {
    ++cost.FullChunks;
    cost.FullCompressedBytes += job->info.compressedSize;
    if (had.contains(digest)) continue;
    ++cost.Chunks;
    cost.CompressedBytes += job->info.compressedSize;
  }
  return cost;
}

// Publish (write) or Plan (not write).
base::Result<PublishResult> run(const PublishOptions& o, bool write) {
  TRY(checkOptions(o));
  if (auto s = CheckKeyPair(o.Key); !s) return base::Fail(base::Wrap("signing key", s.error()));

  // A tree inside the game directory would be published into the next release.
  if (!isLauncherChannel(o.Channel)) {
    std::error_code ec1, ec2;
    auto game = std::filesystem::weakly_canonical(o.GameDir, ec1);
    auto out = std::filesystem::weakly_canonical(o.OutDir, ec2);
    if (!ec1 && !ec2) {
      auto rel = out.lexically_relative(game);
      if (!rel.empty() && *rel.begin() != "..") {
        return base::Fail("the release tree " + o.OutDir + " must not be inside the game directory " + o.GameDir);
      }
    }
  }

  // Two runs into one tree would both pass the sequence check, and one could
  // replace a chunk file that the other's manifest describes with a frame of
  // another level and length: the second run stops here.
  // A plan writes nothing and takes no lock (which would create the tree).
  std::optional<treeLock> held;
  if (write) held.emplace(TRY(lockTree(o.OutDir)));

  const auto chain = TRY(ReadKeyChain(o.OutDir));
  TRY(checkSigningKey(chain, o.Key.publicKey));
  const auto latest = TRY(readPublished(join(join(o.OutDir, o.Channel), kLatest), treeKeys(chain, o.Key.publicKey)));
  // Anti-rollback on the launcher's side refuses any sequence it has seen
  // before, so a new release must rise above the channel's published one.
  TRY(checkSequence(o, findFloor(o, chain, latest)));

  const auto files = TRY(releaseFiles(o));
  const std::string replaced = TRY(checkVersionLabel(o, treeKeys(chain, o.Key.publicKey), files));

  const std::string chunksDir = join(o.OutDir, kChunksDir);
  const std::string channelDir = join(o.OutDir, o.Channel);
  if (write) {
    for (const auto& dir : {chunksDir, channelDir}) {
      TRY(updater::MakeDirs(dir, 0755));
      // The tree is locked, so a temporary there is a crashed publication's.
      TRY(removeTemporaries(dir));
    }
  }

  PublishProgress progress;
  for (const auto& g : files) progress.TotalBytes += g.size;
  chunkPool::progressFunc onDone;
  if (o.Progress) {
    onDone = [&](std::int64_t done) {
      progress.DoneBytes = done;
      o.Progress(progress);
    };
  }
  auto pool = TRY(chunkPool::start(chunksDir, write, o.Level, workerCount(o.Workers), std::move(onDone)));

  PublishResult r;
  r.Manifest.Schema = 1;
  r.Manifest.Version = o.Version;
  r.Manifest.Channel = o.Channel;
  r.Manifest.Sequence = o.Sequence;
  r.Manifest.Executable = std::string(executableOf(o.Channel));
  std::vector<plannedFile> planned;
  ChunkStream stream(o.Chunking);
  for (const auto& g : files) {
    auto f = planFile(g, stream, *pool);
    if (!f) {
      pool->abandon();
      auto failed = pool->finish();
      // A chunk that failed to be placed stopped the reading.
      if (failed && failed->text() != "publishing stopped") return base::Fail(*failed);
      return base::Fail(f.error());
    }
    planned.push_back(std::move(*f));
  }
  if (auto failed = pool->finish()) return base::Fail(*failed);

  const auto& jobs = pool->placers();
  for (auto& p : planned) {
    for (const auto& job : p.chunks) {
      p.file.Chunks.push_back({job->digest, job->placer->info.size, job->placer->info.compressedSize});
    }
    if (p.oneChunk) p.file.SHA256 = p.file.Chunks.front().SHA256;
    r.Bytes += p.file.Size;
    r.Chunks += static_cast<std::int64_t>(p.file.Chunks.size());
    r.Manifest.Files.push_back(std::move(p.file));
  }
  for (const auto& [digest, job] : jobs) {
    ++(job->written ? r.ChunksWritten : r.ChunksExisting);
    r.CompressedBytes += job->info.compressedSize;
  }
  r.Files = static_cast<std::int64_t>(r.Manifest.Files.size());
  r.UniqueChunks = static_cast<std::int64_t>(jobs.size());
  r.Patch = patchCost(latest, jobs);

  auto envelope = TRY(SignManifest(r.Manifest, o.Key.secretKey));
  if (envelope.size() > updater::kMaxEnvelopeBytes) {
    return base::Fail("the signed manifest takes " + std::to_string(envelope.size()) +
                      " bytes; launchers accept at most " + std::to_string(updater::kMaxEnvelopeBytes));
  }
  // Exactly what a launcher does with the envelope.
  if (auto m = updater::Verify(envelope, o.Key.publicKey); !m) {
    return base::Fail(base::Wrap("the signed manifest would be refused", m.error()));
  }
  r.Envelope = std::move(envelope);

  r.ReplacedPath = replaced;
  r.VersionPath = join(channelDir, o.Version + ".json");
  r.LatestPath = join(channelDir, kLatest);
  if (!write) return r;
  // Every chunk the manifest names is in place and on disk before it.
  TRY(pool->commit());
  TRY(updater::atomicWriteContext(base::Context::Background(), r.VersionPath, r.Envelope, 0644));
  TRY(updater::atomicWriteContext(base::Context::Background(), r.LatestPath, r.Envelope, 0644));
  return r;
}

}  // namespace

base::Result<PublishResult> Publish(const PublishOptions& o) { return run(o, true); }

base::Result<PublishResult> Plan(const PublishOptions& o) { return run(o, false); }

}  // namespace publish
