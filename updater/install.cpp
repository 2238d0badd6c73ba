#include "updater/install.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/sha256_lanes.h"
#include "base/text.h"
#include "base/unique.h"
#include "updater/check.h"
#include "updater/chunk_transfer.h"
#include "updater/cleanup.h"
#include "updater/file_assembly.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/prefetch.h"
#include "updater/seed.h"
#include "updater/servers.h"

namespace updater {

namespace {

std::string absolutePath(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(fsPath(p), ec);
  if (ec) return p;
  return pathText(a.lexically_normal());
}

std::string versionsDir(const Config& c) { return joinPath(c.InstallDir, layout::kVersionsDir); }
std::string manifestsDir(const Config& c) { return joinPath(c.InstallDir, layout::kManifestsDir); }

// Creates versions/release-<random> under a name not present yet.
base::Result<std::string> newVersionDirectory(const Config& c) {
  const std::string versions = versionsDir(c);
  TRY(MakeDirs(versions, 0755));
  // As many names as the atomic write tries: a volume that calls every new
  // name taken fails the install instead of keeping it busy for good.
  for (int tries = 1;; ++tries) {
    std::string name = std::string(layout::kVersionPrefix) + std::to_string(randomUint32());
    auto st = makeDir(joinPath(versions, name), 0700);
    if (st) return name;
    if (!base::Is(st.error(), base::Kind::AlreadyExists) || tries >= kTempNameAttempts) return base::Fail(st.error());
  }
}

// The order in which the install takes the chunks: kFilesAtOnce files at a
// time, one chunk of each in turn, a file that ends making room for the next
// one in manifest order. Every file still gets its chunks in order, and files
// are begun in manifest order; several files' running digests then progress
// side by side, computed together in the vector units, instead of one large
// file's digest at a time.
inline constexpr std::size_t kFilesAtOnce = 8;

struct position {
  std::size_t file;
  std::size_t chunk;
};

struct chunkPlan {
  std::vector<position> order;
  std::vector<Chunk> chunks;  // the chunk at each position of `order`
  std::int64_t total = 0;     // compressed size of the distinct chunks
  // Per file: whether its digest has another file's for company for at least
  // half of its chunks, so that computing it in the shared passes pays.
  std::vector<bool> alongside;
  // Per file (empty: none): taken over from the installed copy, so that none
  // of its chunks is in the order and the file is not written.
  std::vector<char> adopted;
};

// `adopted` marks the files that are not written (none when empty); the
// total still counts every chunk of the release.
chunkPlan planChunks(const Manifest& m, std::vector<char> adopted = {}) {
  chunkPlan plan;
  plan.adopted = std::move(adopted);
  auto written = [&](std::size_t file) { return plan.adopted.empty() || !plan.adopted[file]; };
  std::set<std::string> distinct;
  for (const auto& f : m.Files) {
    for (const auto& ch : f.Chunks) {
      if (distinct.insert(ch.SHA256).second) plan.total += ch.CompressedSize;
    }
  }
  std::vector<position> active;  // each file's next chunk, in the order the files were begun
  std::vector<std::size_t> accompanied(m.Files.size(), 0);
  auto hashed = [&](std::size_t file) { return m.Files[file].Chunks.size() > 1; };  // one chunk: the chunk's digest
  std::size_t nextFile = 0;
  for (;;) {
    while (active.size() < kFilesAtOnce && nextFile < m.Files.size()) {
      if (!m.Files[nextFile].Chunks.empty() && written(nextFile)) active.push_back({nextFile, 0});
      ++nextFile;
    }
    if (active.empty()) break;
    const auto digests = std::ranges::count_if(active, [&](const position& a) { return hashed(a.file); });
    for (auto& a : active) {
      plan.order.push_back(a);
      plan.chunks.push_back(m.Files[a.file].Chunks[a.chunk]);
      if (digests > 1) ++accompanied[a.file];
      ++a.chunk;
    }
    std::erase_if(active, [&](const position& a) { return a.chunk == m.Files[a.file].Chunks.size(); });
  }
  plan.alongside.resize(m.Files.size());
  for (std::size_t f = 0; f < m.Files.size(); ++f) plan.alongside[f] = 2 * accompanied[f] >= m.Files[f].Chunks.size();
  return plan;
}

base::Error hashMismatch(const File& f) { return base::Error(std::string(kFileHashMismatchMessage) + ": " + f.Path); }

// The game executable is the one file that must be runnable where permission
// bits decide that; Windows ignores them.
unsigned permissionsOf(const File& f) { return f.Path == layout::kGameExecutable ? 0755 : 0644; }

// Writes every file of the manifest into `dir` from the pipeline's contents,
// taken in the plan's order, and returns once all of them are on stable
// storage and closed, or with the failure that writing the files one after
// another would have met first: after a failure, the chunks of the files
// before the failed one are still taken (one of them may fail too), those of
// the failed file and of the files after it are passed over.
base::Result<> writeFiles(const base::Context& ctx, chunkPrefetch& pipeline, progressReporter& reporter,
                          const std::string& dir, const Manifest& m, const chunkPlan& plan) {
  const std::vector<position>& order = plan.order;
  using step = fileAssembly::step;
  const std::size_t files = m.Files.size();
  fileAssembly assembly(ctx);
  std::vector<std::int64_t> offsets(files, 0);
  std::size_t begun = 0;  // files opened so far, in manifest order

  // Opens the next file in manifest order and hands it to the writers; a
  // failure is left with the assembly. A file of one chunk is that chunk's
  // content, which the pipeline verified against the chunk's digest: its
  // digest is the chunk's, and hashing the same bytes again would only cost
  // time (a release of small files is mostly such files). Any other file is
  // hashed by the writers.
  auto beginNext = [&]() -> bool {
    const std::size_t index = begun++;
    if (!plan.adopted.empty() && plan.adopted[index]) return true;
    const File& f = m.Files[index];
    auto failed = [&](base::Error err) {
      assembly.fail(index, step::open(), std::move(err));
      return false;
    };
    if (auto err = ctx.Err()) return failed(*err);
    const std::string target = filePath(dir, f.Path);
    const std::filesystem::path parent = fsPath(target).parent_path();
    if (auto st = MakeDirs(pathText(parent), 0755); !st) return failed(st.error());
    auto out = FileWriter::open(target, FileWriter::Mode::Exclusive, permissionsOf(f));
    if (!out) return failed(out.error());
    reporter.emit("install", f.Path);
    std::optional<fileAssembly::expectedDigest> expected;
    if (f.Chunks.size() != 1) expected = fileAssembly::expectedDigest{f.SHA256, hashMismatch(f), plan.alongside[index]};
    assembly.begin(index, std::move(*out), std::move(expected));
    if (f.Chunks.empty()) assembly.seal(index, 0);
    return true;
  };

  // Past `lastBefore[k]` the order holds no chunk of a file before file k.
  std::vector<std::size_t> lastBefore(files + 1, 0);
  {
    std::vector<std::size_t> last(files, 0);
    for (std::size_t p = 0; p < order.size(); ++p) last[order[p].file] = p + 1;
    for (std::size_t k = 0; k < files; ++k) lastBefore[k + 1] = std::max(lastBefore[k], last[k]);
  }

  for (std::size_t p = 0; p < order.size(); ++p) {
    const auto [index, chunk] = order[p];
    const std::size_t failedAt = assembly.failedFile().value_or(files);
    if (p >= lastBefore[failedAt]) break;
    if (index >= failedAt) {
      pipeline.skip();
      continue;
    }
    bool opened = true;
    while (opened && begun <= index) opened = beginNext();
    if (!opened) {
      pipeline.skip();
      continue;
    }
    auto content = pipeline.take();
    if (!content) {
      assembly.fail(index, step::chunk(chunk), content.error());
      if (ctx.Done()) break;
      pipeline.skip();
      continue;
    }
    if (auto err = ctx.Err()) {
      assembly.fail(index, step::chunk(chunk), *err);
      break;
    }
    const File& f = m.Files[index];
    const auto size = static_cast<std::int64_t>((*content)->size());
    assembly.write(index, chunk, offsets[index], std::move(*content));
    offsets[index] += size;
    if (chunk + 1 == f.Chunks.size()) {
      assembly.seal(index, chunk + 1);
      if (chunk == 0 && f.Chunks.front().SHA256 != f.SHA256) assembly.fail(index, step::digest(1), hashMismatch(f));
    }
  }
  // Files of no chunk after the last chunk of the order.
  while (!assembly.failedFile() && begun < files && beginNext()) {
  }
  return assembly.finish();
}

// Whether a file's bytes are of the manifest's size and digest ("damaged
// file: <path>" when not). At most one byte more than the manifest's size is
// read: a file that grows without end, or one that was never a regular file
// to begin with, cannot keep the check going. Gives up early, with no
// verdict, once `giveUp` says so.
base::Result<> verifyContent(const base::Context& ctx, base::Reader& file, const File& f,
                             std::vector<std::uint8_t>& buffer, const std::function<bool()>& giveUp) {
  contextReader reader(ctx, file);
  base::Sha256Alongside digest;  // with the other readers' files, where digests share the lanes
  std::int64_t read = 0;
  while (read <= f.Size) {
    if (giveUp()) return {};
    const auto room = static_cast<std::uint64_t>(f.Size - read) + 1;
    base::ReadResult r = reader.Read(std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), room)));
    if (r.count > 0) {
      digest.update(std::span(buffer).first(r.count));
      read += static_cast<std::int64_t>(r.count);
    }
    if (r.error) return base::Fail(*r.error);
    if (r.end) break;
  }
  if (read != f.Size || digest.hexFinish() != f.SHA256)
    return base::Fail(std::string(kDamagedFileMessage) + ": " + f.Path);
  return {};
}

