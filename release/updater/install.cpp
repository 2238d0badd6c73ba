#include "release/updater/install.h"

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "base/unique.h"
#include "release/updater/check.h"
#include "release/updater/cleanup.h"
#include "release/updater/messages.h"
#include "release/updater/platform.h"
#include "release/updater/prefetch.h"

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
  TRY(makeDirs(versions, 0755));
  for (;;) {
    std::string name = std::string(layout::kVersionPrefix) + std::to_string(randomUint32());
    auto st = makeDir(joinPath(versions, name), 0700);
    if (st) return name;
    if (!base::Is(st.error(), base::Kind::AlreadyExists)) return base::Fail(st.error());
  }
}

// Writes one file of the manifest from the pipeline's contents.
base::Result<> writeFile(const base::Context& ctx, chunkPrefetch& pipeline, progressReporter& reporter,
                       const std::string& dir, const File& f) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string target = filePath(dir, f.Path);
  const std::filesystem::path parent = fsPath(target).parent_path();
  TRY(makeDirs(pathText(parent), 0755));
  // The game executable is the one file that must be runnable where
  // permission bits decide that; Windows ignores them.
  const unsigned perm = f.Path == layout::kGameExecutable ? 0755 : 0644;
  auto out = TRY(fileWriter::open(target, fileWriter::Mode::Exclusive, perm));
  reporter.emit("install", f.Path);

  base::Sha256 digest;
  base::Result<> st;
  for (std::size_t i = 0; i < f.Chunks.size() && st; ++i) {
    auto content = pipeline.take();
    if (!content) {
      st = base::Fail(content.error());
    } else if (auto err = ctx.Err()) {
      st = base::Fail(*err);
    } else {
      st = out.write(**content);
      digest.update(**content);
    }
  }
  if (st) st = out.sync();
  if (auto closed = out.close(); !closed && st) st = closed;
  if (!st) return st;
  if (digest.hexFinish() != f.SHA256) return base::Fail(std::string(kFileHashMismatchMessage) + ": " + f.Path);
  return {};
}

}  // namespace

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
  const std::string dir = joinPath(versionsDir(c), s.Directory);
  std::vector<std::uint8_t> buffer(256 * 1024);  // on the heap: callers may run on small thread stacks
  for (const auto& f : m.Files) {
    auto file = TRY(openFile(filePath(dir, f.Path)));
    contextReader reader(ctx, std::move(file));
    base::Sha256 digest;
    std::int64_t read = 0;
    for (;;) {
      base::ReadResult r = reader.Read(buffer);
      if (r.count > 0) {
        digest.update(std::span(buffer).first(r.count));
        read += static_cast<std::int64_t>(r.count);
      }
      if (r.error) return base::Fail(*r.error);
      if (r.end) break;
    }
    if (read != f.Size || digest.hexFinish() != f.SHA256) return base::Fail(std::string(kDamagedFileMessage) + ": " + f.Path);
  }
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

// Every chunk of the manifest in file order, and the compressed size of the
// distinct ones: what the progress counts towards.
struct chunkPlan {
  std::vector<Chunk> chunks;
  std::int64_t total = 0;
};

chunkPlan planChunks(const Manifest& m) {
  chunkPlan plan;
  std::set<std::string> distinct;
  for (const auto& f : m.Files) {
    for (const auto& ch : f.Chunks) {
      plan.chunks.push_back(ch);
      if (distinct.insert(ch.SHA256).second) plan.total += ch.CompressedSize;
    }
  }
  return plan;
}

// The state after the new version in `directory` (named `name`) becomes
// current.
State nextState(const Manifest& m, const State& installed, Reinstall repair, const std::string& name,
                const std::string& directory, std::span<const std::uint8_t> envelope) {
  State next;
  next.Version = m.Version;
  next.Channel = m.Channel;
  next.Sequence = m.Sequence;
  next.Directory = name;
  if (repair == Reinstall::Always && installed.Version == m.Version && installed.Channel == m.Channel) {
    // The copy being repaired must not become the rollback target.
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

// The cleanup pass that ends every successful run, then the final snapshot.
State finish(const base::Context& ctx, const Config& c, progressReporter& reporter, State s) {
  reporter.emit("cleanup", "");
  s.Pruned = prune(ctx, c, s);
  reporter.complete();
  return s;
}

// Builds the offered release in a new version directory and switches to it.
base::Result<State> installNew(const base::Context& ctx, progressReporter& reporter, Reinstall repair, int workers,
                               const Config& c, const latestRelease& offered, const State& installed,
                               std::vector<Chunk> chunks) {
  const Manifest& m = offered.manifest;
  const std::string manifests = manifestsDir(c);
  TRY(atomicWriteContext(base::Context::Background(), joinPath(manifests, layout::kPendingManifest),
                         offered.envelope, 0644));

  auto name = TRY(newVersionDirectory(c));
  const std::string newDirectory = joinPath(versionsDir(c), name);
  // Deletes the new version directory on every way out until the switch.
  base::ScopeGuard removeNewDirectory([&] {
    Cleanup ignored;
    removeTree(ignored, newDirectory);
  });

  reporter.emit("install", "");
  // Closed (cancelled, every worker waited for) when destroyed, on every way out.
  chunkPrefetch pipeline(ctx, std::move(chunks), reporter, workers, c);
  for (const auto& f : m.Files) TRY(writeFile(ctx, pipeline, reporter, newDirectory, f));
  if (auto err = ctx.Err()) return base::Fail(*err);

  State next = nextState(m, installed, repair, name, newDirectory, offered.envelope);
  TRY(atomicWriteContext(base::Context::Background(), joinPath(manifests, name + ".json"), offered.envelope, 0644));
  TRY(atomicWriteContext(ctx, joinPath(c.InstallDir, layout::kStateFile), encodeState(next), 0644));
  removeNewDirectory.Cancel();
  (void)removeFile(joinPath(manifests, layout::kPendingManifest));

  // The workers have nothing left to do; stop them before the cleanup pass.
  pipeline.close();
  return finish(ctx, c, reporter, std::move(next));
}

}  // namespace

base::Result<State> installWithWorkers(const base::Context& ctx, const ProgressFunc& progress, Reinstall repair,
                                       int workers, const Config& c) {
  TRY(c.validate());
  // Declared first, so released last on every way out.
  auto held = TRY(lock(c.InstallDir));
  auto offered = TRY(latest(ctx, c));
  const Manifest& m = offered.manifest;
  State installed = TRY(installedState(c));

  chunkPlan plan = planChunks(m);
  std::shared_ptr<progressReporter> reporting = newProgressReporter(plan.total, progress);
  // Closed on every way out; complete() before that is harmless.
  base::ScopeGuard closeReporter([&] { reporting->close(); });
  progressReporter& reporter = *reporting;

  if (repair == Reinstall::IfNeeded && installed.Version == m.Version && installed.Channel == m.Channel &&
      installed.Sequence == m.Sequence) {
    reporter.emit("verify", "");
    // A damaged installation is not an error here: it is simply built again.
    if (verifyInstalledContext(ctx, c, installed, m)) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      return finish(ctx, c, reporter, std::move(installed));
    }
  }
  if (auto err = ctx.Err()) return base::Fail(*err);
  return installNew(ctx, reporter, repair, workers, c, offered, installed, std::move(plan.chunks));
}

base::Result<State> Update(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::IfNeeded, kInstallWorkers, c);
}

base::Result<State> Repair(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::Always, kInstallWorkers, c);
}

}  // namespace updater
