#include "launcher/game_launch.h"
#include "launcher/perform.h"
#include "launcher/release_config.h"
#include "release/updater/check.h"
#include "release/updater/cleanup.h"
#include "release/updater/install.h"
#include "release/updater/rollback.h"

namespace launcher {

// The release engine's operations as far as this build has them. Each entry
// takes the engine's function once it exists, e.g. `.Update = updater::Update`.
const operations& builtOperations() {
  static const operations ops{
      .config = config,
      .Check = updater::Check,
      .Update = updater::Update,
      .Repair = updater::Repair,
      .Rollback = updater::Rollback,
      .Clean = updater::Clean,
      .launch = launch,
  };
  return ops;
}

base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o) {
  return performWith(builtOperations(), ctx, progress, o);
}

}  // namespace launcher
