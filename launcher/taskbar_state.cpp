#include "launcher/taskbar_state.h"

#include <algorithm>
#include <cmath>

namespace launcher {

std::uint64_t thousandths(double fraction) {
  if (!(fraction > 0)) return 0;
  const double f = std::min(1.0, fraction);
  // The product 1000 * f alone can fall just short of a whole number
  // (1000 * 0.29 is 289.99999999999997), which would truncate a share of
  // 29 of 100 to 289.
  auto n = static_cast<std::uint64_t>(std::floor(1000 * f));
  if (n < kTaskbarTotal && static_cast<double>(n + 1) / 1000 <= f) ++n;
  return n;
}

taskbarState taskbarFor(const progressView& progress, const outcome& last, double lastFraction) {
  if (progress.visible) {
    if (!(progress.fraction >= 0)) return {taskbarProgress::Indeterminate, 0};
    return {taskbarProgress::Normal, thousandths(progress.fraction)};
  }
  if (!last.err) return {taskbarProgress::None, 0};
  if (base::Is(*last.err, base::Kind::Cancelled)) return {taskbarProgress::Paused, thousandths(lastFraction)};
  return {taskbarProgress::Error, kTaskbarTotal};
}

}  // namespace launcher
