#include "updater/self_update.h"

#include <algorithm>
#include <set>
#include <thread>
#include <tuple>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique.h"
#include "updater/check.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/prefetch.h"
#include "updater/servers.h"
#include "updater/state.h"
#include "updater/trust.h"

namespace updater {

constexpr auto jsonFields(const launcherSwap*) {
  using base::json::Field;
  return std::tuple{Field{"path", &launcherSwap::Path},       Field{"previous", &launcherSwap::Previous},
                    Field{"version", &launcherSwap::Version}, Field{"sequence", &launcherSwap::Sequence},
                    Field{"hash", &launcherSwap::Hash},       Field{"starts", &launcherSwap::Starts},
                    Field{"healthy", &launcherSwap::Healthy}};
}

constexpr auto jsonFields(const LauncherState*) {
  using base::json::Field;
  using base::json::Omit;
  return std::tuple{Field{"high_water", &LauncherState::HighWater},
                    Field{"high_water_hash", &LauncherState::HighWaterHash, Omit::Empty},
                    Field{"swap", &LauncherState::Swap, Omit::Empty},
                    Field{"discard", &LauncherState::Discard, Omit::Empty}};
}

namespace {

std::string statePath(std::string_view installDir) { return joinPath(installDir, layout::kLauncherStateFile); }

// Whether two paths name the same launcher file, compared as the platform's
// file system compares names.
bool samePath(std::string_view a, std::string_view b) {
  if constexpr (kPathNames == pathNames::windows) return base::EqualFoldUpper(a, b);
  return a == b;
}

base::Error invalidState(std::string_view installDir, std::string_view why) {
  return base::Error("invalid launcher state " + base::Quote(statePath(installDir)) + ": " + std::string(why));
}

base::Result<> writeState(std::string_view installDir, const LauncherState& s) {
  return atomicWriteContext(base::Context::Background(), statePath(installDir), base::json::Encode(s), 0644);
}

// A file the system holds for a moment (a scanner, an indexer, the loader).
bool brieflyHeld(const base::Error& e) {
  return base::Is(e, base::Kind::PermissionDenied) || base::Is(e, base::Kind::Busy);
}

base::Result<> renameRetried(const swapOps& ops, std::string_view from, std::string_view to) {
  for (int attempt = 1;; ++attempt) {
    auto r = ops.rename(from, to);
    if (r || attempt >= ops.attempts || !brieflyHeld(r.error())) return r;
    if (ops.sleep) ops.sleep(ops.pause);
  }
}

// The compressed bytes of the file's distinct chunks: the progress total.
std::int64_t distinctCompressed(const File& f) {
  std::set<std::string_view> seen;
  std::int64_t total = 0;
  for (const Chunk& k : f.Chunks) {
    if (seen.insert(k.SHA256).second) total += k.CompressedSize;
  }
  return total;
}

// Assembles the release's one file in the staging directory from its chunks,
// fetched through the cache like the game's, and checks its size and digest.
// Returns the staged file's path; on failure nothing is left of it.
base::Result<std::string> stageLauncher(const base::Context& ctx, const ProgressFunc& progress, const Config& c,
                                        const File& f) {
  const std::string dir = joinPath(c.InstallDir, layout::kLauncherStagingDir);
  TRY(MakeDirs(dir, 0755));
  const std::string target = joinPath(dir, f.Path);
  TRY(removeFile(target));

  std::shared_ptr<progressReporter> reporting = newProgressReporter(distinctCompressed(f), progress, reportingLimit(c));
  base::ScopeGuard closeReporter([&] { reporting->close(); });
  reporting->emit("install", f.Path);

  // Declared before the writer, so that the file is closed when it is removed.
  base::ScopeGuard removeTarget([&] {
    base::IgnoreError(removeFile(target), "a partly written staging file is written again by the next update");
  });
  auto out = TRY(FileWriter::open(target, FileWriter::Mode::Exclusive, 0755));
  chunkPrefetch pipeline(ctx, f.Chunks, *reporting, kPrefetchWindow, c);
  base::Sha256 digest;
  std::int64_t written = 0;
  for (std::size_t i = 0; i < f.Chunks.size(); ++i) {
    const chunkContent content = TRY(pipeline.take());
    TRY(out.write(*content));
    digest.update(*content);
    written += static_cast<std::int64_t>(content->size());
  }
  pipeline.close();
  if (auto err = ctx.Err()) return base::Fail(*err);
  TRY(out.sync());
  TRY(out.close());
  if (written != f.Size || digest.hexFinish() != f.SHA256) {
    return base::Fail(std::string(kFileHashMismatchMessage) + ": " + f.Path);
  }
  SyncDir(dir);
  removeTarget.Cancel();
  reporting->complete();
  return target;
}

}  // namespace

base::Result<LauncherState> ReadLauncherState(std::string_view installDir) {
  auto bytes = base::ReadFile(statePath(installDir));
  if (!bytes) {
    if (base::Is(bytes.error(), base::Kind::NotFound)) return LauncherState{};
    return base::Fail(bytes.error());
  }
  auto s = base::json::Decode<LauncherState>(base::AsText(*bytes));
  if (!s) return base::Fail(invalidState(installDir, s.error().text()));
  if (s->HighWater < 0 || s->Swap.Sequence < 0 || s->Swap.Starts < 0) {
    return base::Fail(invalidState(installDir, "negative number"));
  }
  if (!s->Swap.empty() && s->Swap.Previous.empty())
    return base::Fail(invalidState(installDir, "swap without previous"));
  return s;
}

base::Result<> WriteLauncherState(std::string_view installDir, const LauncherState& s) {
  auto stored = TRY(ReadLauncherState(installDir));
  if (s.HighWater < stored.HighWater) {
    return base::Fail("the launcher's high-water mark cannot move backwards (" + std::to_string(stored.HighWater) +
                      " to " + std::to_string(s.HighWater) + ")");
  }
  return writeState(installDir, s);
}

base::Result<> ResetLauncherHighWater(std::string_view installDir, std::int64_t highWater) {
  if (highWater < 0) return base::Fail("invalid launcher high-water mark " + std::to_string(highWater));
  auto s = TRY(ReadLauncherState(installDir));
  s.HighWater = highWater;
  s.HighWaterHash.clear();
  return writeState(installDir, s);
}

base::Result<std::optional<launcherRelease>> LatestLauncher(const base::Context& ctx, const Config& config,
                                                            const LauncherIdentity& self) {
  const Config c = beginTransfers(config);
  // The launcher is trusted like a game release: through the key chain, with
  // its newest key only.
  auto offered = TRY(fetchSignedRelease(ctx, c, kLauncherChannel));
  base::Bytes& body = offered.envelope;
  Manifest& manifest = offered.manifest;
  TrustWalk& trust = offered.trust;

  LauncherState stored = TRY(ReadLauncherState(c.InstallDir));
  // A reset of the launcher channel by a statement not stored yet counts
  // already, as for the game's channels.
  const auto resets = trust.resets();
  if (auto reset = resets.find(std::string(kLauncherChannel)); reset != resets.end()) {
    stored.HighWater = reset->second;
    stored.HighWaterHash.clear();
  }
  // Above both the running launcher and every launcher taken before.
  if (manifest.Sequence > std::max(self.Sequence, stored.HighWater)) {
    return std::optional<launcherRelease>(launcherRelease{std::move(body), std::move(manifest), std::move(trust)});
  }
  // The release taken last, served again with the same bytes; or the running
  // launcher's own release.
  if (manifest.Sequence == stored.HighWater && stored.HighWater >= self.Sequence &&
      hash(body) == stored.HighWaterHash) {
    return std::optional<launcherRelease>();
  }
  if (manifest.Sequence == self.Sequence && self.Sequence > stored.HighWater) return std::optional<launcherRelease>();
  return base::Fail(std::string(kStaleRelease));
}

swapOps platformSwapOps() {
  swapOps ops;
  ops.rename = [](std::string_view from, std::string_view to) { return renameEntry(from, to); };
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return ops;
}

base::Result<> SwapLauncherFile(const swapOps& ops, const std::string& running, const std::string& previous,
                                const std::string& staged) {
  TRY(renameRetried(ops, running, previous));
  auto placed = renameRetried(ops, staged, running);
  if (placed) {
    SyncDir(ParentOf(running));
    return {};
  }
  if (auto back = renameRetried(ops, previous, running); !back) {
    return base::Fail(base::Error("the new launcher could not be put in place (" + placed.error().text() +
                                  ") and the previous launcher could not be put back: it is " + base::Quote(previous) +
                                  " (" + back.error().text() + ")"));
  }
  return base::Fail(base::Wrap("the new launcher could not be put in place", placed.error()));
}

base::Result<LauncherUpdate> UpdateLauncher(const base::Context& ctx, const ProgressFunc& progress,
                                            const Config& config, const LauncherIdentity& self,
                                            const std::string& running, const swapOps& ops) {
  const Config c = beginTransfers(config);
  TRY(c.validate());
  // Declared first, so released last on every way out.
  auto held = TRY(lock(c.InstallDir));
  auto offered = TRY(LatestLauncher(ctx, c, self));
  if (!offered) return LauncherUpdate{false, self.Version};
  // The chain the release was verified with becomes the stored one (with
  // its resets, the launcher channel's into launcher.json), as an install
  // stores it.
  TRY(PersistTrust(c, offered->trust));
  const Manifest& m = offered->manifest;
  const std::string staged = TRY(stageLauncher(ctx, progress, c, m.Files.front()));
  base::ScopeGuard removeStaged([&] {
    base::IgnoreError(removeFile(staged), "the next update assembles the file again");
    base::IgnoreError(removeEntry(ParentOf(staged)), "an empty staging directory is harmless");
  });
  if (auto err = ctx.Err()) return base::Fail(*err);

  const LauncherState before = TRY(ReadLauncherState(c.InstallDir));
  LauncherState next = before;
  if (!next.Swap.empty()) {
    if (samePath(next.Swap.Path, running) && next.Swap.Sequence == self.Sequence) {
      // This launcher came from the swap and runs well enough to update
      // itself: its predecessor is no longer needed.
      if (!removeFile(next.Swap.Previous)) next.Discard.push_back(next.Swap.Previous);
      next.HighWater = std::max(next.HighWater, next.Swap.Sequence);
      if (next.HighWater == next.Swap.Sequence) next.HighWaterHash = next.Swap.Hash;
    } else if (!samePath(next.Swap.Path, running)) {
      return base::Fail("the launcher " + base::Quote(next.Swap.Path) +
                        " was updated and has not been started since; start it once first");
    }
    next.Swap = {};
  }
  const std::string previous = running + std::string(layout::kPreviousLauncherSuffix);
  TRY(removeFile(previous));
  next.Swap = launcherSwap{running, previous, m.Version, m.Sequence, hash(offered->envelope), 0, false};
  TRY(WriteLauncherState(c.InstallDir, next));
  if (auto swapped = SwapLauncherFile(ops, running, previous, staged); !swapped) {
    base::IgnoreError(writeState(c.InstallDir, before),
                      "a swap record whose launcher never came is dropped by the next start");
    return base::Fail(swapped.error());
  }
  next.HighWater = m.Sequence;
  next.HighWaterHash = next.Swap.Hash;
  base::IgnoreError(writeState(c.InstallDir, next),
                    "the new launcher's first start raises the high-water mark from the swap record");
  return LauncherUpdate{true, m.Version};
}

launcherStart LauncherStartup(std::string_view installDir, const std::string& running, const LauncherIdentity& self,
                              const swapOps& ops) {
  // Nothing is created at a start: without the state file there is nothing to do.
  if (auto st = statusOf(statePath(installDir)); !st) return launcherStart::proceed;
  auto held = lock(installDir);
  if (!held) return launcherStart::proceed;
  auto read = ReadLauncherState(installDir);
  if (!read) return launcherStart::proceed;
  LauncherState s = std::move(*read);
  bool changed = false;

  std::vector<std::string> kept;
  for (const auto& path : s.Discard) {
    if (samePath(path, running) || !removeFile(path)) kept.push_back(path);
  }
  changed = kept.size() != s.Discard.size();
  s.Discard = std::move(kept);

  launcherStart outcome = launcherStart::proceed;
  launcherSwap& swap = s.Swap;
  if (!swap.empty() && samePath(swap.Path, running)) {
    changed = true;
    if (swap.Sequence != self.Sequence) {
      // This is not the launcher the swap put in place: the swap never
      // happened, or the file was replaced since.
      swap = {};
    } else {
      if (s.HighWater < swap.Sequence) {
        s.HighWater = swap.Sequence;
        s.HighWaterHash = swap.Hash;
      }
      if (swap.Healthy) {
        if (!removeFile(swap.Previous)) s.Discard.push_back(swap.Previous);
        swap = {};
      } else if (swap.Starts == 0) {
        swap.Starts = 1;
      } else if (typeOf(swap.Previous) == entryType::missing) {
        // Nothing to go back to.
        swap = {};
      } else {
        // An earlier start of this launcher never got as far as marking
        // itself healthy: back to the previous one.
        const std::string rejected = running + std::string(layout::kRejectedLauncherSuffix);
        if (removeFile(rejected) && SwapLauncherFile(ops, running, rejected, swap.Previous)) {
          s.Discard.push_back(rejected);
          swap = {};
          outcome = launcherStart::restartPrevious;
        }
      }
    }
  }
  if (changed) {
    base::IgnoreError(writeState(installDir, s), "a start whose bookkeeping is not stored does it again next time");
  }
  return outcome;
}

void MarkLauncherHealthy(std::string_view installDir, const std::string& running, const LauncherIdentity& self) {
  if (auto st = statusOf(statePath(installDir)); !st) return;
  auto read = ReadLauncherState(installDir);
  if (!read) return;
  LauncherState s = std::move(*read);
  if (s.Swap.empty() || s.Swap.Healthy || !samePath(s.Swap.Path, running) || s.Swap.Sequence != self.Sequence) return;
  s.Swap.Healthy = true;
  base::IgnoreError(writeState(installDir, s), "an unmarked start is taken for an unhealthy one on the next start");
}

}  // namespace updater
