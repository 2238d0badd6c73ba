/*
 * Drives the action dispatcher through performWith and checkLauncherWith with tables of operations
 * filled in by hand, so the subject is dispatching, order of steps and the wording of results, not
 * real downloads. A typical test makes a temporary directory, writes current.json there when
 * something should be installed, adds lambdas for the entries its action reaches, and compares the
 * result or error. The lambdas record their calls and often return a captured variable, which lets
 * one test change the outcome between runs. Configuration, installed state and the installation
 * lock go through the launcher's and updater's own functions, and both the state file and the lock
 * belong to the temporary directory.
 */
#include "launcher/actions/perform.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/actions/release_config.h"
#include "launcher/test_support.h"
#include "testsupport/temp_dir.h"
#include "updater/platform.h"

namespace launcher {
namespace {

using testsupport::TempDir;
using testutil::snapshot;
using testutil::stateJSON;

const std::string kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Options that pass the release configuration in any build: a loopback test
// server that nothing here contacts.
options opts(const TempDir& dir, std::string action, std::string channel = "stable") {
  options o;
  o.action = std::move(action);
  // The configuration's InstallDir comes from this, so the state file and the lock of each test
  // stay inside its own temporary directory.
  o.root = dir.str();
  o.channel = std::move(channel);
  o.server = "http://127.0.0.1:9";
  o.key = kKey;
  // Server and loopback permission belong together: the test of the launcher check alone clears
  // both and then expects the configuration to fail.
  o.loopback = true;
  return o;
}

// A table with the configuration alone.
operations unbuilt() {
  // The other entries stay empty functions. An action that reaches one fails with "no ...
  // operation given", so a test notices a call it did not plan for.
  operations ops;
  ops.config = [](const options& o) {
    // The client factory returns an empty pointer, since the entries supplied by these tests use
    // no HTTP client.
    return configWith(o, {"", ""}, [](std::chrono::seconds) { return std::shared_ptr<updater::HttpClient>(); });
  };
  return ops;
}

// A cleanup pass that finds nothing to remove.
base::Result<updater::Cleanup> cleanNothing(const base::Context&, const updater::Config&) { return updater::Cleanup{}; }

// Builds the state an engine entry would return. For install, update, repair and rollback the
// dispatcher takes the cleanup figures from `Pruned`, so `cleanup` ends up in the result's
// message, FreedBytes and Deferred.
updater::State stateOf(std::string version, std::string channel, std::int64_t sequence = 1,
                       updater::Cleanup cleanup = {}) {
  updater::State s;
  s.Version = std::move(version);
  s.Channel = std::move(channel);
  s.Sequence = sequence;
  s.Directory = "release-2";
  s.Pruned = std::move(cleanup);
  return s;
}

TEST(Perform, ConfigurationFailureComesFirst) {
  TempDir dir;
  // Both the action and the channel are misspelt by their capital letter. Getting the channel's
  // error shows that the configuration is made before the action's name is judged.
  auto o = opts(dir, "Check", "Stable");
  auto r = performWith(unbuilt(), base::Context::Background(), nullptr, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "choose stable or beta");
}

TEST(Perform, UnknownActionsAreQuoted) {
  TempDir dir;
  // Names must match exactly: other case, an empty name, a trailing space and an embedded quote
  // are all refused. The expected text is built with base::Quote, so this test does not fix how
  // the quote is escaped.
  for (const std::string action : {"Check", "", "install ", "la\"unch", "UPDATE"}) {
    auto r = performWith(unbuilt(), base::Context::Background(), nullptr, opts(dir, action));
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error().text(), "unknown action " + base::Quote(action));
  }
}

// A table that leaves out an action's entry (only a test's can) makes the
// action fail with an error naming the entry, never succeed without the work.
TEST(Perform, ActionsWithoutTheirOperationFail) {
  TempDir dir;
  // Needed for launch, which reads the installed state before it looks at its entries; without
  // this file it would fail on the state instead of the missing entry.
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  // Pairs of action and the entry named in its error. Install shares the update entry, and launch
  // names clean because it looks for that one before its own.
  const std::pair<const char*, const char*> cases[] = {
      {"check", "check"},       {"install", "update"}, {"update", "update"}, {"repair", "repair"},
      {"rollback", "rollback"}, {"cleanup", "clean"},  {"launch", "clean"},  {"self-update", "self-update"},
  };
  for (const auto& [action, entry] : cases) {
    auto r = performWith(unbuilt(), base::Context::Background(), nullptr, opts(dir, action));
    ASSERT_FALSE(r) << action;
    EXPECT_EQ(r.error().text(), std::string("no ") + entry + " operation given") << action;
  }
  auto ops = unbuilt();
  // With clean present, launch gets one step further and reports its own entry as missing.
  ops.clean = cleanNothing;
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no launch operation given");
  // Has no configuration either, and that entry is looked for before anything else.
  operations none;
  r = performWith(none, base::Context::Background(), nullptr, opts(dir, "check"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no config operation given");
}

// The table of this build has every entry, so no action of the launcher
// meets a missing one.
TEST(Perform, BuiltOperationsAreComplete) {
  const operations& ops = builtOperations();
  // Only the presence of each entry is tested; none of them is called.
  EXPECT_TRUE(ops.config);
  EXPECT_TRUE(ops.check);
  EXPECT_TRUE(ops.update);
  EXPECT_TRUE(ops.repair);
  EXPECT_TRUE(ops.rollback);
  EXPECT_TRUE(ops.clean);
  EXPECT_TRUE(ops.launch);
  EXPECT_TRUE(ops.launcherCheck);
  EXPECT_TRUE(ops.selfUpdate);
}

// The window's form of perform: the action is given as such, and the
// options' own action (the command line's, empty in the window) is not read.
TEST(Perform, TypedActionIgnoresTheOptionsName) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  int cleaned = 0;
  ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    ++cleaned;
    return updater::Cleanup{};
  };
  // No name, another action's name and a name of no action: all three must lead to cleanup, the
  // action passed as a value.
  for (const std::string name : {"", "launch", "bogus"}) {
    auto r = performWith(ops, base::Context::Background(), nullptr, action::cleanup, opts(dir, name));
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    EXPECT_EQ(r->Message, "Nothing to clean up.") << name;
  }
  // Counts the real calls, because the message alone would not prove that the pass ran each time.
  EXPECT_EQ(cleaned, 3);
}

TEST(Perform, LaunchNeedsAnInstalledState) {
  TempDir dir;
  // The clean entry stays empty on purpose. The state is read before the entries are looked for,
  // so the error must be about current.json and not about a missing operation.
  auto ops = unbuilt();
  bool launched = false;
  ops.launch = [&](const updater::State&, const options&) -> base::Result<> {
    launched = true;
    return {};
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::Kind::NotFound)) << r.error().text();
  EXPECT_NE(r.error().text().find("current.json"), std::string::npos) << r.error().text();
  EXPECT_FALSE(launched);

