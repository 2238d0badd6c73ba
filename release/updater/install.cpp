#include "release/updater/install.h"

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "base/unique.h"
#include "release/updater/check.h"
#include "release/updater/cleanup.h"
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
  if (auto st = makeDirs(versions, 0755); !st) return base::Fail(st.error());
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
  if (auto st = makeDirs(pathText(parent), 0755); !st) return st;
  // The game executable is the one file that must be runnable where
  // permission bits decide that; Windows ignores them.
  const unsigned perm = f.Path == layout::kGameExecutable ? 0755 : 0644;
  auto out = fileWriter::open(target, fileWriter::Mode::Exclusive, perm);
  if (!out) return base::Fail(out.error());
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
      st = out->write(**content);
      digest.update(**content);
    }
  }
  if (st) st = out->sync();
  if (auto closed = out->close(); !closed && st) st = closed;
  if (!st) return st;
  if (digest.hexFinish() != f.SHA256) return base::Fail("file hash mismatch: " + f.Path);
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
    auto file = openFile(filePath(dir, f.Path));
    if (!file) return base::Fail(file.error());
    contextReader reader(ctx, std::move(*file));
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
    if (read != f.Size || digest.hexFinish() != f.SHA256) return base::Fail("damaged file: " + f.Path);
  }
  return {};
}

base::Result<State> installWithWorkers(const base::Context& ctx, const ProgressFunc& progress, Reinstall repair,
                                       int workers, const Config& c) {
  if (auto st = c.validate(); !st) return base::Fail(st.error());
  // Declared first, so released last on every way out.
  auto held = lock(c.InstallDir);
  if (!held) return base::Fail(held.error());

  auto offered = latest(ctx, c);
  if (!offered) return base::Fail(offered.error());
  const Manifest& m = offered->manifest;

  State installed;
  if (auto s = Status(c)) {
    installed = std::move(*s);
  } else if (!base::Is(s.error(), base::Kind::NotFound)) {
    return base::Fail(s.error());
  }

  std::vector<Chunk> chunks;
  std::set<std::string> distinct;
  std::int64_t total = 0;
  for (const auto& f : m.Files) {
    for (const auto& ch : f.Chunks) {
      chunks.push_back(ch);
      if (distinct.insert(ch.SHA256).second) total += ch.CompressedSize;
    }
  }
  std::shared_ptr<progressReporter> reporting = newProgressReporter(total, progress);
  // Closed on every way out; complete() before that is harmless.
  base::ScopeGuard closeReporter([&] { reporting->close(); });
  progressReporter& reporter = *reporting;

  if (repair == Reinstall::IfNeeded && installed.Version == m.Version && installed.Channel == m.Channel &&
      installed.Sequence == m.Sequence) {
    reporter.emit("verify", "");
    // A damaged installation is not an error here: it is simply built again.
    if (verifyInstalledContext(ctx, c, installed, m)) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      reporter.emit("cleanup", "");
      installed.Pruned = prune(ctx, c, installed);
      reporter.complete();
      return installed;
    }
  }

  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string manifests = manifestsDir(c);
  if (auto st = atomicWriteContext(base::Context::Background(), joinPath(manifests, layout::kPendingManifest),
                                   offered->envelope, 0644);
      !st) {
    return base::Fail(st.error());
  }

  auto name = newVersionDirectory(c);
  if (!name) return base::Fail(name.error());
  const std::string newDirectory = joinPath(versionsDir(c), *name);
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
  State next;
  next.Version = m.Version;
  next.Channel = m.Channel;
  next.Sequence = m.Sequence;
  next.Directory = *name;
  if (repair == Reinstall::Always && installed.Version == m.Version && installed.Channel == m.Channel) {
    // The copy being repaired must not become the rollback target.
    next.Previous = installed.Previous;
    next.PreviousDirectory = installed.PreviousDirectory;
  } else {
    next.Previous = installed.Version;
    next.PreviousDirectory = installed.Directory;
  }
  next.Executable = absolutePath(filePath(newDirectory, m.Executable));
  next.HighWater = installed.HighWater;
  next.HighWaterHash = installed.HighWaterHash;
  next.HighWater[m.Channel] = m.Sequence;
  next.HighWaterHash[m.Channel] = hash(offered->envelope);

  if (auto st = atomicWriteContext(base::Context::Background(), joinPath(manifests, *name + ".json"), offered->envelope,
                                   0644);
      !st) {
    return base::Fail(st.error());
  }
  if (auto st = atomicWriteContext(ctx, joinPath(c.InstallDir, layout::kStateFile), encodeState(next), 0644); !st) {
    return base::Fail(st.error());
  }
  removeNewDirectory.Cancel();
  (void)removeFile(joinPath(manifests, layout::kPendingManifest));

  // The workers have nothing left to do; stop them before the cleanup pass.
  pipeline.close();
  reporter.emit("cleanup", "");
  next.Pruned = prune(ctx, c, next);
  reporter.complete();
  return next;
}

base::Result<State> Update(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::IfNeeded, kInstallWorkers, c);
}

base::Result<State> Repair(const base::Context& ctx, const ProgressFunc& progress, const Config& c) {
  return installWithWorkers(ctx, progress, Reinstall::Always, kInstallWorkers, c);
}

}  // namespace updater
