/*
 * Drives the controller without a real window: a fake host records what it is told, and a fake
 * engine answers each release action with a handler chosen by the test. The test thread plays the
 * window thread, while handlers run on background tasks and hand progress and results back through
 * the task hub. Nothing a task reports reaches the model until the test calls drain(), mostly
 * through pumpUntil(), so state can be checked between two drains. Gates hold a handler at a known
 * point, which makes the order of overlapping operations certain. The closing test exercises the
 * hub alone with plain threads.
 */
#include "launcher/model/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "launcher/actions/perform.h"
#include "launcher/test_support.h"
#include "testsupport/temp_dir.h"
#include "updater/platform.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

// A window that records what the controller asks of it.
struct fakeHost : controllerHost {
  // Keyed by control id and filled only by the setters, so a missing key means the controller
  // never sent that property for that control. Tests use contains() or at() where that difference
  // matters.
  std::map<int, std::string> text;
  std::map<int, bool> enabled, shown;
  int refreshes = 0;
  int closeRequests = 0;
  int menuFor = 0;
  std::vector<menuEntry> menu;

  void setText(int id, const std::string& t) override { text[id] = t; }
  void setEnabled(int id, bool e) override { enabled[id] = e; }
  void setShown(int id, bool s) override { shown[id] = s; }
  void afterRefresh() override { ++refreshes; }
  void showMenu(int id, const std::vector<menuEntry>& entries) override {
    menuFor = id;
    // A copy, because the controller's list need not outlive the call. The next showMenu()
    // overwrites it, and with it any reference a test took to a row.
    menu = entries;
  }
  void closeSoon() override { ++closeRequests; }
  int restarts = 0;
  std::optional<base::Error> restartFails;  // what restartLauncher() answers
  base::Result<> restartLauncher() override {
    // Counted before the failure is chosen, so a restart that fails still counts as one request.
    ++restarts;
    if (restartFails) return base::Fail(*restartFails);
    return {};
  }
};

// A one-shot signal between a test and a fake operation.
class gate {
 public:
  // The flag stays set once opened, so a wait() that comes later returns at once and one open()
  // releases any number of waiters, including a second run of the same handler.
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    // The predicate covers both a spurious wakeup and an open() that came before the wait. After
    // the limit it returns false, so a handler that ignores the answer goes on instead of hanging
    // the test run.
    return cv_.wait_for(lk, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The release engine as the controller sees it: perform() per action, with
// every call recorded.
struct fakeEngine {
  using handler = std::function<base::Result<result>(const base::Context&, const progressCallback&, const options&)>;
  // The options are copied as they were when the task ran the action, so a test can later compare
  // the channel, root or rate limit each operation really got, whatever the controller has changed
  // since.
  struct call {
    action act;
    options o;
  };
  // Handlers run on background tasks beside the test thread, so the deps and the helpers below
  // take this lock. Tests fill `state` without it only before the controller exists; a handler
  // that changes it later must lock.
  std::mutex mu;
  std::map<action, handler> handlers;
  std::vector<call> calls;
  updater::State state;  // what readState answers
  // The launcher check's answer; without it the deps have no launcher check.
  std::function<base::Result<std::optional<std::string>>(const base::Context&)> launcher;
  int launcherChecks = 0;

  // The returned functions hold a pointer to this engine, so it must outlive every task the
  // controller starts, not just the controller. Set `launcher` before calling this, since its
  // presence is tested here and not when the check runs.
  controllerDeps deps() {
    controllerDeps d{
        [this](const base::Context& ctx, const progressCallback& progress, action a, const options& o) {
          // The handler is copied under the lock and called after it is released. A handler may
          // wait on a gate, which would otherwise block callsOf() and other tasks, and one test's
          // handler locks `mu` itself, which would deadlock on a mutex that is not recursive.
          handler h;
          {
            std::lock_guard lk(mu);
            calls.push_back(call{a, o});
            auto it = handlers.find(a);
            if (it != handlers.end()) h = it->second;
          }
          // The call is already recorded at this point, so an action nobody expected fails as an
          // ordinary operation and still shows up in callsOf().
          if (!h) return base::Result<result>(base::Fail("no handler for " + std::string(nameOf(a))));
          return h(ctx, progress, o);
        },
        [this](const options&) {
          std::lock_guard lk(mu);
          return state;
        },
        nullptr,
    };
    // Without a launcher answer checkLauncher stays null, and begin() goes straight to the game's
    // first operation. That is why most tests need no launcher handler.
    if (launcher) {
      d.checkLauncher = [this](const base::Context& ctx, const options&) {
        {
          std::lock_guard lk(mu);
          ++launcherChecks;
        }
        // Called outside the lock for the same reason as the handlers: the answer may wait on a
        // gate.
        return launcher(ctx);
      };
    }
    return d;
  }
  void on(action a, handler h) {
    std::lock_guard lk(mu);
    handlers[a] = std::move(h);
  }
  // Returns copies in call order, so the caller can index and compare them without holding the
  // lock while tasks go on recording.
  std::vector<options> callsOf(action a) {
    std::lock_guard lk(mu);
    std::vector<options> out;
    for (auto& c : calls) {
      if (c.act == a) out.push_back(c.o);
    }
    return out;
  }
};

result ready(const std::string& version) {
  result r;
  r.Status = "ready";
  r.Current = r.Latest = version;
  r.Channel = "stable";
  return r;
}

result checked(const std::string& status, const std::string& latest) {
  result r;
  r.Status = status;
  r.Latest = latest;
  return r;
}

// Previous and PreviousDirectory stay empty, so a state made here has no version to roll back to;
// tests that need one fill in both fields.
updater::State installedState(const std::string& version, const std::string& channel) {
  updater::State s;
  s.Version = version;
  s.Channel = channel;
  s.Directory = "release-" + version;
  return s;
}

// An empty State stands for a game that is not installed. The window counts as configured; tests
// of an unconfigured launcher clear the flag on the returned model.
model startModel(const updater::State& installed, const std::string& channel = "stable") {
  model m;
  m.channel = channel;
  m.configured = true;
  m.root = "/games/corvanthiel";
  m.installed = installed;
  return m;
}

// Runs the window thread's side until `done` holds (generous liveness limit).
template <class Pred>
bool pumpUntil(controller& c, Pred done) {
  // 2000 rounds with a 5 ms sleep give at least 10 s before giving up. Each round drains first and
  // tests afterwards, so the predicate sees the model just after updates were applied, and no
  // further drain runs once it holds. A state that passes within one drain can be missed, so tests
  // hold such states open with a gate.
  for (int i = 0; i < 2000; ++i) {
    c.drain();
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The host and the engine are fixture members while each controller is local to its test, so the
// controller is destroyed first and its host reference stays valid throughout.
struct Controller : ::testing::Test {
  fakeHost host;
  fakeEngine engine;
  options o;
  Controller() {
    o.root = "/games/corvanthiel";
    o.channel = "stable";
  }
};

TEST_F(Controller, QuietCheckAtStartFoldsItsResultIntoTheModel) {
  engine.on(action::check, [](auto&&...) { return base::Result<result>(checked("available", "1.1.0")); });
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.begin();
  // The check may already have answered on its task, but the answer waits in the queue until the
  // first drain, so "running" is certain here.
  EXPECT_EQ(c.state().check.status, "running");
  EXPECT_EQ(c.shown().status, "Checking for updates…");
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().check.status != "running"; }));
  EXPECT_EQ(c.state().check.status, "available");
  EXPECT_EQ(c.state().check.latest, "1.1.0");
  EXPECT_FALSE(c.state().check.manual);
  EXPECT_EQ(c.shown().eyebrow, "Update available");
  EXPECT_EQ(host.text[idPrimary], "Update to 1.1.0");
  auto calls = engine.callsOf(action::check);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].channel, "stable");
  EXPECT_EQ(calls[0].root, "/games/corvanthiel");
}

