// The launcher's own update as the program uses it: who this launcher is (its
// build settings), the bookkeeping that comes first at every start, and the
// mark of a healthy start.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "updater/self_update.h"

namespace launcher {

// The sequence and version this launcher was built with.
updater::LauncherIdentity launcherIdentity();

// The first thing each main() does, before anything else: the installation's
// launcher bookkeeping (updater::LauncherStartup) for the launcher file that
// is running, the installation being the one `args` name (or the launcher's
// own directory). Returns an exit status when this process must end: the
// previous launcher has been put back in place of this one and was started
// with the same arguments (on POSIX it replaces this process, and this
// returns only when that fails).
std::optional<int> startUp(std::span<const std::string> args);

// Marks this start healthy: once the command line's action has run to a
// result, or the window has shown its first frame. Does something only once
// per process, and only after startUp() found a new launcher on trial.
void markStartHealthy();

// Starts the launcher file at `path` with `args` in place of this one:
// POSIX replaces this process; Windows starts it with this process's standard
// handles, waits for it and returns its exit status.
base::Result<int> restartLauncher(const std::string& path, std::span<const std::string> args);

}  // namespace launcher
