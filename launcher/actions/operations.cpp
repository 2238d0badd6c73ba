#include "launcher/actions/game_launch.h"
#include "launcher/actions/perform.h"
#include "launcher/actions/release_config.h"
#include "updater/check.h"
#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/rollback.h"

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