TEST_F(Controller, AnOperationSupersedesARunningCheck) {
  gate checkMayAnswer, launchMayFinish;
  engine.on(action::check, [&](auto&&...) {
    checkMayAnswer.wait();
    return base::Result<result>(checked("available", "9.9.9"));
  });
  engine.on(action::launch, [&](auto&&...) {
    launchMayFinish.wait();
    return base::Result<result>(base::Fail("game missing"));
  });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(engine.state), host, engine.deps());
  c.begin();
  // Taken before the launch so that the test can see the number move on. A check's answer carries
  // the number it started with, and a higher current number marks that answer as outdated.
  const auto seqOfCheck = c.checkSeq();
  c.activate(request::run(action::launch));
  EXPECT_GT(c.checkSeq(), seqOfCheck);
  EXPECT_EQ(c.state().op, action::launch);
  EXPECT_EQ(c.state().check.status, "") << "the running check's status is cleared at once";

  checkMayAnswer.open();
  launchMayFinish.open();
  // Waiting for no running task as well as no operation makes sure the old check has answered too.
  // It may have queued its answer after the last drain, so one more drain follows before the model
  // is tested for leftovers.
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op && c.hub()->running() == 0; }));
  c.drain();
  EXPECT_EQ(c.state().check.status, "") << "the superseded check's late result must be ignored";
  EXPECT_EQ(c.state().check.latest, "");
}

TEST_F(Controller, ANewerCheckWinsOverAnOlderOne) {
  gate firstEntered, firstMayAnswer;
  std::atomic<int> n{0};
  engine.on(action::check, [&](auto&&...) {
    // fetch_add returns the value before the increment, so the first call gets 0 and becomes the
    // slow check; each later call answers "current" at once.
    if (n.fetch_add(1) == 0) {
      firstEntered.open();
      firstMayAnswer.wait();
      return base::Result<result>(checked("available", "old-answer"));
    }
    return base::Result<result>(checked("current", "1.0.0"));
  });
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.begin();
  // Without this wait the manual check's task could reach the counter first and take the slow
  // branch, and the two answers would swap roles.
  ASSERT_TRUE(firstEntered.wait());
  c.activate(request::run(action::check));  // a manual check while the quiet one still runs
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().check.status == "current"; }));
  // Released only after the newer answer is in the model, so the old one arrives last. Were it
  // applied, the status would turn from "current" back to "available".
  firstMayAnswer.open();
  ASSERT_TRUE(c.waitTasks(10s));
  c.drain();
  EXPECT_EQ(c.state().check.status, "current");
  EXPECT_TRUE(c.state().check.manual);
}

TEST_F(Controller, ChoosingTheSelectedChannelDoesNothingAndTheOtherStartsAQuietCheck) {
  engine.on(action::check, [](auto&&...) { return base::Result<result>(checked("current", "1.0.0")); });
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.begin();
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().check.status == "current"; }));
  // A made-up outcome serves as a marker: choosing the current channel must leave it alone, and
  // switching to the other must clear it.
  c.state().last = outcome{action::cleanup, std::nullopt, {}};

  c.command(menuStable, 0);
  EXPECT_EQ(engine.callsOf(action::check).size(), 1u);
  EXPECT_EQ(c.state().last.ran, action::cleanup);

  c.command(menuBeta, 0);
  EXPECT_EQ(c.state().channel, "beta");
  EXPECT_EQ(c.state().last.ran, std::nullopt) << "the last outcome is cleared";
  EXPECT_EQ(c.state().check.status, "running");
  EXPECT_FALSE(c.state().check.manual);
  EXPECT_EQ(host.text[idChannel], "Release channel: Beta");
  // No drain is needed to inspect the calls: the engine records a call before it answers, so once
  // the tasks have ended the list is complete.
  ASSERT_TRUE(c.waitTasks(10s));
  auto calls = engine.callsOf(action::check);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].channel, "beta");
}

