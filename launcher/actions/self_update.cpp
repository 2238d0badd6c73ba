#include "launcher/actions/self_update.h"

#include <mutex>
#include <sstream>

#include "launcher/actions/install_root.h"
#include "launcher/actions/options.h"
#include "launcher/actions/release_config.h"

namespace launcher {
namespace {

// What markStartHealthy() marks: set once by startUp().
struct healthTarget {
  std::string installDir;
  std::string running;
};
std::mutex healthMu;
std::optional<healthTarget> target;  // guarded by healthMu
bool marked = false;                 // guarded by healthMu

}  // namespace

updater::LauncherIdentity launcherIdentity() {
  const buildSettings s = builtInSettings();
  return {s.launcherSequence, std::string(s.launcherVersion)};
}

std::optional<int> startUp(std::span<const std::string> args) {
  auto running = executablePath();
  if (!running) return std::nullopt;
  // The installation the command line names; a command line the run will
  // refuse falls back to the launcher's own directory.
  options o;
  std::ostringstream ignored;
  if (parseFlags(args, o, ignored)) o.root.clear();
  auto root = resolveInstallRoot(o.root, [&]() -> base::Result<std::string> { return *running; });
  if (!root) return std::nullopt;
  {
    std::lock_guard<std::mutex> held(healthMu);
    target = healthTarget{*root, *running};
  }
  const auto outcome = updater::LauncherStartup(*root, *running, launcherIdentity(), updater::platformSwapOps());
  if (outcome != updater::launcherStart::restartPrevious) return std::nullopt;
  auto status = restartLauncher(*running, args);
  if (!status) return 1;
  return *status;
}

void markStartHealthy() {
  std::lock_guard<std::mutex> held(healthMu);
  if (marked || !target) return;
  marked = true;
  updater::MarkLauncherHealthy(target->installDir, target->running, launcherIdentity());
}

}  // namespace launcher
