#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
}

TEST(Context, CancelEndsTheContextAndItsChildrenButNotItsParent) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = Context::WithCancel(child);
  cancelChild();
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), Kind::Cancelled));
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(*grandchild.Err(), Kind::Cancelled));
  cancelChild();  // a second cancel changes nothing
  EXPECT_TRUE(Is(*child.Err(), Kind::Cancelled));
  // A child made from an ended parent starts ended.
  auto [late, cancelLate] = Context::WithCancel(child);
  EXPECT_TRUE(late.Done());
}

TEST(Context, DestroyingTheCancelFunctionCancels) {
  Context kept = Context::Background();
  {
    auto made = Context::WithTimeout(Context::Background(), 1h);
    kept = made.first;
    EXPECT_FALSE(kept.Done());
  }
  ASSERT_TRUE(kept.Err().has_value());
  EXPECT_TRUE(Is(*kept.Err(), Kind::Cancelled));
}

TEST(Context, ACopiedCancelFunctionCancelsWhenTheLastCopyGoes) {
  Context kept = Context::Background();
  Context::CancelFunc stored;
  {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    kept = ctx;
    stored = cancel;
  }
  EXPECT_FALSE(kept.Done());  // `stored` still holds it
  Context::CancelFunc moved = std::move(stored);
  stored = {};
  EXPECT_FALSE(kept.Done());
  moved = {};
  EXPECT_TRUE(kept.Done());
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndPropagates) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancelChild] = Context::WithCancel(ctx);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  child.Wait();
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(Is(*ctx.Err(), Kind::DeadlineExceeded));
  EXPECT_TRUE(Is(*child.Err(), Kind::DeadlineExceeded));
}

TEST(Context, ChildDeadlineIsNeverLaterThanTheParents) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 1h);
  auto [child, c2] = Context::WithTimeout(parent, 10h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [expired, c3] = Context::WithTimeout(parent, -1s);
  EXPECT_TRUE(expired.Done());
  EXPECT_TRUE(Is(*expired.Err(), Kind::DeadlineExceeded));
}

TEST(Context, OnDoneRunsOnceWhenCancelledFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int> calls{0};
  auto reg = ctx.OnDone([&] { ++calls; });
  std::thread t([cancel = cancel] { cancel(); });
  t.join();
  cancel();
  EXPECT_EQ(calls.load(), 1);
  // Registering on an ended context runs at once.
  auto reg2 = ctx.OnDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, DroppedRegistrationDoesNotRun) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool ran = false;
  {
    auto reg = ctx.OnDone([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, WaitUntilReturnsWhenCancelled) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitUntil(Clock::now() + 5ms));
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  EXPECT_TRUE(ctx.WaitUntil(Clock::now() + 1h));
  t.join();
}

}  // namespace
}  // namespace base
