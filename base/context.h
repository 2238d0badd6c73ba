// Cancellation contexts: a tree of cancellable operations with deadlines.
//
// A Context is a cheap handle. Cancelling a context (or reaching its deadline)
// ends it and every context derived from it. Long operations check Err() at
// their own checkpoints, wait on the done signal, or register OnDone() to abort
// blocking I/O.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

struct ContextNode;
struct ContextCanceller;

class Context {
 public:
  // The root: never cancelled, no deadline.
  static Context Background();

  // Ends the context it was made with (and its children). Safe to call more
  // than once and from any thread. Copies share one cancellation, and it also
  // happens when the last copy is destroyed, so a context made for a scope
  // ends with that scope on every way out:
  //
  //   auto [checkCtx, cancel] = Context::WithTimeout(ctx, 20s);
  //   return check(checkCtx);  // checkCtx ends here
  //
  // Whoever stores a CancelFunc keeps its context running for as long as it
  // holds it.
  class CancelFunc {
   public:
    CancelFunc() = default;
    void operator()() const;

   private:
    friend class Context;
    std::shared_ptr<ContextCanceller> canceller_;
  };

  // A child that ends when the parent ends or when cancel is called.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child with deadline = min(parent's, now + timeout).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

  // Nothing while the context runs; the cancellation or deadline error after.
  std::optional<Error> Err() const;
  bool Done() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends, or until `until`; returns Done().
  bool WaitUntil(Clock::time_point until) const;
  void Wait() const;

  // Runs `fn` once when the context ends (at once, on this thread, if it has
  // already ended). The registration is dropped with the returned handle, so
  // keep it alive for as long as `fn` may run.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Context;
    std::shared_ptr<void> impl_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextNode> n) : node_(std::move(n)) {}
  std::shared_ptr<ContextNode> node_;
};

// The errors a context ends with; Is(err, Kind::Cancelled / DeadlineExceeded)
// recognises them after any wrapping.
Error CancelledError();
Error DeadlineExceededError();

}  // namespace base