  // The file now exists but names no directory, which is refused as an invalid state instead of
  // being treated as nothing installed.
  dir.write("current.json", R"({"version":"1","channel":"stable","directory":""})");
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid installed state");
  EXPECT_FALSE(launched);
}

TEST(Perform, LaunchRefusesAnotherChannel) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  bool cleaned = false, launched = false;
  ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    cleaned = true;
    return updater::Cleanup{};
  };
  ops.launch = [&](const updater::State&, const options&) -> base::Result<> {
    launched = true;
    return {};
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch", "beta"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "selected channel is not installed; choose Update first");
  // The channel is compared before the cleanup pass, so a refused launch removes no old versions.
  EXPECT_FALSE(cleaned);
  EXPECT_FALSE(launched);
}

TEST(Perform, LaunchCleansThenStartsTheInstalledVersion) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "beta", 9));
  auto ops = unbuilt();
  std::vector<std::string> calls;
  std::optional<updater::State> started;
  ops.clean = [&](const base::Context&, const updater::Config& c) -> base::Result<updater::Cleanup> {
    // Clean notes the channel of the configuration and launch that of the options, so the recorded
    // list shows the order and that both agree.
    calls.push_back("clean " + c.Channel);
    return updater::Cleanup{3 * 1048576, {"release-1"}};
  };
  ops.launch = [&](const updater::State& s, const options& o) -> base::Result<> {
    calls.push_back("launch " + o.channel);
    started = s;
    return {};
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch", "beta"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(calls, (std::vector<std::string>{"clean beta", "launch beta"}));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Version, "1.4.2");
  // The state handed to launch already carries the executable's path inside the installed release
  // directory.
  EXPECT_NE(started->Executable.find("release-1"), std::string::npos);
  EXPECT_EQ(r->Status, "ready");
  EXPECT_EQ(r->Current, "1.4.2");
  EXPECT_EQ(r->Latest, "1.4.2");
  EXPECT_EQ(r->Channel, "beta");
  // The message is the launch sentence followed by the cleanup note: 3 * 1048576 bytes are shown
  // as 3.0 MB, and the one deferred directory adds the last sentence.
  EXPECT_EQ(r->Message,
            "Corvanthiel launched. Cleaned up 3.0 MB of old files. Files still in use are removed next launch.");
  EXPECT_EQ(r->FreedBytes, 3 * 1048576);
  EXPECT_EQ(r->Deferred, std::vector<std::string>{"release-1"});
}

