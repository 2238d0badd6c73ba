/*
 * Reads and writes the launcher's settings as JSON and puts a download rate into words. Both
 * directions share one field table and one path, so readSettings looks for what writeSettings
 * stores. Reading checks size, syntax and range in turn and falls back to the defaults at the
 * first failure, whereas writing hands its error to the caller.
 */
#include "launcher/actions/settings.h"

#include <tuple>

#include "base/file.h"
#include "base/json.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace launcher {

constexpr auto jsonFields(const launcherSettings*) {
  return std::tuple{base::json::Field{"download_speed", &launcherSettings::DownloadSpeed}};
}

namespace {

// Far above any link, and far below where the limiter's arithmetic would strain.
constexpr std::int64_t kMaxDownloadSpeed = 1'000'000'000'000;

std::string settingsPath(std::string_view root) { return updater::joinPath(root, kSettingsFile); }

}  // namespace

std::string downloadSpeedLabel(std::int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return "Unlimited";
  // Only exact multiples take a larger unit, so nothing is rounded: 1'500'000 gives "1500 KB/s"
  // and 1'500'001 stays in B/s.
  if (bytesPerSecond % 1'000'000 == 0) return std::to_string(bytesPerSecond / 1'000'000) + " MB/s";
  if (bytesPerSecond % 1'000 == 0) return std::to_string(bytesPerSecond / 1'000) + " KB/s";
  return std::to_string(bytesPerSecond) + " B/s";
}

launcherSettings readSettings(std::string_view root) {
  auto bytes = base::ReadFile(settingsPath(root));
  // The file is tiny; anything longer is not one of ours.
  if (!bytes || bytes->size() > 64 * 1024) return {};
  auto s = base::json::Decode<launcherSettings>(base::AsText(*bytes));
  if (!s || s->DownloadSpeed < 0 || s->DownloadSpeed > kMaxDownloadSpeed) return {};
  return *s;
}

base::Result<> writeSettings(std::string_view root, const launcherSettings& s) {
  return updater::atomicWriteContext(base::Context::Background(), settingsPath(root), base::json::EncodeIndented(s),
                                     0644);
}

}  // namespace launcher