TEST_F(Controller, OneOperationAtATimeAndPauseEndsInResume) {
  gate updateStarted;
  engine.on(action::update, [&](const base::Context& ctx, const progressCallback&, const options&) {
    updateStarted.open();
    // Blocks until the operation's context ends, so this update can finish only by being cancelled
    // and its error is the context's own.
    ctx.Wait();
    return base::Result<result>(base::Fail(*ctx.Err()));
  });
  engine.on(action::check, [](auto&&...) { return base::Result<result>(checked("current", "1.0.0")); });
  engine.state = installedState("1.0.0", "stable");
  model m = startModel(engine.state);
  m.check = checkState{"available", "1.1.0", std::nullopt, false};
  controller c(o, m, host, engine.deps());
  c.refresh();

  c.activate(request::pause());  // idle: nothing to cancel
  EXPECT_EQ(c.state().op, std::nullopt);
  EXPECT_EQ(c.state().last.ran, std::nullopt);

  c.activate(request::run(action::update));
  ASSERT_TRUE(updateStarted.wait());
  // Three ways to interfere with the running update: a user request, a direct start() and a
  // channel change. Each must leave the operation and the channel as they were, and the engine's
  // call lists below show that nothing was queued for later either.
  c.activate(request::run(action::repair));
  c.start(action::install, "stable");
  c.activate(request::chooseChannel("beta"));
  EXPECT_EQ(c.state().op, action::update);
  EXPECT_EQ(c.state().channel, "stable");
  EXPECT_EQ(c.shown().primary.does, request::pause());

  c.command(kEscapeId, 0);  // Escape pauses a pausable operation
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  EXPECT_EQ(engine.callsOf(action::update).size(), 1u);
  EXPECT_TRUE(engine.callsOf(action::repair).empty());
  EXPECT_TRUE(engine.callsOf(action::install).empty());
  // A pause is stored as an ordinary failure of kind Cancelled; the view turns it into "Paused"
  // and a resume command. The control's text, "Resume update", says more than the short label,
  // "Resume", because it is the accessible name.
  ASSERT_TRUE(c.state().last.err.has_value());
  EXPECT_TRUE(base::Is(*c.state().last.err, base::Kind::Cancelled));
  EXPECT_EQ(c.shown().eyebrow, "Paused");
  EXPECT_EQ(c.shown().primary.label, "Resume");
  EXPECT_EQ(host.text[idPrimary], "Resume update");
}

TEST_F(Controller, EscapeDoesNothingUnlessThePrimaryIsPause) {
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(engine.state), host, engine.deps());
  c.refresh();
  ASSERT_EQ(c.shown().primary.does, request::run(action::launch));
  // Here the primary command is Play, so passing Escape on to the primary button without looking
  // at its command would start the game.
  c.command(kEscapeId, 0);
  EXPECT_EQ(c.state().op, std::nullopt);
  EXPECT_TRUE(engine.callsOf(action::launch).empty());
}

TEST_F(Controller, LateProgressNeverShowsAfterFinish) {
  progressCallback kept;
  engine.on(action::install, [&](const base::Context&, const progressCallback& p, const options&) {
    updater::Progress snap;
    snap.Phase = "download";
    snap.TotalBytes = 100;
    snap.VerifiedBytes = 40;
    p(snap);
    // Keeps the callback beyond the operation so the test can report again after the finish.
    // Reading it on the test thread is ordered properly, because the result that ends the
    // operation comes through the hub after this assignment.
    kept = p;
    return base::Result<result>(ready("1.0.0"));
  });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(updater::State{}), host, engine.deps());
  c.refresh();
  c.activate(request::run(action::install));
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  // 40 of 100 bytes gives 0.4. The fraction survives the finish, whereas the model's progress is
  // reset, as the check after the late report shows.
  EXPECT_DOUBLE_EQ(c.lastFraction(), 0.4);
  EXPECT_EQ(c.state().last.ran, action::install);
  EXPECT_FALSE(c.state().last.err.has_value());
  EXPECT_EQ(c.state().check.status, "current") << "a finished install counts as a current check";
  EXPECT_EQ(c.shown().eyebrow, "Installed");

  updater::Progress late;
  late.Phase = "download";
  late.TotalBytes = 100;
  late.VerifiedBytes = 90;
  // This would read as 90 of 100 bytes if it were accepted. With the operation over, the model
  // must keep its empty progress and the bar must stay hidden.
  kept(late);
  c.drain();
  EXPECT_EQ(c.state().progress, updater::Progress{});
  EXPECT_FALSE(c.shown().progress.visible);
}

TEST_F(Controller, AFloodOfProgressNeverBlocksTheEngineAndTheResultStillArrives) {
  std::atomic<bool> allDelivered{false};
  engine.on(action::update, [&](const base::Context&, const progressCallback& p, const options&) {
    // With nobody draining, at most 256 of these 5000 updates fit the queue, so at least 4744
    // never get in. Losing a snapshot is harmless, while waiting for room would stall the engine.
    for (int i = 0; i < 5000; ++i) {
      updater::Progress snap;
      snap.Phase = "download";
      snap.TotalBytes = 5000;
      snap.VerifiedBytes = i;
      p(snap);
    }
    allDelivered = true;
    return base::Result<result>(ready("1.1.0"));
  });
  engine.state = installedState("1.1.0", "stable");
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.refresh();
  c.activate(request::run(action::update));
  // Nobody drains while the engine reports: it must get through regardless.
  for (int i = 0; i < 2000 && !allDelivered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(allDelivered);
  EXPECT_LE(c.hub()->queued(), kUpdateCapacity);
  // The final result must not be lost like a snapshot. If the queue is full it waits for room,
  // which the first drain makes, and then ends the operation.
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  EXPECT_EQ(c.state().last.ran, action::update);
  EXPECT_FALSE(c.state().last.err.has_value());
  // The model started with 1.0.0, so this version comes from reading the installed state again
  // after the update.
  EXPECT_EQ(c.state().installed.Version, "1.1.0");
}

TEST_F(Controller, AfterARollbackTheChannelFollowsAndAQuietCheckStarts) {
  engine.on(action::rollback, [](auto&&...) { return base::Result<result>(ready("1.0.0")); });
  engine.on(action::check, [](auto&&...) { return base::Result<result>(checked("available", "2.0.0")); });
  // What the engine reads after the rollback: the installation is back on stable, although the
  // operation was started for beta. The window's channel has to follow this state.
  engine.state = installedState("1.0.0", "stable");
  updater::State beta = installedState("2.0.0-beta", "beta");
  beta.Previous = "1.0.0";
  beta.PreviousDirectory = "release-1.0.0";
  controller c(o, startModel(beta, "beta"), host, engine.deps());
  c.refresh();
  c.command(menuRollback, 0);
  EXPECT_EQ(c.state().op, action::rollback);
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  EXPECT_EQ(c.state().channel, "stable");
  // The drain that ended the rollback also started the check. pumpUntil() returned right after it,
  // so the check's answer cannot have been applied yet.
  EXPECT_EQ(c.state().check.status, "running");
  EXPECT_FALSE(c.state().check.manual);
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().check.status == "available"; }));
  auto checks = engine.callsOf(action::check);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].channel, "stable");
  EXPECT_EQ(engine.callsOf(action::rollback)[0].channel, "beta");
}

