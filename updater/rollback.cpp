#include "updater/rollback.h"

#include <filesystem>

#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/messages.h"
#include "updater/platform.h"

namespace updater {

base::Result<State> Rollback(const base::Context& ctx, const Config& c) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  auto held = TRY(lock(c.InstallDir));

  auto s = TRY(Status(c));
  if (s.PreviousDirectory.empty()) return base::Fail(std::string(kNoPreviousReleaseMessage));

  // The stored envelope is checked again, with any key of the installation's
  // chain (it may predate a key rotation), but neither against the configured
  // channel nor against the anti-rollback memory: going back is the point.
  const TrustChain chain = TRY(LoadTrust(c));
  auto m = readSigned(joinPath(joinPath(c.InstallDir, layout::kManifestsDir), s.PreviousDirectory + ".json"), chain);
  if (!m) return base::Fail(m.error());

  State r;
  r.Version = m->Version;
  r.Previous = s.Version;
  r.Channel = m->Channel;
  r.Directory = s.PreviousDirectory;
  r.PreviousDirectory = s.Directory;
  r.Sequence = m->Sequence;
  const std::string exe = filePath(joinPath(joinPath(c.InstallDir, layout::kVersionsDir), r.Directory), m->Executable);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(fsPath(exe), ec);
  r.Executable = ec ? exe : pathText(absolute.lexically_normal());
  r.HighWater = s.HighWater;
  r.HighWaterHash = s.HighWaterHash;

  TRY(verifyInstalledContext(ctx, c, r, *m));
  TRY(atomicWriteContext(ctx, joinPath(c.InstallDir, layout::kStateFile), encodeState(r), 0644));
  r.Pruned = prune(ctx, c, r);
  return r;
}

}  // namespace updater
