// The window's operation controller: turns the user's commands into release
// operations run on background tasks through perform(), folds their progress
// and results back into the model on the window thread, and binds the derived
// view to the window's controls.
//
// Portable: the window is reached only through the small `controllerHost`
// interface, so the rules (one operation at a time, superseded checks, paused
// operations, launch after a resumed update) are testable without a window.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "launcher/actions/options.h"
#include "launcher/actions/perform.h"
#include "launcher/actions/settings.h"
#include "launcher/model/control_ids.h"
#include "launcher/model/view.h"

namespace launcher {

// Capacity of the queue of updates handed to the window thread.
inline constexpr std::size_t kUpdateCapacity = 256;

// What the controller last bound to one control: the window text, the command
// of a button, its visibility and whether it is enabled.
struct binding {
  std::string name;
  command cmd;
  bool shown = false;
  bool enabled = true;
};

// One row of a popup menu; a row with a submenu opens it (its id is 0).
struct menuEntry {
  int id = 0;
  std::string label;
  command cmd;
  bool ticked = false;
  std::vector<menuEntry> submenu = {};
};

// The window as the controller sees it. Called on the window thread only.
class controllerHost {
 public:
  virtual ~controllerHost() = default;
  // The control's window text changed (its accessible name).
  virtual void setText(int id, const std::string& text) = 0;
  virtual void setEnabled(int id, bool enabled) = 0;
  virtual void setShown(int id, bool shown) = 0;
  // After the controls were bound: lay out, repaint, keep the focus usable,
  // mirror progress on the taskbar and run or stop the animation.
  virtual void afterRefresh() = 0;
  // Shows a popup menu anchored at the button; the choice arrives later as a
  // command id (command()).
  virtual void showMenu(int id, const std::vector<menuEntry>& entries) = 0;
  // The game has started: close the window 1.8 s from now.
  virtual void closeSoon() = 0;
  // The launcher file was replaced: start it with this process's arguments
  // and close the window (without waiting for the new launcher). An error
  // means the new launcher could not be started; this window goes on.
  virtual base::Result<> restartLauncher() = 0;
};

class controller;
using updateFunc = std::function<void(controller&)>;

// The state shared between the window thread and its background tasks. Owned
// jointly, so that a task that outlives the window (a download that does not
// stop in time) still finds it intact; once the window is closing, nothing a
// task hands over reaches the window any more.
class taskHub {
 public:
  // Puts f into the queue if there is room at once; never waits.
  bool offer(updateFunc f) EXCLUDES(mu_);
  // Waits until f is in the queue or the hub is closed; false when dropped.
  bool put(updateFunc f) EXCLUDES(mu_);
  // Takes everything queued now.
  std::deque<updateFunc> takeAll() EXCLUDES(mu_);
  std::size_t queued() EXCLUDES(mu_);

  // Called after every successful offer or put, from the task's thread; the
  // window posts itself a message. Cleared by close().
  void setWake(std::function<void()> wake) EXCLUDES(mu_);
  // Stops accepting updates, wakes every waiting put() and forgets the wake.
  void close() EXCLUDES(mu_);
  bool closed() EXCLUDES(mu_);

  // Background task accounting.
  void taskStarted() EXCLUDES(mu_);
  void taskEnded() EXCLUDES(mu_);
  // Waits until no task runs or the timeout passes; true when none runs.
  bool waitIdle(std::chrono::milliseconds timeout) EXCLUDES(mu_);
  int running() EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::condition_variable room_;
  std::condition_variable idle_;
  std::deque<updateFunc> queue_ GUARDED_BY(mu_);
  std::function<void()> wake_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  int tasks_ GUARDED_BY(mu_) = 0;
};

// What a background task runs: perform() in the program; tests replace it.
// The action is passed as such; the options' own action is the command line's.
using performFunc =
    std::function<base::Result<result>(const base::Context&, const progressCallback&, action, const options&)>;
// Reads the installed state of the options' root (an empty state on error).
using stateReader = std::function<updater::State(const options&)>;

// The launcher's own release: the version of a newer launcher on offer, none
// when this one is up to date.
using launcherChecker = std::function<base::Result<std::optional<std::string>>(const base::Context&, const options&)>;

struct controllerDeps {
  performFunc run;
  stateReader readState;
  // Asked when the window opens; without it the window goes straight to its
  // usual first operation.
  launcherChecker checkLauncher;
  // The launcher's settings file of the options' root: read when the window
  // opens, written when a setting is chosen. Without them nothing is kept.
  std::function<launcherSettings(const options&)> readSettings = nullptr;
  std::function<base::Result<>(const options&, const launcherSettings&)> writeSettings = nullptr;
};
// perform(), the engine's Status and checkLauncher().
controllerDeps builtDeps();

class controller {
 public:
  // `o` is the launcher's command line; `initial` the model at start. The
  // window's context is made here and ended by close().
  controller(options o, model initial, controllerHost& host, controllerDeps deps);
  ~controller();
  controller(const controller&) = delete;
  controller& operator=(const controller&) = delete;

