// One operation's view of its release servers: which of them may still be
// asked, how a request falls over from one to the next and is tried again
// after a back-off, and the download rate limiter its workers share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "updater/config.h"
#include "updater/http.h"
#include "updater/progress.h"
#include "updater/rate_limiter.h"

namespace updater {

// Shared by every request of one operation (its workers included).
class transferSession {
 public:
  explicit transferSession(const Config& c);

  const std::vector<std::string>& servers() const { return servers_; }
  // The servers not distrusted, in the configured order.
  std::vector<std::size_t> usable() const EXCLUDES(mu_);
  bool usable(std::size_t server) const EXCLUDES(mu_);
  // A server served bytes that failed verification: it is not asked again in
  // this operation. The last usable server stays (a single server keeps its
  // second attempt); returns whether the server was set aside.
  bool distrust(std::size_t server) EXCLUDES(mu_);
  // The limiter of all chunk downloads; null without a limit.
  rateLimiter* limiter() const { return limiter_.get(); }

 private:
  std::vector<std::string> servers_;
  mutable base::Mutex mu_;
  std::vector<bool> distrusted_ GUARDED_BY(mu_);
  std::unique_ptr<rateLimiter> limiter_;
};

// `c` with a session of its own (servers, limiter) unless it has one: the
// first thing an engine operation does, so that its workers share it.
Config beginTransfers(const Config& c);
// The session of `c`; made now for a Config without one.
std::shared_ptr<transferSession> sessionOf(const Config& c);

// Reporter options whose snapshots carry the configuration's speed limit.
reporterOptions reportingLimit(const Config& c);

// Whether a failure may pass when asked again or asked elsewhere: transport
// failures (connection refused, reset or dropped, time-outs, too slow a
// transfer). The context's own end never is.
bool transientFailure(const base::Error& e);
// A server's address without its trailing "/" characters.
std::string trimmedServer(std::string_view server);
// Whether an answer's status asks to be tried again or elsewhere: 5xx, 429.
bool transientStatus(int status);
// A Retry-After value in seconds ("120"); HTTP dates and bad values give none.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value);

// The way of one request through the servers: every usable server in order
// (one round), then, after a back-off, another round, at most
// RetryPolicy::rounds of them.
class serverWalk {
 public:
  // `skip`: servers this request must not use (besides distrusted ones).
  serverWalk(const Config& c, transferSession& session, std::set<std::size_t> skip = {});

  // The server to ask next. Between rounds it waits the back-off, which the
  // context's end cuts short (its error is returned). When the rounds are
  // spent, or no server is left, it fails with the last failure recorded.
  base::Result<std::size_t> next(const base::Context& ctx);
  // The request to the server last returned failed in a way that may pass.
  void failed(base::Error why, std::optional<std::chrono::seconds> retryAfter = std::nullopt);
  // The request that failed had moved on (part of a body arrived and is
  // kept): the rounds start over, so a long transfer over a connection that
  // drops now and then is not given up while it progresses.
  void progressed() { round_ = 0; }
  // Leaves a server out of the rest of this walk.
  void skip(std::size_t server) { skip_.insert(server); }

  const std::string& server(std::size_t i) const { return session_.servers()[i]; }
  // The delay before round `round` (1 for the first retry round).
  static std::chrono::milliseconds backoff(const RetryPolicy& p, int round);

 private:
  std::vector<std::size_t> order() const;

  RetryPolicy policy_;
  transferSession& session_;
  std::set<std::size_t> skip_;
  std::vector<std::size_t> order_;
  std::size_t pos_ = 0;
  int round_ = 0;
  std::optional<base::Error> last_;
  std::chrono::milliseconds retryAfter_{0};
};

// A GET of `path` (starting with "/") from the servers of `c` in order, with
// failover and retries: a transport failure, a 5xx or 429 answer, or a
// transport failure while `consume` reads the body moves on to the next
// server. Other answers go to `consume`, whose other errors end the request.
// Returns what `consume` made and the server that answered.
template <class T>
struct served {
  T value;
  std::size_t server;
};

template <class T>
base::Result<served<T>> getFromServers(const base::Context& ctx, const Config& c, transferSession& session,
                                       std::string_view path, const Headers& headers,
                                       const std::function<base::Result<T>(HttpResponse&)>& consume,
                                       const std::function<base::Error(int status)>& statusError,
                                       std::set<std::size_t> skip = {}) {
  serverWalk walk(c, session, std::move(skip));
  auto client = clientOf(c);
  for (;;) {
    std::size_t at = TRY(walk.next(ctx));
    HttpRequest request{trimmedServer(walk.server(at)) + std::string(path), headers};
    auto response = client->Get(ctx, request);
    if (!response) {
      if (!transientFailure(response.error())) return base::Fail(response.error());
      walk.failed(response.error());
      continue;
    }
    if (transientStatus(response->status)) {
      auto after = response->header("Retry-After");
      walk.failed(statusError(response->status), after ? parseRetryAfter(*after) : std::nullopt);
      continue;
    }
    auto value = consume(*response);
    if (!value) {
      if (!transientFailure(value.error())) return base::Fail(value.error());
      walk.failed(value.error());
      continue;
    }
    return served<T>{std::move(*value), at};
  }
}

}  // namespace updater