// One file of a verification: present as a regular file (reached without
// following a link), of the manifest's size and digest.
base::Result<> verifyFile(const base::Context& ctx, const versionTree& tree, const File& f,
                          std::vector<std::uint8_t>& buffer, const std::function<bool()>& giveUp) {
  auto file = TRY(tree.openFile(f.Path));
  if (file.size() != f.Size) return base::Fail(std::string(kDamagedFileMessage) + ": " + f.Path);
  return verifyContent(ctx, file, f, buffer, giveUp);
}

// Runs `read` for every file of m, on up to verifyReaders() threads (the
// caller's among them), each thread with a buffer of its own. Files are
// handed out largest first, so that the last files read are small ones and
// the shared hashing passes stay full to the end.
void readFilesLargestFirst(const Manifest& m,
                           const std::function<void(std::size_t file, std::vector<std::uint8_t>& buffer)>& read) {
  const std::size_t files = m.Files.size();
  std::vector<std::size_t> order(files);
  for (std::size_t i = 0; i < files; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return m.Files[a].Size > m.Files[b].Size; });
  std::atomic<std::size_t> next{0};
  auto reader = [&] {
    std::vector<std::uint8_t> buffer(256 * 1024);  // on the heap: callers may run on small thread stacks
    for (std::size_t handedOut; (handedOut = next.fetch_add(1)) < files;) read(order[handedOut], buffer);
  };
  const std::size_t readers = std::min(files, verifyReaders());
  std::vector<std::thread> helpers;
  for (std::size_t r = 1; r < readers; ++r) helpers.emplace_back(reader);
  reader();
  for (auto& t : helpers) t.join();
}

}  // namespace

