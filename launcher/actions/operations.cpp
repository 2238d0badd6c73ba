/*
 * Binds the launcher's actions to the functions that carry them out. Most entries point straight
 * at the release engine; the two concerning the launcher itself go through small adapters that
 * supply its identity and, for the update, the path of the running executable. Both perform
 * overloads pass this one table to performWith.
 */
#include "launcher/actions/game_launch.h"
#include "launcher/actions/perform.h"
#include "launcher/actions/release_config.h"
#include "launcher/actions/self_update.h"
#include "updater/check.h"
#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/rollback.h"
#include "updater/self_update.h"

namespace launcher {

namespace {

// An empty optional means that no launcher was offered, which is a success; a failed query leaves
// through TRY as an error.
base::Result<std::optional<std::string>> newerLauncher(const base::Context& ctx, const updater::Config& cfg) {
  auto offered = TRY(updater::LatestLauncher(ctx, cfg, launcherIdentity()));
  if (!offered) return std::optional<std::string>();
  return std::optional<std::string>(offered->manifest.Version);
}

// Replaces the file this process was started from.
base::Result<updater::LauncherUpdate> updateSelf(const base::Context& ctx, const progressCallback& progress,
                                                 const updater::Config& cfg) {
  auto running = TRY(executablePath());
  return updater::UpdateLauncher(ctx, progress, cfg, launcherIdentity(), running, updater::platformSwapOps());
}

}  // namespace

// The release engine's operations and the launcher's configuration and game
// start: every entry.
const operations& builtOperations() {
  // Built once, on the first call, and kept until the process ends, so the returned reference
  // stays valid. Designated initializers must follow the order in which the members are declared.
  static const operations ops{
      .config = config,
      .check = updater::Check,
      .update = updater::Update,
      .repair = updater::Repair,
      .rollback = updater::Rollback,
      .clean = updater::Clean,
      .launch = launch,
      .launcherCheck = newerLauncher,
      .selfUpdate = updateSelf,
  };
  return ops;
}

base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o) {
  return performWith(builtOperations(), ctx, progress, o);
}

// Takes the action as a separate argument and hands it on beside the options.
base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, action a, const options& o) {
  return performWith(builtOperations(), ctx, progress, a, o);
}

}  // namespace launcher
