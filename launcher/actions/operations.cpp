#include "launcher/actions/game_launch.h"
#include "launcher/actions/perform.h"
#include "launcher/actions/release_config.h"
#include "updater/check.h"
#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/rollback.h"

namespace launcher {

// The release engine's operations and the launcher's configuration and game
// start: every entry.
const operations& builtOperations() {
  static const operations ops{
      .config = config,
      .check = updater::Check,
      .update = updater::Update,
      .repair = updater::Repair,
      .rollback = updater::Rollback,
      .clean = updater::Clean,
      .launch = launch,
  };
  return ops;
}

base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o) {
  return performWith(builtOperations(), ctx, progress, o);
}

base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, action a, const options& o) {
  return performWith(builtOperations(), ctx, progress, a, o);
}

}  // namespace launcher