std::size_t verifyReaders() {
  if (base::sha256lanes::Shared()) return kVerifyReaders;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kVerifyReaders);
}

std::string filePath(std::string_view dir, std::string_view manifestPath) {
  std::string rel(manifestPath);
#ifdef _WIN32
  for (char& ch : rel) {
    if (ch == '/') ch = '\\';
  }
#endif
  return joinPath(dir, rel);
}

base::Result<> verifyInstalledContext(const base::Context& ctx, const Config& c, const State& s, const Manifest& m) {
  const versionTree tree = TRY(versionTree::open(joinPath(versionsDir(c), s.Directory)));
  const std::size_t files = m.Files.size();
  // Once file k (in manifest order) has failed, no file after k is started
  // and readers of later files give up, while the files before k are still
  // checked to the end: the failure returned is the first in manifest order,
  // as one reader would find it.
  std::atomic<std::size_t> firstFailed{files};
  std::vector<std::optional<base::Error>> failures(files);
  readFilesLargestFirst(m, [&](std::size_t i, std::vector<std::uint8_t>& buffer) {
    if (i > firstFailed.load()) return;
    auto st = verifyFile(ctx, tree, m.Files[i], buffer, [&] { return firstFailed.load() < i; });
    if (st) return;
    failures[i] = st.error();
    std::size_t seen = firstFailed.load();
    while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
    }
  });
  if (const std::size_t k = firstFailed.load(); k < files) return base::Fail(*failures[k]);
  return {};
}

