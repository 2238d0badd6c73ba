// The installed state (current.json), its reading, and the names of the
// installation directory's layout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/config.h"

namespace updater {

// What a cleanup pass freed and what it left in place.
struct Cleanup {
  std::int64_t FreedBytes = 0;
  std::vector<std::string> Deferred;
};

struct State {
  std::string Version;
  std::string Previous;
  std::string Channel;
  std::string Executable;
  std::string Directory;
  std::string PreviousDirectory;
  std::int64_t Sequence = 0;
  std::map<std::string, std::int64_t> HighWater;
  std::map<std::string, std::string> HighWaterHash;
  // What the operation's cleanup freed and deferred; never stored. Called
  // Pruned rather than Cleanup so that the member does not hide its type.
  Cleanup Pruned;
};

// Names inside the installation root.
namespace layout {
inline constexpr std::string_view kStateFile = "current.json";
inline constexpr std::string_view kTrustFile = "trust.json";
inline constexpr std::string_view kLockFile = "update.lock";
inline constexpr std::string_view kVersionsDir = "versions";
inline constexpr std::string_view kManifestsDir = "manifests";
inline constexpr std::string_view kPendingManifest = ".pending.json";
inline constexpr std::string_view kCacheDir = "cache";
inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kDiagnosticsDir = "diagnostics";
inline constexpr std::string_view kDiagnosticsFile = "last-integrity-failure.json";
inline constexpr std::string_view kVersionPrefix = "release-";
inline constexpr std::string_view kRemovePrefix = ".remove-";
inline constexpr std::string_view kWritePrefix = ".write-";
inline constexpr std::string_view kGameExecutable = "Corvanthiel.exe";
}  // namespace layout

// Joins path components with the platform's separator.
std::string joinPath(std::string_view a, std::string_view b);

// Reads and checks current.json under c.InstallDir (only that field is used).
// The state is returned beside the error only by callers that look at both;
// when the file does not exist the error has base::Kind::NotFound.
base::Result<State> Status(const Config& c);

// The compact form written to current.json.
std::string encodeState(const State& s);

}  // namespace updater
