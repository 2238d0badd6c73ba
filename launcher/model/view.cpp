/*
 * Builds the whole screen from the model in layers that write to one view. screen() derives shared
 * facts, fills the menus and picks one of four base screens by what is installed and offered.
 * Later steps then overwrite parts of it: missing configuration, the last outcome, a started game,
 * a restart and a running operation. Their order decides which text wins, so moving a step changes
 * the screen. busy() repeats the pattern on a smaller scale: it lays down a meter and a Pause
 * button, which operationTexts() then adjusts for the action.
 */
#include "launcher/model/view.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/error_text.h"
#include "base/text.h"
#include "launcher/actions/action.h"
#include "launcher/actions/quantity.h"
#include "launcher/model/failure.h"

namespace launcher {
namespace {

// Whatever is not exactly "beta", an empty channel included, reads as "Stable".
std::string channelName(std::string_view channel) { return channel == "beta" ? "Beta" : "Stable"; }

// "Corvanthiel " + x without surrounding white space, so an empty x gives the
// product name alone.
std::string productLine(std::string_view x) {
  std::string s = "Corvanthiel " + std::string(x);
  // Takes an unsigned char because std::isspace is undefined for negative values, which a plain
  // char holding a UTF-8 byte can have.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(s.begin(), s.end(), space);
  // base() of the reverse iterator points one past the last non-space character, which is the end
  // the copy needs.
  auto last = std::find_if_not(s.rbegin(), s.rend(), space).base();
  return first < last ? std::string(first, last) : std::string();
}

// The eyebrow of a finished operation that succeeded; a cleanup that freed
// nothing has none.
std::string doneWord(const outcome& last) {
  if (!last.ran || (*last.ran == action::cleanup && last.cleaned.FreedBytes <= 0)) return "";
  return std::string(wordsOf(*last.ran).done);
}

// Fills `command` by position, so the arguments must keep the order of its fields.
command makeCommand(std::string label, std::string name, request does, bool visible, bool enabled) {
  return command{std::move(label), std::move(name), std::move(does), visible, enabled};
}

}  // namespace

std::string progressView::meter() const {
  if (!(fraction >= 0)) return title;  // indeterminate (or not a number)
  const double f = std::min(1.0, fraction);
  // The largest whole p with p / 100 <= f. The product 100 * f alone can fall
  // just short of a whole number (100 * 0.29 is 28.999...), which would show
  // 29 of 100 as 28%.
  int p = static_cast<int>(std::floor(100 * f));
  // At 0.999 the floor gives 99, and 100 / 100 is above 0.999, so it stays 99. The bound on p
  // keeps a full bar from being tested against 101%.
  if (p < 100 && static_cast<double>(p + 1) / 100 <= f) ++p;
  return title + " " + std::to_string(p) + "%";
}

// Joins phase, rate and amount into one sentence chain. Before the total is known the amount is
// empty and left out, as in "Verifying. Download speed 0 KB/s".
std::string progressView::accessibleName() const {
  if (!visible) return "";
  std::string s = phase + ". Download speed " + rate;
  if (!amount.empty()) s += ". " + amount;
  return s;
}

std::string view::statusLine() const {
  if (!status.empty() && !note.empty()) return status + " · " + note;
  // At most one of the two is non-empty here, so joining them needs no separator.
  return status + note;
}

namespace {

// What the parts of the screen decide on, derived once from the model.
struct screenFacts {
  bool isInstalled;
  bool onChannel;
  // The next three are nested: `usable` implies `interactive`, which implies `idle`.
  bool idle;
  bool interactive;
  bool usable;
  std::string chName;
  // Read only by otherChannel(), which runs with a version installed.
  std::string installedLabel;
  // Empty unless the last check succeeded, so a headline built from it falls back to the bare
  // product name while a check runs or after it failed.
  std::string latest;
  bool checkFailed;
  // Implies `checkFailed`, so code that tells the two apart must test this one first.
  bool unpublished;
  std::string checkErrText;
};

screenFacts factsOf(const model& m) {
  screenFacts f;
  f.isInstalled = !m.installed.Version.empty();
  f.onChannel = f.isInstalled && m.installed.Channel == m.channel;
  f.idle = !m.op;
  // A started game or a restarting launcher locks the controls even with no operation in progress,
  // since the window is about to close.
  f.interactive = f.idle && !m.launched && m.self.step != launcherStep::restarting;
  f.usable = f.interactive && m.configured;
  f.chName = channelName(m.channel);
  f.installedLabel = channelName(m.installed.Channel) + " " + m.installed.Version;
  f.latest = m.check.status == "current" || m.check.status == "available" ? m.check.latest : "";
  f.checkFailed = m.check.status == "failed";
  f.unpublished = f.checkFailed && notPublished(m.check.err);
  f.checkErrText = m.check.err ? m.check.err->text() : "";
  return f;
}

// The settings and channel menus.
void menuCommands(const model& m, const screenFacts& f, view& v) {
  // The channel entries need only `interactive`, so a channel can be chosen without a valid
  // release configuration. The action entries need `usable`.
  v.stable = makeCommand("Stable", f.chName == "Stable" ? "Stable channel, selected" : "Stable channel",
                         request::chooseChannel("stable"), true, f.interactive);
  v.beta = makeCommand("Beta", f.chName == "Beta" ? "Beta channel, selected" : "Beta channel",
                       request::chooseChannel("beta"), true, f.interactive);
  // Only the label follows a running check; the accessible name stays the same. The entry is
  // disabled meanwhile, so a second check can't be started from it.
  v.check = makeCommand(m.check.status == "running" ? "Checking…" : "Check for updates", "Check for updates",
                        request::run(action::check), f.onChannel, f.usable && m.check.status != "running");
  v.repair = makeCommand("Repair", "Repair game files", request::run(action::repair), f.onChannel, f.usable);
  // Without a previous directory the command keeps its defaults, hidden and disabled. A directory
  // whose version is unknown still gets a plain "Roll back".
  if (f.isInstalled && !m.installed.PreviousDirectory.empty()) {
    std::string label = m.installed.Previous.empty() ? "Roll back" : "Roll back to " + m.installed.Previous;
    v.rollback = makeCommand(label, label, request::run(action::rollback), true, f.usable);
  }
  v.cleanup = makeCommand("Clean up", "Clean up old versions and downloads", request::run(action::cleanup),
                          f.isInstalled, f.usable);
}

// Nothing installed yet.
void notInstalled(const model& m, const screenFacts& f, view& v) {
  v.eyebrow = "Not installed";
  v.headline = productLine(f.latest);
  v.detail = "Installs the signed " + f.chName + " release for this Windows account. No administrator access needed.";
  v.code = m.root;
  v.primary = makeCommand("Install", "Install Corvanthiel", request::run(action::install), true, f.usable);
  // Tested before `checkFailed`, which is also true here. An unpublished channel blocks Install,
  // while an unanswered check leaves it enabled so that the user can simply try.
  if (f.unpublished) {
    v.headline = "No " + f.chName + " release yet";
    v.detail = "Nothing is published on the " + f.chName + " channel. Choose Stable to install the current release.";
    v.primary.enabled = false;
  } else if (f.checkFailed) {
    v.tone = toneWarn;
    v.detail = "The release server isn't answering right now. Check your connection, then install.";
    v.code = f.checkErrText;
  }
}

// Installed on the selected channel, with an update offered.
void updateOffered(const model& m, const screenFacts& f, view& v) {
  const std::string& version = m.installed.Version;
  v.eyebrow = "Update available";
  v.headline = productLine(m.check.latest);
  v.detail = "You have " + version + ". Only changed data downloads, and " + version +
             " stays playable until the update is verified.";
  v.primary = makeCommand("Update", "Update to " + m.check.latest, request::run(action::update), true, f.usable);
  // Starts an ordinary launch, because the installed version is already on the selected channel.
  v.secondary = makeCommand("Play " + version, "Play " + version, request::run(action::launch), true, f.usable);
}

// Installed on the selected channel and ready to play.
void readyToPlay(const model& m, const screenFacts& f, view& v) {
  // Leaves `detail` empty, so a cleanup note from lastSucceeded() can stand there alone.
  v.eyebrow = "Ready";
  v.headline = productLine(m.installed.Version);
  v.status = f.chName + " channel";
  v.note = m.installed.Version;
  v.primary = makeCommand("Play", "Play", request::run(action::launch), true, f.usable);
  // A failed check never blocks Play. One the user did not ask for changes only the status and
  // lamp; a manual one also gets the warning tone and the error text.
  if (f.checkFailed) {
    v.status = "Couldn't check for updates";
    v.light = lightWarn;
    if (m.check.manual) {
      v.tone = toneWarn;
      v.code = f.checkErrText;
    }
  } else if (m.check.status == "current") {
    v.status = "Up to date";
    v.light = lightGood;
  } else if (m.check.status == "running") {
    v.status = "Checking for updates…";
  }
}

// Installed, but on the other channel than the selected one.
void otherChannel(const screenFacts& f, view& v) {
  v.eyebrow = f.chName + " channel";
  v.headline = productLine(f.latest);
  v.detail =
      "You have " + f.installedLabel + ". " + f.chName + " downloads beside it and becomes active once verified.";
  v.primary = makeCommand("Switch to " + f.chName, "Switch to the " + f.chName + " channel",
                          request::run(action::update), true, f.usable);
  // A plain launch request acts on the selected channel, which is not where this version lives, so
  // the installed one is asked for explicitly.
  v.secondary =
      makeCommand("Play " + f.installedLabel, "Play " + f.installedLabel, request::launchInstalled(), true, f.usable);
  if (f.unpublished) {
    v.headline = "No " + f.chName + " release yet";
    v.detail = "Nothing is published on the " + f.chName + " channel. " + f.installedLabel + " stays installed.";
    v.primary.enabled = false;
  } else if (f.checkFailed) {
    v.tone = toneWarn;
    v.detail = "Couldn't reach the release server to find the " + f.chName + " release. " + f.installedLabel +
               " is still ready to play.";
  }
}

// No release configuration in this build.
void unconfigured(const model& m, view& v) {
  // Runs over a finished base screen and keeps its headline and primary. That button is already
  // disabled, because `usable` requires a valid configuration.
  v.tone = toneWarn;
  v.eyebrow = "Downloads unavailable";
  v.detail =
      "This launcher build has no approved release server or signing key, so it can't download or verify the game.";
  v.code = m.configErr;
  v.secondary = {};
  v.status.clear();
  v.note.clear();
  v.light = lightOff;
}

// The last operation failed or was paused.
void lastFailed(const model& m, const screenFacts& f, view& v) {
  // screen() calls this only when both `last.ran` and `last.err` are set, so the dereferences here
  // hold.
  const outcome& last = m.last;
  const action ran = *last.ran;
  const std::string word = base::ToLowerASCII(std::string(wordsOf(ran).command));
  if (base::Is(*last.err, base::Kind::Cancelled)) {
    v.tone = toneWarn;
    v.eyebrow = "Paused";
    v.detail = "Verified downloads are kept on this PC, so resuming continues where the download stopped.";
    v.code.clear();
    // The button is relabelled only if it would start the same action. After a paused repair the
    // primary may be Play, and calling that "Resume" would mislead.
    if (v.primary.does.runs(ran)) {
      v.primary.label = "Resume";
      v.primary.name = "Resume " + word;
    }
    // A pause keeps the base screen's headline and skips the failure texts below.
    return;
  }
  failureText text = describe(ran, *last.err, f.chName);
  v.eyebrow = std::move(text.title);
  v.headline = std::move(text.headline);
  v.detail = std::move(text.detail);
  v.tone = toneBad;
  v.code = errorContext(*last.err);
  // Follows the same rule as Resume, except that a failed launch keeps its Play button as it is.
  if (v.primary.does.runs(ran) && ran != action::launch) {
    v.primary.label = "Try again";
    v.primary.name = "Try " + word + " again";
  }
}

// The last operation succeeded: its word and its cleanup note.
void lastSucceeded(const model& m, view& v) {
  const outcome& last = m.last;
  const std::string done = doneWord(last);
  // The done word replaces the eyebrow only where the primary is Play. "Update available" or
  // another channel's name matters more than what has just finished.
  if (!done.empty() && v.primary.does.runs(action::launch)) v.eyebrow = done;
  if (!last.ran) return;
  const std::string note = cleanupNote(*last.ran, last.cleaned.FreedBytes, last.cleaned.Deferred);
  if (note.empty()) return;
  if (v.detail.empty()) {
    v.detail = note;
  } else {
    std::string_view d = v.detail;
    // Drops the closing full stop because the join adds its own; "A." and "B" become "A. B", not
    // "A.. B".
    if (d.ends_with('.')) d.remove_suffix(1);
    v.detail = std::string(d) + ". " + note;
  }
}

// The game was started; the window is about to close.
void starting(const model& m, view& v) {
  v.tone = toneAccent;
  v.eyebrow = "Starting";
  v.headline = productLine(m.installed.Version);
  v.detail = "The game is opening. This window closes by itself.";
  v.code.clear();
  // Play stays visible but disabled, so the button keeps its place without starting the game
  // twice.
  v.primary = makeCommand("Play", "Play", request::run(action::launch), true, false);
  v.secondary = {};
  v.status.clear();
  v.note.clear();
  v.light = lightOff;
}

// The launcher has replaced itself; the new one is starting in its place.
void restarting(const model& m, view& v) {
  // Applied after starting(), so a restart wins if both are set. Neither button remains; the menus
  // are already disabled through `interactive`.
  v.tone = toneAccent;
  v.eyebrow = std::string(wordsOf(action::selfUpdate).done);
  v.headline = productLine("Launcher " + m.self.offered);
  v.detail = "The new launcher is starting. This window closes by itself.";
  v.code.clear();
  v.primary = {};
  v.secondary = {};
  v.status.clear();
  v.note.clear();
  v.light = lightOff;
}

}  // namespace

view model::screen() const {
  const screenFacts f = factsOf(*this);
  ::launcher::view v;
  menuCommands(*this, f, v);
  // The branches go from narrow to wide. An "available" check without a version fails the second
  // test and falls to readyToPlay(), so no update without a name is offered.
  if (!f.isInstalled) {
    notInstalled(*this, f, v);
  } else if (f.onChannel && check.status == "available" && !check.latest.empty()) {
    updateOffered(*this, f, v);
  } else if (f.onChannel) {
    readyToPlay(*this, f, v);
  } else {
    otherChannel(f, v);
  }
  // Precedes the outcome step, so a failed operation can replace this notice with its own text. A
  // success can't, as its branch requires `configured`.
  if (!configured) unconfigured(*this, v);
  if (last.err && last.ran && f.idle) {  // a failure always names its action
    lastFailed(*this, f, v);
  } else if (!last.err && f.idle && configured) {
    lastSucceeded(*this, v);
  }
  if (launched) starting(*this, v);
  if (self.step == launcherStep::restarting) restarting(*this, v);
  // An operation runs.
  if (!f.idle) busy(v, f.latest);
  // The technical line shows an error's text, which can be of any length.
  if (v.code.size() > base::kMaxErrorText) v.code = base::CapErrorText(v.code);
  return v;
}

namespace {

// The progress meter of a running operation: its phase, rate and amounts.
progressView meterOf(const updater::Progress& progress, action op) {
  // Fields in order: visible, fraction, title, phase, amount, rate. The fraction starts at -1 so
  // that the meter is indeterminate until a total is known, and a phase not matched below stays
  // "Verifying".
  progressView p{true, -1, "", "Verifying", "", "0 KB/s"};
  if (progress.Phase == "cleanup") {
    p.phase = "Cleaning up";
  } else if (progress.Phase == "install") {
    p.phase = "Installing";
  } else if (progress.Phase == "complete") {
    p.phase = "Finishing";
  } else if (progress.Phase == "download") {
    p.phase = "Downloading";
    // Only the download phase reports a speed; the others keep "0 KB/s".
    p.rate = transferRate(progress.NetworkBytesPerSecond);
  }
  // Guards the division. With 3 of 4 bytes verified the fraction is 0.75; the clamp holds it
  // within 0 and 1 if the counts disagree.
  if (progress.TotalBytes > 0) {
    p.fraction =
        std::clamp(static_cast<double>(progress.VerifiedBytes) / static_cast<double>(progress.TotalBytes), 0.0, 1.0);
    p.amount = transferSize(progress.ReusedBytes) + " reused · " + transferSize(progress.DownloadedBytes) +
               " downloaded this attempt";
  }
  p.title = wordsOf(op).running;
  return p;
}

// The eyebrow, headline and detail of the running operation.
void operationTexts(const model& m, std::string_view latest, view& v) {
  // A reference into the view, so the cases below change the meter that busy() has already stored.
  // Cases that don't set `primary` and `quiet` keep the Pause button and its quiet style.
  progressView& p = v.progress;
  const std::string chName = channelName(m.channel);
  const std::string installedLine = productLine(m.installed.Version);
  switch (*m.op) {
    case action::launch:
      v.eyebrow = "Starting";
      v.headline = installedLine;
      v.detail = "Opening the game…";
      v.primary = makeCommand("Play", "Play", request{}, true, false);
      v.quiet = false;
      // Hides the meter, which also makes busy() skip the status line and the speed limit.
      p = progressView{};
      break;
    case action::repair:
      v.eyebrow = "Repairing";
      v.headline = installedLine;
      v.detail =
          "Rebuilding the game files from the signed release. Files already on this PC are reused; only missing ones "
          "download.";
      break;
    case action::update: {
      // Only a version installed on the other channel makes an update a switch;
      // with nothing installed there is nothing to switch from.
      const bool switching = !m.installed.Version.empty() && m.installed.Channel != m.channel;
      v.eyebrow = switching ? "Switching to " + chName : "Updating";
      v.headline = productLine(latest);
      v.detail = "Only changed files download. " + installedLine +
                 " stays playable until the update is verified; closing the launcher pauses it.";
      if (switching) p.title = "Switching";
      break;
    }
    case action::cleanup:
      v.eyebrow = "Cleaning up";
      v.headline = installedLine;
      v.detail = "Removing old versions and unused downloads. This version and its rollback copy stay.";
      // Set here because the meter would say "Verifying" until a snapshot names the cleanup phase.
      p.phase = "Cleaning up";
      v.primary = {};
      v.quiet = false;
      break;
    case action::install:
      v.eyebrow = "Installing";
      v.headline = productLine(latest);
      v.detail = "Installing the signed " + chName +
                 " release. Cached data is reused; missing data downloads. You can close the launcher and resume "
                 "later.";
      break;
    case action::rollback:
      v.eyebrow = "Rolling back";
      v.headline = productLine(m.installed.Previous);
      v.detail = "Checking the previous version's files before switching back to it.";
      v.primary = {};
      v.quiet = false;
      break;
    case action::selfUpdate:
      // Runs before anything else and ends in a restart; nothing to pause.
      v.eyebrow = std::string(wordsOf(action::selfUpdate).running);
      v.headline = productLine("Launcher " + m.self.offered);
      v.detail = "A new launcher is downloading. It restarts by itself in a moment; the game is not changed.";
      v.primary = {};
      v.quiet = false;
      break;
    case action::check:
      // Keeps the eyebrow, headline and detail that screen() wrote before the overlay.
      break;
  }
}

}  // namespace

// Requires `op` to be set, since it is dereferenced here and in operationTexts(). It overwrites a
// view that already has its base screen and menus.
void model::busy(view& v, std::string_view latest) const {
  v.code.clear();
  v.secondary = {};
  v.status.clear();
  v.note.clear();
  v.light = lightOff;
  v.tone = toneAccent;
  // Changes only `enabled`, so the menus keep the same entries while an operation runs.
  for (command* c : {&v.check, &v.repair, &v.rollback, &v.cleanup, &v.stable, &v.beta}) c->enabled = false;

  // The meter and the Pause button are defaults and must come before operationTexts(), which
  // replaces them for some actions.
  v.progress = meterOf(progress, *op);
  v.primary = makeCommand("Pause", "Pause and keep verified downloads", request::pause(), true, true);
  v.quiet = true;
  operationTexts(*this, latest, v);
  // Under the user's download speed limit the eyebrow says so (the status
  // line below the meter has no room to spare).
  if (progress.RateLimit > 0 && v.progress.visible) {
    // Appended after operationTexts(), which would otherwise overwrite it.
    v.eyebrow += " · limit " + transferRate(static_cast<double>(progress.RateLimit));
  }

  const progressView& p = v.progress;
  if (p.visible) {
    v.status = p.phase;
    v.note = p.amount.empty() ? p.rate : p.rate + " · " + p.amount;
  }
  // Once the total is known, live amounts replace the introductory detail of these three actions.
  // The positive total also gives the clamp a valid range.
  if (progress.TotalBytes > 0 && (op == action::install || op == action::update || op == action::repair)) {
    // Keeps the remainder from going negative: 120 verified of 100 counts as 100, with 0 left.
    const std::int64_t verified = std::clamp<std::int64_t>(progress.VerifiedBytes, 0, progress.TotalBytes);
    v.detail = transferSize(verified) + " of " + transferSize(progress.TotalBytes) + " verified. " +
               transferSize(progress.TotalBytes - verified) +
               " left to verify. Saved downloads are checked as they are reused.";
  }
}

}  // namespace launcher
