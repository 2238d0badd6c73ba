/*
 * Picks the server a request asks next and how long it waits before asking again. A walk copies
 * the usable server indexes from its session, hands them out one by one, and when they run out
 * waits and takes a fresh copy. The session's mutex guards the distrust flags that workers share;
 * a walk has no lock of its own. A caller must report a passing failure through failed before
 * calling next again, because next starts no new round without one.
 */
#include "updater/servers.h"

#include <algorithm>
#include <charconv>

namespace updater {

// servers_ is declared before distrusted_, so it is filled when its size sets the number of flags.
transferSession::transferSession(const Config& c)
    : servers_(serversOf(c)),
      distrusted_(servers_.size(), false),
      limiter_(c.RateLimit > 0 ? std::make_unique<rateLimiter>(c.RateLimit) : nullptr) {}

std::vector<std::size_t> transferSession::usable() const {
  base::MutexLock lock(mu_);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (!distrusted_[i]) out.push_back(i);
  }
  return out;
}

bool transferSession::usable(std::size_t server) const {
  base::MutexLock lock(mu_);
  return server < distrusted_.size() && !distrusted_[server];
}

bool transferSession::distrust(std::size_t server) {
  base::MutexLock lock(mu_);
  if (server >= distrusted_.size() || distrusted_[server]) return false;
  // Counting and marking happen under one lock; otherwise two workers could each see two servers
  // left and set both aside.
  std::size_t left = static_cast<std::size_t>(std::count(distrusted_.begin(), distrusted_.end(), false));
  if (left <= 1) return false;
  distrusted_[server] = true;
  return true;
}

Config beginTransfers(const Config& c) {
  Config out = c;
  if (!out.Session) out.Session = std::make_shared<transferSession>(c);
  return out;
}

std::shared_ptr<transferSession> sessionOf(const Config& c) {
  return c.Session ? c.Session : std::make_shared<transferSession>(c);
}

reporterOptions reportingLimit(const Config& c) {
  reporterOptions o;
  o.rateLimit = c.RateLimit;
  return o;
}

bool transientFailure(const base::Error& e) {
  if (base::Is(e, base::Kind::Cancelled) || base::Is(e, base::Kind::DeadlineExceeded)) return false;
  return base::Is(e, base::Kind::Network);
}

bool transientStatus(int status) { return status == 429 || (status >= 500 && status <= 599); }

std::string trimmedServer(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Nine digits at most, 999999999, still fit once the walk converts the seconds to milliseconds.
  if (value.empty() || value.size() > 9) return std::nullopt;
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

serverWalk::serverWalk(const Config& c, transferSession& session, std::set<std::size_t> skip)
    : policy_(c.Retry), session_(session), skip_(std::move(skip)) {
  order_ = order();
}

std::vector<std::size_t> serverWalk::order() const {
  std::vector<std::size_t> out;
  for (std::size_t i : session_.usable()) {
    if (!skip_.contains(i)) out.push_back(i);
  }
  return out;
}

std::chrono::milliseconds serverWalk::backoff(const RetryPolicy& p, int round) {
  std::chrono::milliseconds d = p.firstDelay;
  // Testing the cap before each doubling ends the loop early, so a high round cannot overflow the
  // delay.
  for (int i = 1; i < round && d < p.maxDelay; ++i) d *= 2;
  return std::min(d, p.maxDelay);
}

base::Result<std::size_t> serverWalk::next(const base::Context& ctx) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  for (;;) {
    // A server distrusted by another worker since the round began is passed over.
    while (pos_ < order_.size()) {
      std::size_t at = order_[pos_++];
      if (session_.usable(at) && !skip_.contains(at)) return at;
    }
    auto fail = [&]() -> base::Error {
      return last_ ? *last_ : base::Error("no release server left to ask", base::Kind::Generic);
    };
    // round_ starts at 0, so with rounds = 3 this lets rounds 1 and 2 follow the first and then
    // fails.
    if (!last_ || round_ + 1 >= policy_.rounds) return base::Fail(fail());
    ++round_;
    order_ = order();
    pos_ = 0;
    if (order_.empty()) return base::Fail(fail());
    const auto wait = std::max(backoff(policy_, round_), retryAfter_);
    // Cleared once used, so that a server's request for a pause delays one round and not the later
    // ones.
    retryAfter_ = std::chrono::milliseconds(0);
    if (ctx.WaitUntil(base::Clock::now() + wait)) return base::Fail(*ctx.Err());
  }
}

void serverWalk::failed(base::Error why, std::optional<std::chrono::seconds> retryAfter) {
  last_ = std::move(why);
  if (retryAfter) {
    // The longest pause asked for in a round wins: 2 s and then 5 s give 5 s, if the cap is no
    // lower.
    retryAfter_ = std::max(retryAfter_, std::min<std::chrono::milliseconds>(*retryAfter, policy_.retryAfterCap));
  }
}

}  // namespace updater
