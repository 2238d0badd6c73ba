// The install engine: brings an installation to the release its channel
// offers by building a complete new version directory beside the installed
// one and switching current.json to it in one atomic replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/progress.h"
#include "updater/state.h"

namespace updater {

// Download workers and look-ahead of Update and Repair.
inline constexpr int kInstallWorkers = 8;
// Files read at a time by a verification, at most: enough to fill the lanes
// of the shared SHA-256 passes (see base/sha256_lanes.h).
inline constexpr std::size_t kVerifyReaders = 8;
// The readers a verification uses here: kVerifyReaders where digests share
// the passes over the lanes; else one per core, at least two and at most
// kVerifyReaders. A reader that hashes on its own keeps its core busy, and
// more of them than cores only take turns and push each other's buffers out
// of the processor's caches.
std::size_t verifyReaders();

// Whether an install rebuilds the installed release even when it is intact.
enum class Reinstall { IfNeeded, Always };

// Installs or updates to the offered release; an installation that already
// holds it intact is only verified and cleaned up. Before anything is
// transferred, an install whose files, and the chunks that neither the cache
// nor the installed files hold, do not fit in the volume's free space fails
// with "not enough space on the disk: ..." (base::Kind::NoSpace). A rebuild
// of the installed release (same version and channel) takes over the
// installed copy's intact files instead of writing them again (their room
// is not asked for), and keeps the installed state's Previous and
// PreviousDirectory, by Update as by Repair.
base::Result<State> Update(const base::Context& ctx, const ProgressFunc& progress, const Config& c);
// Rebuilds the offered release into a fresh directory, whatever is installed.
base::Result<State> Repair(const base::Context& ctx, const ProgressFunc& progress, const Config& c);

base::Result<State> installWithWorkers(const base::Context& ctx, const ProgressFunc& progress, Reinstall repair,
                                       int workers, const Config& c);

// Checks every file of the manifest in the version directory named by the
// state: present, of the right size and digest ("damaged file: <path>").
// Several files are read at once; the failure returned is the first in
// manifest order.
base::Result<> verifyInstalledContext(const base::Context& ctx, const Config& c, const State& s, const Manifest& m);

// The path of a manifest file (a "/"-separated path) inside dir.
std::string filePath(std::string_view dir, std::string_view manifestPath);

}  // namespace updater
