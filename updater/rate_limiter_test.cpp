#include "updater/rate_limiter.h"

#include <gtest/gtest.h>

#include <thread>

namespace updater {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct manualClock {
  base::Clock::time_point t = base::Clock::time_point() + 1000s;
  std::function<base::Clock::time_point()> fn() {
    return [this] { return t; };
  }
};

TEST(RateLimiterTest, BytesArePaidForAtTheRateInTheOrderTheyAreReserved) {
  manualClock clock;
  rateLimiter limiter(1000, 0ms, clock.fn());
  const auto t0 = clock.t;
  EXPECT_EQ(limiter.reserve(500), t0 + 500ms);
  // A second worker's bytes come after the first one's.
  EXPECT_EQ(limiter.reserve(250), t0 + 750ms);
  EXPECT_EQ(limiter.reserve(250), t0 + 1000ms);
  // Over 10 s of steady reading, exactly 10 s worth of bytes pass.
  clock.t = t0 + 1000ms;
  base::Clock::time_point until;
  for (int i = 0; i < 100; ++i) until = limiter.reserve(100);
  EXPECT_EQ(until, t0 + 11000ms);
}

TEST(RateLimiterTest, IdleTimeEarnsNoMoreThanTheBurst) {
  manualClock clock;
  rateLimiter limiter(1'000'000, 200ms, clock.fn());
  const auto t0 = clock.t;
  // Within the burst: no wait.
  EXPECT_LE(limiter.reserve(100'000), t0);
  // An hour idle is worth 200 ms, no more: 1 MB then waits 800 ms.
  clock.t = t0 + 1h;
  EXPECT_EQ(limiter.reserve(1'000'000), clock.t + 800ms);
}

TEST(RateLimiterTest, AWaitEndsAtOnceWhenTheContextEnds) {
  rateLimiter limiter(1);  // one byte a second: a megabyte would take days
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto took = limiter.take(ctx, 1'000'000);
  canceller.join();
  ASSERT_FALSE(took.has_value());
  EXPECT_TRUE(base::Is(took.error(), base::Kind::Cancelled));
}

}  // namespace
}  // namespace updater