TEST_F(Controller, ResumeUpdateLaunchesAfterASuccessfulUpdateWithoutAClick) {
  o.startUpdate = true;
  gate launchMayReturn;
  engine.on(action::update, [&](auto&&...) {
    // Changes the installed state as a real update would, so that the state read afterwards shows
    // 1.1.0. Taking the lock is possible because the engine calls handlers without holding it.
    std::lock_guard lk(engine.mu);
    engine.state = installedState("1.1.0", "stable");
    return base::Result<result>(ready("1.1.0"));
  });
  engine.on(action::launch, [&](auto&&...) {
    // Keeps the launch running until the test has seen it. Otherwise one drain could start it and
    // a later one end it before its "Starting" view was checked.
    launchMayReturn.wait();
    result r = ready("1.1.0");
    r.Message = "Corvanthiel launched.";
    return base::Result<result>(r);
  });
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.begin();
  EXPECT_EQ(c.state().op, action::update);
  EXPECT_TRUE(engine.callsOf(action::check).empty()) << "no quiet check with resume-update";
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().op == action::launch; }));
  EXPECT_EQ(c.state().installed.Version, "1.1.0");
  EXPECT_EQ(c.shown().eyebrow, "Starting");
  launchMayReturn.open();
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().launched; }));
  EXPECT_EQ(host.closeRequests, 1);
  auto launches = engine.callsOf(action::launch);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].channel, "stable");

  // Clicks between the launch and the window closing have no effect.
  c.command(idPrimary, idPrimary);
  c.activate(request::run(action::repair));
  EXPECT_EQ(c.state().op, std::nullopt);
  EXPECT_TRUE(engine.callsOf(action::repair).empty());
}

// The resume-update option is set, yet the user starts an install by hand. Only a finished update
// may lead to an automatic launch, so the option alone must not start the game.
TEST_F(Controller, ResumeUpdateDoesNotLaunchAfterAnInstall) {
  o.startUpdate = true;
  engine.on(action::install, [&](auto&&...) { return base::Result<result>(ready("1.0.0")); });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(updater::State{}), host, engine.deps());
  c.refresh();
  c.activate(request::run(action::install));
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op && c.hub()->running() == 0; }));
  EXPECT_FALSE(c.state().launched);
  EXPECT_TRUE(engine.callsOf(action::launch).empty());
  EXPECT_EQ(host.closeRequests, 0);
}

TEST_F(Controller, ClosingEndsOperationsAndATaskThatIgnoresItOutlivesTheWindowSafely) {
  gate updateStarted, updateMayReturn;
  engine.on(action::update, [&](auto&&...) {
    updateStarted.open();
    updateMayReturn.wait();  // a download that does not notice cancellation
    return base::Result<result>(ready("1.1.0"));
  });
  engine.state = installedState("1.0.0", "stable");
  std::shared_ptr<taskHub> hub;
  {
    controller c(o, startModel(engine.state), host, engine.deps());
    c.refresh();
    c.activate(request::run(action::update));
    ASSERT_TRUE(updateStarted.wait());
    // A second owner of the hub, since the controller is destroyed at the end of this block while
    // the task is still running and will try to hand over its result.
    hub = c.hub();
    int woken = 0;
    // The counter lives only in this block. close() forgets the wake, so the task that ends later
    // cannot call a function that refers to a destroyed variable.
    hub->setWake([&woken] { ++woken; });
    c.close();
    // The handler is still held by its gate, so the 50 ms pass with one task running and the
    // answer is false.
    EXPECT_FALSE(c.waitTasks(50ms));
    EXPECT_TRUE(hub->closed());
  }
  // The controller is gone; the task finishes and its result is dropped.
  updateMayReturn.open();
  EXPECT_TRUE(hub->waitIdle(10s));
  // The result was offered to a closed hub and dropped. Nothing remains queued that would need the
  // destroyed controller.
  EXPECT_EQ(hub->queued(), 0u);
}

TEST_F(Controller, CloseCancelsTheOperationContext) {
  std::atomic<bool> sawCancel{false};
  engine.on(action::repair, [&](const base::Context& ctx, auto&&...) {
    // Returns only if close() reaches the context of the running operation and not just the
    // window's own. Otherwise the task would stay here and waitTasks() below would time out.
    ctx.Wait();
    sawCancel = base::Is(*ctx.Err(), base::Kind::Cancelled);
    return base::Result<result>(base::Fail(*ctx.Err()));
  });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(engine.state), host, engine.deps());
  c.refresh();
  c.command(menuRepair, 0);
  EXPECT_EQ(c.state().op, action::repair);
  c.close();
  EXPECT_TRUE(c.waitTasks(10s));
  EXPECT_TRUE(sawCancel);
}

TEST_F(Controller, AFailedOperationShowsItsDescriptionAndTryAgain) {
  engine.on(action::install, [](auto&&...) { return base::Result<result>(base::Fail("manifest HTTP 503")); });
  controller c(o, startModel(updater::State{}), host, engine.deps());
  c.refresh();
  c.command(kEnterId, 0);  // Enter with no focused control: the primary command
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op && c.state().last.err; }));
  EXPECT_EQ(host.text[idEyebrow], "Install failed");
  EXPECT_EQ(host.text[idHeadline], "The release server returned an error");
  EXPECT_EQ(host.text[idCode], "manifest HTTP 503");
  EXPECT_EQ(host.text[idPrimary], "Try install again");
}