namespace {

// The installed state; nothing installed yet is an empty one.
base::Result<State> installedState(const Config& c) {
  auto s = Status(c);
  if (s) return std::move(*s);
  if (base::Is(s.error(), base::Kind::NotFound)) return State{};
  return base::Fail(s.error());
}

// Whether the offered release is the installed one (same version and
// channel), built again: by Repair, or by an update that found the installed
// copy damaged.
bool rebuildsInstalled(const State& installed, const Manifest& m) {
  return installed.Version == m.Version && installed.Channel == m.Channel;
}

// A rebuild of the installed release takes over the installed copy's intact
// files instead of writing them again from their chunks: each gets a second
// name in the new directory. The installed copy is neither the current nor
// the previous version once the new one is current: the cleanup removes it,
// names of these files included, as soon as nothing runs from it, so every
// such file is left with its one new name and no two kept versions ever
// share a file. A file is taken when it is a regular file with no other name,
// reached from the installed version's directory without a link on the way;
// when it could have been created as the install creates it (owned by this
// user, with no permission bit beyond those it is created with, the owner's
// all of them: a file with set-user-ID, or writable by others, is written
// anew); when it has the manifest's size and digest and is on stable
// storage; and when its new name then reaches that same file and no other
// name does. A file that fails any of this, or cannot be linked (a volume
// without hard links), is written from its chunks like any other. Only the
// candidates are tried (see adoptionCandidates).
//
// Returns, per file, whether it was taken; fails only when the context is
// done.
base::Result<std::vector<char>> adoptIntactFiles(const base::Context& ctx, progressReporter& reporter, const Config& c,
                                                 const State& installed, const std::string& newDirectory,
                                                 const Manifest& m, const std::vector<char>& candidates) {
  std::vector<char> adopted(m.Files.size(), 0);
  auto from = versionTree::open(joinPath(versionsDir(c), installed.Directory));
  auto to = versionTree::open(newDirectory);
  if (!from || !to) return adopted;
  readFilesLargestFirst(m, [&](std::size_t i, std::vector<std::uint8_t>& buffer) {
    if (ctx.Done() || !candidates[i]) return;
    const File& f = m.Files[i];
    existingFile::identity checked;
    {
      // Closed before the new name is opened: on Windows the two opens, both
      // for writing and neither sharing that, would exclude each other.
      auto file = from->openFile(f.Path, existingFile::use::exclusive);
      if (!file || file->names() != 1 || !file->createdAs(permissionsOf(f)) ||
          !verifyContent(ctx, *file, f, buffer, [] { return false; }) || !file->sync()) {
        return;
      }
      checked = file->id();
    }
    if (!from->linkInto(f.Path, *to, f.Path)) return;
    // Closed again at once: on Windows a name removed while the file is open
    // stays taken until it is closed.
    const bool same = [&] {
      auto linked = to->openFile(f.Path, existingFile::use::exclusive);
      return linked && linked->id() == checked && linked->names() == 2;
    }();
    if (!same) {
      base::IgnoreError(to->remove(f.Path), "if the name stays, creating the file fails, and so does the install");
      return;
    }
    adopted[i] = 1;
    reporter.emit("install", f.Path);
    for (const auto& ch : f.Chunks) reporter.verified(ch.SHA256, ch.CompressedSize, ch.CompressedSize);
  });
  if (auto err = ctx.Err()) return base::Fail(*err);
  return adopted;
}

// The files of the installed copy that a rebuild of the installed release
// may take over, by their entries alone: regular files of the manifest's
// sizes, reached without a link on the way. None (empty) when the offered
// release is not the installed one, or while a game runs from the installed
// copy, since it may still write to its files. One look suffices for the
// games the launcher starts: it holds the update lock while it starts one,
// so a game it starts is either running (and seen) by now or not started
// before this operation ends.
std::vector<char> adoptionCandidates(const Config& c, const State& installed, const Manifest& m) {
  if (!rebuildsInstalled(installed, m) || installed.Directory.empty()) return {};
  const std::string versions = versionsDir(c);
  if (filesOf(c).RunningVersions(versions).contains(base::ToLowerUnicode(installed.Directory))) return {};
  auto tree = versionTree::open(joinPath(versions, installed.Directory));
  if (!tree) return {};
  std::vector<char> candidates(m.Files.size(), 0);
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    auto st = tree->status(m.Files[i].Path);
    candidates[i] = st && st->kind == entryKind::regular && st->size == m.Files[i].Size;
  }
  return candidates;
}

