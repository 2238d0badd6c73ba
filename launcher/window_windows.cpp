#include "launcher/entry.h"

namespace launcher {

// The window is not part of this build yet; until it is, the launcher works
// from the command line only.
base::Result<> openWindow(const options&) {
  return base::Fail(
      "the launcher window is not available in this build yet; run with "
      "--action=<install|update|repair|rollback|cleanup|check|launch>");
}

}  // namespace launcher
