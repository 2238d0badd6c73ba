/*
 * Turns the launcher's state into the texts, tones and commands of one screen. model::screen()
 * starts from an empty view and works in layers: menu commands, the main state, missing
 * configuration, the last outcome, a started game and a running operation. A later layer
 * overwrites what an earlier one set, so the order of the blocks decides which message wins.
 * busy() is the last layer and edits the view that screen() has already filled in. Both are const
 * and work only from the model's fields, while the small methods at the top join finished fields
 * into display strings.
 */
#include "launcher/view.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "launcher/failure.h"
#include "launcher/quantity.h"

namespace launcher {
namespace {

// A channel other than "beta", the empty one included, reads as Stable. screen() marks the
// selected menu entry by comparing this name, so exactly one of the two entries is marked.
std::string channelName(std::string_view channel) { return channel == "beta" ? "Beta" : "Stable"; }

// "Corvanthiel " + x without surrounding white space, so an empty x gives the
// product name alone.
std::string productLine(std::string_view x) {
  std::string s = "Corvanthiel " + std::string(x);
  // The parameter is an unsigned char because std::isspace is undefined for negative values, and
  // bytes of non-ASCII text are negative where char is signed.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(s.begin(), s.end(), space);
  // base() turns the reverse iterator into a forward one just past the last character that is not
  // a space, so [first, last) is the trimmed text.
  auto last = std::find_if_not(s.rbegin(), s.rend(), space).base();
  return first < last ? std::string(first, last) : std::string();
}

// The word a command goes by after it failed or was paused.
std::string commandWord(std::string_view action) {
  // An action without a word here, such as "rollback", gives an empty string. screen() uses the
  // word only when the primary button repeats the failed or paused action.
  if (action == "install") return "Install";
  if (action == "update") return "Update";
  if (action == "repair") return "Repair";
  if (action == "launch") return "Play";
  if (action == "cleanup") return "Clean up";
  return "";
}

// The eyebrow of a finished operation that succeeded.
std::string doneWord(const outcome& last) {
  if (last.action == "install") return "Installed";
  if (last.action == "update") return "Updated";
  if (last.action == "repair") return "Repaired";
  if (last.action == "rollback") return "Rolled back";
  // A cleanup that freed nothing falls through to the empty string, and screen() then keeps the
  // eyebrow it had.
  if (last.action == "cleanup" && last.cleaned.FreedBytes > 0) return "Cleaned up";
  return "";
}

std::string lowerCase(std::string s) {
  // std::tolower has the same limit as std::isspace, hence the cast. The work is byte by byte,
  // which is enough for the ASCII words from commandWord().
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

command makeCommand(std::string label, std::string name, std::string action, bool visible, bool enabled) {
  return command{std::move(label), std::move(name), std::move(action), visible, enabled};
}

}  // namespace

std::string progressView::meter() const {
  // The test is a negated >= because a comparison with NaN is false: written as fraction < 0 it
  // would let NaN through to the integer conversion below.
  if (!(fraction >= 0)) return title;  // indeterminate (or not a number)
  // A fraction above 1 is cut to 1, so the meter stops at 100%.
  const double f = std::min(1.0, fraction);
  // The largest whole p with p / 100 <= f. The product 100 * f alone can fall
  // just short of a whole number (100 * 0.29 is 28.999...), which would show
  // 29 of 100 as 28%.
  int p = static_cast<int>(std::floor(100 * f));
  // For f = 0.29 the floor gives 28, then 29 / 100 <= f holds and p becomes 29. For f = 0.295 the
  // floor gives 29, 30 / 100 is larger than f, and p stays.
  if (p < 100 && static_cast<double>(p + 1) / 100 <= f) ++p;
  return title + " " + std::to_string(p) + "%";
}

std::string progressView::accessibleName() const {
  if (!visible) return "";
  // Before any amount is known this reads, for example, "Verifying. Download speed 0 KB/s".
  std::string s = phase + ". Download speed " + rate;
  if (!amount.empty()) s += ". " + amount;
  return s;
}

std::string view::statusLine() const {
  if (!status.empty() && !note.empty()) return status + " · " + note;
  // At least one of the two is empty here, so joining them gives the other one, or nothing,
  // without a stray separator.
  return status + note;
}

view model::screen() const {
  const bool isInstalled = !installed.Version.empty();
  // False both when nothing is installed and when the installed release belongs to the other
  // channel. The main state below tells these two cases apart.
  const bool onChannel = isInstalled && installed.Channel == channel;
  const bool idle = op.empty();
  const bool interactive = idle && !launched;
  // A running operation or a started game blocks the commands altogether. Missing configuration
  // blocks all but the channel choice, which depends on interactive alone.
  const bool usable = interactive && configured;
  const std::string chName = channelName(channel);
  const std::string installedLabel = channelName(installed.Channel) + " " + installed.Version;
  // The version counts only after a check that ended as "current" or "available". Otherwise it is
  // empty, and productLine() shows the product name alone.
  const std::string latest = check.status == "current" || check.status == "available" ? check.latest : "";
  const bool checkFailed = check.status == "failed";
  // Separates a channel with nothing published from a server that could not be reached. The first
  // disables the main button, the second leaves it usable.
  const bool unpublished = checkFailed && notPublished(check.err);
  const std::string checkErrText = check.err ? check.err->text() : "";

  ::launcher::view v;

  // Menu commands.
  v.stable = makeCommand("Stable", chName == "Stable" ? "Stable channel, selected" : "Stable channel", "channel:stable",
                         true, interactive);
  v.beta = makeCommand("Beta", chName == "Beta" ? "Beta channel, selected" : "Beta channel", "channel:beta", true,
                       interactive);
  v.check = makeCommand(check.status == "running" ? "Checking…" : "Check for updates", "Check for updates", "check",
                        onChannel, usable && check.status != "running");
  v.repair = makeCommand("Repair", "Repair game files", "repair", onChannel, usable);
  if (isInstalled && !installed.PreviousDirectory.empty()) {
    // The previous directory alone makes a rollback possible. Its version may be unknown, and then
    // the label leaves it out.
    std::string label = installed.Previous.empty() ? "Roll back" : "Roll back to " + installed.Previous;
    v.rollback = makeCommand(label, label, "rollback", true, usable);
  }
  v.cleanup = makeCommand("Clean up", "Clean up old versions and downloads", "cleanup", isInstalled, usable);

  // The main state.
  if (!isInstalled) {
    v.eyebrow = "Not installed";
    v.headline = productLine(latest);
    v.detail = "Installs the signed " + chName + " release for this Windows account. No administrator access needed.";
    v.code = root;
    v.primary = makeCommand("Install", "Install Corvanthiel", "install", true, usable);
    if (unpublished) {
      v.headline = "No " + chName + " release yet";
      v.detail = "Nothing is published on the " + chName + " channel. Choose Stable to install the current release.";
      // There is nothing to install, so the button stays visible but cannot be pressed. After a
      // mere connection failure it stays enabled, so the user can try.
      v.primary.enabled = false;
    } else if (checkFailed) {
      v.tone = toneWarn;
      v.detail = "The release server isn't answering right now. Check your connection, then install.";
      v.code = checkErrText;
    }
  } else if (onChannel && check.status == "available" && !check.latest.empty()) {
    // Reached only with a version to name: an "available" result without one falls through to the
    // ready state below.
    v.eyebrow = "Update available";
    v.headline = productLine(check.latest);
    v.detail = "You have " + installed.Version + ". Only changed data downloads, and " + installed.Version +
               " stays playable until the update is verified.";
    v.primary = makeCommand("Update", "Update to " + check.latest, "update", true, usable);
    v.secondary = makeCommand("Play " + installed.Version, "Play " + installed.Version, "launch", true, usable);
  } else if (onChannel) {
    v.eyebrow = "Ready";
    v.headline = productLine(installed.Version);
    // The default for a channel with no check result yet. The branches below replace it once a
    // check has failed, finished or started.
    v.status = chName + " channel";
    v.note = installed.Version;
    v.primary = makeCommand("Play", "Play", "launch", true, usable);
    if (checkFailed) {
      v.status = "Couldn't check for updates";
      v.light = lightWarn;
      // A failed check that was not manual changes only the status line and its light. A manual
      // one also raises the tone and shows the error text.
      if (check.manual) {
        v.tone = toneWarn;
        v.code = checkErrText;
      }
    } else if (check.status == "current") {
      v.status = "Up to date";
      v.light = lightGood;
    } else if (check.status == "running") {
      v.status = "Checking for updates…";
    }
  } else {
    v.eyebrow = chName + " channel";
    v.headline = productLine(latest);
    v.detail = "You have " + installedLabel + ". " + chName + " downloads beside it and becomes active once verified.";
    // Switching channels uses the "update" action too. busy() recognises a switch by comparing the
    // installed channel with the chosen one.
    v.primary = makeCommand("Switch to " + chName, "Switch to the " + chName + " channel", "update", true, usable);
    v.secondary = makeCommand("Play " + installedLabel, "Play " + installedLabel, "launch-installed", true, usable);
    if (unpublished) {
      v.headline = "No " + chName + " release yet";
      v.detail = "Nothing is published on the " + chName + " channel. " + installedLabel + " stays installed.";
      v.primary.enabled = false;
    } else if (checkFailed) {
      v.tone = toneWarn;
      v.detail = "Couldn't reach the release server to find the " + chName + " release. " + installedLabel +
                 " is still ready to play.";
    }
  }

  // No release configuration in this build.
  if (!configured) {
    // The primary button keeps its label from the main state but is already disabled, because
    // usable is false without configuration.
    v.tone = toneWarn;
    v.eyebrow = "Downloads unavailable";
    v.detail =
        "This launcher build has no approved release server or signing key, so it can't download or verify the game.";
    v.code = configErr;
    v.secondary = {};
    v.status.clear();
    v.note.clear();
    v.light = lightOff;
  }

  // The last outcome.
  if (last.err && idle) {
    const std::string word = lowerCase(commandWord(last.action));
    // A cancelled operation is shown as a pause, not as a failure, so it gets the warning tone and
    // no error code.
    if (base::Is(*last.err, base::Kind::Cancelled)) {
      v.tone = toneWarn;
      v.eyebrow = "Paused";
      v.detail = "Verified downloads are kept on this PC, so resuming continues where the download stopped.";
      v.code.clear();
      // The main button becomes "Resume" only if it would start the same action. After a cancelled
      // repair it may be "Play", which has to stay as it is.
      if (v.primary.action == last.action) {
        v.primary.label = "Resume";
        v.primary.name = "Resume " + word;
      }
    } else {
      failureText f = describe(last.action, *last.err, chName);
      v.eyebrow = std::move(f.title);
      v.headline = std::move(f.headline);
      v.detail = std::move(f.detail);
      v.tone = toneBad;
      v.code = errorContext(*last.err);
      // A failed launch keeps its "Play" label, while a failed install or update turns the button
      // into "Try again".
      if (v.primary.action == last.action && last.action != "launch") {
        v.primary.label = "Try again";
        v.primary.name = "Try " + word + " again";
      }
    }
  } else if (!last.err && idle && configured) {
    const std::string done = doneWord(last);
    // The primary action is "launch" only in the ready state, so "Updated" can replace "Ready" but
    // does not hide "Update available" or a pending channel switch.
    if (!done.empty() && v.primary.action == "launch") v.eyebrow = done;
    const std::string note = cleanupNote(last.action, last.cleaned.FreedBytes, last.cleaned.Deferred);
    if (!note.empty() && !last.action.empty()) {
      if (v.detail.empty()) {
        v.detail = note;
      } else {
        // d points into v.detail. That is sound because the new text is built as a separate string
        // before it is assigned.
        std::string_view d = v.detail;
        // The full stop is removed because the separator below brings its own, which would
        // otherwise give two in a row.
        if (d.ends_with('.')) d.remove_suffix(1);
        v.detail = std::string(d) + ". " + note;
      }
    }
  }

  // The game was started.
  if (launched) {
    v.tone = toneAccent;
    v.eyebrow = "Starting";
    v.headline = productLine(installed.Version);
    v.detail = "The game is opening. This window closes by itself.";
    v.code.clear();
    // Shown but disabled, so the game cannot be started a second time from here. The menu commands
    // are disabled already, as interactive is false.
    v.primary = makeCommand("Play", "Play", "launch", true, false);
    v.secondary = {};
    v.status.clear();
    v.note.clear();
    v.light = lightOff;
  }

  // An operation runs.
  if (!idle) busy(v, latest);
  return v;
}

void model::busy(view& v, std::string_view latest) const {
  v.code.clear();
  v.secondary = {};
  v.status.clear();
  v.note.clear();
  v.light = lightOff;
  v.tone = toneAccent;
  // Only enabled changes, so the menu keeps its entries and labels while the operation runs.
  for (command* c : {&v.check, &v.repair, &v.rollback, &v.cleanup, &v.stable, &v.beta}) c->enabled = false;

  progressView& p = v.progress;
  // The fraction of -1 makes meter() show the title without a percentage until a total is known.
  // "Verifying" remains for any phase not named below, and the zero rate for any phase but the
  // download.
  p = progressView{true, -1, "", "Verifying", "", "0 KB/s"};
  if (progress.Phase == "cleanup") {
    p.phase = "Cleaning up";
  } else if (progress.Phase == "install") {
    p.phase = "Installing";
  } else if (progress.Phase == "complete") {
    p.phase = "Finishing";
  } else if (progress.Phase == "download") {
    p.phase = "Downloading";
    p.rate = transferRate(progress.NetworkBytesPerSecond);
  }
  // Without a total there is nothing to divide by, so the fraction stays indeterminate and the
  // amount empty.
  if (progress.TotalBytes > 0) {
    p.fraction =
        std::clamp(static_cast<double>(progress.VerifiedBytes) / static_cast<double>(progress.TotalBytes), 0.0, 1.0);
    p.amount = transferSize(progress.ReusedBytes) + " reused · " + transferSize(progress.DownloadedBytes) +
               " downloaded this attempt";
  }

  // The default for an operation that can be paused. The launch, cleanup and rollback branches
  // below replace it.
  v.primary = makeCommand("Pause", "Pause and keep verified downloads", "cancel", true, true);
  v.quiet = true;

  if (op == "install") {
    p.title = "Installing";
  } else if (op == "update") {
    p.title = "Updating";
  } else if (op == "repair") {
    p.title = "Repairing";
  } else if (op == "rollback") {
    p.title = "Rolling back";
  } else if (op == "cleanup") {
    p.title = "Cleaning up";
  }

  const std::string chName = channelName(channel);
  const std::string installedLine = productLine(installed.Version);
  if (op == "launch") {
    v.eyebrow = "Starting";
    v.headline = installedLine;
    v.detail = "Opening the game…";
    v.primary = makeCommand("Play", "Play", "", true, false);
    v.quiet = false;
    // Drops the phase, amount and fraction gathered above, since opening the game has no progress
    // to show.
    p = progressView{};
  } else if (op == "repair") {
    v.eyebrow = "Repairing";
    v.headline = installedLine;
    v.detail =
        "Rebuilding the game files from the signed release. Files already on this PC are reused; only missing ones "
        "download.";
  } else if (op == "update") {
    // An update whose target channel differs from the installed one is a switch, which changes the
    // eyebrow here and the title below.
    const bool switching = installed.Channel != channel;
    v.eyebrow = switching ? "Switching to " + chName : "Updating";
    v.headline = productLine(latest);
    v.detail = "Only changed files download. " + installedLine +
               " stays playable until the update is verified; closing the launcher pauses it.";
    if (switching) p.title = "Switching";
  } else if (op == "cleanup") {
    v.eyebrow = "Cleaning up";
    v.headline = installedLine;
    v.detail = "Removing old versions and unused downloads. This version and its rollback copy stay.";
    // Overrides the phase derived from progress, so the text fits the operation whatever phase was
    // last reported.
    p.phase = "Cleaning up";
    v.primary = {};
    v.quiet = false;
  } else if (op == "install") {
    v.eyebrow = "Installing";
    v.headline = productLine(latest);
    v.detail = "Installing the signed " + chName +
               " release. Cached data is reused; missing data downloads. You can close the launcher and resume later.";
  } else if (op == "rollback") {
    v.eyebrow = "Rolling back";
    // If the previous version is unknown, the headline is the product name alone.
    v.headline = productLine(installed.Previous);
    v.detail = "Checking the previous version's files before switching back to it.";
    v.primary = {};
    v.quiet = false;
  }

  if (p.visible) {
    // Runs after the branches above so that it picks up their changes to the phase. statusLine()
    // then joins the two parts, the rate coming before the amount.
    v.status = p.phase;
    v.note = p.amount.empty() ? p.rate : p.rate + " · " + p.amount;
  }

  if (progress.TotalBytes > 0 && (op == "install" || op == "update" || op == "repair")) {
    // The limits keep the remainder from going negative: 120 verified of 100 shows as 100 of 100
    // with 0 left.
    const std::int64_t verified = std::clamp<std::int64_t>(progress.VerifiedBytes, 0, progress.TotalBytes);
    // Once the total is known, these figures replace the general description set above. Cleanup
    // and rollback keep theirs.
    v.detail = transferSize(verified) + " of " + transferSize(progress.TotalBytes) + " verified. " +
               transferSize(progress.TotalBytes - verified) +
               " left to verify. Saved downloads are checked as they are reused.";
  }
}

}  // namespace launcher
