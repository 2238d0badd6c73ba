/*
 * Turns visible progress, or failing that the last outcome, into a taskbar state and scales
 * fractions to the bar's thousandths.
 */
#include "launcher/model/taskbar_state.h"

#include <algorithm>
#include <cmath>

namespace launcher {

std::uint64_t thousandths(double fraction) {
  // Negated so that NaN gives 0 too; `fraction <= 0` would let it through to a full 1000.
  if (!(fraction > 0)) return 0;
  return static_cast<std::uint64_t>(std::floor(1000 * std::min(1.0, fraction)));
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