// The state after the new version in `directory` (named `name`) becomes
// current.
State nextState(const Manifest& m, const State& installed, const std::string& name, const std::string& directory,
                std::span<const std::uint8_t> envelope) {
  State next;
  next.Version = m.Version;
  next.Channel = m.Channel;
  next.Sequence = m.Sequence;
  next.Directory = name;
  if (rebuildsInstalled(installed, m)) {
    // A rebuild of the installed release, by Repair or by an update that
    // found the installed copy damaged: that copy must not become the
    // rollback target, and the real one stays.
    next.Previous = installed.Previous;
    next.PreviousDirectory = installed.PreviousDirectory;
  } else {
    next.Previous = installed.Version;
    next.PreviousDirectory = installed.Directory;
  }
  next.Executable = absolutePath(filePath(directory, m.Executable));
  next.HighWater = installed.HighWater;
  next.HighWaterHash = installed.HighWaterHash;
  next.HighWater[m.Channel] = m.Sequence;
  next.HighWaterHash[m.Channel] = hash(envelope);
  return next;
}

// Makes the new version's directory entries durable before the switch names
// them. Every file was flushed as it was written, but its entry lives in its
// directory: each directory of the new version is flushed (deepest first),
// then versions/, which holds the version directory's entry, then the root,
// which holds those of versions/ and manifests/ when this run created them.
void syncNewTree(const Manifest& m, const std::string& newDirectory, const Config& c) {
  std::set<std::string> dirs;
  for (const auto& f : m.Files) {
    for (auto slash = f.Path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = f.Path.rfind('/', slash - 1)) {
      if (!dirs.insert(f.Path.substr(0, slash)).second) break;  // its parents are in already
    }
  }
  FileServices& files = filesOf(c);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) files.SyncDir(filePath(newDirectory, *it));
  files.SyncDir(newDirectory);
  files.SyncDir(versionsDir(c));
  files.SyncDir(c.InstallDir);
}

// The bytes an install of m still has to write: every file of the new
// version but those the installed copy may give (the candidates), every
// distinct chunk that neither the cache nor an installed file holds (a chunk
// read back from an installed file goes only into its new file), and the two
// stored copies of the envelope (pending and version manifest). Should an
// installed file or chunk prove damaged, its own write meets a full volume
// as any write does.
std::uint64_t bytesToWrite(const Config& c, const Manifest& m, std::size_t envelopeSize, const chunkSeeds& seeds,
                           const std::vector<char>& candidates) {
  std::uint64_t total = 2 * static_cast<std::uint64_t>(envelopeSize);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    const File& f = m.Files[i];
    if (candidates.empty() || !candidates[i]) total += static_cast<std::uint64_t>(f.Size);
    for (const auto& ch : f.Chunks) {
      if (!seen.insert(ch.SHA256).second || seeds.holds(ch.SHA256)) continue;
      auto cached = fileSize(cachePathOf(c, ch.SHA256));
      if (!cached || *cached != ch.CompressedSize) total += static_cast<std::uint64_t>(ch.CompressedSize);
    }
  }
  return total;
}

// Fails at once when the installation's volume cannot hold what the install
// will write, instead of after the download. A volume whose free space
// cannot be learnt is not held up: a write that finds it full still fails.
base::Result<> checkSpace(const Config& c, const Manifest& m, std::size_t envelopeSize, const chunkSeeds& seeds,
                          const std::vector<char>& candidates) {
  auto available = filesOf(c).FreeSpace(c.InstallDir);
  if (!available) return {};
  const std::uint64_t needed = bytesToWrite(c, m, envelopeSize, seeds, candidates);
  if (needed <= *available) return {};
  // No path or version in the text: the failure descriptions match words
  // that a name could hold ("signature") before they look for this one.
  return base::Fail("not enough space on the disk: the install needs " + std::to_string(needed) + " bytes, " +
                        std::to_string(*available) + " are free",
                    base::Kind::NoSpace);
}

// The cleanup pass that ends every successful run, then the final snapshot.
State finish(const base::Context& ctx, const Config& c, progressReporter& reporter, State s) {
  reporter.emit("cleanup", "");
  s.Pruned = prune(ctx, c, s);
  reporter.complete();
  return s;
}

