// The launcher's entry: one command line in, one action or the window out.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "launcher/actions/install_root.h"
#include "launcher/actions/options.h"
#include "launcher/actions/perform.h"

namespace launcher {

// What the entry needs from the platform and the engine. The program uses
// platformHooks(); tests replace single entries.
struct entryHooks {
  executableLocator locate;                                  // path of the running executable
  std::function<base::Result<>(const options&)> openWindow;  // runs the window until it closes
  const operations* ops = nullptr;                           // what perform dispatches to
  // The error stream's width in columns when it is a terminal, else 0. Asked
  // once to choose how progress shows, then before every status line. Empty:
  // never a terminal.
  std::function<int()> terminalWidth;
  bool ansiTerminal = true;  // the terminal understands "erase to the end of the line"
  // Watches for the user's interrupt while an action runs (watchInterrupts in
  // terminal.h). Empty: interrupts are left to the system.
  std::function<std::shared_ptr<void>(std::function<void()>)> interrupts;
  // Called once the command line has run to its outcome (an action's result
  // or failure record, the usage listing): the start was healthy. May be empty.
  std::function<void()> healthy;
};
// The hooks of this platform, all but openWindow, which the program wires in.
entryHooks platformHooks();

// Runs the launcher for the arguments that follow the program name, writing
// results to `out` and messages and progress to `err`. Returns the process's
// exit status: 0 on success, 1 on failure, 2 for a malformed command line,
// 130 for an action cancelled by the user's interrupt (reported like a
// failure, with a message saying that running it again resumes it).
inline constexpr int kInterruptedStatus = 130;
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, const entryHooks& hooks);

// Reports a failure the way the command line does (a JSON failure record on
// `out` with o.json, else the text on `err`; either cut to
// base::kMaxErrorText) and returns the exit status of a failed run, 1, for
// the caller to return up to run().
[[nodiscard]] int fatal(const base::Error& e, const options& o, std::ostream& out, std::ostream& err);

// One progress line: "<phase> <path>: <downloaded> / <total> MB", amounts in
// decimal megabytes with one decimal. The path is quoted as messages quote
// paths (base::QuoteExcerpt), so that control characters in a manifest's
// paths show as escapes and never reach the terminal.
// Under a download speed limit (`rateLimit` bytes per second, 0 for none) the
// line ends ", limited to <rate>" before its line break.
std::string progressLine(std::string_view phase, std::string_view path, std::int64_t downloaded, std::int64_t total,
                         std::int64_t rateLimit = 0);

// The command line's progress printer: one line per snapshot on `err`; none
// at all with o.json.
progressCallback progressPrinter(const options& o, std::ostream& err);

}  // namespace launcher
