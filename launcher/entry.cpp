/*
 * Takes the launcher from its arguments to an exit status: it parses the flags, settles the
 * install root and channel, then opens the window or performs one action and prints its result. A
 * fatal error is reported where it occurs and then thrown as a bare status, which unwinds to run()
 * or runAction(). Running out of memory is handled one level further out, after the failed work
 * has been unwound.
 */
#include "launcher/entry.h"

#include <cstdio>
#include <new>

#include "base/out_of_memory.h"
#include "launcher/result.h"

namespace launcher {
namespace {

// Carries the exit status from fatal() up to run().
struct exitSignal {
  int status;
};

}  // namespace

// Does not return, so callers may use a result right after checking it. Call it only under a
// handler for exitSignal.
void fatal(const base::Error& e, const options& o, std::ostream& out, std::ostream& err) {
  if (o.json) {
    result r;
    r.Status = "error";
    r.Channel = o.channel;
    r.Message = e.text();
    out << resultJSON(r) << std::flush;
  } else {
    err << e.text() << '\n' << std::flush;
  }
  throw exitSignal{1};
}

std::string progressLine(std::string_view phase, std::string_view path, std::int64_t downloaded, std::int64_t total) {
  char amounts[96];
  std::snprintf(amounts, sizeof amounts, ": %.1f / %.1f MB\n", static_cast<double>(downloaded) / 1e6,
                static_cast<double>(total) / 1e6);
  std::string line(phase);
  line += ' ';
  line += path;
  line += amounts;
  return line;
}

namespace {

int runAction(std::span<const std::string> args, options& o, std::ostream& out, std::ostream& err,
              const entryHooks& hooks) {
  if (auto status = parseFlags(args, o, err)) return *status;
  try {
    auto root = resolveInstallRoot(o.root, hooks.locate);
    if (!root) fatal(root.error(), o, out, err);
    o.root = *root;
    if (o.channel.empty()) o.channel = readChannel(o.root);

    if (o.action.empty()) {
      if (auto st = hooks.openWindow(o); !st) fatal(st.error(), o, out, err);
      return 0;
    }

    auto r = performWith(*hooks.ops, base::Context::Background(), progressPrinter(o, err), o);
    if (!r) fatal(r.error(), o, out, err);
    if (o.json) {
      out << resultJSON(*r);
    } else {
      out << r->Message << '\n';
    }
    out << std::flush;
    return 0;
  } catch (const exitSignal& e) {
    return e.status;
  }
}

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, const entryHooks& hooks) {
  // Declared outside the try so that the out-of-memory report still knows the output format and
  // channel parsed so far.
  options o;
  try {
    return runAction(args, o, out, err, hooks);
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory has been unwound and freed: there is room
    // again for the failure record.
  }
  try {
    fatal(base::OutOfMemory(), o, out, err);
  } catch (const exitSignal& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
  }
  // Even the report ran out of memory: the status alone tells of the failure.
  return 1;
}

entryHooks platformHooks() { return entryHooks{executablePath, openWindow, &builtOperations()}; }

}  // namespace launcher
