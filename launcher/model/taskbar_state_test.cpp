/*
 * Checks the taskbar rules on plain values, with no window or shell. One table runs taskbarFor()
 * over pairs of progress and last outcome, a second pins the truncation of thousandths(), and the
 * remaining tests cover when taskbarMirror reports a change and which states carry a value. The
 * tests share no state, so they can run in any order.
 */
#include "launcher/model/taskbar_state.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace launcher {
namespace {

// The title is filler: taskbarFor() reads only `visible` and `fraction`.
progressView showing(double fraction) {
  progressView p;
  p.visible = true;
  p.fraction = fraction;
  p.title = "Downloading";
  return p;
}

outcome failed(base::Error err) { return outcome{action::update, std::move(err), {}}; }

TEST(Taskbar, StateForViewAndLastOutcome) {
  const outcome none;
  const outcome ok{action::update, std::nullopt, {}};
  const outcome cancelled = failed(base::CancelledError());
  // A cancel with context wrapped around it must still count as a cancel, or a pause would show as
  // a red error bar.
  const outcome wrappedCancel = failed(base::Wrap("fetch chunk 3f2a", base::CancelledError()));
  const outcome broken = failed(base::Error("connection refused", base::Kind::Network));
  struct row {
    const char* name;
    progressView progress;
    outcome last;
    double lastFraction;
    taskbarState want;
  };
  // The rows with `{}` as progress have a hidden meter, so the outcome decides. The failed row
  // passes 0.375 yet wants 1000, because an error bar is full whatever share was reached.
  const row rows[] = {
      {"idle", {}, none, 0, {taskbarProgress::None, 0}},
      {"after success", {}, ok, 0.4, {taskbarProgress::None, 0}},
      {"determinate", showing(0.45), none, 0, {taskbarProgress::Normal, 450}},
      {"past the end", showing(1.7), none, 0, {taskbarProgress::Normal, 1000}},
      {"whole", showing(1), none, 0, {taskbarProgress::Normal, 1000}},
      {"start", showing(0), none, 0, {taskbarProgress::Normal, 0}},
      {"indeterminate", showing(-1), none, 0, {taskbarProgress::Indeterminate, 0}},
      // Visible progress wins over the outcome of an earlier operation.
      {"progress after failure", showing(0.25), broken, 0.5, {taskbarProgress::Normal, 250}},
      {"cancelled", {}, cancelled, 0.375, {taskbarProgress::Paused, 375}},
      {"cancel wrapped", {}, wrappedCancel, 0.5, {taskbarProgress::Paused, 500}},
      {"failed", {}, broken, 0.375, {taskbarProgress::Error, 1000}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(taskbarFor(r.progress, r.last, r.lastFraction), r.want) << r.name;
  }
}

TEST(Taskbar, ThousandthsTruncate) {
  struct row {
    double fraction;
    std::uint64_t want;
  };
  // Truncation keeps 0.9999 at 999, so the bar is full only at a fraction of 1 or more; 0.0005 is
  // half a thousandth and gives 0.
  const row rows[] = {
      {0.45, 450}, {0.375, 375}, {0.29, 290}, {0.289999, 289}, {0.9999, 999},
      {1.0, 1000}, {3.0, 1000},  {0, 0},      {-0.5, 0},       {0.0005, 0},
  };
  for (const row& r : rows) EXPECT_EQ(thousandths(r.fraction), r.want) << r.fraction;
  // Every share n/1000 that a download can reach shows as n, never n - 1.
  for (std::uint64_t n = 0; n <= 1000; ++n) {
    ASSERT_EQ(thousandths(static_cast<double>(n) / 1000), n);
    // The same share reached through other operands, as with n = 290: 2030 / 7000 must also give
    // 290.
    ASSERT_EQ(thousandths(static_cast<double>(n * 7) / 7000), n);
  }
}

TEST(Taskbar, OnlyChangesAreSent) {
  taskbarMirror mirror;
  // One thousandth apart, the smallest step that counts as a change.
  const taskbarState a{taskbarProgress::Normal, 450}, b{taskbarProgress::Normal, 451};
  EXPECT_TRUE(mirror.change(a));
  EXPECT_FALSE(mirror.change(a));  // an unchanged refresh sends nothing
  EXPECT_TRUE(mirror.change(b));
  EXPECT_TRUE(mirror.change(taskbarState{taskbarProgress::Error, 1000}));
  EXPECT_FALSE(mirror.change(taskbarState{taskbarProgress::Error, 1000}));
  // A recreated taskbar button gets the state again though it did not change.
  mirror.forget();
  EXPECT_TRUE(mirror.change(taskbarState{taskbarProgress::Error, 1000}));
  // The first state of a button is sent even when it is "no progress".
  taskbarMirror fresh;
  // A default state equals "no progress", so this passes only because an empty `sent_` differs
  // from every state.
  EXPECT_TRUE(fresh.change(taskbarState{}));
}

TEST(Taskbar, ValuesGoWithTheBarsOnly) {
  EXPECT_FALSE(carriesValue(taskbarProgress::None));
  EXPECT_FALSE(carriesValue(taskbarProgress::Indeterminate));
  EXPECT_TRUE(carriesValue(taskbarProgress::Normal));
  EXPECT_TRUE(carriesValue(taskbarProgress::Error));
  EXPECT_TRUE(carriesValue(taskbarProgress::Paused));
}

}  // namespace
}  // namespace launcher
