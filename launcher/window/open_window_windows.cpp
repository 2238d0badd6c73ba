#include "launcher/window/open_window.h"
#include "launcher/window/shell_windows.h"

namespace launcher {

base::Result<> openWindow(const options& o) {
  bool tasksLeft = false;
  auto r = runUI(o, tasksLeft);
  if (r && tasksLeft) {
    // A background task did not stop within the shutdown wait and may still
    // be inside the release engine. End the process here, before static
    // objects it may use are destroyed under it; the window run has written
    // nothing that needs flushing.
    ExitProcess(0);
  }
  return r;
}

}  // namespace launcher
