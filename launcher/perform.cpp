/*
 * Runs the launcher action named in the options by calling the matching entry of a table of
 * operations, and reports the outcome as one result record. The configuration comes first, because
 * the state lookup and the operations need it. A check fills in its own status and returns early,
 * while the other actions leave a state and a cleanup outcome that the shared tail turns into the
 * record. A failure that ends the run is returned through base::Fail, without the part-filled
 * record.
 */
#include "launcher/perform.h"

#include <chrono>
#include <string>

#include "launcher/quantity.h"

namespace launcher {
namespace {

// Applies to the check alone; the other operations that take a context get the caller's, with no
// limit added here.
constexpr std::chrono::seconds kCheckTimeout{20};

base::Error notBuilt(std::string_view action) {
  return base::Error(std::string(action) + " is not available in this build yet");
}

// Ends a derived context on every way out of the scope that made it.
struct cancelOnExit {
  base::Context::CancelFunc cancel;
  ~cancelOnExit() { cancel(); }
};

}  // namespace

base::Result<result> performWith(const operations& ops, const base::Context& ctx, const progressCallback& progress,
                                 const options& o) {
  if (!ops.config) return base::Fail(notBuilt("the release configuration"));
  auto cfg = ops.config(o);
  if (!cfg) return base::Fail(cfg.error());

  result r;
  r.Channel = o.channel;
  // A missing or unreadable state counts as nothing installed here.
  const updater::State installed = updater::Status(*cfg).value_or(updater::State{});
  // Set this early for the check branch, which returns before the tail; the other actions
  // overwrite it.
  r.Current = installed.Version;

  const std::string& action = o.action;
  updater::State s;
  updater::Cleanup cleanup;

  if (action == "check") {
    if (!ops.Check) return base::Fail(notBuilt(action));
    auto [checkCtx, cancel] = base::Context::WithTimeout(ctx, kCheckTimeout);
    cancelOnExit release{cancel};
    auto latest = ops.Check(checkCtx, *cfg);
    if (!latest) return base::Fail(latest.error());
    r.Latest = latest->Version;
    // This tests for a difference, not for a newer release: the same version with sequence 7
    // against an installed 6 is still reported as available.
    if (latest->Version == installed.Version && latest->Channel == installed.Channel &&
        latest->Sequence == installed.Sequence) {
      r.Status = "current";
      r.Message = "Corvanthiel is up to date.";
    } else {
      r.Status = "available";
      r.Message = "Update available: restart to update.";
    }
    return r;
  } else if (action == "install" || action == "update" || action == "repair") {
    const auto& op = action == "repair" ? ops.Repair : ops.Update;
    if (!op) return base::Fail(notBuilt(action));
    auto st = op(ctx, progress, *cfg);
    if (!st) return base::Fail(st.error());
    s = std::move(*st);
    cleanup = s.Pruned;
  } else if (action == "rollback") {
    if (!ops.Rollback) return base::Fail(notBuilt(action));
    auto st = ops.Rollback(*cfg);
    if (!st) return base::Fail(st.error());
    s = std::move(*st);
    cleanup = s.Pruned;
  } else if (action == "cleanup") {
    if (!ops.Clean) return base::Fail(notBuilt(action));
    auto c = ops.Clean(ctx, *cfg);
    if (!c) return base::Fail(c.error());
    cleanup = std::move(*c);
    // The cleanup operation returns no state, so it is read again for the tail.
    s = updater::Status(*cfg).value_or(updater::State{});
  } else if (action == "launch") {
    auto st = updater::Status(*cfg);
    if (!st) return base::Fail(st.error());
    s = std::move(*st);
    // Checked before pruning, so a mismatched channel deletes nothing.
    if (s.Channel != o.channel) return base::Fail("selected channel is not installed; choose Update first");
    // Old versions are pruned before the game starts; a failed pass does not stop it.
    if (ops.Clean) {
      if (auto c = ops.Clean(ctx, *cfg)) cleanup = std::move(*c);
    }
    if (!ops.launch) return base::Fail(notBuilt(action));
    if (auto err = ops.launch(s, o); !err) return base::Fail(err.error());
  } else {
    return base::Fail("unknown action " + base::Quote(action));
  }

  r.Status = "ready";
  // A state without a channel keeps the requested one.
  if (!s.Channel.empty()) r.Channel = s.Channel;
  r.Current = s.Version;
  r.Latest = s.Version;
  r.Message = action == "launch" ? "Corvanthiel launched." : "Corvanthiel " + s.Version + " is ready.";
  r.FreedBytes = cleanup.FreedBytes;
  r.Deferred = cleanup.Deferred;
  // A launch that freed 2048 bytes reads "Corvanthiel launched. Cleaned up 2.0 KB of old files."
  const std::string note = cleanupNote(action, cleanup.FreedBytes, cleanup.Deferred);
  if (action == "cleanup") {
    r.Message = note;
  } else if (!note.empty()) {
    r.Message += " " + note;
  }
  return r;
}

}  // namespace launcher
