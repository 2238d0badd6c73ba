#include "launcher/game_launch.h"
#include "launcher/perform.h"
#include "launcher/release_config.h"
#include "release/updater/check.h"

namespace launcher {

// The release engine's operations as far as this build has them. Each entry
// takes the engine's function once it exists, e.g. `.Update = updater::Update`.
const operations& builtOperations() {
  static const operations ops{
      .config = config,
      .Check = updater::Check,
      .Update = nullptr,
      .Repair = nullptr,
      .Rollback = nullptr,
      .Clean = nullptr,
      .launch = launch,
  };
  return ops;
}

base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o) {
  return performWith(builtOperations(), ctx, progress, o);
}

}  // namespace launcher
