/*
 * Splits a range of rows into contiguous bands and runs a callback on them in parallel, returning
 * once all are done. The band count is bounded by the cores or the set limit, by the rows and by
 * the amount of work; with one band no thread is started. The callback must tolerate concurrent
 * calls and must not throw, since an exception on a helper thread ends the program.
 */
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/art/raster_internal.h"

namespace art {
namespace {

std::atomic<int> bandLimit = 0;

}  // namespace

// Zero or less lifts the limit, and the machine's core count applies again.
void setBandLimit(int n) { bandLimit = std::max(0, n); }

void forBands(int rows, std::size_t values, const std::function<void(int, int)>& f) {
  if (rows <= 0) return;
  static const std::size_t machine = std::max(1u, std::thread::hardware_concurrency());
  const int limit = bandLimit;
  const std::size_t cores = limit > 0 ? std::size_t(limit) : machine;
  const std::size_t bands = std::min({cores, std::size_t(rows), std::max<std::size_t>(1, values / kBandValues)});
  if (bands <= 1) {
    f(0, rows);
    return;
  }
  // Multiplying before dividing spreads the remainder: 10 rows in 3 bands start at 0, 3 and 6, and
  // the last ends at 10.
  auto first = [&](std::size_t band) { return int(std::size_t(rows) * band / bands); };
  std::vector<std::thread> helpers;
  helpers.reserve(bands - 1);
  std::size_t started = 1;
  for (; started < bands; ++started) {
    try {
      helpers.emplace_back(f, first(started), first(started + 1));
    } catch (const std::system_error&) {
      break;
    }
  }
  // The calling thread's own band, and any band no thread took.
  f(0, first(1));
  if (started < bands) f(first(started), rows);
  for (std::thread& t : helpers) t.join();
}

}  // namespace art