// Play while another launcher's operation holds the installation: the launch
// action (the real dispatcher, the real update lock) fails at once, and the
// window says why and that the game did not start; it stays open.
TEST_F(Controller, PlayWhileAnotherLauncherHoldsTheInstallationSaysSo) {
  testsupport::TempDir dir;
  // Makes the directory look like an installed 1.0.0, so the launch fails on the lock and not for
  // want of a game.
  dir.write("current.json", testutil::stateJSON("1.0.0", "stable"));
  operations ops;
  ops.config = [&](const options&) -> base::Result<updater::Config> {
    updater::Config cfg;
    cfg.InstallDir = dir.str();
    cfg.Channel = "stable";
    return cfg;
  };
  ops.clean = [](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    return updater::Cleanup{};
  };
  std::atomic<int> started{0};
  ops.launch = [&](const updater::State&, const options&) -> base::Result<> {
    ++started;
    return {};
  };
  engine.on(action::launch, [&](const base::Context& ctx, const progressCallback& progress, const options& opt) {
    return performWith(ops, ctx, progress, action::launch, opt);
  });
  engine.state = installedState("1.0.0", "stable");
  // Held until the end of the test, as another launcher's operation would hold it. The launch asks
  // for the same directory's lock, because the config above points at it and not at the fixture's
  // root.
  auto held = updater::lock(dir.str());
  ASSERT_TRUE(held.has_value()) << held.error().text();
  controller c(o, startModel(engine.state), host, engine.deps());
  c.refresh();
  c.activate(request::run(action::launch));
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op && c.state().last.err; }));
  // Zero shows that the launch stopped at the lock, before the step that starts the game.
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(c.state().launched);
  EXPECT_EQ(host.closeRequests, 0);
  EXPECT_EQ(host.text[idEyebrow], "Couldn't start");
  EXPECT_EQ(host.text[idHeadline], "Another update is running");
  EXPECT_EQ(host.text[idDetail], "Wait for the other Corvanthiel launcher to finish, then try again.");
  EXPECT_TRUE(host.text[idCode].starts_with("cannot start the game: another update is active: ")) << host.text[idCode];
}

TEST_F(Controller, EnterPressesTheFocusedButtonOnlyWhenItIsUsable) {
  updater::State s = installedState("1.0.0", "stable");
  // With a previous version and its directory known, the settings menu gets its rollback row,
  // which names 0.9.0 and brings the count to five.
  s.Previous = "0.9.0";
  s.PreviousDirectory = "release-0.9.0";
  controller c(o, startModel(s), host, engine.deps());
  c.refresh();
  c.command(kEnterId, idSettings);
  EXPECT_EQ(host.menuFor, idSettings);
  ASSERT_EQ(host.menu.size(), 5u);
  EXPECT_EQ(host.menu[0].label, "Check for updates");
  EXPECT_EQ(host.menu[1].label, "Repair game files");
  EXPECT_EQ(host.menu[2].label, "Roll back to 0.9.0");
  EXPECT_EQ(host.menu[3].label, "Clean up old versions and downloads");
  EXPECT_EQ(host.menu[4].label, "Download speed");

  // A hidden control that still has the focus: Enter falls back to the primary.
  gate launched;
  engine.on(action::launch, [&](auto&&...) {
    launched.open();
    return base::Result<result>(base::Fail("no game"));
  });
  ASSERT_FALSE(c.bound(idSecondary).shown);
  c.command(kEnterId, idSecondary);
  EXPECT_EQ(c.state().op, action::launch);
  EXPECT_TRUE(launched.wait());
  // The gate was declared after the controller and is destroyed before it, so the task must be
  // done with it before the test returns.
  ASSERT_TRUE(c.waitTasks(10s));
}

// Settings kept in memory, as the settings file would keep them.
struct fakeSettings {
  // Empty while nothing has been saved; reading then gives default settings, as a first start
  // would.
  std::optional<launcherSettings> stored;
  int writes = 0;
  bool failWrites = false;
  void into(controllerDeps& d) {
    d.readSettings = [this](const options&) { return stored.value_or(launcherSettings{}); };
    d.writeSettings = [this](const options&, const launcherSettings& s) -> base::Result<> {
      // Counts attempts, including those that fail. A failed write leaves `stored` as it was.
      ++writes;
      if (failWrites) return base::Fail("disk full");
      stored = s;
      return {};
    };
  }
};

TEST_F(Controller, TheDownloadSpeedIsChosenInTheSettingsMenuKeptAndUsedByEveryLaterOperation) {
  fakeSettings settings;
  settings.stored = launcherSettings{2'000'000};
  auto deps = engine.deps();
  // Must come before the controller is built, because the stored limit is read during
  // construction.
  settings.into(deps);
  controller c(o, startModel(installedState("1.0.0", "stable")), host, deps);
  EXPECT_EQ(c.downloadSpeed(), 2'000'000) << "read from the file at start";
  c.refresh();
  c.press(idSettings);
  ASSERT_EQ(host.menu.size(), 5u);
  const menuEntry& speed = host.menu[4];
  EXPECT_EQ(speed.label, "Download speed");
  EXPECT_TRUE(speed.cmd.visible && speed.cmd.enabled);
  std::vector<std::string> labels;
  std::vector<int> ids, ticked;
  for (const auto& e : speed.submenu) {
    labels.push_back(e.label);
    ids.push_back(e.id);
    if (e.ticked) ticked.push_back(e.id);
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Unlimited", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s"}));
  EXPECT_EQ(ids, (std::vector<int>{menuSpeedUnlimited, menuSpeed1, menuSpeed2, menuSpeed5, menuSpeed10, menuSpeed25,
                                   menuSpeed50}));
  // The stored 2,000,000 bytes per second matches the "2 MB/s" row, so a megabyte here is
  // 1,000,000 bytes. Exactly one row may be ticked.
  EXPECT_EQ(ticked, std::vector<int>{menuSpeed2});

  // Choosing 5 MB/s keeps it and the next operation runs with it, also after
  // a pause and the resume that follows.
  c.command(menuSpeed5, 0);
  EXPECT_EQ(c.downloadSpeed(), 5'000'000);
  ASSERT_TRUE(settings.stored.has_value());
  EXPECT_EQ(settings.stored->DownloadSpeed, 5'000'000);
  gate mayFinish;
  engine.on(action::update, [&](const base::Context& ctx, auto&&...) {
    // In the first run the pause comes before the gate opens, so the context has already ended and
    // the update fails as cancelled. The gate then stays open, so the resumed update passes
    // straight through with a fresh context and succeeds.
    mayFinish.wait();
    if (auto err = ctx.Err()) return base::Result<result>(base::Fail(*err));
    return base::Result<result>(ready("1.1.0"));
  });
  c.start(action::update, "stable");
  c.activate(request::pause());
  mayFinish.open();
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  c.start(action::update, "stable");
  ASSERT_TRUE(pumpUntil(c, [&] { return !c.state().op; }));
  auto updates = engine.callsOf(action::update);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].rateLimit, 5'000'000);
  EXPECT_EQ(updates[1].rateLimit, 5'000'000);

  c.press(idSettings);
  ticked.clear();
  // The menu is fetched again from the host, because the second press replaced the rows the
  // earlier reference pointed to.
  for (const auto& e : host.menu[4].submenu) {
    if (e.ticked) ticked.push_back(e.id);
  }
  EXPECT_EQ(ticked, std::vector<int>{menuSpeed5});

  // Unlimited is 0; a file that cannot be written leaves the choice in force.
  settings.failWrites = true;
  c.command(menuSpeedUnlimited, 0);
  EXPECT_EQ(c.downloadSpeed(), 0);
  // One write for 5 MB/s and one failed attempt for Unlimited. The limit in force is now 0, while
  // the stored settings still hold 5,000,000.
  EXPECT_EQ(settings.writes, 2);
  ASSERT_TRUE(c.waitTasks(10s));
}

