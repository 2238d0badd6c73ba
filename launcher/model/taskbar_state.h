// The taskbar button's progress for a view: what the window mirrors onto the
// shell's taskbar list (ITaskbarList3), as a pure function so its rules are
// testable without a shell.
#pragma once

#include <cstdint>
#include <optional>

#include "launcher/model/view.h"

namespace launcher {

// The progress states of the taskbar button (the TBPF_* flags).
enum class taskbarProgress : std::uint64_t {
  None = 0,           // TBPF_NOPROGRESS
  Indeterminate = 1,  // TBPF_INDETERMINATE
  Normal = 2,         // TBPF_NORMAL
  Error = 4,          // TBPF_ERROR
  Paused = 8,         // TBPF_PAUSED
};

// The value of a bar is in thousandths.
inline constexpr std::uint64_t kTaskbarTotal = 1000;

// A state and the bar's value (0 where the state shows no bar).
struct taskbarState {
  taskbarProgress state = taskbarProgress::None;
  std::uint64_t value = 0;
  bool operator==(const taskbarState&) const = default;
};

// Visible progress wins: a bar at the fraction, or the busy indicator when it
// is negative. Otherwise the last operation decides: a cancelled one leaves a
// paused bar at `lastFraction` (its verified share), a failed one a full
// error bar, a successful one (or none) nothing.
taskbarState taskbarFor(const progressView& progress, const outcome& last, double lastFraction);

// Whether SetProgressValue goes with the state: for the bars.
constexpr bool carriesValue(taskbarProgress p) {
  return p == taskbarProgress::Normal || p == taskbarProgress::Error || p == taskbarProgress::Paused;
}

// The state last sent to one taskbar button, so that only changes are sent.
class taskbarMirror {
 public:
  // True when `next` differs from what was sent last (or nothing was): the
  // caller sends it, and it becomes the last sent.
  bool change(const taskbarState& next) {
    if (sent_ == next) return false;
    sent_ = next;
    return true;
  }
  // The button was (re)created: the next state is sent whatever it is.
  void forget() { sent_.reset(); }

 private:
  std::optional<taskbarState> sent_;
};

// Thousandths of a fraction, truncated, from 0 to 1000.
std::uint64_t thousandths(double fraction);

}  // namespace launcher
