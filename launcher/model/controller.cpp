/*
 * Keeps the window's model, runs checks and operations on threads of their own and passes changes
 * on to the host. Those threads do not touch the controller: they queue functions in a shared hub,
 * and drain() runs them on its caller's thread, then refreshes the view. The model has no lock, so
 * the controller's methods belong on that one thread. An operation occupies m_.op until its
 * closing function runs; a check holds a sequence number, and its answer counts only while that
 * number is the newest.
 */
#include "launcher/model/controller.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "base/out_of_memory.h"
#include "updater/state.h"

namespace launcher {

// ---- taskHub ----

bool taskHub::offer(updateFunc f) {
  // wake_ is called with mu_ held. Once setWake() or close() has returned, the previous function
  // is therefore neither running nor called again.
  base::MutexLock lk(mu_);
  if (closed_ || queue_.size() >= kUpdateCapacity) return false;
  queue_.push_back(std::move(f));
  if (wake_) wake_();
  return true;
}

// Waits for room, so a result is not lost to a full queue as a snapshot may be. On the thread that
// drains the queue it could wait forever for itself. False means the hub closed and f was dropped.
bool taskHub::put(updateFunc f) {
  base::MutexLock lk(mu_);
  room_.wait(lk.native(), [&]() REQUIRES(mu_) { return closed_ || queue_.size() < kUpdateCapacity; });
  if (closed_) return false;
  queue_.push_back(std::move(f));
  if (wake_) wake_();
  return true;
}

std::deque<updateFunc> taskHub::takeAll() {
  std::deque<updateFunc> taken;
  {
    base::MutexLock lk(mu_);
    // The functions are run by the caller without the lock; they may start a task, which takes mu_
    // again in taskStarted().
    taken.swap(queue_);
  }
  room_.notify_all();
  return taken;
}

std::size_t taskHub::queued() {
  base::MutexLock lk(mu_);
  return queue_.size();
}

void taskHub::setWake(std::function<void()> wake) {
  base::MutexLock lk(mu_);
  wake_ = std::move(wake);
}

void taskHub::close() {
  // Declared outside the locked block, so the dropped functions and what they captured are
  // destroyed after mu_ is released.
  std::deque<updateFunc> dropped;
  {
    base::MutexLock lk(mu_);
    closed_ = true;
    wake_ = nullptr;
    dropped.swap(queue_);
  }
  room_.notify_all();
}

bool taskHub::closed() {
  base::MutexLock lk(mu_);
  return closed_;
}

// Called before the thread is created, so waitIdle() cannot see zero tasks while one is about to
// begin. Each call needs one taskEnded().
void taskHub::taskStarted() {
  base::MutexLock lk(mu_);
  ++tasks_;
}

void taskHub::taskEnded() {
  base::MutexLock lk(mu_);
  if (--tasks_ == 0) idle_.notify_all();
}

// False means that tasks were still running when the time ran out.
bool taskHub::waitIdle(std::chrono::milliseconds timeout) {
  base::MutexLock lk(mu_);
  return idle_.wait_for(lk.native(), timeout, [&]() REQUIRES(mu_) { return tasks_ == 0; });
}

int taskHub::running() {
  base::MutexLock lk(mu_);
  return tasks_;
}

// ---- controller ----

controllerDeps builtDeps() {
  return controllerDeps{
      [](const base::Context& ctx, const progressCallback& progress, action a, const options& o) {
        return perform(ctx, progress, a, o);
      },
      [](const options& o) {
        updater::Config c;
        c.InstallDir = o.root;
        // A state that cannot be read counts as an empty one; the error is dropped here.
        return updater::Status(c).value_or(updater::State{});
      },
      [](const base::Context& ctx, const options& o) { return checkLauncher(ctx, o); },
      [](const options& o) { return readSettings(o.root); },
      [](const options& o, const launcherSettings& s) { return writeSettings(o.root, s); },
  };
}

controller::controller(options o, model initial, controllerHost& host, controllerDeps deps)
    : o_(std::move(o)),
      m_(std::move(initial)),
      host_(host),
      deps_(std::move(deps)),
      hub_(std::make_shared<taskHub>()),
      ctx_(base::Context::Background()) {
  // Checks use this context and operations derive theirs from it, so the single cancel in close()
  // reaches them all.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
  // A limit given on the command line wins over the one kept in the file.
  if (o_.rateLimit == 0 && deps_.readSettings) o_.rateLimit = deps_.readSettings(o_).DownloadSpeed;
}

void controller::setDownloadSpeed(std::int64_t bytesPerSecond) {
  // Operations get a copy of the options at their start, so one already running keeps the limit in
  // its copy. A negative speed becomes 0.
  o_.rateLimit = std::max<std::int64_t>(bytesPerSecond, 0);
  if (deps_.writeSettings) {
    // The choice holds for this window whether or not the file takes it; a
    // file that cannot be written only means the next start does not know it.
    base::IgnoreError(deps_.writeSettings(o_, launcherSettings{o_.rateLimit}), "the choice still applies now");
  }
}

controller::~controller() { close(); }

// The launcher's own update goes before the game's. Where it cannot be checked, or something is
// already under way, beginGame() follows directly.
void controller::begin() {
  if (!deps_.checkLauncher || !m_.configured || m_.op || m_.launched) {
    beginGame();
    return;
  }
  // Looks like the quiet update check it precedes: the screen says it checks
  // for updates, and the user can start anything meanwhile (which supersedes it).
  const std::uint64_t seq = ++checkSeq_;
  m_.self.step = launcherStep::checking;
  m_.check = checkState{"running", "", std::nullopt, false};
  options copy = o_;
  copy.channel = m_.channel;
  hub_->taskStarted();
  // The detached thread may outlive the controller, so it captures copies and a share of the hub,
  // never this. A closed hub simply refuses its answer.
  std::thread([hub = hub_, deps = deps_, ctx = ctx_, copy, seq] {
    auto offered = base::CatchOutOfMemory([&] { return deps.checkLauncher(ctx, copy); });
    try {
      post(hub, [offered, seq](controller& c) { c.launcherChecked(seq, offered); });
    } catch (const std::bad_alloc&) {
      // The answer could not be handed over; the window shows the check running until the user acts.
    }
    hub->taskEnded();
  }).detach();
  refresh();
}

// The step goes back to idle even for a superseded answer, or it would stay at checking. Such an
// answer does not lead to beginGame(), because something newer has taken its place. A failed check
// is noted and the game goes on as if nothing were offered.
void controller::launcherChecked(std::uint64_t seq, const base::Result<std::optional<std::string>>& offered) {
  if (m_.self.step != launcherStep::checking) return;
  m_.self.step = launcherStep::idle;
  // Superseded: the user started something, switched channels or checked by hand.
  if (checkSeq_ != seq) return;
  m_.check = checkState{};
  if (!offered) m_.self.err = offered.error();
  if (!offered || !*offered) {
    beginGame();
    return;
  }
  m_.self.offered = **offered;
  start(action::selfUpdate, m_.channel);
  // start() may refuse without saying so; m_.op tells whether the update really began.
  if (m_.op == action::selfUpdate) m_.self.step = launcherStep::updating;
}

// Leads to beginGame() unless a new file is in place and the restart succeeds. m_.op must be
// cleared first, since start() and startCheck() do nothing while it is set.
void controller::launcherUpdated(const std::optional<base::Error>& err, bool replaced) {
  m_.op.reset();
  opCancel_.reset();
  m_.progress = updater::Progress{};
  m_.self.step = launcherStep::idle;
  if (err) m_.self.err = err;
  if (err || !replaced || m_.launched) {
    beginGame();
    return;
  }
  m_.self.step = launcherStep::restarting;
  if (auto started = host_.restartLauncher(); !started) {
    // The new file is in place and runs at the next start; this launcher goes on meanwhile.
    m_.self.step = launcherStep::idle;
    m_.self.err = started.error();
    beginGame();
  }
}

void controller::beginGame() {
  if (o_.startUpdate) {
    start(action::update, m_.channel);
  } else {
    startCheck(false);
  }
}

void controller::post(const std::shared_ptr<taskHub>& hub, updateFunc f) { hub->put(std::move(f)); }

// After a launch the window is about to close, so requests are ignored.
void controller::activate(const request& r) {
  if (m_.launched) return;
  switch (r.kind) {
    case requestKind::none:
      return;
    case requestKind::pause:
      // This only asks for the cancellation. The operation stays current until its closing
      // function arrives through the hub, so no other can start before then.
      if (opCancel_) (*opCancel_)();
      return;
    case requestKind::chooseChannel:
      if (m_.op || r.channel == m_.channel) return;
      m_.channel = r.channel;
      m_.last = outcome{};
      m_.check = checkState{};
      // startCheck() returns early when nothing is configured, without a new number. Counting here
      // makes sure that a check of the former channel cannot fill in its answer; the refresh()
      // below covers the same case.
      ++checkSeq_;
      startCheck(false);
      refresh();
      return;
    case requestKind::launchInstalled:
      // Starts from the channel of the installed version, which can differ from the one chosen in
      // the window.
      start(action::launch, m_.installed.Channel);
      return;
    case requestKind::run:
      if (r.act == action::check) {
        m_.last = outcome{};
        startCheck(true);
      } else {
        start(r.act, m_.channel);
      }
      return;
  }
}

// The channel and settings buttons open menus and carry no request of their own; the other
// controls act on the request bound to them at the last refresh.
void controller::press(int id) {
  if (id == idChannel || id == idSettings) {
    host_.showMenu(id, menuEntries(id));
    return;
  }
  if (id < kFirstControl || id >= kFirstControl + kControlCount) return;
  activate(bound(id).cmd.does);
}

const launcher::command* controller::menuCommand(int id) const {
  switch (id) {
    case menuStable:
      return &v_.stable;
    case menuBeta:
      return &v_.beta;
    case menuCheck:
      return &v_.check;
    case menuRepair:
      return &v_.repair;
    case menuRollback:
      return &v_.rollback;
    case menuCleanup:
      return &v_.cleanup;
    default:
      return nullptr;
  }
}

// Enter presses the focused control if it is shown and enabled, and otherwise falls back to the
// primary command. Escape acts only while the primary command is a pause, so it never starts
// anything.
void controller::command(int id, int focused) {
  if (id == kEnterId) {
    if (focused >= kFirstControl && focused < kFirstControl + kControlCount) {
      const binding& b = bound(focused);
      if (b.shown && b.enabled) {
        press(focused);
        return;
      }
    }
    if (v_.primary.enabled) activate(v_.primary.does);
    return;
  }
  if (id == kEscapeId) {
    if (v_.primary.does.kind == requestKind::pause) activate(v_.primary.does);
    return;
  }
  if (id >= kFirstControl && id < kFirstControl + kControlCount) {
    if (bound(id).enabled) press(id);
    return;
  }
  if (id >= menuSpeedUnlimited && id <= menuSpeed50) {
    // The menu ids are consecutive, so the offset is the index: 221 - 218 picks entry 3. Ids and
    // kDownloadSpeeds must keep the same order and length.
    setDownloadSpeed(kDownloadSpeeds[static_cast<std::size_t>(id - menuSpeedUnlimited)]);
    return;
  }
  if (const launcher::command* c = menuCommand(id)) {
    // Resolved against the current view: a command that became unusable
    // while the menu was open is ignored.
    if (c->visible && c->enabled) activate(c->does);
  }
}

// These entries carry an empty request because command() recognises them by their id range. A
// limit from the command line that equals none of the choices leaves all of them unmarked.
std::vector<menuEntry> controller::speedEntries() const {
  std::vector<menuEntry> out;
  for (std::size_t i = 0; i < kDownloadSpeeds.size(); ++i) {
    const std::string label = downloadSpeedLabel(kDownloadSpeeds[i]);
    out.push_back(menuEntry{menuSpeedUnlimited + static_cast<int>(i), label,
                            launcher::command{label, label, {}, true, true}, o_.rateLimit == kDownloadSpeeds[i]});
  }
  return out;
}

std::vector<menuEntry> controller::menuEntries(int id) const {
  const bool beta = m_.channel == "beta";
  if (id == idChannel) {
    return {menuEntry{menuStable, "Stable", v_.stable, !beta}, menuEntry{menuBeta, "Beta", v_.beta, beta}};
  }
  if (id == idSettings) {
    return {menuEntry{menuCheck, v_.check.label, v_.check, false},
            menuEntry{menuRepair, v_.repair.name, v_.repair, false},
            menuEntry{menuRollback, v_.rollback.name, v_.rollback, false},
            menuEntry{menuCleanup, v_.cleanup.name, v_.cleanup, false},
            menuEntry{0, "Download speed", launcher::command{"Download speed", "Download speed", {}, true, true}, false,
                      speedEntries()}};
  }
  return {};
}

// One operation runs at a time; a call while another is current, or after a launch, does nothing.
// A running check has its display cleared here, because its answer will now be discarded and could
// not replace "running".
void controller::start(action a, std::string_view channel) {
  if (m_.op || m_.launched) return;
  ++checkSeq_;  // a check still running is superseded
  if (m_.check.status == "running") m_.check = checkState{};
  m_.op = a;
  m_.last = outcome{};
  m_.progress = updater::Progress{};

  auto [opCtx, opCancel] = base::Context::WithCancel(ctx_);
  opCancel_ = opCancel;
  options copy = o_;
  copy.channel = std::string(channel);

  hub_->taskStarted();
  // runOperation() takes act by reference and changes it when an update goes on to a launch, so a
  // failure caught here is reported for the step that was running.
  std::thread([hub = hub_, deps = deps_, opCtx, opCancel, copy, act = a]() mutable {
    try {
      runOperation(hub, deps, opCtx, copy, act);
    } catch (const std::bad_alloc&) {
      // The task's own steps ran out of memory (the action's are caught
      // inside perform): the operation ends as failed, like any other.
      try {
        post(hub, [act](controller& c) { c.finish(act, base::OutOfMemory(), 0, {}, c.m_.installed); });
      } catch (const std::bad_alloc&) {
      }
    }
    opCancel();
    hub->taskEnded();
  }).detach();
  refresh();
}

// The body of an operation's task: perform, then the result handed to the window.
void controller::runOperation(const std::shared_ptr<taskHub>& hub, const controllerDeps& deps,
                              const base::Context& opCtx, const options& copy, action& act) {
  // Snapshots are handed over only when there is room at once: a busy window
  // never holds up the engine's workers; the next snapshot replaces a lost one.
  progressCallback progress = [hub, act](updater::Progress p) {
    // act is the value from the operation's start. A snapshot that is drained after the operation
    // has ended or moved on to its launch no longer matches m_.op and is ignored.
    hub->offer([act, p = std::move(p)](controller& c) {
      if (c.m_.op == act) c.m_.progress = p;
    });
  };
  auto r = deps.run(opCtx, progress, act, copy);
  if (act == action::selfUpdate) {
    std::optional<base::Error> err;
    if (!r) err = r.error();
    const bool replaced = r && r->Status == "ready";
    post(hub, [err, replaced](controller& c) { c.launcherUpdated(err, replaced); });
    return;
  }
  // An update that is to start the game goes on to the launch within the same task and context, so
  // pause still reaches it. The switch is posted before the launch runs, so the window can show
  // it. A failed update skips this and ends as an update.
  if (r && copy.startUpdate && act == action::update) {
    updater::State updated = deps.readState(copy);
    post(hub, [updated](controller& c) {
      c.m_.op = action::launch;
      c.m_.installed = updated;
    });
    act = action::launch;
    r = deps.run(opCtx, progressCallback{}, act, copy);
  }
  // Read after failures too, since the window shows whatever is installed now.
  updater::State st = deps.readState(copy);
  std::optional<base::Error> err;
  std::int64_t freed = 0;
  std::vector<std::string> deferred;
  if (r) {
    freed = r->FreedBytes;
    deferred = r->Deferred;
  } else {
    err = r.error();
  }
  post(hub, [act, err, freed, deferred, st](controller& c) { c.finish(act, err, freed, deferred, st); });
}

void controller::finish(action a, const std::optional<base::Error>& err, std::int64_t freed,
                        const std::vector<std::string>& deferred, const updater::State& state) {
  if (a == action::selfUpdate) {  // never a failure on the screen
    launcherUpdated(err, false);
    return;
  }
  // Cleared before the rollback branch calls startCheck(), which would refuse while an operation
  // is current.
  m_.op.reset();
  opCancel_.reset();
  m_.installed = state;
  m_.last = outcome{a, err, updater::Cleanup{freed, deferred}};
  // Without a known total there is nothing to divide by, and the earlier fraction stays. 40 of 100
  // bytes give 0.4. This has to happen before the progress is reset below.
  if (m_.progress.TotalBytes > 0) {
    lastFraction_ = std::clamp(
        static_cast<double>(m_.progress.VerifiedBytes) / static_cast<double>(m_.progress.TotalBytes), 0.0, 1.0);
  }
  m_.progress = updater::Progress{};
  if (err) return;
  if (a == action::launch) {
    m_.launched = true;
    host_.closeSoon();
  } else if (a == action::install || a == action::update || a == action::repair) {
    m_.channel = state.Channel;
    m_.check = checkState{"current", state.Version, std::nullopt, false};
  } else if (a == action::rollback) {
    // The installed version has changed, so the former answer no longer applies and a new check is
    // made.
    m_.channel = state.Channel;
    m_.check = checkState{};
    startCheck(false);
  }
}

// Does not set m_.op, so the user can start an operation meanwhile; start() then supersedes the
// check. manual travels with the answer, so the outcome is still known as one the user asked for.
void controller::startCheck(bool manual) {
  if (!m_.configured || m_.op || m_.launched) return;
  const std::uint64_t seq = ++checkSeq_;
  m_.check = checkState{"running", "", std::nullopt, manual};
  options copy = o_;
  copy.channel = m_.channel;

  hub_->taskStarted();
  std::thread([hub = hub_, deps = deps_, ctx = ctx_, copy, seq, manual] {
    base::Result<result> r =
        base::CatchOutOfMemory([&] { return deps.run(ctx, progressCallback{}, action::check, copy); });
    auto show = [r, seq, manual](controller& c) {
      if (c.checkSeq_ != seq) return;  // superseded by a newer check, a channel switch or an operation
      if (r) {
        c.m_.check = checkState{r->Status, r->Latest, std::nullopt, manual};
      } else {
        c.m_.check = checkState{"failed", "", r.error(), manual};
      }
    };
    try {
      post(hub, show);
    } catch (const std::bad_alloc&) {
      // The result could not be handed over; the check shows "running" until the next one.
    }
    hub->taskEnded();
  }).detach();
  refresh();
}

// Rebuilds the whole view from the model, then lets the bind functions pass on the differences
// alone. Whoever changes m_ has to get here, directly or through drain(), before the change is
// seen or menu commands are judged by it.
void controller::refresh() {
  v_ = m_.screen();
  bindText(idBrand, "Corvanthiel");
  bindText(idEyebrow, v_.eyebrow);
  bindText(idHeadline, v_.headline);
  bindText(idDetail, v_.detail);
  bindText(idCode, v_.code);
  bindText(idProgress, v_.progress.visible ? v_.progress.accessibleName() : std::string());
  bindCommand(idPrimary, v_.primary);
  bindCommand(idSecondary, v_.secondary);
  bindText(idStatus, v_.statusLine());

  launcher::command channel;
  channel.label = m_.channel == "beta" ? "Beta" : "Stable";
  channel.name = "Release channel: " + channel.label;
  channel.visible = true;
  channel.enabled = v_.stable.enabled || v_.beta.enabled;
  bindCommand(idChannel, channel);

  launcher::command settings;
  settings.label = "Settings";
  settings.name = "Settings: updates, repair and clean up";
  // The button is usable as soon as one of these commands is both visible and enabled; an enabled
  // but hidden one does not count.
  for (const launcher::command* c : {&v_.check, &v_.repair, &v_.rollback, &v_.cleanup}) {
    settings.visible = settings.visible || c->visible;
    settings.enabled = settings.enabled || (c->visible && c->enabled);
  }
  bindCommand(idSettings, settings);

  host_.afterRefresh();
}

// An empty text hides the control. The text is set before the control is shown, so it does not
// appear with its former text.
void controller::bindText(int id, const std::string& text) {
  binding& b = slot(id);
  if (text != b.name) {
    b.name = text;
    host_.setText(id, text);
  }
  const bool visible = !text.empty();
  if (visible != b.shown) {
    b.shown = visible;
    host_.setShown(id, visible);
  }
}

void controller::bindCommand(int id, const launcher::command& c) {
  binding& b = slot(id);
  // Stored even if nothing visible differs: the request behind an unchanged label may be another
  // one, and press() reads it from here.
  b.cmd = c;
  if (c.name != b.name) {
    b.name = c.name;
    host_.setText(id, c.name);
  }
  if (c.enabled != b.enabled) {
    b.enabled = c.enabled;
    host_.setEnabled(id, c.enabled);
  }
  if (c.visible != b.shown) {
    b.shown = c.visible;
    host_.setShown(id, c.visible);
  }
}

void controller::drain() {
  // The queue is taken once, so functions posted while these run wait for the next call.
  for (auto& f : hub_->takeAll()) f(*this);
  refresh();
}

// Cancelling asks the tasks to stop, and closing the hub releases those waiting in put(). Neither
// waits for the threads to end; waitTasks() does that, up to its timeout.
void controller::close() {
  cancel_();
  hub_->close();
}

bool controller::waitTasks(std::chrono::milliseconds timeout) { return hub_->waitIdle(timeout); }

}  // namespace launcher
