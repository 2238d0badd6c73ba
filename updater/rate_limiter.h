// The download speed limit: one token bucket that every chunk worker of an
// operation draws from, so the limit holds for the workers together (a
// per-connection cap would multiply by the number of workers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"

namespace updater {

class rateLimiter {
 public:
  // `bytesPerSecond` > 0. `burst`: how far ahead of the steady rate a reader
  // may get after an idle spell; the rate over any longer span stays within
  // burst / span of the limit.
  explicit rateLimiter(std::int64_t bytesPerSecond, std::chrono::milliseconds burst = std::chrono::milliseconds(200),
                       std::function<base::Clock::time_point()> now = nullptr);

  // Accounts for `n` bytes just read and waits until the limit allows them.
  // Each caller reserves its share first and then waits on its own, so
  // workers are served in the order they came. The context's end cuts the
  // wait short and is returned.
  base::Result<> take(const base::Context& ctx, std::int64_t n) EXCLUDES(mu_);
  // The moment by which `n` more bytes would be allowed, reserving them; what
  // take() waits for.
  base::Clock::time_point reserve(std::int64_t n) EXCLUDES(mu_);

  std::int64_t bytesPerSecond() const { return rate_; }

 private:
  base::Clock::time_point now() const;

  std::int64_t rate_;
  base::Clock::duration burst_;
  std::function<base::Clock::time_point()> now_;
  base::Mutex mu_;
  // The moment at which every byte reserved so far is paid for.
  base::Clock::time_point paidUntil_ GUARDED_BY(mu_){};
};

}  // namespace updater
