// The native launcher: command-line actions only.
#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "launcher/actions/self_update.h"
#include "launcher/cli/entry.h"
#include "launcher/window/open_window.h"

namespace {

// The width of the terminal on standard error; 0 when it is not a terminal.
int errorTerminalWidth() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before anything else: a launcher that replaced itself is kept or undone here.
  if (auto status = launcher::startUp(args)) return *status;
#ifdef CORVANTHIEL_TEST_UNHEALTHY
  // A test build that never starts healthy.
  return 3;
#endif
  launcher::entryHooks hooks = launcher::platformHooks();
  hooks.openWindow = launcher::openWindow;
  hooks.terminalWidth = errorTerminalWidth;
  int status = launcher::run(args, std::cout, std::cerr, hooks);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
