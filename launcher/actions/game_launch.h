// Starting the installed game: its executable, four arguments that tell it
// who started it, which version and which channel, its version directory as
// working directory, and no handle kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/actions/install_root.h"
#include "launcher/actions/options.h"
#include "updater/state.h"

namespace launcher {

// "--", "--corvanthiel-launcher=<path>", "--corvanthiel-version=<v>", "--corvanthiel-channel=<c>".
std::vector<std::string> gameArguments(std::string_view launcherPath, const updater::State& s, const options& o);

// Starts s.Executable and returns once the process exists.
base::Result<> launch(const updater::State& s, const options& o);
base::Result<> launchWith(const updater::State& s, const options& o, const executableLocator& locate);

// Creates a process running `program` with `args` (not including the program
// name) in `workingDir`, standard handles on the null device and the caller's
// environment, without waiting for it or keeping a handle to it.
base::Result<> startDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workingDir);

}  // namespace launcher