TEST(Perform, LaunchIgnoresAFailedCleanupButNotAFailedStart) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  ops.clean = [](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    // Launch drops this error and goes on, while the cleanup action returns the same kind of error
    // as its own failure.
    return base::Fail("another update is active: busy");
  };
  ops.launch = [](const updater::State&, const options&) -> base::Result<> { return {}; };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Message, "Corvanthiel launched.");
  // After a failed pass the outcome keeps its default cleanup record, so nothing is counted as
  // freed and no note follows the message.
  EXPECT_EQ(r->FreedBytes, 0);

  ops.launch = [](const updater::State&, const options&) -> base::Result<> {
    return base::Fail("fork/exec Corvanthiel.exe: no such file or directory", base::Kind::NotFound);
  };
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  // A failed start is passed on word for word; the "cannot start the game" prefix belongs to a
  // failure to take the lock.
  EXPECT_EQ(r.error().text(), "fork/exec Corvanthiel.exe: no such file or directory");
}

// An engine operation holds the installation (the update lock): launch fails
// at once with a text the window recognises, and nothing is started; once
// the operation ends, the game starts.
TEST(Perform, LaunchFailsAtOnceWhileAnEngineOperationHoldsTheInstallation) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  // Takes no lock itself, so the failure below comes from launch's own attempt to take it.
  ops.clean = cleanNothing;
  int launched = 0;
  ops.launch = [&](const updater::State&, const options&) -> base::Result<> {
    ++launched;
    return {};
  };
  {
    // Plays the engine operation. The lock lasts until the end of this block, which is why the
    // second launch is made outside it.
    auto held = updater::lock(dir.str());
    ASSERT_TRUE(held) << held.error().text();
    auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
    ASSERT_FALSE(r);
    // Only the start is compared: launch's own message, a colon and the fixed part of the lock's
    // error. What follows is detail from the lock.
    EXPECT_TRUE(r.error().text().starts_with("cannot start the game: another update is active: ")) << r.error().text();
    EXPECT_EQ(launched, 0);
  }
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(launched, 1);
}

