// corvanthiel-view-dump: prints the launcher window's whole view for named
// sample states, so every screen can be read without a window.
//
//   corvanthiel-view-dump            lists the sample names
//   corvanthiel-view-dump all        prints every sample
//   corvanthiel-view-dump NAME...    prints the named samples
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "launcher/model/view.h"
#include "launcher/model/view_text.h"
#include "updater/integrity.h"

namespace {

using launcher::action;
using launcher::checkState;
using launcher::model;
using launcher::outcome;

// Starting point of the samples with nothing installed, and the base of installed(). The installed
// record, check, operation, progress and outcome keep their defaults, so a sample states just what
// differs from an idle, configured launcher on Stable.
model fresh() {
  model m;
  m.channel = "stable";
  m.configured = true;
  m.root = "C:\\Users\\ada\\AppData\\Local\\Corvanthiel";
  return m;
}

// Sets both the previous version and its directory, so the view has a release to roll back to and
// a number to name it by. The installed channel equals the selected one; a sample that wants the
// other-channel screens changes m.channel and leaves m.installed alone.
model installed() {
  model m = fresh();
  m.installed.Version = "1.4.2";
  m.installed.Channel = "stable";
  m.installed.Directory = "release-4";
  m.installed.Previous = "1.4.1";
  m.installed.PreviousDirectory = "release-3";
  return m;
}

// Takes the model by value, so change edits a private copy and samples can't affect one another.
// The callback runs before this returns, which is why the lambdas below can capture locals of
// samples() by reference.
model with(model m, const std::function<void(model&)>& change) {
  change(m);
  return m;
}

// Gets the error from a real context, so the paused samples carry what such a context gives.
// cancel() has to run before Err() is read, or there would be no cancellation to return; the
// fallback has the Cancelled kind too.
base::Error cancelled(std::string_view action) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  return base::Wrap(action, ctx.Err().value_or(base::Error("operation cancelled", base::Kind::Cancelled)));
}

// The Network kind marks this as a connection failure. It has static storage, so the lambdas below
// name it without a capture, and the failed checks and the failed update share one text.
const base::Error kUnreachable = base::Wrap(
    "fetch stable manifest",
    base::Error("GET https://releases.example/stable/latest.json: Could not resolve host", base::Kind::Network));

// Builds one consistent snapshot: what was verified but not reused counts as downloaded. The three
// counts are all std::int64_t, so a swapped pair still compiles; keep verified at least as large
// as reused, or the difference goes negative.
updater::Progress progressOf(std::string phase, std::int64_t total, std::int64_t verified, std::int64_t reused,
                             double rate) {
  updater::Progress p;
  p.Phase = std::move(phase);
  p.TotalBytes = total;
  p.VerifiedBytes = verified;
  p.ReusedBytes = reused;
  // For the installing sample this is 12,500,000 - 2,000,000 = 10,500,000 bytes in both fields;
  // for repairing it is 47,990,000 - 47,990,000 = 0.
  p.DownloadedBytes = p.NetworkBytes = verified - reused;
  p.NetworkBytesPerSecond = rate;
  return p;
}