TEST_F(Controller, ALimitOnTheCommandLineWinsOverTheFile) {
  fakeSettings settings;
  settings.stored = launcherSettings{2'000'000};
  auto deps = engine.deps();
  settings.into(deps);
  o.rateLimit = 25'000'000;
  controller c(o, startModel(installedState("1.0.0", "stable")), host, deps);
  EXPECT_EQ(c.downloadSpeed(), 25'000'000);
  // A limit given on the command line holds for this window only; it overrides the stored
  // 2,000,000 without being written over it.
  EXPECT_EQ(settings.writes, 0);
}

TEST_F(Controller, DisabledControlsAndUnusableMenuChoicesAreIgnored) {
  model m = startModel(updater::State{});
  m.configured = false;
  m.configErr = "launcher has no approved HTTPS release server";
  controller c(o, m, host, engine.deps());
  c.refresh();
  c.begin();  // an unconfigured launcher runs no check
  EXPECT_EQ(c.state().check.status, "");
  EXPECT_FALSE(c.bound(idPrimary).enabled);
  // at() throws if the host was never told, so this also proves that the disabled state reached
  // the window and not only the binding table.
  EXPECT_FALSE(host.enabled.at(idPrimary));
  // A click, Enter on the focused button and two menu choices each take their own way to a
  // command, and each must respect that the command is unusable.
  c.command(idPrimary, idPrimary);
  c.command(kEnterId, idPrimary);
  c.command(menuRepair, 0);
  c.command(menuCleanup, 0);
  EXPECT_EQ(c.state().op, std::nullopt);
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(host.text[idEyebrow], "Downloads unavailable");
}

TEST_F(Controller, BindingTableOfTheControls) {
  controller c(o, startModel(updater::State{}), host, engine.deps());
  c.refresh();
  EXPECT_EQ(host.text[idBrand], "Corvanthiel");
  EXPECT_EQ(host.text[idEyebrow], "Not installed");
  EXPECT_EQ(host.text[idHeadline], "Corvanthiel");
  EXPECT_EQ(host.text[idCode], "/games/corvanthiel");
  EXPECT_EQ(host.text[idPrimary], "Install Corvanthiel");
  EXPECT_EQ(host.text[idChannel], "Release channel: Stable");
  EXPECT_TRUE(host.shown[idPrimary]);
  EXPECT_FALSE(host.shown.contains(idSecondary)) << "an unset command stays hidden: nothing to change";
  EXPECT_FALSE(host.shown.contains(idProgress));
  // Not installed: none of the settings commands is visible, so the button hides.
  EXPECT_FALSE(c.bound(idSettings).shown);
  EXPECT_TRUE(c.bound(idChannel).shown);
  EXPECT_TRUE(c.bound(idChannel).enabled);
  EXPECT_EQ(c.bound(idChannel).cmd.label, "Stable");
  // With an unchanged model a second refresh must leave every text as it is, yet still call
  // afterRefresh() exactly once more, since layout and animation depend on that call.
  const int refreshes = host.refreshes;
  const auto texts = host.text;
  c.refresh();
  EXPECT_EQ(host.refreshes, refreshes + 1);
  EXPECT_EQ(host.text, texts);
}

TEST_F(Controller, SettingsButtonIsDisabledWhenNoVisibleCommandIsUsable) {
  gate started;
  engine.on(action::cleanup, [&](const base::Context& ctx, auto&&...) {
    started.open();
    ctx.Wait();
    return base::Result<result>(base::Fail(*ctx.Err()));
  });
  controller c(o, startModel(installedState("1.0.0", "stable")), host, engine.deps());
  c.refresh();
  EXPECT_TRUE(c.bound(idSettings).shown);
  EXPECT_TRUE(c.bound(idSettings).enabled);
  c.command(menuCleanup, 0);
  EXPECT_TRUE(started.wait());
  // No drain has run since the command, so starting an operation must itself refresh the controls.
  // The button stays visible because its rows still exist, but with none of them usable it is
  // disabled.
  EXPECT_TRUE(c.bound(idSettings).shown);
  EXPECT_FALSE(c.bound(idSettings).enabled);
  EXPECT_FALSE(c.bound(idChannel).enabled);
  EXPECT_FALSE(host.shown[idPrimary]) << "a running cleanup offers no primary command";
  c.close();
  EXPECT_TRUE(c.waitTasks(10s));
}

using launcherAnswer = base::Result<std::optional<std::string>>;

