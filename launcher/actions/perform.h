// The single dispatcher of the seven actions, shared by the command line and
// the window's background operations.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "launcher/actions/options.h"
#include "launcher/actions/result.h"
#include "updater/config.h"
#include "updater/progress.h"
#include "updater/state.h"

namespace launcher {

// Receives the engine's progress snapshots; may be empty.
using progressCallback = updater::ProgressFunc;

// The operations perform() dispatches to. An empty entry is an operation this
// build does not have yet: the actions that need it fail and say so.
struct operations {
  std::function<base::Result<updater::Config>(const options&)> config;
  std::function<base::Result<updater::State>(const base::Context&, const updater::Config&)> Check;
  std::function<base::Result<updater::State>(const base::Context&, const progressCallback&, const updater::Config&)>
      Update;
  std::function<base::Result<updater::State>(const base::Context&, const progressCallback&, const updater::Config&)>
      Repair;
  std::function<base::Result<updater::State>(const base::Context&, const updater::Config&)> Rollback;
  std::function<base::Result<updater::Cleanup>(const base::Context&, const updater::Config&)> Clean;
  std::function<base::Result<>(const updater::State&, const options&)> launch;
  // How long a whole check may take: the request, its body and decoding it.
  std::chrono::milliseconds checkLimit = std::chrono::seconds(20);
};

// The launch action's failure when it cannot take the installation's update
// lock: "cannot start the game: " and the lock's error, which reads
// "another update is active: ..." while an engine operation holds it.
inline constexpr std::string_view kLaunchBlockedMessage = "cannot start the game";

// The operations of this build.
const operations& builtOperations();

// Runs one action (o.action) and describes its outcome; on failure returns the
// error alone. `progress` receives the snapshots of install, update and repair.
base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o);
base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 const options& o);

}  // namespace launcher
