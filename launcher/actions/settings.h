// The launcher's own settings, chosen in the window and kept in a small file
// in the installation directory (settings.json): today the download speed
// limit. A missing or damaged file means the defaults, never a failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

struct launcherSettings {
  std::int64_t DownloadSpeed = 0;  // bytes per second all downloads together may take; 0: unlimited

  bool operator==(const launcherSettings&) const = default;
};

// The file's name in the installation directory.
inline constexpr std::string_view kSettingsFile = "settings.json";

// The choices the window offers, in bytes per second (0: Unlimited).
inline constexpr std::array<std::int64_t, 7> kDownloadSpeeds = {0,          1'000'000,  2'000'000, 5'000'000,
                                                                10'000'000, 25'000'000, 50'000'000};
// "Unlimited", "1 MB/s", "2 MB/s", ... for one of the choices (or any rate).
std::string downloadSpeedLabel(std::int64_t bytesPerSecond);

// The settings of the installation at `root`; the defaults when the file is
// missing, unreadable or damaged, or holds a value out of range.
launcherSettings readSettings(std::string_view root);
// Replaces the file atomically (never cut short by a cancellation).
base::Result<> writeSettings(std::string_view root, const launcherSettings& s);

}  // namespace launcher
