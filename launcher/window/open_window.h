// The launcher window of this build.
#pragma once

#include "base/error.h"
#include "launcher/actions/options.h"

namespace launcher {

// Runs the window until it closes. The native build has no window and says so.
base::Result<> openWindow(const options& o);

}  // namespace launcher
