// The single dispatcher of the eight actions, shared by the command line and
// the window's background operations.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "launcher/actions/action.h"
#include "launcher/actions/options.h"
#include "launcher/actions/result.h"
#include "updater/config.h"
#include "updater/progress.h"
#include "updater/self_update.h"
#include "updater/state.h"

namespace launcher {

// Receives the engine's progress snapshots; may be empty.
using progressCallback = updater::ProgressFunc;

// The operations perform() dispatches to. The members are fields of a record
// of this module, named for what they hold (the engine's Check, Update, ...
// and the launcher's own config and launch), so all start with a small letter.
// The built table (builtOperations) has every entry. A test may leave out the
// entries its actions never reach; an action whose entry is missing fails
// with an error that names it.
struct operations {
  std::function<base::Result<updater::Config>(const options&)> config;
  std::function<base::Result<updater::State>(const base::Context&, const updater::Config&)> check;
  std::function<base::Result<updater::State>(const base::Context&, const progressCallback&, const updater::Config&)>
      update;  // install and update
  std::function<base::Result<updater::State>(const base::Context&, const progressCallback&, const updater::Config&)>
      repair;
  std::function<base::Result<updater::State>(const base::Context&, const updater::Config&)> rollback;
  std::function<base::Result<updater::Cleanup>(const base::Context&, const updater::Config&)> clean;
  std::function<base::Result<>(const updater::State&, const options&)> launch;
  // The launcher's own release: the version of a newer launcher on offer
  // (none when the running one is up to date), asked by check, which reports
  // it when it can and goes on without it otherwise; and the self-update.
  std::function<base::Result<std::optional<std::string>>(const base::Context&, const updater::Config&)> launcherCheck;
  std::function<base::Result<updater::LauncherUpdate>(const base::Context&, const progressCallback&,
                                                      const updater::Config&)>
      selfUpdate;
  // How long a whole check may take: the request, its body and decoding it.
  std::chrono::milliseconds checkLimit = std::chrono::seconds(20);
};

// The launch action's failure when it cannot take the installation's update
// lock: "cannot start the game: " and the lock's error, which reads
// "another update is active: ..." while an engine operation holds it.
inline constexpr std::string_view kLaunchBlockedMessage = "cannot start the game";

// The results of self-update ("The launcher was updated to <version>.") and
// the sentence check adds when a newer launcher is on offer ("A new launcher
// is available: <version>.").
inline constexpr std::string_view kLauncherUpdatedMessage = "The launcher was updated to ";
inline constexpr std::string_view kLauncherCurrentMessage = "The launcher is up to date.";
inline constexpr std::string_view kLauncherAvailableMessage = "A new launcher is available: ";

// The operations of this build.
const operations& builtOperations();

// The launcher's own release alone, as the window asks for it before its
// first operation: the version of a newer launcher on offer, none when this
// one is up to date; within the check's time limit.
base::Result<std::optional<std::string>> checkLauncherWith(const operations& ops, const base::Context& ctx,
                                                           const options& o);
base::Result<std::optional<std::string>> checkLauncher(const base::Context& ctx, const options& o);

// Runs one action (o.action, the command line's name of it) and describes its
// outcome; on failure returns the error alone. `progress` receives the
// snapshots of install, update and repair.
base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, const options& o);
base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 const options& o);
// The same for an action already known as such (the window's); o.action is
// not read.
base::Result<result> perform(const base::Context& ctx, const progressCallback& progress, action a, const options& o);
base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 action a, const options& o);

}  // namespace launcher
