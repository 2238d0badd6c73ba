#include "launcher/window/open_window.h"

namespace launcher {

// The native build is a command-line launcher only.
base::Result<> openWindow(const options&) {
  return base::Fail(
      "this build has no launcher window; run with --action=<install|update|repair|rollback|cleanup|check|launch>");
}

}  // namespace launcher