  // The window has opened: the launcher's own release is checked first (and
  // a newer launcher installed and restarted), then the usual first
  // operation follows (beginGame()).
  void begin();
  // The usual first operation: the update of a resume-update start, or a
  // quiet update check.
  void beginGame();
  // The launcher check's answer (`seq` is the checkSeq_ it started with).
  void launcherChecked(std::uint64_t seq, const base::Result<std::optional<std::string>>& offered);
  // The self-update's end: `replaced` when the launcher file was replaced.
  void launcherUpdated(const std::optional<base::Error>& err, bool replaced);

  // Carries out what a command asks (its request).
  void activate(const request& r);
  // A click (or Enter) on a button.
  void press(int id);
  // WM_COMMAND without notification code: Enter, Escape, a control or a menu
  // choice. `focused` is the control id with the keyboard focus, 0 for none.
  void command(int id, int focused);
  void start(action a, std::string_view channel);
  void finish(action a, const std::optional<base::Error>& err, std::int64_t freed,
              const std::vector<std::string>& deferred, const updater::State& state);
  void startCheck(bool manual);
  void refresh();
  void bindText(int id, const std::string& text);
  void bindCommand(int id, const launcher::command& c);

  // Runs every queued update in order, then refreshes once (WM_APP).
  void drain();
  // Ends the window's context and every operation; drops later updates.
  void close();
  // Waits up to `timeout` for the background tasks; true when all ended.
  bool waitTasks(std::chrono::milliseconds timeout);

  std::vector<menuEntry> menuEntries(int id) const;
  // The download speed limit of the operations started from now on (0 for
  // none), kept in the settings file; an operation running now keeps its own.
  void setDownloadSpeed(std::int64_t bytesPerSecond);
  std::int64_t downloadSpeed() const { return o_.rateLimit; }

  const model& state() const { return m_; }
  model& state() { return m_; }
  const view& shown() const { return v_; }
  const binding& bound(int id) const { return bindings_[static_cast<std::size_t>(id - kFirstControl)]; }
  std::uint64_t checkSeq() const { return checkSeq_; }
  double lastFraction() const { return lastFraction_; }
  const std::shared_ptr<taskHub>& hub() const { return hub_; }

 private:
  binding& slot(int id) { return bindings_[static_cast<std::size_t>(id - kFirstControl)]; }
  const launcher::command* menuCommand(int id) const;
  // The rows of the "Download speed" submenu, the current limit ticked.
  std::vector<menuEntry> speedEntries() const;
  // Hands f to the window thread from a background task (see taskHub::put).
  static void post(const std::shared_ptr<taskHub>& hub, updateFunc f);
  // The body of an operation's background task; `act` follows the action it runs.
  static void runOperation(const std::shared_ptr<taskHub>& hub, const controllerDeps& deps, const base::Context& opCtx,
                           const options& copy, action& act);

  options o_;
  model m_;
  view v_;
  controllerHost& host_;
  controllerDeps deps_;
  std::shared_ptr<taskHub> hub_;
  base::Context ctx_;
  base::Context::CancelFunc cancel_;
  std::optional<base::Context::CancelFunc> opCancel_;
  std::uint64_t checkSeq_ = 0;
  double lastFraction_ = 0;
  std::array<binding, kControlCount> bindings_;
};

}  // namespace launcher