// The lock is held from the state's reading until the game's process exists,
// and released afterwards, on success and failure alike. The state started
// is the one read under the lock: an operation that switched versions
// before it (here, during the cleanup pass) is not overlooked.
TEST(Perform, LaunchStartsTheGameUnderTheLockFromTheStateReadUnderIt) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    // Rewrites the state between launch's two readings. The first, before the cleanup, sees 1.4.2;
    // the second, under the lock, sees 1.4.3 in release-9, and that is the one to start.
    dir.write("current.json", R"({"version":"1.4.3","channel":"stable","directory":"release-9","sequence":2})");
    return updater::Cleanup{};
  };
  std::optional<updater::State> started;
  bool heldWhileStarting = false;
  // Success at first. The launch lambda holds it by reference, so assigning a failure further down
  // changes what the next start returns.
  base::Result<> outcome;
  ops.launch = [&](const updater::State& s, const options&) -> base::Result<> {
    started = s;
    // Tries to take the lock a second time while launch should be holding it; failing to get it is
    // the proof. Had it succeeded, the temporary would release it again at the end of the
    // statement.
    heldWhileStarting = !updater::lock(dir.str()).has_value();
    return outcome;
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Version, "1.4.3");
  EXPECT_EQ(started->Directory, "release-9");
  // The result, too, describes the state read under the lock and not the one read when the action
  // began.
  EXPECT_EQ(r->Current, "1.4.3");
  EXPECT_TRUE(heldWhileStarting);
  // Taken and dropped within this statement, so the check does not block the launches that follow.
  EXPECT_TRUE(updater::lock(dir.str()).has_value()) << "released after the start";

  // A state switched to another channel before the lock was taken is refused.
  ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    // The first channel check still passes with stable installed. Only the second reading, made
    // under the lock, sees beta and refuses.
    dir.write("current.json", stateJSON("1.5.0", "beta"));
    return updater::Cleanup{};
  };
  // Cleared so that its being empty afterwards speaks for this run and not for the one before.
  started.reset();
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "selected channel is not installed; choose Update first");
  EXPECT_FALSE(started);
  // The refusal happens while the lock is held, so this covers its release on that early return.
  EXPECT_TRUE(updater::lock(dir.str()).has_value());

  // The previous run left beta installed, which would be refused before the start could fail.
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  ops.clean = cleanNothing;
  outcome = base::Fail("start Corvanthiel.exe: no such file", base::Kind::NotFound);
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "launch"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "start Corvanthiel.exe: no such file");
  EXPECT_TRUE(heldWhileStarting);
  EXPECT_TRUE(updater::lock(dir.str()).has_value()) << "released after a failed start";
}

TEST(Perform, CheckComparesVersionChannelAndSequence) {
  struct checkCase {
    const char* name;
    const char* installed;  // current.json or nullptr
    updater::State latest;
    const char* status;
    const char* message;
  };
  // The installed release is 1.4.2, stable, sequence 3. One case matches all three values and the
  // last three each change a single one, since any difference counts as an update, even a beta
  // release offered to a stable installation.
  const checkCase cases[] = {
      {"empty installation", nullptr, stateOf("1.4.2", "stable", 3), "available",
       "Update available: restart to update."},
      {"same release", "1.4.2", stateOf("1.4.2", "stable", 3), "current", "Corvanthiel is up to date."},
      {"re-signed release", "1.4.2", stateOf("1.4.2", "stable", 4), "available",
       "Update available: restart to update."},
      {"newer version", "1.4.2", stateOf("1.5.0", "stable", 3), "available", "Update available: restart to update."},
      {"other channel", "1.4.2", stateOf("1.4.2", "beta", 3), "available", "Update available: restart to update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a state written for one does not count as installed in the
    // next.
    TempDir dir;
    if (c.installed) dir.write("current.json", stateJSON(c.installed, "stable", 3));
    auto ops = unbuilt();
    std::optional<base::Clock::time_point> deadline;
    ops.check = [&](const base::Context& ctx, const updater::Config&) -> base::Result<updater::State> {
      // Noted during the call, because the check's context ends when the action returns.
      deadline = ctx.Deadline();
      return c.latest;
    };
    // Together with the time read after the call this brackets the deadline. If `before` is 0 s,
    // the limit is set at 0.1 s and the later reading is 0.3 s, the deadline of 20.1 s must lie
    // between 20.0 and 20.3.
    auto before = base::Clock::now();
    auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "check"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Current, c.installed ? c.installed : "");
    EXPECT_EQ(r->Latest, c.latest.Version);
    // Check reports the selected channel, even in the case where the release on offer names beta.
    EXPECT_EQ(r->Channel, "stable");
    ASSERT_TRUE(deadline);
    EXPECT_LE(*deadline, base::Clock::now() + std::chrono::seconds(20));
    EXPECT_GE(*deadline, before + std::chrono::seconds(20));
  }
}