// Vector order is the order of the printed list and of "all". Names must be unique, because the
// lookup in main() keeps going after a match and the last sample of a name would win.
std::vector<std::pair<std::string, model>> samples() {
  const checkState upToDate{"current", "1.4.2", std::nullopt, false};
  const checkState offered{"available", "1.5.0", std::nullopt, false};
  const base::Error integrity = updater::integrityFailure(
      "3f9a8c1d2e4b5a6978c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6", 3, std::vector<std::uint8_t>{1, 2, 3},
      "download", 0, 2, base::Error("chunk integrity failure"));
  return {
      {"not-installed", fresh()},
      {"not-installed-checking", with(fresh(), [](model& m) { m.check.status = "running"; })},
      {"not-installed-known", with(fresh(),
                                   [](model& m) {
                                     m.check = {"available", "1.4.2", std::nullopt, false};
                                   })},
      {"not-installed-beta-unpublished",
       with(fresh(),
            [](model& m) {
              m.channel = "beta";
              m.check = {"failed", "", base::Error("check beta: manifest HTTP 404"), false};
            })},
      {"not-installed-offline", with(fresh(),
                                     [](model& m) {
                                       m.check = {"failed", "", kUnreachable, false};
                                     })},
      {"checking", with(installed(), [](model& m) { m.check.status = "running"; })},
      {"up-to-date", with(installed(), [&](model& m) { m.check = upToDate; })},
      {"check-failed", with(installed(),
                            [](model& m) {
                              m.check = {"failed", "", kUnreachable, false};
                            })},
      {"check-failed-manual", with(installed(),
                                   [](model& m) {
                                     m.check = {"failed", "", kUnreachable, true};
                                   })},
      {"update-available", with(installed(), [&](model& m) { m.check = offered; })},
      {"other-channel", with(installed(),
                             [](model& m) {
                               // m.installed.Channel stays "stable", and that mismatch, not the
                               // version number, is what makes this a channel switch.
                               m.channel = "beta";
                               m.check = {"available", "2.0.0-beta.1", std::nullopt, false};
                             })},
      {"other-channel-unpublished",
       with(installed(),
            [](model& m) {
              m.channel = "beta";
              m.check = {"failed", "", base::Error("check beta: manifest HTTP 404"), false};
            })},
      {"installing", with(fresh(),
                          [](model& m) {
                            m.check = {"available", "1.4.2", std::nullopt, false};
                            m.op = action::install;
                            m.progress = progressOf("download", 48'000'000, 12'500'000, 2'000'000, 1'500'000);
                          })},
      {"installing-indeterminate", with(fresh(), [](model& m) { m.op = action::install; })},
      {"updating", with(installed(),
                        [&](model& m) {
                          m.check = offered;
                          m.op = action::update;
                          m.progress = progressOf("download", 48'000'000, 30'000'000, 20'000'000, 4'200'000);
                        })},
      {"updating-indeterminate", with(installed(),
                                      [&](model& m) {
                                        m.check = offered;
                                        m.op = action::update;
                                        // With a phase but no total there is no fraction to show,
                                        // so the meter has a title without a percentage.
                                        m.progress.Phase = "verify";
                                      })},
      {"switching-channel", with(installed(),
                                 [](model& m) {
                                   m.channel = "beta";
                                   m.check = {"available", "2.0.0-beta.1", std::nullopt, false};
                                   m.op = action::update;
                                   m.progress = progressOf("install", 9'000'000, 9'000'000, 9'000'000, 0);
                                 })},
      {"repairing", with(installed(),
                         [](model& m) {
                           m.op = action::repair;
                           // 99.98 percent is verified. The meter rounds down, so this sample
                           // reads 99% and shows that 100% waits for the last byte.
                           m.progress = progressOf("verify", 48'000'000, 47'990'000, 47'990'000, 0);
                         })},
      {"rolling-back", with(installed(), [](model& m) { m.op = action::rollback; })},
      {"cleaning-up", with(installed(),
                           [](model& m) {
                             m.op = action::cleanup;
                             m.progress.Phase = "cleanup";
                           })},
      {"launching", with(installed(), [](model& m) { m.op = action::launch; })},
      {"installed", with(installed(),
                         [&](model& m) {
                           m.check = upToDate;
                           m.last = outcome{action::install, std::nullopt, {}};
                         })},
      {"updated", with(installed(),
                       [&](model& m) {
                         m.check = upToDate;
                         // 734,003,200 is 700 x 1,048,576: freed space is counted in binary
                         // megabytes, while the download figures use decimal ones.
                         m.last = outcome{action::update, std::nullopt, {734'003'200, {}}};
                       })},
      {"cleaned-up", with(installed(),
                          [&](model& m) {
                            m.check = upToDate;
                            // About 1.2 x 1,073,741,824 bytes freed. The non-empty list adds the
                            // sentence that files still in use go at the next launch.
                            m.last = outcome{action::cleanup, std::nullopt, {1'288'490'189, {"release-2"}}};
                          })},
      {"nothing-to-clean-up", with(installed(),
                                   [&](model& m) {
                                     m.check = upToDate;
                                     // The same empty record as in the installed sample, but after
                                     // an explicit cleanup it has a text of its own.
                                     m.last = outcome{action::cleanup, std::nullopt, {}};
                                   })},
      {"paused-update", with(installed(),
                             [&](model& m) {
                               m.check = offered;
                               m.last = outcome{action::update, cancelled("update"), {}};
                             })},
      {"paused-install", with(fresh(),
                              [](model& m) {
                                m.last = outcome{action::install, cancelled("install"), {}};
                              })},
      {"update-failed-offline", with(installed(),
                                     [&](model& m) {
                                       m.check = offered;
                                       m.last = outcome{action::update, kUnreachable, {}};
                                     })},
      {"install-failed-verification", with(fresh(),
                                           [&](model& m) {
                                             m.last = outcome{action::install, base::Wrap("install", integrity), {}};
                                           })},
      {"update-failed-stale",
       with(installed(),
            [&](model& m) {
              m.check = offered;
              m.last = outcome{
                  action::update, base::Error("stale or conflicting signed release; use explicit rollback"), {}};
            })},
      {"update-failed-disk-full",
       with(installed(),
            [&](model& m) {
              m.check = offered;
              // No kind is given, so the words about disk space are what choose the explanation on
              // screen.
              m.last = outcome{action::update, base::Error("write game.pak: not enough space on the disk"), {}};
            })},
      {"update-failed-locked",
       with(installed(),
            [&](model& m) {
              m.check = offered;
              m.last = outcome{action::update, base::Error("another update is active: update.lock is held"), {}};
            })},
      {"launch-failed",
       with(installed(),
            [&](model& m) {
              m.check = upToDate;
              m.last = outcome{action::launch, base::Error("start Corvanthiel.exe: file not found"), {}};
            })},
      {"rollback-failed", with(installed(),
                               [&](model& m) {
                                 m.check = upToDate;
                                 m.last = outcome{action::rollback, base::Error("damaged file: data/world.pak"), {}};
                               })},
      {"starting", with(installed(),
                        [&](model& m) {
                          m.check = upToDate;
                          m.last = outcome{action::launch, std::nullopt, {}};
                          // The finished launch and this flag go together: the operation is over,
                          // but the window is about to close.
                          m.launched = true;
                        })},
      {"launcher-updating", with(installed(),
                                 [](model& m) {
                                   // The launcher's own update is described twice: by the step and
                                   // version here, and by the running operation in m.op.
                                   m.self = launcher::launcherUpdate{launcher::launcherStep::updating, "2.1.0", {}};
                                   m.op = action::selfUpdate;
                                   m.progress.Phase = "download";
                                   m.progress.TotalBytes = 12'000'000;
                                   m.progress.VerifiedBytes = 3'000'000;
                                   m.progress.DownloadedBytes = 3'000'000;
                                   m.progress.NetworkBytesPerSecond = 2'400'000;
                                 })},
      {"launcher-restarting", with(installed(),
                                   [&](model& m) {
                                     m.check = upToDate;
                                     m.self = launcher::launcherUpdate{launcher::launcherStep::restarting, "2.1.0", {}};
                                   })},
      {"unconfigured", with(fresh(),
                            [](model& m) {
                              m.configured = false;
                              m.configErr = "launcher has no approved HTTPS release server";
                            })},
      {"unconfigured-installed",
       with(installed(),
            [](model& m) {
              m.configured = false;
              m.configErr =
                  "launcher has no valid release public key; build it with the approved release configuration";
            })},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Kept for the whole run: names and found below point into its strings and models.
  const auto all = samples();
  std::vector<std::string_view> names(argv + 1, argv + argc);
  if (names.empty()) {
    std::printf("usage: corvanthiel-view-dump all | NAME...\nsamples:\n");
    for (const auto& [name, m] : all) std::printf("  %s\n", name.c_str());
    return 0;
  }
  // The word is special only on its own. Next to other names it is looked up as a sample, and none
  // is called that, so it is reported as unknown.
  if (names.size() == 1 && names[0] == "all") {
    names.clear();
    // The reference matters: the stored views point at the strings in all, and a copied pair would
    // leave them dangling after each round.
    for (const auto& [name, m] : all) names.push_back(name);
  }
  int status = 0;
  bool first = true;
  for (std::string_view want : names) {
    const model* found = nullptr;
    for (const auto& [name, m] : all) {
      if (name == want) found = &m;
    }
    // An unknown name doesn't stop the run. The remaining samples still print, and the exit status
    // ends up 2.
    if (found == nullptr) {
      // A string_view need not end in a zero byte, so the length is passed as the precision, which
      // must be an int.
      std::fprintf(stderr, "corvanthiel-view-dump: no sample named %.*s\n", static_cast<int>(want.size()), want.data());
      status = 2;
      continue;
    }
    // The separator goes before a sample, not after it, so the output doesn't start with a blank
    // line; a skipped name adds none either.
    std::printf("%s== %.*s\n%s", first ? "" : "\n", static_cast<int>(want.size()), want.data(),
                launcher::viewText(found->screen()).c_str());
    first = false;
  }
  return status;
}
