#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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

// Runs `body` on another thread and gives it a minute: a wait that never
// returns ends the test program with a failure instead of hanging it.
void within(const char* what, std::function<void()> body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still waiting after 60 s\n", what);
    std::fflush(stderr);
    std::_Exit(1);  // the blocked thread cannot be joined
  }
  done.get();
}

TEST(Context, DroppingARegistrationWaitsForItsCallbackOnAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> entered{false}, finished{false};
  auto reg = ctx.OnDone([&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread t([cancel = cancel] { cancel(); });
  while (!entered) std::this_thread::yield();
  within("dropping a running registration", [&] { reg = Context::Registration(); });
  EXPECT_TRUE(finished) << "the drop returned while its callback still ran";
  t.join();
}

TEST(Context, ARegistrationCanBeDroppedFromItsOwnCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Context::Registration reg;
  bool ran = false;
  reg = ctx.OnDone([&] {
    ran = true;
    reg = Context::Registration();
  });
  within("a drop inside the callback", [&, cancel = cancel] { cancel(); });
  EXPECT_TRUE(ran);
}

// The way a transfer's abort hook meets a cancel: one thread cancels and so
// runs the callback while another drops the registration, which must wait
// for the callback and then return. Each round makes the drop meet a running
// callback, many rounds over. (With std::stop_callback, whose destructor
// waits on a std::binary_semaphore, the Windows build blocked for good within
// a few thousand rounds: libstdc++ 12's atomic waits there can miss a wake-up.)
TEST(Context, DropsThatMeetARunningCallbackAlwaysReturn) {
  within("drops meeting running callbacks", [] {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Context::CancelFunc> job;
    bool quit = false;
    std::thread canceller([&] {
      for (;;) {
        Context::CancelFunc cancel;
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return job || quit; });
          if (!job) return;
          cancel = std::move(*job);
          job.reset();
        }
        cancel();
      }
    });
    constexpr int kRounds = 20000;
    int completed = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto [ctx, cancel] = Context::WithCancel(Context::Background());
      std::atomic<bool> entered{false}, finished{false};
      // Callbacks of 0 to 195 µs: the drop meets some still spinning on
      // the semaphore and some already asleep on it.
      auto reg = ctx.OnDone([&, busy = std::chrono::microseconds(5 * (i % 40))] {
        entered = true;
        const auto until = std::chrono::steady_clock::now() + busy;
        while (std::chrono::steady_clock::now() < until) {
        }
        finished = true;
      });
      {
        std::lock_guard lock(mu);
        job = cancel;
      }
      cv.notify_one();
      while (!entered) std::this_thread::yield();
      reg = Context::Registration();
      if (!finished) break;
      ++completed;
    }
    {
      std::lock_guard lock(mu);
      quit = true;
    }
    cv.notify_one();
    canceller.join();
    EXPECT_EQ(completed, kRounds) << "a drop returned before its callback did";
  });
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
