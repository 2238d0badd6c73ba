// The launcher window's presentation state (`model`) and the screen derived
// from it (`view`): every text, tone, lamp, command and the progress meter.
// Deriving the view is a pure function of the model: no files, no clocks, no
// window. The window only lays out and paints a view; the controller only
// changes the model and asks for a fresh view.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "launcher/actions/action.h"
#include "updater/progress.h"
#include "updater/state.h"

namespace launcher {

// The latest update check.
struct checkState {
  std::string status;              // "" (none yet), "running", "current", "available" or "failed"
  std::string latest;              // latest version of the selected channel, when known
  std::optional<base::Error> err;  // error of a failed check
  bool manual = false;             // the user asked for this check
};

// The result of the last finished operation.
struct outcome {
  std::optional<action> ran;       // the action that finished; none before the first
  std::optional<base::Error> err;  // none on success
  updater::Cleanup cleaned;        // the cleanup pass that ran with the operation
};

// The launcher's own update, which a window runs before anything else when
// the server offers a newer launcher: checking (the launcher release is
// asked for), updating (the selfUpdate operation runs), restarting (the new
// launcher is being started in place of this one). A check or update that
// fails, or finds the launcher up to date, returns to idle and the window goes
// on as usual.
enum class launcherStep { idle, checking, updating, restarting };

struct launcherUpdate {
  launcherStep step = launcherStep::idle;
  std::string offered;             // the newer launcher's version, once one is on offer
  std::optional<base::Error> err;  // why the last launcher check or update failed; never shown as a failure
};

// What using a command asks of the controller.
enum class requestKind {
  none,             // nothing (a command that only shows, like Play while the game starts)
  run,              // start an action on the selected channel (check: a manual update check)
  chooseChannel,    // select another channel
  launchInstalled,  // play the installed version on its own channel (another than the selected one)
  pause,            // cancel the running operation, keeping what it verified
};

// Made by the functions below, which leave the fields a kind does not use at
// their defaults, so that two requests for the same thing compare equal.
struct request {
  requestKind kind = requestKind::none;
  action act = action::check;  // run: the action
  std::string channel;         // chooseChannel: "stable" or "beta"

  static request run(action a) { return {requestKind::run, a, {}}; }
  static request chooseChannel(std::string ch) { return {requestKind::chooseChannel, action::check, std::move(ch)}; }
  static request launchInstalled() { return {requestKind::launchInstalled, action::check, {}}; }
  static request pause() { return {requestKind::pause, action::check, {}}; }
  // Whether this request starts action a.
  bool runs(action a) const { return kind == requestKind::run && act == a; }

  bool operator==(const request&) const = default;
};

// One actionable command of the screen.
struct command {
  std::string label;  // drawn on the control
  std::string name;   // accessible name, also the control's window text
  request does;       // handed to the controller when used
  bool visible = false;
  bool enabled = false;

  bool operator==(const command&) const = default;
};

// The progress meter and its captions.
struct progressView {
  bool visible = false;
  double fraction = 0;  // 0..1; negative = indeterminate
  std::string title;
  std::string phase;
  std::string amount;
  std::string rate;

  // The meter's caption: the title alone while indeterminate, otherwise the
  // title and the whole percentage, never 100% before the fraction reaches 1.
  std::string meter() const;
  // The progress control's accessible name; empty when the meter is hidden.
  std::string accessibleName() const;

  bool operator==(const progressView&) const = default;
};

// Eyebrow colours.
enum : int { toneAccent = 0, toneWarn = 1, toneBad = 2 };
// Status lamp drawn before the status line.
enum : int { lightOff = 0, lightGood = 1, lightWarn = 2 };

// The screen derived from a model.
struct view {
  std::string eyebrow;  // short status word above the headline
  std::string headline;
  std::string detail;
  std::string code;  // technical detail line: installation root, error text (at most base::kMaxErrorText bytes)
  int tone = toneAccent;
  std::string status;
  std::string note;
  int light = lightOff;
  command primary;  // the two large buttons
  command secondary;
  bool quiet = false;  // draw the primary in its quiet style (a pausable operation runs)
  command check;       // settings menu
  command repair;
  command rollback;
  command cleanup;
  command stable;  // channel menu
  command beta;
  progressView progress;

  // The status line as shown: status and note joined by " · " when both are
  // non-empty, otherwise whichever is non-empty.
  std::string statusLine() const;

  bool operator==(const view&) const = default;
};

// The window's presentation state.
struct model {
  std::string channel;       // selected in the window: "stable" or "beta"
  bool configured = false;   // the release configuration is valid
  std::string configErr;     // why it is not
  std::string root;          // installation root
  updater::State installed;  // empty Version = nothing installed
  checkState check;
  std::optional<action> op;    // operation in progress; none when idle
  updater::Progress progress;  // latest snapshot of the operation in progress
  outcome last;
  bool launched = false;  // the game was started; the window is about to close
  launcherUpdate self;    // the launcher's own update at the window's start

  // The view of this state: the screen it shows. Named screen() rather than
  // view() so that the function does not hide the type.
  view screen() const;
  // The overlay of a running operation, applied by screen() as its last step;
  // `latest` is the latest known version.
  void busy(view& v, std::string_view latest) const;
};

}  // namespace launcher
