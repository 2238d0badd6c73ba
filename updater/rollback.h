// Rollback: switches the installation back to the version that was installed
// before the current one, after verifying its stored manifest and its files.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/state.h"

namespace updater {

// Needs no network. The current and previous versions swap places; the
// anti-rollback memory is carried over unchanged, so the next update offers
// the newer release again. A context that is done before the switch stops the
// rollback with its error and leaves everything as it was; the check of the
// previous version's files notices it between reads.
base::Result<State> Rollback(const base::Context& ctx, const Config& c);

}  // namespace updater
