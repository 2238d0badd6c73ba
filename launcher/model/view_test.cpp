/*
 * Checks the words, tones, buttons, menus and meter that model::screen() derives from a launcher
 * model. Tests build a model with fresh(), installed() and checked(), add a running operation or a
 * last outcome, ask for the view and compare it with a written-out expectation. The larger ones
 * are tables of states: expectScreen() compares the main parts of a screen, while menus, progress
 * and the quiet flag are compared beside it. Smaller ones try the meter caption, the accessible
 * name and the text dump. Table rows build their own models, so no row depends on another.
 */
#include "launcher/model/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error_text.h"
#include "launcher/model/view_text.h"
#include "updater/integrity.h"

namespace launcher {
namespace {

const std::string kRoot = "C:\\Users\\ada\\Games\\Corvanthiel";

// Fills the record of what is on disk. An empty previous leaves both Previous fields unset, which
// is the state without a rollback command.
updater::State installedAs(std::string version, std::string channel = "stable", std::string previous = "") {
  updater::State s;
  s.Version = std::move(version);
  s.Channel = std::move(channel);
  s.Directory = "release-4";
  // The name and the directory are set as a pair. The menu test later clears one at a time,
  // because the directory decides whether a rollback is offered and the name just fills its label.
  if (!previous.empty()) {
    s.Previous = std::move(previous);
    s.PreviousDirectory = "release-3";
  }
  return s;
}

// A configured launcher on the stable channel with nothing installed.
model fresh() {
  model m;
  m.channel = "stable";
  m.configured = true;
  m.root = kRoot;
  return m;
}

// The arguments describe what is on disk; the selected channel stays "stable" from fresh(). So
// installed("2.0.0-beta.1", "beta") is a Beta installation seen with Stable selected, and setting
// m.channel afterwards gives the opposite case. The previous version is 1.4.1 throughout, so a
// rollback is on offer unless a test takes it away.
model installed(std::string version = "1.4.2", std::string channel = "stable") {
  model m = fresh();
  m.installed = installedAs(std::move(version), std::move(channel), "1.4.1");
  return m;
}

// Takes the fields of checkState in order. The tests use the statuses "running", "current",
// "available" and "failed"; the defaults give a check without a version or an error that the user
// didn't ask for.
checkState checked(std::string status, std::string latest = "", std::optional<base::Error> err = std::nullopt,
                   bool manual = false) {
  return checkState{std::move(status), std::move(latest), std::move(err), manual};
}

// The error a paused operation ends with: its context's cancellation, wrapped.
base::Error pausedError(std::string_view action) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Has to come before Err() is read: a live context has no error, and the fallback text below
  // would then be wrapped.
  cancel();
  // The fallback is a plain error rather than a cancellation, so if the context gave nothing the
  // pause cases would show a failure and the tests would catch it.
  return base::Wrap(action, ctx.Err().value_or(base::Error("context still running")));
}

// The Network kind sits inside the wrapper. Screens that show this error expect the joined text,
// outer words first, which is why they compare with kUnreachable.text().
const base::Error kUnreachable = base::Wrap(
    "fetch stable manifest",
    base::Error("GET https://releases.example/stable/latest.json: Couldn't resolve host", base::Kind::Network));
// Is given no kind, so the text is what tells an unpublished channel from other failures.
const base::Error kNotPublished = base::Error("check beta: manifest HTTP 404");

// label is what the button says and name the fuller wording beside it, as in "Pause" and "Pause
// and keep verified downloads". Visible and enabled default to true, so a row spells out the flags
// when a command is hidden or disabled.
command cmd(std::string label, std::string name, request does, bool visible = true, bool enabled = true) {
  return command{std::move(label), std::move(name), std::move(does), visible, enabled};
}

// Plays through the ordinary launch operation. Screens where another channel is selected expect
// request::launchInstalled() instead, and since commands are compared with their request, mixing
// up the two fails a case.
const command kPlay = cmd("Play", "Play", request::run(action::launch));
const command kInstall = cmd("Install", "Install Corvanthiel", request::run(action::install));

// What the screen says in one state, without the menus and the meter.
struct screen {
  // Rows fill these fields by position, so the order here is the order of the columns in the
  // tables below; inserting a field in the middle shifts the ones after it.
  std::string eyebrow;
  std::string headline;
  std::string detail;
  std::string code;
  int tone = toneAccent;
  std::string status;
  std::string note;
  int light = lightOff;
  // A default command stands for a button that isn't there. A row writes {} for it, and the
  // comparison then demands that the view leaves it unset too.
  command primary;
  command secondary;
};

struct screenCase {
  const char* name;
  std::function<model()> state;
  screen want;
};

// Uses EXPECT throughout, so one run lists every differing field rather than the first. Failures
// are reported at these lines, not at the table row, so loops need SCOPED_TRACE to name the case.
// It doesn't look at the menus, quiet or progress; a new field in screen must be added here as
// well or it goes unchecked.
void expectScreen(const view& v, const screen& want) {
  EXPECT_EQ(v.eyebrow, want.eyebrow);
  EXPECT_EQ(v.headline, want.headline);
  EXPECT_EQ(v.detail, want.detail);
  EXPECT_EQ(v.code, want.code);
  EXPECT_EQ(v.tone, want.tone);
  EXPECT_EQ(v.status, want.status);
  EXPECT_EQ(v.note, want.note);
  EXPECT_EQ(v.light, want.light);
  EXPECT_EQ(v.primary, want.primary);
  EXPECT_EQ(v.secondary, want.secondary);
}

const std::string kInstallDetail =
    "Installs the signed Stable release for this Windows account. No administrator access needed.";
const std::string kUpdateDetail =
    "You have 1.4.2. Only changed data downloads, and 1.4.2 stays playable until the update is verified.";
const std::string kPausedDetail =
    "Verified downloads are kept on this PC, so resuming continues where the download stopped.";
// Starts with a space because it is appended to a finished sentence. It appears after a failed
// update or repair of an installed game; the account for a competing update leaves it out.
const std::string kSuffix = " Your installed version is unchanged.";

// The idle screens, in the order a user meets them.
TEST(View, IdleScreens) {
  // The rows run from nothing installed, through an installation on the selected channel, to one
  // on the other channel. Within a group the state of the check is what changes the screen.
  const screenCase cases[] = {
      {"not installed, no check yet",
       [] { return fresh(); },
       {"Not installed", "Corvanthiel", kInstallDetail, kRoot, toneAccent, "", "", lightOff, kInstall, {}}},
      {"not installed, checking",
       [] {
         // A check in progress isn't mentioned while nothing is installed: the expected screen is
         // the one without a check.
         model m = fresh();
         m.check = checked("running");
         return m;
       },
       {"Not installed", "Corvanthiel", kInstallDetail, kRoot, toneAccent, "", "", lightOff, kInstall, {}}},
      {"not installed, release known",
       [] {
         model m = fresh();
         m.check = checked("available", "1.4.2");
         return m;
       },
       {"Not installed", "Corvanthiel 1.4.2", kInstallDetail, kRoot, toneAccent, "", "", lightOff, kInstall, {}}},
      {"not installed, nothing published on beta",
       [] {
         // Install stays visible but disabled, since there is nothing to fetch. The tone stays
         // neutral and the technical line keeps the folder: an empty channel isn't presented as an
         // error.
         model m = fresh();
         m.channel = "beta";
         m.check = checked("failed", "", kNotPublished);
         return m;
       },
       {"Not installed",
        "No Beta release yet",
        "Nothing is published on the Beta channel. Choose Stable to install the current release.",
        kRoot,
        toneAccent,
        "",
        "",
        lightOff,
        cmd("Install", "Install Corvanthiel", request::run(action::install), true, false),
        {}}},
      {"not installed, server unreachable",
       [] {
         // Install stays enabled, unlike on an empty channel, and the error text takes the place
         // of the folder in the technical line.
         model m = fresh();
         m.check = checked("failed", "", kUnreachable);
         return m;
       },
       {"Not installed",
        "Corvanthiel",
        "The release server isn't answering right now. Check your connection, then install.",
        kUnreachable.text(),
        toneWarn,
        "",
        "",
        lightOff,
        kInstall,
        {}}},
      {"ready, checking",
       [] {
         model m = installed();
         m.check = checked("running");
         return m;
       },
       {"Ready", "Corvanthiel 1.4.2", "", "", toneAccent, "Checking for updates…", "1.4.2", lightOff, kPlay, {}}},
      {"ready, up to date",
       [] {
         // A check that confirms the installed version is what turns the lamp to good; without one
         // it stays off.
         model m = installed();
         m.check = checked("current", "1.4.2");
         return m;
       },
       {"Ready", "Corvanthiel 1.4.2", "", "", toneAccent, "Up to date", "1.4.2", lightGood, kPlay, {}}},
      {"ready, no check yet",
       [] { return installed(); },
       {"Ready", "Corvanthiel 1.4.2", "", "", toneAccent, "Stable channel", "1.4.2", lightOff, kPlay, {}}},
      {"ready, available without a version",
       [] {
         // An offer without a version can't be named on a button, so it is treated like no check
         // at all and the status falls back to the channel name.
         model m = installed();
         m.check = checked("available", "");
         return m;
       },
       {"Ready", "Corvanthiel 1.4.2", "", "", toneAccent, "Stable channel", "1.4.2", lightOff, kPlay, {}}},
      {"ready, automatic check failed",
       [] {
         // manual is false: the failure is reported in the status and the lamp, with a neutral
         // tone and no error text. The next row differs in that flag and gets both the warning
         // tone and the text.
         model m = installed();
         m.check = checked("failed", "", kUnreachable, false);
         return m;
       },
       {"Ready", "Corvanthiel 1.4.2", "", "", toneAccent, "Couldn't check for updates", "1.4.2", lightWarn, kPlay, {}}},
      {"ready, manual check failed",
       [] {
         model m = installed();
         m.check = checked("failed", "", kUnreachable, true);
         return m;
       },
       {"Ready",
        "Corvanthiel 1.4.2",
        "",
        kUnreachable.text(),
        toneWarn,
        "Couldn't check for updates",
        "1.4.2",
        lightWarn,
        kPlay,
        {}}},
      {"update available",
       [] {
         // The new version takes over the headline and the primary button; playing the old one
         // moves to the secondary button and carries its number.
         model m = installed();
         m.check = checked("available", "1.5.0");
         return m;
       },
       {"Update available", "Corvanthiel 1.5.0", kUpdateDetail, "", toneAccent, "", "", lightOff,
        cmd("Update", "Update to 1.5.0", request::run(action::update)),
        cmd("Play 1.4.2", "Play 1.4.2", request::run(action::launch))}},
      {"other channel",
       [] {
         // Selected and installed channel differ, so the offer becomes a switch even though it
         // runs the same update action. The secondary button launches what is installed.
         model m = installed();
         m.channel = "beta";
         m.check = checked("available", "2.0.0-beta.1");
         return m;
       },
       {"Beta channel", "Corvanthiel 2.0.0-beta.1",
        "You have Stable 1.4.2. Beta downloads beside it and becomes active once verified.", "", toneAccent, "", "",
        lightOff, cmd("Switch to Beta", "Switch to the Beta channel", request::run(action::update)),
        cmd("Play Stable 1.4.2", "Play Stable 1.4.2", request::launchInstalled())}},
      {"other channel, checking",
       [] {
         // The opposite direction: m.channel is "stable" by default. With the check still running
         // no version is known, so the headline has none, yet the switch is already enabled.
         model m = installed("2.0.0-beta.1", "beta");
         m.check = checked("running");
         return m;
       },
       {"Stable channel", "Corvanthiel",
        "You have Beta 2.0.0-beta.1. Stable downloads beside it and becomes active once verified.", "", toneAccent, "",
        "", lightOff, cmd("Switch to Stable", "Switch to the Stable channel", request::run(action::update)),
        cmd("Play Beta 2.0.0-beta.1", "Play Beta 2.0.0-beta.1", request::launchInstalled())}},
      {"other channel, nothing published",
       [] {
         model m = installed();
         m.channel = "beta";
         m.check = checked("failed", "", kNotPublished);
         return m;
       },
       {"Beta channel", "No Beta release yet",
        "Nothing is published on the Beta channel. Stable 1.4.2 stays installed.", "", toneAccent, "", "", lightOff,
        cmd("Switch to Beta", "Switch to the Beta channel", request::run(action::update), true, false),
        cmd("Play Stable 1.4.2", "Play Stable 1.4.2", request::launchInstalled())}},
      {"other channel, server unreachable",
       [] {
         // The check is manual, yet the error text isn't shown as it is on the ready screen; the
         // warning tone and the detail carry the failure.
         model m = installed();
         m.channel = "beta";
         m.check = checked("failed", "", kUnreachable, true);
         return m;
       },
       {"Beta channel", "Corvanthiel",
        "Couldn't reach the release server to find the Beta release. Stable 1.4.2 is still ready to play.", "",
        toneWarn, "", "", lightOff, cmd("Switch to Beta", "Switch to the Beta channel", request::run(action::update)),
        cmd("Play Stable 1.4.2", "Play Stable 1.4.2", request::launchInstalled())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const model m = c.state();
    const view v = m.screen();
    expectScreen(v, c.want);
    // Without a running operation there is no meter and the screen isn't quiet, whatever the check
    // says.
    EXPECT_FALSE(v.progress.visible);
    EXPECT_FALSE(v.quiet);
  }
}

// Without a release server or key nothing can be downloaded or verified, so this state outranks
// the ordinary idle screens: the primary button is disabled and configErr becomes the technical
// line.
TEST(View, UnconfiguredBuild) {
  const std::string configErr = "launcher has no approved HTTPS release server";
  const std::string detail =
      "This launcher build has no approved release server or signing key, so it can't download or verify the game.";
  const screenCase cases[] = {
      {"nothing installed",
       [&] {
         model m = fresh();
         m.configured = false;
         m.configErr = configErr;
         return m;
       },
       {"Downloads unavailable",
        "Corvanthiel",
        detail,
        configErr,
        toneWarn,
        "",
        "",
        lightOff,
        cmd("Install", "Install Corvanthiel", request::run(action::install), true, false),
        {}}},
      {"installed",
       [&] {
         // Even Play is disabled for an installed game, so the row expects kPlay's label and
         // request with enabled off.
         model m = installed();
         m.configured = false;
         m.configErr = configErr;
         return m;
       },
       {"Downloads unavailable",
        "Corvanthiel 1.4.2",
        detail,
        configErr,
        toneWarn,
        "",
        "",
        lightOff,
        cmd("Play", "Play", request::run(action::launch), true, false),
        {}}},
      {"installed, other channel",
       [&] {
         // The other channel changes the primary button to the switch, but no secondary Play is
         // offered, unlike on the configured screen.
         model m = installed();
         m.channel = "beta";
         m.configured = false;
         m.configErr = configErr;
         return m;
       },
       {"Downloads unavailable",
        "Corvanthiel",
        detail,
        configErr,
        toneWarn,
        "",
        "",
        lightOff,
        cmd("Switch to Beta", "Switch to the Beta channel", request::run(action::update), true, false),
        {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const view v = c.state().screen();
    expectScreen(v, c.want);
    // Only the channel commands stay usable.
    EXPECT_TRUE(v.stable.enabled);
    EXPECT_TRUE(v.beta.enabled);
    // Looks at enabled alone. With nothing installed the rollback command is unset, and it passes
    // too because a default command isn't enabled.
    for (const command* menu : {&v.check, &v.repair, &v.rollback, &v.cleanup}) EXPECT_FALSE(menu->enabled);
  }
}

// After an operation: done words, cleanup notes, pauses and failures.
TEST(View, Outcomes) {
  // Turns a model into the one after an operation: m is a copy, op stays unset, and an empty err
  // means the operation succeeded. cleaned holds the freed bytes and the names of what couldn't be
  // removed yet.
  auto after = [](model m, action ran, std::optional<base::Error> err, updater::Cleanup cleaned = {}) {
    m.last = outcome{ran, std::move(err), std::move(cleaned)};
    return m;
  };
  auto upToDate = [] {
    model m = installed();
    m.check = checked("current", "1.4.2");
    return m;
  };
  auto updateAvailable = [] {
    model m = installed();
    m.check = checked("available", "1.5.0");
    return m;
  };
  // The id is 64 characters, and the technical line is expected to show its first twelve and the
  // chunk's own account. The outer "install game/data.pak" doesn't appear there, so the view must
  // look inside the wrapper.
  const base::Error integrity = base::Wrap(
      "install game/data.pak", updater::integrityFailure(std::string(64, 'b'), 3, std::vector<std::uint8_t>{1, 2, 3},
                                                         "download", 0, 2, base::Error("chunk integrity failure")));

  const screenCase cases[] = {
      {"installed",
       [&] { return after(upToDate(), action::install, std::nullopt); },
       {"Installed", "Corvanthiel 1.4.2", "", "", toneAccent, "Up to date", "1.4.2", lightGood, kPlay, {}}},
      {"updated, old version removed",
       [&] {
         // 1,048,576 bytes read as 1.0 MB, so cleanup sizes use binary units; the download figures
         // in other tests are decimal.
         return after(upToDate(), action::update, std::nullopt, {1048576, {}});
       },
       {"Updated",
        "Corvanthiel 1.4.2",
        "Cleaned up 1.0 MB of old files.",
        "",
        toneAccent,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"repaired",
       [&] { return after(upToDate(), action::repair, std::nullopt); },
       {"Repaired", "Corvanthiel 1.4.2", "", "", toneAccent, "Up to date", "1.4.2", lightGood, kPlay, {}}},
      {"rolled back",
       [&] { return after(installed("1.4.1"), action::rollback, std::nullopt); },
       {"Rolled back", "Corvanthiel 1.4.1", "", "", toneAccent, "Stable channel", "1.4.1", lightOff, kPlay, {}}},
      {"cleaned up, nothing to do",
       [&] { return after(upToDate(), action::cleanup, std::nullopt); },
       {"Ready",
        "Corvanthiel 1.4.2",
        "Nothing to clean up.",
        "",
        toneAccent,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"cleaned up, space freed, files in use",
       [&] {
         // 2 x 1,048,576 gives 2.0 MB, and the one remaining name adds the sentence about files in
         // use without being shown itself.
         return after(upToDate(), action::cleanup, std::nullopt, {2 * 1048576, {"release-1"}});
       },
       {"Cleaned up",
        "Corvanthiel 1.4.2",
        "Cleaned up 2.0 MB of old files. Files still in use are removed next launch.",
        "",
        toneAccent,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"cleaned up while an update is offered: note after the detail's full stop",
       [&] {
         // The offered update keeps the eyebrow and headline, where a cleanup without an offer
         // reads "Cleaned up"; the result shrinks to a note after the detail. 2048 bytes read as
         // 2.0 KB.
         return after(updateAvailable(), action::cleanup, std::nullopt, {2048, {}});
       },
       {"Update available", "Corvanthiel 1.5.0",
        "You have 1.4.2. Only changed data downloads, and 1.4.2 stays playable until the update is verified. Cleaned "
        "up 2.0 KB of old files.",
        "", toneAccent, "", "", lightOff, cmd("Update", "Update to 1.5.0", request::run(action::update)),
        cmd("Play 1.4.2", "Play 1.4.2", request::run(action::launch))}},
      {"paused update",
       [&] { return after(updateAvailable(), action::update, pausedError("update")); },
       {"Paused", "Corvanthiel 1.5.0", kPausedDetail, "", toneWarn, "", "", lightOff,
        cmd("Resume", "Resume update", request::run(action::update)),
        cmd("Play 1.4.2", "Play 1.4.2", request::run(action::launch))}},
      {"paused install",
       [&] { return after(fresh(), action::install, pausedError("install")); },
       {"Paused",
        "Corvanthiel",
        kPausedDetail,
        "",
        toneWarn,
        "",
        "",
        lightOff,
        cmd("Resume", "Resume install", request::run(action::install)),
        {}}},
      {"paused switch of channel",
       [&] {
         model m = installed();
         m.channel = "beta";
         return after(m, action::update, pausedError("update"));
       },
       {"Paused", "Corvanthiel", kPausedDetail, "", toneWarn, "", "", lightOff,
        cmd("Resume", "Resume update", request::run(action::update)),
        cmd("Play Stable 1.4.2", "Play Stable 1.4.2", request::launchInstalled())}},
      {"paused repair keeps Play",
       [&] { return after(upToDate(), action::repair, pausedError("repair")); },
       {"Paused", "Corvanthiel 1.4.2", kPausedDetail, "", toneWarn, "Up to date", "1.4.2", lightGood, kPlay, {}}},
      {"update failed: server unreachable",
       [&] { return after(updateAvailable(), action::update, kUnreachable); },
       {"Update failed", "Can't reach the release server", "Check your connection, then try again." + kSuffix,
        kUnreachable.text(), toneBad, "", "", lightOff,
        cmd("Try again", "Try update again", request::run(action::update)),
        cmd("Play 1.4.2", "Play 1.4.2", request::run(action::launch))}},
      {"install failed: chunk failed verification",
       [&] { return after(fresh(), action::install, integrity); },
       {"Install failed",
        "The download didn't pass verification",
        "Corvanthiel refused it. If this repeats, the published release may be damaged.",
        "Chunk bbbbbbbbbbbb (download): chunk integrity failure after 2 attempts.",
        toneBad,
        "",
        "",
        lightOff,
        cmd("Try again", "Try install again", request::run(action::install)),
        {}}},
      {"install failed: nothing published",
       [&] {
         // The same error as in the idle rows, but as the outcome of an install: it is now a
         // failure with its text shown, and the button offers another try instead of being
         // disabled.
         model m = fresh();
         m.channel = "beta";
         return after(m, action::install, kNotPublished);
       },
       {"Install failed",
        "No Beta release yet",
        "Nothing is published on the Beta channel.",
        kNotPublished.text(),
        toneBad,
        "",
        "",
        lightOff,
        cmd("Try again", "Try install again", request::run(action::install)),
        {}}},
      {"launch failed keeps Play",
       [&] { return after(upToDate(), action::launch, base::Error("start Corvanthiel.exe: file not found")); },
       {"Couldn't start",
        "Corvanthiel couldn't start",
        "Repair rebuilds the game files from the signed release; then try Play again.",
        "start Corvanthiel.exe: file not found",
        toneBad,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"repair failed: disk full",
       [&] { return after(upToDate(), action::repair, base::Error("write x: not enough space on the disk")); },
       {"Repair failed",
        "Not enough disk space",
        "Free some space on this drive, then try again." + kSuffix,
        "write x: not enough space on the disk",
        toneBad,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"rollback failed: no previous release",
       [&] { return after(upToDate(), action::rollback, base::Error("no previous release")); },
       {"Rollback failed",
        "There's no previous version",
        "Roll back needs an earlier version on this PC.",
        "no previous release",
        toneBad,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"cleanup failed: file held open",
       [&] {
         // The word "busy" says nothing about rights, so it is the PermissionDenied kind, found
         // through the wrapper, that picks this account.
         return after(upToDate(), action::cleanup,
                      base::Wrap("remove versions/release-1", base::Error("busy", base::Kind::PermissionDenied)));
       },
       {"Clean up failed",
        "Corvanthiel can't write to its folder",
        "Another program may be holding a file open. Close it, then try again.",
        "remove versions/release-1: busy",
        toneBad,
        "Up to date",
        "1.4.2",
        lightGood,
        kPlay,
        {}}},
      {"switch of channel failed: another launcher updates",
       [&] {
         // A failed switch keeps the installed Stable version playable. The account follows from
         // the words "another update is active", since the error is given no kind.
         model m = installed();
         m.channel = "beta";
         return after(m, action::update, base::Error("another update is active: lock held"));
       },
       {"Update failed", "Another update is running",
        "Wait for the other Corvanthiel launcher to finish, then try again.", "another update is active: lock held",
        toneBad, "", "", lightOff, cmd("Try again", "Try update again", request::run(action::update)),
        cmd("Play Stable 1.4.2", "Play Stable 1.4.2", request::launchInstalled())}},
      {"failure in an unconfigured build still shows the failure",
       [&] {
         // The outcome outranks the missing configuration, so the failure is what the user reads,
         // while the configuration still disables the button. The error fits none of the special
         // accounts, so the headline repeats the eyebrow.
         model m = fresh();
         m.configured = false;
         m.configErr = "choose stable or beta";
         return after(m, action::install, base::Error("choose stable or beta"));
       },
       {"Install failed",
        "Install failed",
        "The details below can help diagnose it.",
        "choose stable or beta",
        toneBad,
        "",
        "",
        lightOff,
        cmd("Try again", "Try install again", request::run(action::install), true, false),
        {}}},
      {"success in an unconfigured build adds nothing",
       [&] {
         // A success doesn't outrank the missing configuration: the 4096 freed bytes aren't
         // mentioned, and the screen is the plain unconfigured one.
         model m = installed();
         m.configured = false;
         m.configErr = "bad key";
         return after(m, action::cleanup, std::nullopt, {4096, {}});
       },
       {"Downloads unavailable",
        "Corvanthiel 1.4.2",
        "This launcher build has no approved release server or signing key, so it can't download or verify the game.",
        "bad key",
        toneWarn,
        "",
        "",
        lightOff,
        cmd("Play", "Play", request::run(action::launch), true, false),
        {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectScreen(c.state().screen(), c.want);
  }
}

// Once launched is set, that flag decides the screen: the current check gives no status or lamp,
// and the 1024 bytes in the outcome's cleanup record add no note.
TEST(View, Starting) {
  model m = installed();
  m.check = checked("current", "1.4.2");
  m.last = outcome{action::launch, std::nullopt, {1024, {}}};
  m.launched = true;
  const view v = m.screen();
  expectScreen(v, {"Starting",
                   "Corvanthiel 1.4.2",
                   "The game is opening. This window closes by itself.",
                   "",
                   toneAccent,
                   "",
                   "",
                   lightOff,
                   cmd("Play", "Play", request::run(action::launch), true, false),
                   {}});
  // Nothing can be used while the window closes.
  for (const command* c : {&v.stable, &v.beta, &v.check, &v.repair, &v.rollback, &v.cleanup}) {
    EXPECT_FALSE(c->enabled) << c->label;
  }
}

// The launcher's own update at the window's start: its check looks like the
// quiet update check, its download like any operation without a pause, the
// restart like the game's start; a failure of either leaves no trace on screen.
TEST(View, TheLauncherUpdatesItself) {
  const std::string updatingDetail =
      "A new launcher is downloading. It restarts by itself in a moment; the game is not changed.";
  // 1,000,000 of 4,000,000 bytes makes the 25% expected below. ReusedBytes is left alone and so
  // reads as "0 MB".
  updater::Progress downloading;
  downloading.Phase = "download";
  downloading.TotalBytes = 4'000'000;
  downloading.VerifiedBytes = 1'000'000;
  downloading.DownloadedBytes = 1'000'000;
  downloading.NetworkBytesPerSecond = 500'000;

  {
    SCOPED_TRACE("checking");
    model m = installed();
    m.self.step = launcherStep::checking;
    m.check = checked("running");
    model plain = installed();
    plain.check = checked("running");
    // Compares whole views, so the launcher's check may not differ anywhere, menus included, from
    // an ordinary update check.
    EXPECT_EQ(m.screen(), plain.screen());
    EXPECT_EQ(m.screen().status, "Checking for updates…");
  }
  // The game plays no part in this screen, so both rounds expect the same texts, with or without
  // an installation.
  for (const bool isInstalled : {true, false}) {
    SCOPED_TRACE(isInstalled ? "updating, installed" : "updating, nothing installed");
    model m = isInstalled ? installed() : fresh();
    m.self = launcherUpdate{launcherStep::updating, "2.1.0", std::nullopt};
    m.op = action::selfUpdate;
    m.progress = downloading;
    const view v = m.screen();
    expectScreen(v, {"Updating the launcher",
                     "Corvanthiel Launcher 2.1.0",
                     updatingDetail,
                     "",
                     toneAccent,
                     "Downloading",
                     "500.0 KB/s · 0 MB reused · 1.0 MB downloaded this attempt",
                     lightOff,
                     {},
                     {}});
    EXPECT_FALSE(v.quiet);
    EXPECT_TRUE(v.progress.visible);
    EXPECT_EQ(v.progress.meter(), "Updating the launcher 25%");
    for (const command* c : {&v.stable, &v.beta, &v.check, &v.repair, &v.rollback, &v.cleanup}) {
      EXPECT_FALSE(c->enabled) << c->label;
    }
    // A default snapshot has no total, so the caption loses its percentage instead of reading 0%.
    m.progress = updater::Progress{};
    EXPECT_EQ(m.screen().progress.meter(), "Updating the launcher") << "indeterminate before the first snapshot";
  }
  {
    SCOPED_TRACE("restarting");
    model m = installed();
    m.check = checked("current", "1.4.2");
    m.self = launcherUpdate{launcherStep::restarting, "2.1.0", std::nullopt};
    const view v = m.screen();
    expectScreen(v, {"Launcher updated",
                     "Corvanthiel Launcher 2.1.0",
                     "The new launcher is starting. This window closes by itself.",
                     "",
                     toneAccent,
                     "",
                     "",
                     lightOff,
                     {},
                     {}});
    EXPECT_FALSE(v.progress.visible);
    for (const command* c : {&v.stable, &v.beta, &v.check, &v.repair, &v.rollback, &v.cleanup}) {
      EXPECT_FALSE(c->enabled) << c->label;
    }
  }
  {
    SCOPED_TRACE("a failed launcher update is kept, not shown");
    model m = installed();
    m.check = checked("current", "1.4.2");
    model failed = m;
    // The error stays in the model with the step at its default. Whole views are compared, so it
    // may not surface in any part.
    failed.self.err = kUnreachable;
    EXPECT_EQ(failed.screen(), m.screen());
    EXPECT_EQ(failed.screen().eyebrow, "Ready");
  }
}

// Compares whole commands, so label, name, request and both flags have to match. The rows tell
// three things apart: a hidden command, which is still enabled, a disabled one, and one that is
// unset.
TEST(View, MenuCommands) {
  struct menuCase {
    const char* name;
    std::function<model()> state;
    command stable, beta, check, repair, rollback, cleanup;
  };
  // The selection shows in the name alone; label and request are those of the unselected command.
  const command stableSel = cmd("Stable", "Stable channel, selected", request::chooseChannel("stable"));
  const command stableOff = cmd("Stable", "Stable channel", request::chooseChannel("stable"));
  const command betaSel = cmd("Beta", "Beta channel, selected", request::chooseChannel("beta"));
  const command betaOff = cmd("Beta", "Beta channel", request::chooseChannel("beta"));
  const menuCase cases[] = {
      {"nothing installed", [] { return fresh(); }, stableSel, betaOff,
       cmd("Check for updates", "Check for updates", request::run(action::check), false, true),
       cmd("Repair", "Repair game files", request::run(action::repair), false, true), command{},
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup), false, true)},
      {"installed with a previous version", [] { return installed(); }, stableSel, betaOff,
       cmd("Check for updates", "Check for updates", request::run(action::check)),
       cmd("Repair", "Repair game files", request::run(action::repair)),
       cmd("Roll back to 1.4.1", "Roll back to 1.4.1", request::run(action::rollback)),
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup))},
      {"previous directory without a version name",
       [] {
         model m = installed();
         // The directory is still there, so a rollback remains on offer, but the label has no
         // version to name.
         m.installed.Previous.clear();
         return m;
       },
       stableSel, betaOff, cmd("Check for updates", "Check for updates", request::run(action::check)),
       cmd("Repair", "Repair game files", request::run(action::repair)),
       cmd("Roll back", "Roll back", request::run(action::rollback)),
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup))},
      {"no previous directory",
       [] {
         model m = installed();
         // The version name alone isn't enough: without a directory there is nothing to go back
         // to, and the command is unset.
         m.installed.PreviousDirectory.clear();
         return m;
       },
       stableSel, betaOff, cmd("Check for updates", "Check for updates", request::run(action::check)),
       cmd("Repair", "Repair game files", request::run(action::repair)), command{},
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup))},
      {"check running",
       [] {
         model m = installed();
         // The label changes and the command is disabled, so a second check can't be started from
         // it; the name stays.
         m.check = checked("running");
         return m;
       },
       stableSel, betaOff, cmd("Checking…", "Check for updates", request::run(action::check), true, false),
       cmd("Repair", "Repair game files", request::run(action::repair)),
       cmd("Roll back to 1.4.1", "Roll back to 1.4.1", request::run(action::rollback)),
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup))},
      {"beta selected over a stable installation",
       [] {
         model m = installed();
         // Check and Repair are hidden while the other channel is selected; rollback and cleanup,
         // which concern what is on disk, stay.
         m.channel = "beta";
         return m;
       },
       stableOff, betaSel, cmd("Check for updates", "Check for updates", request::run(action::check), false, true),
       cmd("Repair", "Repair game files", request::run(action::repair), false, true),
       cmd("Roll back to 1.4.1", "Roll back to 1.4.1", request::run(action::rollback)),
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup))},
      {"an unknown channel reads as Stable",
       [] {
         model m = fresh();
         m.channel = "nightly";
         return m;
       },
       stableSel, betaOff, cmd("Check for updates", "Check for updates", request::run(action::check), false, true),
       cmd("Repair", "Repair game files", request::run(action::repair), false, true), command{},
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup), false, true)},
      {"update running",
       [] {
         model m = installed();
         // A running operation disables all six commands but hides none of them here, so the menu
         // keeps its shape.
         m.op = action::update;
         return m;
       },
       cmd("Stable", "Stable channel, selected", request::chooseChannel("stable"), true, false),
       cmd("Beta", "Beta channel", request::chooseChannel("beta"), true, false),
       cmd("Check for updates", "Check for updates", request::run(action::check), true, false),
       cmd("Repair", "Repair game files", request::run(action::repair), true, false),
       cmd("Roll back to 1.4.1", "Roll back to 1.4.1", request::run(action::rollback), true, false),
       cmd("Clean up", "Clean up old versions and downloads", request::run(action::cleanup), true, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const view v = c.state().screen();
    EXPECT_EQ(v.stable, c.stable);
    EXPECT_EQ(v.beta, c.beta);
    EXPECT_EQ(v.check, c.check);
    EXPECT_EQ(v.repair, c.repair);
    EXPECT_EQ(v.rollback, c.rollback);
    EXPECT_EQ(v.cleanup, c.cleanup);
  }
}

// Each operation while it runs, with and without byte counts.
TEST(View, OperationsInProgress) {
  const command pause = cmd("Pause", "Pause and keep verified downloads", request::pause());
  // The counts add up: 2.0 MB reused and 10.5 MB downloaded make the 12.5 MB verified, which
  // leaves 35.5 of 48.0.
  updater::Progress downloading;
  downloading.Phase = "download";
  downloading.TotalBytes = 48'000'000;
  downloading.VerifiedBytes = 12'500'000;
  downloading.ReusedBytes = 2'000'000;
  downloading.DownloadedBytes = 10'500'000;
  downloading.NetworkBytes = 10'500'000;
  downloading.NetworkBytesPerSecond = 1'500'000;
  const std::string amount = "2.0 MB reused · 10.5 MB downloaded this attempt";
  const std::string counted =
      "12.5 MB of 48.0 MB verified. 35.5 MB left to verify. Saved downloads are checked as they are reused.";
  updater::Progress verifying;
  verifying.Phase = "verify";

  // Adds to the screen what an operation shows beyond it. meter is the whole caption, title and
  // percentage together, and isn't compared where the progress is hidden.
  struct busyCase {
    const char* name;
    std::function<model()> state;
    screen want;
    bool quiet;
    progressView progress;
    std::string meter;
  };
  // Sets op and the snapshot together and leaves the check alone, so the version it offers is
  // still there for the headline.
  auto running = [](model m, action op, updater::Progress p) {
    m.op = op;
    m.progress = std::move(p);
    return m;
  };
  auto offered = [] {
    model m = installed();
    m.check = checked("available", "1.5.0");
    return m;
  };
  auto notInstalled = [] {
    model m = fresh();
    m.check = checked("available", "1.4.2");
    return m;
  };
  const std::string updateDetail =
      "Only changed files download. Corvanthiel 1.4.2 stays playable until the update is verified; closing the "
      "launcher pauses it.";
  const std::string installDetail =
      "Installing the signed Stable release. Cached data is reused; missing data downloads. You can close the "
      "launcher and resume later.";
  const std::string repairDetail =
      "Rebuilding the game files from the signed release. Files already on this PC are reused; only missing ones "
      "download.";
  // A fraction of -1 stands for an unknown total. The title stays empty here because titled()
  // fills it in per row.
  const progressView waiting{true, -1, "", "Verifying", "", "0 KB/s"};
  auto titled = [](progressView p, std::string title) {
    p.title = std::move(title);
    return p;
  };
  // The fraction is compared exactly. 12.5 / 48 and 12,500,000 / 48,000,000 are the same quotient
  // of exactly held numbers, so both round to the same double, about 0.2604, and the caption
  // rounds down to 26%.
  const progressView counting{true, 12.5 / 48, "", "Downloading", amount, "1.5 MB/s"};

  const busyCase cases[] = {
      {"install, starting",
       [&] { return running(notInstalled(), action::install, {}); },
       {"Installing", "Corvanthiel 1.4.2", installDetail, "", toneAccent, "Verifying", "0 KB/s", lightOff, pause, {}},
       true,
       titled(waiting, "Installing"),
       "Installing"},
      {"install, downloading",
       [&] { return running(notInstalled(), action::install, downloading); },
       {"Installing",
        "Corvanthiel 1.4.2",
        counted,
        "",
        toneAccent,
        "Downloading",
        "1.5 MB/s · " + amount,
        lightOff,
        pause,
        {}},
       true,
       titled(counting, "Installing"),
       "Installing 26%"},
      {"update, verifying saved data",
       [&] { return running(offered(), action::update, verifying); },
       {"Updating", "Corvanthiel 1.5.0", updateDetail, "", toneAccent, "Verifying", "0 KB/s", lightOff, pause, {}},
       true,
       titled(waiting, "Updating"),
       "Updating"},
      {"update, downloading",
       [&] { return running(offered(), action::update, downloading); },
       {"Updating",
        "Corvanthiel 1.5.0",
        counted,
        "",
        toneAccent,
        "Downloading",
        "1.5 MB/s · " + amount,
        lightOff,
        pause,
        {}},
       true,
       titled(counting, "Updating"),
       "Updating 26%"},
      {"update, downloading under a speed limit",
       [&] {
         updater::Progress p = downloading;
         p.RateLimit = 2'000'000;
         return running(offered(), action::update, p);
       },
       {"Updating · limit 2.0 MB/s",
        "Corvanthiel 1.5.0",
        counted,
        "",
        toneAccent,
        "Downloading",
        "1.5 MB/s · " + amount,
        lightOff,
        pause,
        {}},
       true,
       titled(counting, "Updating"),
       "Updating 26%"},
      {"update, writing files",
       [&] {
         updater::Progress p = downloading;
         p.Phase = "install";
         p.NetworkBytesPerSecond = 0;
         p.VerifiedBytes = p.TotalBytes;
         return running(offered(), action::update, p);
       },
       {"Updating",
        "Corvanthiel 1.5.0",
        "48.0 MB of 48.0 MB verified. 0 MB left to verify. Saved downloads are checked as they are reused.",
        "",
        toneAccent,
        "Installing",
        "0 KB/s · " + amount,
        lightOff,
        pause,
        {}},
       true,
       progressView{true, 1, "Updating", "Installing", amount, "0 KB/s"},
       "Updating 100%"},
      {"update, finishing",
       [&] {
         updater::Progress p;
         // "complete" reads as "Finishing" while the operation still runs. Without a total the
         // detail is the update's own text, and Pause is still shown.
         p.Phase = "complete";
         return running(offered(), action::update, p);
       },
       {"Updating", "Corvanthiel 1.5.0", updateDetail, "", toneAccent, "Finishing", "0 KB/s", lightOff, pause, {}},
       true,
       progressView{true, -1, "Updating", "Finishing", "", "0 KB/s"},
       "Updating"},
      {"switching channel",
       [&] {
         model m = installed();
         m.channel = "beta";
         m.check = checked("available", "2.0.0-beta.1");
         return running(m, action::update, {});
       },
       {"Switching to Beta",
        "Corvanthiel 2.0.0-beta.1",
        updateDetail,
        "",
        toneAccent,
        "Verifying",
        "0 KB/s",
        lightOff,
        pause,
        {}},
       true,
       titled(waiting, "Switching"),
       "Switching"},
      {"repair",
       [&] { return running(installed(), action::repair, verifying); },
       {"Repairing", "Corvanthiel 1.4.2", repairDetail, "", toneAccent, "Verifying", "0 KB/s", lightOff, pause, {}},
       true,
       titled(waiting, "Repairing"),
       "Repairing"},
      {"repair, counted",
       [&] { return running(installed(), action::repair, downloading); },
       {"Repairing",
        "Corvanthiel 1.4.2",
        counted,
        "",
        toneAccent,
        "Downloading",
        "1.5 MB/s · " + amount,
        lightOff,
        pause,
        {}},
       true,
       titled(counting, "Repairing"),
       "Repairing 26%"},
      {"rollback",
       [&] { return running(installed(), action::rollback, {}); },
       {"Rolling back",
        "Corvanthiel 1.4.1",
        "Checking the previous version's files before switching back to it.",
        "",
        toneAccent,
        "Verifying",
        "0 KB/s",
        lightOff,
        {},
        {}},
       false,
       titled(waiting, "Rolling back"),
       "Rolling back"},
      {"cleanup",
       [&] {
         updater::Progress p;
         // The phase is "verify", but a cleanup reads "Cleaning up" all the same, and so does the
         // next row, whose phase is "download".
         p.Phase = "verify";
         return running(installed(), action::cleanup, p);
       },
       {"Cleaning up",
        "Corvanthiel 1.4.2",
        "Removing old versions and unused downloads. This version and its rollback copy stay.",
        "",
        toneAccent,
        "Cleaning up",
        "0 KB/s",
        lightOff,
        {},
        {}},
       false,
       progressView{true, -1, "Cleaning up", "Cleaning up", "", "0 KB/s"},
       "Cleaning up"},
      {"cleanup with counted bytes keeps its own detail",
       [&] { return running(installed(), action::cleanup, downloading); },
       {"Cleaning up",
        "Corvanthiel 1.4.2",
        "Removing old versions and unused downloads. This version and its rollback copy stay.",
        "",
        toneAccent,
        "Cleaning up",
        "1.5 MB/s · " + amount,
        lightOff,
        {},
        {}},
       false,
       progressView{true, 12.5 / 48, "Cleaning up", "Cleaning up", amount, "1.5 MB/s"},
       "Cleaning up 26%"},
      {"launch after an update",
       [&] {
         // Launch has no meter, status or note. The disabled Play carries an empty request, unlike
         // the Starting screen after the launch, which keeps the launch request.
         model m = running(installed(), action::launch, {});
         m.check = checked("current", "1.4.2");
         return m;
       },
       {"Starting",
        "Corvanthiel 1.4.2",
        "Opening the game…",
        "",
        toneAccent,
        "",
        "",
        lightOff,
        cmd("Play", "Play", request{}, true, false),
        {}},
       false,
       progressView{},
       "(hidden)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const view v = c.state().screen();
    expectScreen(v, c.want);
    EXPECT_EQ(v.quiet, c.quiet);
    EXPECT_EQ(v.progress, c.progress);
    if (v.progress.visible) {
      EXPECT_EQ(v.progress.meter(), c.meter);
    }
    for (const command* menu : {&v.stable, &v.beta, &v.check, &v.repair, &v.rollback, &v.cleanup}) {
      EXPECT_FALSE(menu->enabled) << menu->label;
    }
  }
}

// The channel-switch texts (the Other channel state, "Switch to", "Switching
// to" and the meter's "Switching") need a version installed on the other
// channel: with nothing installed an update switches from nothing.
TEST(View, ChannelSwitchTextsNeedAnotherChannelInstalled) {
  struct switchCase {
    const char* name;
    std::string installedChannel;  // empty: nothing installed
    std::string channel;
    std::string idleEyebrow;
    std::string idlePrimary;
    std::string updateEyebrow;
    std::string updateTitle;
  };
  const switchCase cases[] = {
      {"nothing installed, Stable", "", "stable", "Not installed", "Install", "Updating", "Updating"},
      {"nothing installed, Beta", "", "beta", "Not installed", "Install", "Updating", "Updating"},
      {"Stable installed, Stable", "stable", "stable", "Update available", "Update", "Updating", "Updating"},
      {"Stable installed, Beta", "stable", "beta", "Beta channel", "Switch to Beta", "Switching to Beta", "Switching"},
      {"Beta installed, Stable", "beta", "stable", "Stable channel", "Switch to Stable", "Switching to Stable",
       "Switching"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model m = c.installedChannel.empty() ? fresh() : installed("1.4.2", c.installedChannel);
    m.channel = c.channel;
    // The same 1.5.0 is on offer in every row, so the installed and the selected channel alone
    // decide the texts.
    m.check = checked("available", "1.5.0");
    const view idle = m.screen();
    EXPECT_EQ(idle.eyebrow, c.idleEyebrow);
    EXPECT_EQ(idle.primary.label, c.idlePrimary);

    // The same model goes on from idle to busy. No progress is set, so the caption is the bare
    // title and can be compared with it.
    m.op = action::update;
    const view busy = m.screen();
    EXPECT_EQ(busy.eyebrow, c.updateEyebrow);
    EXPECT_EQ(busy.progress.title, c.updateTitle);
    EXPECT_EQ(busy.progress.meter(), c.updateTitle);
  }
}

// Feeds counts that a regular download can't have; the view has to bound them rather than show a
// bar past its end or a negative size. A view is a snapshot, so it is asked for again after each
// change.
TEST(View, ByteCountsOutOfRange) {
  model m = installed();
  m.op = action::update;
  m.progress.TotalBytes = 1'000'000;

  m.progress.VerifiedBytes = 3'000'000;  // more than the total
  view v = m.screen();
  EXPECT_EQ(v.progress.fraction, 1.0);
  EXPECT_EQ(v.detail,
            "1.0 MB of 1.0 MB verified. 0 MB left to verify. Saved downloads are checked as they are reused.");

  m.progress.VerifiedBytes = -5;
  v = m.screen();
  EXPECT_EQ(v.progress.fraction, 0.0);
  EXPECT_EQ(v.progress.meter(), "Updating 0%");
  EXPECT_EQ(v.detail,
            "0 MB of 1.0 MB verified. 1.0 MB left to verify. Saved downloads are checked as they are reused.");

  // A negative total counts as unknown.
  m.progress.TotalBytes = -1;
  v = m.screen();
  // Tests the sign, not -1 itself: a negative fraction means no percentage.
  EXPECT_LT(v.progress.fraction, 0);
  EXPECT_EQ(v.progress.amount, "");
}

// A running operation hides the outcome of the one before, and a finished
// operation's leftovers in the model do not leak into the idle screen.
TEST(View, OperationOverridesOutcome) {
  model m = installed();
  m.last = outcome{action::update, kUnreachable, {}};
  m.op = action::update;
  const view v = m.screen();
  EXPECT_EQ(v.eyebrow, "Updating");
  EXPECT_EQ(v.tone, toneAccent);
  EXPECT_EQ(v.code, "");
  EXPECT_EQ(v.primary.label, "Pause");
}

TEST(View, TheTechnicalLineShowsAnErrorTextCut) {
  // The rules read the whole text, so a word beyond the cut still chooses the account.
  const std::string text = std::string(10'000, 'x') + " invalid file \"a\"";
  // 10,000 x characters plus the 17 of the tail make the 10,017 bytes named here: the marker gives
  // the full length, not what was cut off.
  const std::string marker = "... (cut: 10017 bytes in all)";
  // The marker counts towards the limit, so the shown text is exactly kMaxErrorText bytes long.
  const std::string cut = std::string(base::kMaxErrorText - marker.size(), 'x') + marker;
  model m = installed();
  m.last = outcome{action::update, base::Error(text), {}};
  view v = m.screen();
  EXPECT_EQ(v.headline, "The download didn't pass verification");
  EXPECT_EQ(v.code, cut);
  // So is a failed check's text.
  m = installed();
  // Has to be manual, because an automatic check that fails doesn't show its text.
  m.check = checked("failed", "", base::Error(text), true);
  v = m.screen();
  EXPECT_EQ(v.code, cut);
}

TEST(View, IsAPureFunction) {
  model m = installed();
  m.check = checked("available", "1.5.0");
  m.op = action::update;
  m.progress.Phase = "download";
  m.progress.TotalBytes = 10;
  m.progress.VerifiedBytes = 3;
  // A copy to compare with after the calls: screen() must give equal views and leave the model as
  // it was. The comparison covers the version, progress and operation.
  const model before = m;
  const view first = m.screen();
  EXPECT_EQ(m.screen(), first);
  EXPECT_EQ(m.installed.Version, before.installed.Version);
  EXPECT_EQ(m.progress, before.progress);
  EXPECT_EQ(m.op, before.op);
}

// The percentage is rounded down, with two traps. 0.29 x 100 and 0.57 x 100 come out just under 29
// and 57 in doubles, so plain truncation would give 28 and 56. The correction for that must not
// lift 0.9999999999 or the double just below 1 to 100%, which is kept for a full count. Negative
// and NaN fractions mean unknown and drop the number; anything above 1 reads 100%.
TEST(Meter, Captions) {
  struct meterCase {
    double fraction;
    const char* want;
  };
  const meterCase cases[] = {
      {-1, "Updating"},
      {-0.0001, "Updating"},
      {std::nan(""), "Updating"},
      {0, "Updating 0%"},
      {0.004, "Updating 0%"},
      {0.01, "Updating 1%"},
      {0.29, "Updating 29%"},
      {0.57, "Updating 57%"},
      {0.999, "Updating 99%"},
      {0.9999999999, "Updating 99%"},
      {std::nextafter(1.0, 0.0), "Updating 99%"},
      {1, "Updating 100%"},
      {1.5, "Updating 100%"},
      {std::numeric_limits<double>::infinity(), "Updating 100%"},
  };
  for (const auto& c : cases) {
    progressView p{true, c.fraction, "Updating", "Downloading", "", "1.0 MB/s"};
    EXPECT_EQ(p.meter(), c.want) << c.fraction;
  }
}

// The percentage of k verified bytes out of n is floor(100 k / n), also where
// the floating-point product falls just short of a whole number.
TEST(Meter, PercentOfByteCounts) {
  for (std::int64_t total : {1, 3, 7, 29, 100, 1000, 4'194'304, 48'000'000}) {
    std::vector<std::int64_t> verified;
    // Totals up to 1000 are tried with each count from 0 to the total; larger ones in a thousand
    // steps, 48,000 bytes apart for 48,000,000. The products need 64 bits, since 1000 x 48,000,000
    // doesn't fit in 32.
    for (std::int64_t k = 0; k <= 1000 && k <= total; ++k)
      verified.push_back(k * total / std::min<std::int64_t>(total, 1000));
    // One byte short of the total must still read below 100%: 47,999,999 of 48,000,000 gives 99.
    verified.push_back(total - 1);
    for (std::int64_t k : verified) {
      model m = installed();
      m.op = action::update;
      m.progress.TotalBytes = total;
      m.progress.VerifiedBytes = k;
      // Integer arithmetic gives the expected value, so it has no rounding error of its own to
      // share with the code under test.
      const std::string want = "Updating " + std::to_string(100 * k / total) + "%";
      // ASSERT stops at the first wrong pair; otherwise one rounding mistake could print a very
      // long list of failures.
      ASSERT_EQ(m.screen().progress.meter(), want) << k << " of " << total;
    }
  }
}

// The parts are the phase word, the speed and the amount, in that order. A hidden view gives an
// empty name even with its fields filled, and an empty amount is left out along with its
// separator.
TEST(AccessibleName, Texts) {
  EXPECT_EQ((progressView{false, 0.5, "Updating", "Downloading", "x", "1.0 MB/s"}).accessibleName(), "");
  EXPECT_EQ((progressView{true, -1, "Updating", "Verifying", "", "0 KB/s"}).accessibleName(),
            "Verifying. Download speed 0 KB/s");
  EXPECT_EQ(
      (progressView{true, 0.5, "Updating", "Downloading", "1.0 MB reused · 2.0 MB downloaded this attempt", "3.0 MB/s"})
          .accessibleName(),
      "Downloading. Download speed 3.0 MB/s. 1.0 MB reused · 2.0 MB downloaded this attempt");
}

// Looks for fragments rather than the whole dump, so parts not listed can change without failing
// it. The fragments pin down how the dump writes a tone, the lamp, a request and an unset command;
// 29 of 100 bytes also meets the rounding trap of the meter.
TEST(ViewText, ShowsEveryPart) {
  model m = installed();
  m.check = checked("available", "1.5.0");
  m.op = action::update;
  m.progress.Phase = "download";
  m.progress.TotalBytes = 100;
  m.progress.VerifiedBytes = 29;
  m.progress.NetworkBytesPerSecond = 2'000'000;
  const std::string text = viewText(m.screen());
  for (const char* part :
       {"eyebrow    \"Updating\" [tone accent]\n", "headline   \"Corvanthiel 1.5.0\"\n",
        "status     [lamp off] \"Downloading · 2.0 MB/s · 0 MB reused · 0 MB downloaded this attempt\"\n",
        "primary    \"Pause\" (Pause and keep verified downloads) -> cancel; visible, enabled; quiet\n",
        "secondary  unset\n", "\"Updating 29%\"",
        "rollback   \"Roll back to 1.4.1\" (Roll back to 1.4.1) -> rollback; visible, disabled\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  }
}

}  // namespace
}  // namespace launcher
