#include "launcher/actions/perform.h"

#include <chrono>
#include <string>

#include "base/out_of_memory.h"
#include "launcher/actions/action.h"
#include "launcher/actions/quantity.h"
#include "updater/platform.h"

namespace launcher {
namespace {

// An action whose entry the table given to performWith leaves out (only a
// test's table can).
base::Error missing(std::string_view entry) { return base::Error("no " + std::string(entry) + " operation given"); }

// What an action other than check leaves behind: the state afterwards and
// the cleanup pass that ran with it.
struct actionOutcome {
  updater::State state;
  updater::Cleanup cleanup;
};

// check: the latest release of the channel against the installed one.
base::Result<result> checkLatest(const operations& ops, const base::Context& ctx, const updater::Config& cfg,
                                 const updater::State& installed, result r) {
  if (!ops.check) return base::Fail(missing("check"));
  // Ends with this function, when `cancel` goes out of scope.
  auto [checkCtx, cancel] = base::Context::WithTimeout(ctx, ops.checkLimit);
  auto latest = TRY(ops.check(checkCtx, cfg));
  r.Latest = latest.Version;
  if (latest.Version == installed.Version && latest.Channel == installed.Channel &&
      latest.Sequence == installed.Sequence) {
    r.Status = "current";
    r.Message = "Corvanthiel is up to date.";
  } else {
    r.Status = "available";
    r.Message = "Update available: restart to update.";
  }
  // A newer launcher is worth a mention; a launcher release that cannot be
  // fetched or is refused changes nothing about the game's answer.
  if (ops.launcherCheck) {
    if (auto offered = ops.launcherCheck(checkCtx, cfg); offered && *offered) {
      r.Launcher = **offered;
      r.Message += " " + std::string(kLauncherAvailableMessage) + r.Launcher + ".";
    }
  }
  return r;
}

// self-update: the launcher's own file replaced by the newest launcher release.
base::Result<result> updateLauncher(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                    const updater::Config& cfg, result r) {
  if (!ops.selfUpdate) return base::Fail(missing("self-update"));
  auto done = TRY(ops.selfUpdate(ctx, progress, cfg));
  r.Launcher = done.version;
  if (done.updated) {
    r.Status = "ready";
    r.Message = std::string(kLauncherUpdatedMessage) + done.version + ".";
  } else {
    r.Status = "current";
    r.Message = std::string(kLauncherCurrentMessage);
  }
  return r;
}

// The installed state, when it is of the selected channel.
base::Result<updater::State> installedOn(const updater::Config& cfg, const options& o) {
  updater::State s = TRY(updater::Status(cfg));
  if (s.Channel != o.channel) return base::Fail("selected channel is not installed; choose Update first");
  return s;
}

// launch: prunes old versions (a failed pass does not stop the game), then
// starts the installed version of the selected channel.
base::Result<actionOutcome> launchInstalled(const operations& ops, const base::Context& ctx, const updater::Config& cfg,
                                            const options& o) {
  actionOutcome out;
  TRY(installedOn(cfg, o));
  if (!ops.clean) return base::Fail(missing("clean"));
  if (!ops.launch) return base::Fail(missing("launch"));
  if (auto c = ops.clean(ctx, cfg)) out.cleanup = std::move(*c);
  // The game is never started while an engine operation holds the
  // installation: it could start from a version that is being replaced or
  // removed. Held (without waiting) from reading the state until the game's
  // process exists, from when on an operation finds it running.
  auto held = updater::lock(cfg.InstallDir);
  if (!held) return base::Fail(base::Wrap(kLaunchBlockedMessage, held.error()));
  out.state = TRY(installedOn(cfg, o));  // again: it may have changed before the lock was taken
  TRY(ops.launch(out.state, o));
  return out;
}

// Every action but check and launch.
base::Result<actionOutcome> change(action a, const operations& ops, const base::Context& ctx,
                                   const progressCallback& progress, const updater::Config& cfg) {
  actionOutcome out;
  switch (a) {
    case action::install:
    case action::update:
    case action::repair: {
      const auto& op = a == action::repair ? ops.repair : ops.update;
      if (!op) return base::Fail(missing(a == action::repair ? "repair" : "update"));
      out.state = TRY(op(ctx, progress, cfg));
      out.cleanup = out.state.Pruned;
      break;
    }
    case action::rollback:
      if (!ops.rollback) return base::Fail(missing("rollback"));
      out.state = TRY(ops.rollback(ctx, cfg));
      out.cleanup = out.state.Pruned;
      break;
    case action::cleanup:
      if (!ops.clean) return base::Fail(missing("clean"));
      out.cleanup = TRY(ops.clean(ctx, cfg));
      out.state = updater::Status(cfg).value_or(updater::State{});
      break;
    case action::launch:
    case action::check:
    case action::selfUpdate:
      return base::Fail("unknown action " + base::Quote(nameOf(a)));
  }
  return out;
}

// The "ready" result of an action that changed or started the installation.
result ready(action a, const actionOutcome& done, result r) {
  const updater::State& s = done.state;
  r.Status = "ready";
  if (!s.Channel.empty()) r.Channel = s.Channel;
  r.Current = s.Version;
  r.Latest = s.Version;
  r.Message = a == action::launch ? "Corvanthiel launched." : "Corvanthiel " + s.Version + " is ready.";
  r.FreedBytes = done.cleanup.FreedBytes;
  r.Deferred = done.cleanup.Deferred;
  const std::string note = cleanupNote(a, done.cleanup.FreedBytes, done.cleanup.Deferred);
  if (a == action::cleanup) {
    r.Message = note;
  } else if (!note.empty()) {
    r.Message += " " + note;
  }
  return r;
}

// `a` is none when o.action names no action; that is found after the
// configuration, whose failure comes first.
base::Result<result> performAction(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                   std::optional<action> a, const options& o) {
  if (!ops.config) return base::Fail(missing("config"));
  auto cfg = TRY(ops.config(o));

  result r;
  r.Channel = o.channel;
  // A missing or unreadable state counts as nothing installed here.
  const updater::State installed = updater::Status(cfg).value_or(updater::State{});
  r.Current = installed.Version;

  if (!a) return base::Fail("unknown action " + base::Quote(o.action));
  if (*a == action::check) return checkLatest(ops, ctx, cfg, installed, std::move(r));
  if (*a == action::selfUpdate) return updateLauncher(ops, ctx, progress, cfg, std::move(r));
  auto done = TRY(*a == action::launch ? launchInstalled(ops, ctx, cfg, o) : change(*a, ops, ctx, progress, cfg));
  return ready(*a, done, std::move(r));
}

}  // namespace

base::Result<std::optional<std::string>> checkLauncherWith(const operations& ops, const base::Context& ctx,
                                                           const options& o) {
  return base::CatchOutOfMemory([&]() -> base::Result<std::optional<std::string>> {
    if (!ops.config) return base::Fail(missing("config"));
    if (!ops.launcherCheck) return base::Fail(missing("launcher check"));
    auto cfg = TRY(ops.config(o));
    auto [checkCtx, cancel] = base::Context::WithTimeout(ctx, ops.checkLimit);
    return ops.launcherCheck(checkCtx, cfg);
  });
}

base::Result<std::optional<std::string>> checkLauncher(const base::Context& ctx, const options& o) {
  return checkLauncherWith(builtOperations(), ctx, o);
}

// An allocation failure anywhere in the action is its failure, reported like
// any other, from the command line and from the window alike.
base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 action a, const options& o) {
  return base::CatchOutOfMemory([&] { return performAction(ops, ctx, progress, a, o); });
}

base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 const options& o) {
  return base::CatchOutOfMemory([&] { return performAction(ops, ctx, progress, parseAction(o.action), o); });
}

}  // namespace launcher
