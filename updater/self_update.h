// The launcher's own updates: its releases on the "launcher" channel, the
// launcher's state file beside current.json, the staged new launcher inside
// the installation, the swap of the launcher file, and the bookkeeping at
// every start that keeps a new launcher only once it has started healthy.
//
// <InstallDir>/launcher.json, compact, written atomically:
//   {"high_water":2,"high_water_hash":"<sha256 of the envelope>",
//    "swap":{"path":"<launcher file>","previous":"<the previous launcher, set aside>",
//            "version":"2.0.0","sequence":2,"hash":"<sha256 of the envelope>",
//            "starts":1,"healthy":false},
//    "discard":["<files left to delete>"]}
// "swap" is present from just before a launcher file is replaced until the
// new launcher has either started healthy (then the previous file is deleted)
// or been set aside again. "discard" lists files that a start could not
// delete yet (a launcher that was still running).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/progress.h"
#include "updater/trust.h"

namespace updater {

namespace layout {
inline constexpr std::string_view kLauncherStateFile = "launcher.json";
// The new launcher is assembled in this directory of the installation.
inline constexpr std::string_view kLauncherStagingDir = "launcher-update";
// Suffixes of the files set aside beside the launcher file: the previous
// launcher during a swap, a new launcher that did not start healthy.
inline constexpr std::string_view kPreviousLauncherSuffix = ".previous";
inline constexpr std::string_view kRejectedLauncherSuffix = ".rejected";
}  // namespace layout

// A swap of the launcher file that has not been settled yet.
struct launcherSwap {
  std::string Path;      // the launcher file that was replaced
  std::string Previous;  // where the previous launcher was set aside
  std::string Version;   // the new launcher's
  std::int64_t Sequence = 0;
  std::string Hash;         // SHA-256 of the new launcher's envelope
  std::int64_t Starts = 0;  // starts of the new launcher so far
  bool Healthy = false;     // the new launcher has started healthy

  bool empty() const { return Path.empty(); }
};

struct LauncherState {
  std::int64_t HighWater = 0;  // highest launcher sequence taken
  std::string HighWaterHash;   // SHA-256 of that release's envelope
  launcherSwap Swap;           // empty: none
  std::vector<std::string> Discard;
};

// Reads <installDir>/launcher.json; a missing file is the empty state.
base::Result<LauncherState> ReadLauncherState(std::string_view installDir);
// Writes it atomically. The high-water mark never moves backwards here: a
// state whose mark is below the stored one is refused.
base::Result<> WriteLauncherState(std::string_view installDir, const LauncherState& s);
// The one way down: sets the launcher channel's mark to `highWater` and
// clears its recorded digest (a key rotation's reset), so that the next
// launcher release must have a greater sequence.
base::Result<> ResetLauncherHighWater(std::string_view installDir, std::int64_t highWater);

// The launcher that is running: the sequence and version it was built with.
struct LauncherIdentity {
  std::int64_t Sequence = 0;
  std::string Version;
};

struct launcherRelease {
  base::Bytes envelope;  // exactly as received
  Manifest manifest;     // verified, on the launcher channel, newer than the running launcher
  TrustWalk trust;       // the key chain it was verified with (newest key)
};

// GET <base>/launcher/latest.json, verified with the newest key of the key
// chain (walked as for a game release), on the launcher channel. Empty
// when the running launcher is up to date: the release is its own (same
// sequence), or the very release last taken (same sequence and bytes as the
// high-water mark). Fails with the stale-release message for anything below
// max(own sequence, high water), or equal to the high water with other bytes.
base::Result<std::optional<launcherRelease>> LatestLauncher(const base::Context& ctx, const Config& c,
                                                            const LauncherIdentity& self);

// The platform's renames, as the swap uses them; tests replace them.
struct swapOps {
  // Renames a file; fails when the target exists.
  std::function<base::Result<>(std::string_view, std::string_view)> rename;
  // Waits between attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
  int attempts = 40;
  std::chrono::milliseconds pause{125};
};
swapOps platformSwapOps();

// Replaces the launcher file `running` by `staged`: the running file is
// renamed to `previous`, then `staged` to `running`; each rename is tried
// again for a few seconds while the file is held (a sharing violation, a
// busy file: antivirus scanners hold new executables briefly). When the new
// file cannot be placed, the previous one is renamed back. On failure nothing
// has moved, unless the error says that the previous launcher could not be
// put back (it then names where it lies).
base::Result<> SwapLauncherFile(const swapOps& ops, const std::string& running, const std::string& previous,
                                const std::string& staged);

struct LauncherUpdate {
  bool updated = false;
  std::string version;  // the launcher in place afterwards
};

// The whole self-update under the installation's update lock: the latest
// launcher release, its chunks through the cache (resumed and verified as the
// game's), the file assembled and verified in the staging directory, then the
// swap of `running` with the bookkeeping in launcher.json. On failure the
// launcher file and launcher.json are as they were.
base::Result<LauncherUpdate> UpdateLauncher(const base::Context& ctx, const ProgressFunc& progress, const Config& c,
                                            const LauncherIdentity& self, const std::string& running,
                                            const swapOps& ops);

// What a start of the launcher must do after its bookkeeping.
enum class launcherStart {
  proceed,          // go on
  restartPrevious,  // this launcher was set aside: start the file at its path again and exit
};

// The bookkeeping that comes first at every start of the launcher at
// `running`: deletes what earlier starts left to delete; counts the first
// start of a new launcher; after a healthy new launcher, deletes the previous
// file; when a new launcher starts again without its earlier start having
// marked it healthy, puts the previous launcher back in place (the new one
// set aside, deleted later) and returns restartPrevious. Never fails: a start
// that cannot do its bookkeeping proceeds.
launcherStart LauncherStartup(std::string_view installDir, const std::string& running, const LauncherIdentity& self,
                              const swapOps& ops);

// Records that the launcher at `running` started healthy, when it is a new
// launcher whose swap is not settled.
void MarkLauncherHealthy(std::string_view installDir, const std::string& running, const LauncherIdentity& self);

}  // namespace updater