// Builds the offered release in a new version directory and switches to it.
base::Result<State> installNew(const base::Context& ctx, progressReporter& reporter, int workers, const Config& c,
                               const latestRelease& offered, const State& installed, chunkPlan plan,
                               std::shared_ptr<const chunkSeeds> seeds, const std::vector<char>& candidates) {
  const Manifest& m = offered.manifest;
  const std::string manifests = manifestsDir(c);
  TRY(atomicWriteContext(base::Context::Background(), joinPath(manifests, layout::kPendingManifest), offered.envelope,
                         0644));

  auto name = TRY(newVersionDirectory(c));
  const std::string newDirectory = joinPath(versionsDir(c), name);
  // Deletes the new version directory on every way out until the switch.
  base::ScopeGuard removeNewDirectory([&] {
    Cleanup ignored;
    removeTree(ignored, newDirectory);
  });

  reporter.emit("install", "");
  if (!candidates.empty()) {
    plan = planChunks(m, TRY(adoptIntactFiles(ctx, reporter, c, installed, newDirectory, m, candidates)));
  }
  // Closed (cancelled, every worker waited for) when destroyed, on every way out.
  chunkPrefetch pipeline(ctx, std::move(plan.chunks), reporter, workers, c, chunkBuffers::create(), std::move(seeds),
                         workers * kLookAheadBytesPerWorker);
  TRY(writeFiles(ctx, pipeline, reporter, newDirectory, m, plan));
  if (auto err = ctx.Err()) return base::Fail(*err);

  syncNewTree(m, newDirectory, c);
  State next = nextState(m, installed, name, newDirectory, offered.envelope);
  TRY(atomicWriteContext(base::Context::Background(), joinPath(manifests, name + ".json"), offered.envelope, 0644));
  TRY(atomicWriteContext(ctx, joinPath(c.InstallDir, layout::kStateFile), encodeState(next), 0644));
  removeNewDirectory.Cancel();
  base::IgnoreError(removeFile(joinPath(manifests, layout::kPendingManifest)),
                    "the new state is committed; a pending manifest left behind only keeps its chunks cached "
                    "until the next install replaces it");
  // The replaced copy keeps its names of the files taken over until the
  // cleanup removes the whole copy, which it does only once nothing runs from
  // it: a game started from it still finds every file it was installed with.

  // The workers have nothing left to do; stop them before the cleanup pass.
  pipeline.close();
  return finish(ctx, c, reporter, std::move(next));
}

}  // namespace

base::Result<State> installWithWorkers(const base::Context& ctx, const ProgressFunc& progress, Reinstall repair,
                                       int workers, const Config& config) {
  // One session for the whole operation: its workers share what is learnt
  // about the servers and the rate limit.
  const Config c = beginTransfers(config);
  TRY(c.validate());
  // Declared first, so released last on every way out.
  auto held = TRY(lock(c.InstallDir));
  auto offered = TRY(latest(ctx, c));
  // The key chain that verified the release becomes the stored one before
  // anything signed with its newest key is stored (the pending manifest must
  // verify for the cleanup to keep its chunks), the resets it brings first.
  TRY(PersistTrust(c, offered.trust));
  const Manifest& m = offered.manifest;
  State installed = TRY(installedState(c));
  // Without an installed state there was no current.json to write them to.
  if (installed.Directory.empty()) ApplyResets(installed, offered.trust.resets());

  chunkPlan plan = planChunks(m);
  std::shared_ptr<progressReporter> reporting = newProgressReporter(plan.total, progress, reportingLimit(c));
  // Closed on every way out; complete() before that is harmless.
  base::ScopeGuard closeReporter([&] { reporting->close(); });
  progressReporter& reporter = *reporting;

  if (repair == Reinstall::IfNeeded && rebuildsInstalled(installed, m) && installed.Sequence == m.Sequence) {
    reporter.emit("verify", "");
    // A damaged installation is not an error here: it is simply built again.
    if (verifyInstalledContext(ctx, c, installed, m)) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      return finish(ctx, c, reporter, std::move(installed));
    }
  }
  if (auto err = ctx.Err()) return base::Fail(*err);
  // Chunks the cache lacks are read back from the installed versions' files
  // where they are intact there: a repair without a cache downloads only what
  // is damaged, and an update only what changed.
  auto seeds = std::make_shared<const chunkSeeds>(chunkSeeds::fromInstalled(c, installed));
  const std::vector<char> candidates = adoptionCandidates(c, installed, m);
  TRY(checkSpace(c, m, offered.envelope.size(), *seeds, candidates));
  return installNew(ctx, reporter, workers, c, offered, installed, std::move(plan), std::move(seeds), candidates);
}

base::Result<State> Update(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::IfNeeded, kInstallWorkers, c);
}

base::Result<State> Repair(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::Always, kInstallWorkers, c);
}

}  // namespace updater
