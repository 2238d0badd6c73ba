#include "updater/rate_limiter.h"

#include <algorithm>

namespace updater {

rateLimiter::rateLimiter(std::int64_t bytesPerSecond, std::chrono::milliseconds burst,
                         std::function<base::Clock::time_point()> now)
    : rate_(std::max<std::int64_t>(bytesPerSecond, 1)), burst_(burst), now_(std::move(now)) {}

base::Clock::time_point rateLimiter::now() const { return now_ ? now_() : base::Clock::now(); }

base::Clock::time_point rateLimiter::reserve(std::int64_t n) {
  const auto t = now();
  // The time `n` bytes take at the limit, in the clock's own ticks.
  const auto cost = std::chrono::duration_cast<base::Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(std::max<std::int64_t>(n, 0)) / static_cast<double>(rate_)));
  base::MutexLock lock(mu_);
  // Bytes are paid for in the order they are reserved; a reader may run up to
  // `burst` ahead of its payments, which is also all that idle time earns.
  paidUntil_ = std::max(paidUntil_, t) + cost;
  return paidUntil_ - burst_;
}

base::Result<> rateLimiter::take(const base::Context& ctx, std::int64_t n) {
  const auto until = reserve(n);
  if (until <= now()) return {};
  if (ctx.WaitUntil(until)) return base::Fail(*ctx.Err());
  return {};
}

}  // namespace updater