// Open → launcher check → updating → restart requested: the newer launcher is
// installed through the operation path before any game operation, and the
// window asks its host for the restart instead of checking the game.
TEST_F(Controller, ANewerLauncherIsInstalledAndRestartedBeforeTheGameCheck) {
  gate checkMayAnswer, updateStarted, updateMayFinish;
  engine.launcher = [&](const base::Context&) {
    checkMayAnswer.wait();
    return launcherAnswer(std::optional<std::string>("2.1.0"));
  };
  engine.on(action::selfUpdate, [&](const base::Context&, const progressCallback& progress, const options&) {
    updater::Progress p;
    p.Phase = "download";
    p.TotalBytes = 400;
    p.VerifiedBytes = 100;
    // Reported before the gate opens, so once the test has passed updateStarted the snapshot is
    // already queued: 100 of 400 bytes, shown as 25%.
    progress(p);
    updateStarted.open();
    updateMayFinish.wait();
    result r;
    r.Status = "ready";
    r.Launcher = "2.1.0";
    return base::Result<result>(r);
  });
  engine.on(action::check, [](auto&&...) { return base::Result<result>(checked("current", "1.0.0")); });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(engine.state), host, engine.deps());
  c.begin();
  EXPECT_EQ(c.state().self.step, launcherStep::checking);
  EXPECT_EQ(c.shown().status, "Checking for updates…") << "the launcher check reads as the usual quiet check";
  // The launcher check is tracked by its own step and does not count as an operation, so the user
  // can still start something meanwhile.
  EXPECT_EQ(c.state().op, std::nullopt);

  checkMayAnswer.open();
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().op == action::selfUpdate; }));
  EXPECT_EQ(c.state().self.step, launcherStep::updating);
  EXPECT_EQ(c.state().self.offered, "2.1.0");
  ASSERT_TRUE(updateStarted.wait());
  ASSERT_TRUE(pumpUntil(c, [&] { return c.shown().progress.fraction > 0; }));
  EXPECT_EQ(c.shown().eyebrow, "Updating the launcher");
  EXPECT_EQ(c.shown().progress.meter(), "Updating the launcher 25%");
  EXPECT_FALSE(host.shown[idPrimary]) << "nothing to pause or start while the launcher updates";
  EXPECT_FALSE(host.shown[idSecondary]);
  EXPECT_FALSE(host.enabled[idChannel]);
  EXPECT_FALSE(host.enabled[idSettings]);
  c.activate(request::run(action::launch));
  c.activate(request::chooseChannel("beta"));
  EXPECT_EQ(c.state().op, action::selfUpdate) << "no other operation starts meanwhile";
  EXPECT_EQ(c.state().channel, "stable");

  updateMayFinish.open();
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().self.step == launcherStep::restarting; }));
  EXPECT_EQ(host.restarts, 1);
  EXPECT_EQ(c.state().op, std::nullopt);
  EXPECT_EQ(c.shown().eyebrow, "Launcher updated");
  EXPECT_FALSE(host.enabled[idChannel]);
  EXPECT_FALSE(host.enabled[idSettings]);
  // Lets everything left over finish and be applied before looking for what must not happen: a
  // game check, a launch or a second restart.
  ASSERT_TRUE(c.waitTasks(10s));
  c.drain();
  EXPECT_TRUE(engine.callsOf(action::check).empty()) << "the new launcher checks the game, not this one";
  EXPECT_TRUE(engine.callsOf(action::launch).empty());
  EXPECT_EQ(host.restarts, 1);
}

// Every way the launcher's own update can end without a restart: the window
// goes on with its usual quiet check, shows no failure, and keeps the error.
TEST_F(Controller, ALauncherCheckOrUpdateThatEndsWithoutARestartGoesOnAsUsual) {
  struct flowCase {
    const char* name;
    launcherAnswer answer;
    std::optional<base::Result<result>> update;  // the self-update's answer, when one runs
    std::optional<base::Error> restartFails;
    std::string keptError;  // the launcher error kept in the model; empty for none
    int restarts;
  };
  // Both results are successes; the status tells them apart. "ready" means the launcher file was
  // replaced and leads to a restart request, while "current" means there was nothing to replace
  // and the window goes on.
  result current;
  current.Status = "current";
  result replaced;
  replaced.Status = "ready";
  const base::Error unreachable("GET http://127.0.0.1/launcher/latest.json: connection refused", base::Kind::Network);
  // Take "restart fails": 2.1.0 is offered, the self-update answers "ready", and the host is asked
  // once and refuses. The step returns to idle, the refusal is kept as the launcher's error, and
  // the quiet game check then runs as in the other rows.
  const flowCase cases[] = {
      {"up to date", launcherAnswer(std::optional<std::string>()), std::nullopt, std::nullopt, "", 0},
      {"check fails", launcherAnswer(base::Fail(unreachable)), std::nullopt, std::nullopt, unreachable.text(), 0},
      {"update fails", launcherAnswer(std::optional<std::string>("2.1.0")),
       base::Result<result>(base::Fail("chunk digest mismatch")), std::nullopt, "chunk digest mismatch", 0},
      {"update finds it current", launcherAnswer(std::optional<std::string>("2.1.0")), base::Result<result>(current),
       std::nullopt, "", 0},
      {"restart fails", launcherAnswer(std::optional<std::string>("2.1.0")), base::Result<result>(replaced),
       base::Error("start the updated launcher: access denied"), "start the updated launcher: access denied", 1},
  };
  for (const flowCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh host and engine for each row, so that restart counts, recorded calls and texts do
    // not carry over.
    fakeHost h;
    h.restartFails = tc.restartFails;
    fakeEngine e;
    e.launcher = [&](const base::Context&) { return tc.answer; };
    if (tc.update) e.on(action::selfUpdate, [&](auto&&...) { return *tc.update; });
    e.on(action::check, [](auto&&...) { return base::Result<result>(checked("current", "1.0.0")); });
    e.state = installedState("1.0.0", "stable");
    controller c(o, startModel(e.state), h, e.deps());
    c.begin();
    // The game check is the last step of every row, so its answer shows that the launcher's part
    // is over.
    ASSERT_TRUE(pumpUntil(c, [&] { return c.state().check.status == "current"; }));
    ASSERT_TRUE(c.waitTasks(10s));
    c.drain();
    EXPECT_EQ(e.callsOf(action::selfUpdate).size(), tc.update ? 1u : 0u);
    EXPECT_EQ(e.callsOf(action::check).size(), 1u);
    EXPECT_EQ(h.restarts, tc.restarts);
    EXPECT_EQ(c.state().self.step, launcherStep::idle);
    EXPECT_EQ(c.state().self.err ? c.state().self.err->text() : "", tc.keptError);
    EXPECT_FALSE(c.state().last.err) << "a launcher failure is never the window's failure";
    EXPECT_EQ(c.shown().eyebrow, "Ready");
    EXPECT_EQ(c.shown().status, "Up to date");
    EXPECT_EQ(h.text[idPrimary], "Play");
    EXPECT_TRUE(c.bound(idPrimary).enabled && c.bound(idPrimary).shown);
  }
}

