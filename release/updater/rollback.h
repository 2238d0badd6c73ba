// Rollback: switches the installation back to the version that was installed
// before the current one, after verifying its stored manifest and its files.
#pragma once

#include "base/error.h"
#include "release/updater/config.h"
#include "release/updater/state.h"

namespace updater {

// Needs no network and cannot be cancelled. The current and previous versions
// swap places; the anti-rollback memory is carried over unchanged, so the next
// update offers the newer release again.
base::Result<State> Rollback(const Config& c);

}  // namespace updater