// check names a newer launcher in one more sentence and the "launcher" field;
// a launcher release that is not there, or refused, leaves the answer alone.
TEST(Perform, CheckMentionsANewerLauncher) {
  struct launcherCase {
    const char* name;
    std::function<base::Result<std::optional<std::string>>()> offered;  // empty: no entry
    const char* message;
    const char* launcher;
  };
  // The installed release is current in every case, so any difference in the message comes from
  // the launcher's part alone.
  const launcherCase cases[] = {
      {"newer launcher", [] { return base::Result<std::optional<std::string>>(std::string("2.0.0")); },
       "Corvanthiel is up to date. A new launcher is available: 2.0.0.", "2.0.0"},
      {"launcher up to date", [] { return base::Result<std::optional<std::string>>(std::nullopt); },
       "Corvanthiel is up to date.", ""},
      {"launcher release refused",
       [] { return base::Result<std::optional<std::string>>(base::Fail("release signature is invalid")); },
       "Corvanthiel is up to date.", ""},
      {"no launcher entry", nullptr, "Corvanthiel is up to date.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("current.json", stateJSON("1.4.2", "stable", 3));
    auto ops = unbuilt();
    ops.check = [](const base::Context&, const updater::Config&) -> base::Result<updater::State> {
      return stateOf("1.4.2", "stable", 3);
    };
    std::optional<base::Clock::time_point> deadline;
    // The case without a function leaves the entry empty, which check skips silently; for the
    // actions' main entries a missing one is an error.
    if (c.offered) {
      ops.launcherCheck = [&](const base::Context& ctx, const updater::Config&) {
        deadline = ctx.Deadline();
        return c.offered();
      };
    }
    auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "check"));
    ASSERT_TRUE(r) << r.error().text();
    // The status speaks of the game only: a newer launcher adds its sentence but does not turn
    // "current" into "available".
    EXPECT_EQ(r->Status, "current");
    EXPECT_EQ(r->Latest, "1.4.2");
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Launcher, c.launcher);
    // Within the check's own time limit.
    if (c.offered) {
      EXPECT_TRUE(deadline.has_value());
    }
  }
}

// The window's launcher check alone: the configuration first, the entry's
// answer as it is, within the check's time limit, a missing entry named.
TEST(Perform, LauncherCheckAloneAnswersTheOfferWithinTheCheckLimit) {
  TempDir dir;
  auto ops = unbuilt();
  std::optional<base::Clock::time_point> deadline;
  std::string installDir;
  // Returned by the entry through a reference, so each part of the test replaces it to try an
  // offer, no offer and a failure.
  base::Result<std::optional<std::string>> answer = std::optional<std::string>("2.0.0");
  ops.launcherCheck = [&](const base::Context& ctx, const updater::Config& cfg) {
    deadline = ctx.Deadline();
    installDir = cfg.InstallDir;
    return answer;
  };
  // The options name no action, since checkLauncherWith does not read it.
  auto r = checkLauncherWith(ops, base::Context::Background(), opts(dir, ""));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::optional<std::string>("2.0.0"));
  EXPECT_TRUE(deadline.has_value());
  EXPECT_EQ(installDir, dir.str());

  answer = std::optional<std::string>();
  r = checkLauncherWith(ops, base::Context::Background(), opts(dir, ""));
  ASSERT_TRUE(r) << r.error().text();
  // The call succeeded and the optional inside is empty, which means the running launcher is up to
  // date. This is distinct from a failed call.
  EXPECT_EQ(*r, std::nullopt);

  answer = base::Fail("launcher release signature is invalid");
  r = checkLauncherWith(ops, base::Context::Background(), opts(dir, ""));
  ASSERT_FALSE(r);
  // Here the entry's failure is returned, whereas the check action swallows it and answers for the
  // game alone.
  EXPECT_EQ(r.error().text(), "launcher release signature is invalid");

  options noServer = opts(dir, "");
  noServer.server.clear();
  noServer.loopback = false;
  // Emptied first, so that a missing deadline afterwards shows the entry was not called.
  deadline.reset();
  r = checkLauncherWith(ops, base::Context::Background(), noServer);
  EXPECT_FALSE(r) << "a launcher without a release configuration asks nothing";
  EXPECT_FALSE(deadline.has_value());

  // Assigning nullptr empties the function again, as if the table had been built without it.
  ops.launcherCheck = nullptr;
  r = checkLauncherWith(ops, base::Context::Background(), opts(dir, ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no launcher check operation given");
}

// self-update reports the launcher now in place; its failure is the action's.
TEST(Perform, SelfUpdateNamesTheLauncherInPlace) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "stable"));
  auto ops = unbuilt();
  base::Result<updater::LauncherUpdate> outcome = updater::LauncherUpdate{true, "2.0.0"};
  bool progressGiven = false;
  ops.selfUpdate = [&](const base::Context&, const progressCallback& progress,
                       const updater::Config& cfg) -> base::Result<updater::LauncherUpdate> {
    // Shows that the caller's callback reaches the engine; the test does not send any snapshot
    // through it.
    progressGiven = static_cast<bool>(progress);
    EXPECT_EQ(cfg.InstallDir, dir.str());
    return outcome;
  };
  const progressCallback progress = [](const updater::Progress&) {};
  auto r = performWith(ops, base::Context::Background(), progress, opts(dir, "self-update"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(progressGiven);
  EXPECT_EQ(r->Status, "ready");
  EXPECT_EQ(r->Message, "The launcher was updated to 2.0.0.");
  EXPECT_EQ(r->Launcher, "2.0.0");
  // The game's installed version, read before the action is dispatched, stays in the result
  // although only the launcher was replaced.
  EXPECT_EQ(r->Current, "1.4.2");

  outcome = updater::LauncherUpdate{false, "1.0.0"};
  // Uses the form that takes the action as a value, so the empty name in the options does no harm.
  r = performWith(ops, base::Context::Background(), nullptr, action::selfUpdate, opts(dir, ""));
  ASSERT_TRUE(r) << r.error().text();
  // With `updated` false nothing was replaced and the status becomes "current", but the launcher's
  // version is still reported.
  EXPECT_EQ(r->Status, "current");
  EXPECT_EQ(r->Message, "The launcher is up to date.");
  EXPECT_EQ(r->Launcher, "1.0.0");

  outcome = base::Fail("stale or conflicting signed release; use explicit rollback");
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "self-update"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "stale or conflicting signed release; use explicit rollback");
}

