/*
 * Decides which directory is the installation and which channel it follows. A given root goes
 * through absolutePath, and only without one is the locator asked for the executable's path.
 */
#include "launcher/actions/install_root.h"

#include <filesystem>

#include "updater/config.h"
#include "updater/state.h"

namespace launcher {
namespace {

// Goes through char8_t because a path built from plain chars would be read in the platform's
// narrow encoding, which need not be UTF-8.
std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

base::Result<std::string> resolveInstallRoot(std::string_view root, const executableLocator& locate) {
  if (!root.empty()) {
    auto abs = absolutePath(root);
    if (!abs) return base::Fail(base::Wrap("resolve installation directory", abs.error()));
    return abs;
  }
  auto exe = locate();
  if (!exe) return base::Fail(base::Wrap("locate installed launcher", exe.error()));
  auto path = toPath(*exe);
  if (!path.is_absolute()) {
    return base::Fail("installed launcher path is not absolute; supply --install-dir explicitly");
  }
  return fromPath(path.parent_path());
}

std::string readChannel(const std::string& root) {
  updater::Config c;
  c.InstallDir = root;
  auto state = updater::Status(c);
  // A failed status is tested first, so the channel is read only from a state that loaded.
  return state && state->Channel == "beta" ? "beta" : "stable";
}

}  // namespace launcher