TEST_F(Controller, WhatTheUserStartsDuringTheLauncherCheckWinsOverALauncherOnOffer) {
  gate checkMayAnswer;
  engine.launcher = [&](const base::Context&) {
    checkMayAnswer.wait();
    return launcherAnswer(std::optional<std::string>("2.1.0"));
  };
  engine.on(action::launch, [](auto&&...) { return base::Result<result>(ready("1.0.0")); });
  engine.state = installedState("1.0.0", "stable");
  controller c(o, startModel(engine.state), host, engine.deps());
  c.begin();
  c.activate(request::run(action::launch));
  EXPECT_EQ(c.state().op, action::launch);
  checkMayAnswer.open();
  // The launch and the launcher check may finish in either order once the gate is open. Waiting
  // for both means the offer has been handed over and, after the drain, must have been ignored.
  ASSERT_TRUE(pumpUntil(c, [&] { return c.state().launched && c.hub()->running() == 0; }));
  c.drain();
  EXPECT_TRUE(engine.callsOf(action::selfUpdate).empty());
  EXPECT_TRUE(engine.callsOf(action::check).empty());
  EXPECT_EQ(c.state().self.step, launcherStep::idle);
  EXPECT_EQ(host.restarts, 0);
  EXPECT_EQ(host.closeRequests, 1);
}

TEST_F(Controller, TheLauncherCheckComesFirstOnlyInAConfiguredWindowAndBeforeAResumedUpdate) {
  {
    SCOPED_TRACE("resume-update start");
    fakeEngine e;
    e.launcher = [](const base::Context&) { return launcherAnswer(std::optional<std::string>()); };
    gate updateMayFinish;
    e.on(action::update, [&](auto&&...) {
      updateMayFinish.wait();
      return base::Result<result>(base::Fail("stopped here"));
    });
    options resume = o;
    resume.startUpdate = true;
    controller c(resume, startModel(installedState("1.0.0", "stable")), host, e.deps());
    c.begin();
    // The launcher check has been started but its answer cannot be applied before the first drain,
    // so a resumed update that began too early would show here.
    EXPECT_EQ(c.state().op, std::nullopt) << "the update waits for the launcher check";
    ASSERT_TRUE(pumpUntil(c, [&] { return c.state().op == action::update; }));
    updateMayFinish.open();
    ASSERT_TRUE(c.waitTasks(10s));
    c.drain();
    std::lock_guard lk(e.mu);
    EXPECT_EQ(e.launcherChecks, 1);
  }
  {
    SCOPED_TRACE("unconfigured build");
    fakeEngine e;
    e.launcher = [](const base::Context&) { return launcherAnswer(std::optional<std::string>("2.1.0")); };
    model m = startModel(installedState("1.0.0", "stable"));
    m.configured = false;
    controller c(o, m, host, e.deps());
    c.begin();
    ASSERT_TRUE(c.waitTasks(10s));
    c.drain();
    EXPECT_EQ(c.state().self.step, launcherStep::idle);
    // The calls are read directly under this lock; callsOf() would try to take the same mutex
    // again.
    std::lock_guard lk(e.mu);
    EXPECT_EQ(e.launcherChecks, 0);
    EXPECT_TRUE(e.calls.empty());
  }
}

TEST(TaskHub, OfferNeverWaitsAndPutWaitsForRoomUntilClosed) {
  taskHub hub;
  int wakes = 0;
  hub.setWake([&] { ++wakes; });
  // Fills the queue to exactly 256 entries, so the next offer is refused. A refused offer must not
  // wake the window, hence 256 wakes and not 257.
  for (std::size_t i = 0; i < kUpdateCapacity; ++i) ASSERT_TRUE(hub.offer([](controller&) {}));
  EXPECT_FALSE(hub.offer([](controller&) {}));
  EXPECT_EQ(wakes, static_cast<int>(kUpdateCapacity));

  std::atomic<bool> putDone{false}, putResult{false};
  std::thread poster([&] {
    putResult = hub.put([](controller&) {});
    putDone = true;
  });
  // Gives the poster time to reach its wait. Should it start late, putDone is still false, so a
  // slow machine cannot make the check fail.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(putDone) << "a full queue makes the poster wait";
  // Taking everything makes room and lets the waiting put() finish. Its own update was not in the
  // queue yet, so the batch is 256 and one update remains afterwards.
  EXPECT_EQ(hub.takeAll().size(), kUpdateCapacity);
  poster.join();
  EXPECT_TRUE(putResult);
  EXPECT_EQ(hub.queued(), 1u);

  // Starts at 1 because the poster's update is already queued; 255 more fill the queue again.
  for (std::size_t i = 1; i < kUpdateCapacity; ++i) ASSERT_TRUE(hub.offer([](controller&) {}));
  std::thread blocked([&] { putResult = hub.put([](controller&) {}); });
  std::this_thread::sleep_for(20ms);
  hub.close();
  blocked.join();
  // putResult was still true from the first poster, so false can only come from the second put(),
  // which close() released without room ever being made.
  EXPECT_FALSE(putResult) << "a closing window drops final results instead of blocking";
  EXPECT_FALSE(hub.offer([](controller&) {}));
}

}  // namespace
}  // namespace launcher