TEST(Perform, CheckFailureAndItsContextEnding) {
  TempDir dir;
  auto ops = unbuilt();
  base::Context seen = base::Context::Background();
  ops.check = [&](const base::Context& ctx, const updater::Config&) -> base::Result<updater::State> {
    // Keeps a copy beyond the call, so that the context can be asked after the action has
    // returned.
    seen = ctx;
    return base::Fail("fetch latest release: connection refused", base::Kind::Network);
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "check"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "fetch latest release: connection refused");
  // The check's time limit is released when the action returns.
  EXPECT_TRUE(seen.Done());

  // A cancelled caller cancels the check.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the action starts. The check's own context is derived from this one, so the
  // entry must find the error in it at once.
  cancel();
  ops.check = [&](const base::Context& c, const updater::Config&) -> base::Result<updater::State> {
    if (auto e = c.Err()) return base::Fail(*e);
    return stateOf("1", "stable");
  };
  r = performWith(ops, ctx, nullptr, opts(dir, "check"));
  ASSERT_FALSE(r);
  // The kind of the error survives the way back through the dispatcher, so callers can tell a
  // cancellation from other failures.
  EXPECT_TRUE(base::Is(r.error(), base::Kind::Cancelled)) << r.error().text();
}

TEST(Perform, InstallIsUpdateAndRepairIsItsOwn) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.1", "stable"));
  auto ops = unbuilt();
  std::vector<std::string> calls;
  int snapshots = 0;
  // Makes one recording entry for each name. `name` is captured by value because it is a parameter
  // of this outer lambda and would be gone by the time the entry is called; the captured test
  // variables outlive it.
  auto engine = [&](const char* name) {
    return [&, name](const base::Context&, const progressCallback& progress,
                     const updater::Config& c) -> base::Result<updater::State> {
      calls.push_back(std::string(name) + " " + c.InstallDir);
      if (progress) progress(snapshot("install", "", 0, 0));
      // Reports 1024 bytes freed and nothing deferred, which the note shows as 1.0 KB without a
      // second sentence. These sizes count in steps of 1024.
      return stateOf("1.4.2", "stable", 4, {1024, {}});
    };
  };
  ops.update = engine("Update");
  ops.repair = engine("Repair");
  progressCallback progress = [&](const updater::Progress&) { ++snapshots; };
  for (const char* action : {"install", "update", "repair"}) {
    auto r = performWith(ops, base::Context::Background(), progress, opts(dir, action));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Status, "ready");
    EXPECT_EQ(r->Current, "1.4.2");
    EXPECT_EQ(r->Latest, "1.4.2");
    EXPECT_EQ(r->Message, "Corvanthiel 1.4.2 is ready. Cleaned up 1.0 KB of old files.");
    EXPECT_EQ(r->FreedBytes, 1024);
  }
  // Two calls of Update and one of Repair, in loop order: install and update share one entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"Update " + dir.str(), "Update " + dir.str(), "Repair " + dir.str()}));
  // One snapshot from each of the three runs, so the callback is passed on by all three actions.
  EXPECT_EQ(snapshots, 3);

  ops.update = [](const base::Context&, const progressCallback&,
                  const updater::Config&) -> base::Result<updater::State> {
    return base::Fail("verify manifest: signature mismatch");
  };
  auto r = performWith(ops, base::Context::Background(), progress, opts(dir, "update"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "verify manifest: signature mismatch");
}

