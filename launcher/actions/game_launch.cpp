/*
 * Builds the game's command line and working directory from the installed state and the options,
 * then hands them to startDetached.
 */
#include "launcher/actions/game_launch.h"

#include <filesystem>

#include "updater/platform.h"

namespace launcher {

std::vector<std::string> gameArguments(std::string_view launcherPath, const updater::State& s, const options& o) {
  // The version comes from the installed state, the channel from the options.
  return {"--", "--corvanthiel-launcher=" + std::string(launcherPath), "--corvanthiel-version=" + s.Version,
          "--corvanthiel-channel=" + o.channel};
}

base::Result<> launchWith(const updater::State& s, const options& o, const executableLocator& locate) {
  auto self = TRY(locate());
  // For an executable "/g/1.4.2/game" this is "/g/1.4.2".
  std::string workingDir = updater::pathText(updater::fsPath(s.Executable).parent_path());
  return startDetached(s.Executable, gameArguments(self, s, o), workingDir);
}

base::Result<> launch(const updater::State& s, const options& o) { return launchWith(s, o, executablePath); }

}  // namespace launcher
