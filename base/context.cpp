#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace base {

Error CancelledError() { return Error("operation cancelled", Kind::Cancelled); }
Error DeadlineExceededError() { return Error("operation timed out", Kind::DeadlineExceeded); }

struct ContextNode : std::enable_shared_from_this<ContextNode> {
  std::shared_ptr<ContextNode> parent;
  std::optional<Clock::time_point> deadline;
  std::stop_source source;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;  // set once, under mu, before source.request_stop()
  using ParentLink = std::stop_callback<std::function<void()>>;
  std::optional<ParentLink> link;

  explicit ContextNode(bool cancellable)
      : source(cancellable ? std::stop_source() : std::stop_source(std::nostopstate)) {}

  void end(const Error& e) {
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
    }
    cv.notify_all();
    source.request_stop();  // runs children's links and OnDone callbacks
  }

  std::optional<Error> error() const {
    std::lock_guard lock(mu);
    return err;
  }
};

namespace {

// One thread ends contexts whose deadline has passed. It starts with the first
// deadline and lives for the rest of the process.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer;  // never destroyed: outlives static teardown
    return *timer;
  }

  void add(Clock::time_point when, const std::shared_ptr<ContextNode>& node) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    queue_.emplace(when, node);
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::weak_ptr<ContextNode> weak = first->second;
      queue_.erase(first);
      if (auto node = weak.lock()) {
        lock.unlock();
        node->end(DeadlineExceededError());
        node.reset();
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<ContextNode>> queue_;
  std::thread thread_;
};

struct DoneCallback {
  DoneCallback(std::stop_token token, std::function<void()> fn) : cb(std::move(token), std::move(fn)) {}
  std::stop_callback<std::function<void()>> cb;
};

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<ContextNode> root = std::make_shared<ContextNode>(false);
  return Context(root);
}

// Shared by the copies of one CancelFunc: the last of them to go cancels.
struct ContextCanceller {
  std::shared_ptr<ContextNode> node;
  ~ContextCanceller() { node->end(CancelledError()); }
};

void Context::CancelFunc::operator()() const {
  if (canceller_) canceller_->node->end(CancelledError());
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto node = std::make_shared<ContextNode>(true);
  node->parent = parent.node_;
  auto parentDeadline = parent.Deadline();
  node->deadline = parentDeadline && *parentDeadline < deadline ? *parentDeadline : deadline;
  // Link to the parent: its end ends this node with the same error.
  if (parent.node_->source.stop_possible()) {
    ContextNode* raw = node.get();
    ContextNode* p = parent.node_.get();
    node->link.emplace(p->source.get_token(), std::function<void()>([raw, p] {
                         auto e = p->error();
                         raw->end(e ? *e : CancelledError());
                       }));
  }
  if (node->deadline != Clock::time_point::max()) {
    if (Clock::now() >= *node->deadline) {
      node->end(DeadlineExceededError());
    } else {
      DeadlineTimer::instance().add(*node->deadline, node);
    }
  }
  if (node->deadline == Clock::time_point::max()) node->deadline.reset();
  CancelFunc cancel;
  cancel.canceller_ = std::make_shared<ContextCanceller>(node);
  return {Context(node), std::move(cancel)};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  return WithDeadline(parent, Clock::time_point::max());
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  auto now = Clock::now();
  auto room = Clock::time_point::max() - now;
  return WithDeadline(parent, timeout >= room ? Clock::time_point::max() : now + timeout);
}

std::optional<Error> Context::Err() const { return node_->error(); }

bool Context::Done() const { return node_->error().has_value(); }

std::optional<Clock::time_point> Context::Deadline() const { return node_->deadline; }

bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock lock(node_->mu);
  if (!node_->source.stop_possible()) {
    // Background never ends; just sleep out the wait.
    lock.unlock();
    std::this_thread::sleep_until(until);
    return false;
  }
  node_->cv.wait_until(lock, until, [&] { return node_->err.has_value(); });
  return node_->err.has_value();
}

void Context::Wait() const {
  std::unique_lock lock(node_->mu);
  node_->cv.wait(lock, [&] { return node_->err.has_value(); });
}

Context::Registration::~Registration() = default;

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!node_->source.stop_possible()) return r;  // never fires
  r.impl_ = std::make_shared<DoneCallback>(node_->source.get_token(), std::move(fn));
  return r;
}

}  // namespace base