TEST(Perform, RollbackReportsTheRestoredChannel) {
  TempDir dir;
  dir.write("current.json", stateJSON("2.0.0", "beta"));
  auto ops = unbuilt();
  ops.rollback = [](const base::Context&, const updater::Config&) -> base::Result<updater::State> {
    // Nothing freed but one directory deferred, so the note consists of the second sentence alone.
    // The restored channel differs from the selected beta and must win in the result.
    return stateOf("1.4.2", "stable", 3, {0, {"release-9"}});
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "rollback", "beta"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Channel, "stable");
  EXPECT_EQ(r->Current, "1.4.2");
  EXPECT_EQ(r->Message, "Corvanthiel 1.4.2 is ready. Files still in use are removed next launch.");
  EXPECT_EQ(r->Deferred, std::vector<std::string>{"release-9"});

  // A state without a channel keeps the selected one.
  ops.rollback = [](const base::Context&, const updater::Config&) -> base::Result<updater::State> {
    return stateOf("1.4.2", "");
  };
  r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "rollback", "beta"));
  ASSERT_TRUE(r) << r.error().text();
  // An empty channel in the state does not overwrite the selected one, which was put into the
  // result before the action ran.
  EXPECT_EQ(r->Channel, "beta");

  // The rollback runs under the action's context: a cancelled caller
  // cancels it.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  ops.rollback = [](const base::Context& c, const updater::Config&) -> base::Result<updater::State> {
    // Hands back the context's own error, so a cancelled result proves that the caller's context
    // arrived here.
    if (auto err = c.Err()) return base::Fail(*err);
    return stateOf("1.4.2", "");
  };
  r = performWith(ops, ctx, nullptr, opts(dir, "rollback", "beta"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::Kind::Cancelled)) << r.error().text();
}

TEST(Perform, CleanupMessageIsItsNote) {
  struct cleanCase {
    const char* name;
    // The version written to current.json; nullptr leaves the directory without one. Cleanup still
    // succeeds then and reports an empty version, whereas launch would fail.
    const char* installed;
    updater::Cleanup cleanup;
    const char* message;
    const char* current;
  };
  const cleanCase cases[] = {
      {"nothing to do", "1.4.2", {}, "Nothing to clean up.", "1.4.2"},
      {"no installation", nullptr, {}, "Nothing to clean up.", ""},
      {"freed and deferred",
       "1.4.2",
       {1048576, {"release-1"}},
       "Cleaned up 1.0 MB of old files. Files still in use are removed next launch.",
       "1.4.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.installed) dir.write("current.json", stateJSON(c.installed, "stable"));
    auto ops = unbuilt();
    ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
      return c.cleanup;
    };
    auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "cleanup"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Status, "ready");
    // For cleanup the note replaces the whole message, so no "is ready" sentence comes before it,
    // and a pass with nothing to remove still says so.
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Current, c.current);
    // With a state installed this is its channel, without one the selected channel; both are
    // stable here.
    EXPECT_EQ(r->Channel, "stable");
    EXPECT_EQ(r->FreedBytes, c.cleanup.FreedBytes);
    EXPECT_EQ(r->Deferred, c.cleanup.Deferred);
  }

  TempDir dir;
  auto ops = unbuilt();
  ops.clean = [](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    // The pass is the whole of this action's work, so its failure is returned unchanged instead of
    // being ignored as it is during launch.
    return base::Fail("another update is active: locked");
  };
  auto r = performWith(ops, base::Context::Background(), nullptr, opts(dir, "cleanup"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "another update is active: locked");
}

}  // namespace
}  // namespace launcher
