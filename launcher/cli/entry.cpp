#include "launcher/cli/entry.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "base/error_text.h"
#include "base/out_of_memory.h"
#include "launcher/actions/quantity.h"
#include "launcher/actions/result.h"
#include "launcher/actions/self_update.h"
#include "launcher/cli/terminal.h"

namespace launcher {
namespace {

// A failure the way the command line reports it: the JSON failure record on
// `out` with o.json, else the text on `err`.
// The text is cut to base::kMaxErrorText here, where every failure of the
// command line is printed or recorded.
void reportFailure(std::string_view text, const options& o, std::ostream& out, std::ostream& err) {
  if (o.json) {
    result r;
    r.Status = "error";
    r.Channel = o.channel;
    r.Message = base::CapErrorText(text);
    out << resultJSON(r) << std::flush;
  } else {
    err << base::CapErrorText(text) << '\n' << std::flush;
  }
}

}  // namespace

int fatal(const base::Error& e, const options& o, std::ostream& out, std::ostream& err) {
  reportFailure(e.text(), o, out, err);
  return 1;
}

std::string progressLine(std::string_view phase, std::string_view path, std::int64_t downloaded, std::int64_t total,
                         std::int64_t rateLimit) {
  char amounts[96];
  std::snprintf(amounts, sizeof amounts, ": %.1f / %.1f MB", static_cast<double>(downloaded) / 1e6,
                static_cast<double>(total) / 1e6);
  std::string line(phase);
  line += ' ';
  line += base::QuoteExcerpt(path, base::kPathExcerptBytes);
  line += amounts;
  if (rateLimit > 0) line += ", limited to " + transferRate(static_cast<double>(rateLimit));
  line += '\n';
  return line;
}

namespace {

int runAction(std::span<const std::string> args, options& o, std::ostream& out, std::ostream& err,
              const entryHooks& hooks) {
  if (auto status = parseFlags(args, o, err)) {
    if (hooks.healthy) hooks.healthy();
    return *status;
  }
  auto root = resolveInstallRoot(o.root, hooks.locate);
  if (!root) return fatal(root.error(), o, out, err);
  o.root = *root;
  if (o.channel.empty()) o.channel = readChannel(o.root);

  if (o.action.empty()) {
    if (auto st = hooks.openWindow(o); !st) return fatal(st.error(), o, out, err);
    return 0;
  }

  // The user's interrupt cancels the operation, which leaves the
  // installation as a later run resumes it.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<bool> interrupted{false};
  std::shared_ptr<void> watch;
  if (hooks.interrupts) {
    watch = hooks.interrupts([&interrupted, cancel = cancel] {
      interrupted = true;
      cancel();
    });
  }
  std::optional<terminalProgress> display;
  progressCallback progress = progressPrinter(o, err);
  if (progress && hooks.terminalWidth && hooks.terminalWidth() > 0) {
    display.emplace(err, hooks.terminalWidth, hooks.ansiTerminal);
    progress = [&display](const updater::Progress& p) { display->show(p); };
  }
  auto r = performWith(*hooks.ops, ctx, progress, o);
  if (hooks.healthy) hooks.healthy();
  watch.reset();
  if (display) display->end();
  if (!r && interrupted) {
    reportFailure("The " + o.action + " was cancelled. Run the same command again to resume it.", o, out, err);
    return kInterruptedStatus;
  }
  if (!r) return fatal(r.error(), o, out, err);
  if (o.json) {
    out << resultJSON(*r);
  } else {
    out << r->Message << '\n';
  }
  out << std::flush;
  return 0;
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, const entryHooks& hooks) {
  options o;
  try {
    return runAction(args, o, out, err, hooks);
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory has been unwound and freed: there is room
    // again for the failure record.
  }
  try {
    return fatal(base::OutOfMemory(), o, out, err);
  } catch (const std::bad_alloc&) {
    // Not even the record fits: the status still says the run failed.
  }
  return 1;
}

entryHooks platformHooks() {
  entryHooks h;
  h.locate = executablePath;
  h.ops = &builtOperations();
  h.interrupts = watchInterrupts;
  h.healthy = markStartHealthy;
  return h;
}

}  // namespace launcher
