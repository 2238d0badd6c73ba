#include "base/context.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace base {

Error CancelledError() { return Error("operation cancelled", Kind::Cancelled); }
Error DeadlineExceededError() { return Error("operation timed out", Kind::DeadlineExceeded); }

// The callbacks of a node are its own list under its mutex, not
// std::stop_callback: the destructor of a std::stop_callback whose callback
// another thread has just run waits on a std::binary_semaphore, and with
// libstdc++ 12 on Windows (no futex; atomic waits go through a shared pool of
// condition variables) that wait can miss its wake-up and block for good.
struct ContextNode : std::enable_shared_from_this<ContextNode> {
  std::shared_ptr<ContextNode> parent;
  std::optional<Clock::time_point> deadline;
  const bool cancellable;
  mutable std::mutex mu;
  // Signalled when err is set and when a running callback returns.
  mutable std::condition_variable cv;
  std::optional<Error> err;                                  // set once, under mu, before the callbacks run
  std::map<std::uint64_t, std::function<void()>> callbacks;  // under mu, by registration
  std::uint64_t nextCallback = 1;                            // under mu
  std::uint64_t running = 0;                                 // under mu: the callback end() runs now
  std::thread::id runner;                                    // under mu: the thread that runs it
  // The registration on the parent that ends this node with the parent.
  // Declared last, so it is dropped first when the node goes, while the
  // members its callback uses still stand.
  std::shared_ptr<void> link;

  explicit ContextNode(bool canEnd) : cancellable(canEnd) {}

  // Sets the error once and runs every callback, one at a time, outside the
  // lock (a callback may register or drop others, or end other contexts).
  void end(const Error& e) {
    std::unique_lock lock(mu);
    if (err) return;
    err = e;
    cv.notify_all();
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      running = first->first;
      runner = std::this_thread::get_id();
      callbacks.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // what it holds goes before a waiting drop returns, and not under the lock
      lock.lock();
      running = 0;
      cv.notify_all();
    }
  }

  std::optional<Error> error() const {
    std::lock_guard lock(mu);
    return err;
  }

  // Registers fn, or runs it here at once when the node has ended. Returns
  // its id; 0 when it ran.
  std::uint64_t add(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (!err) {
        const std::uint64_t id = nextCallback++;
        callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }

  // Drops a registration. When another thread runs the callback right now,
  // waits for it to return, so that what it uses may go after this call;
  // from inside the callback itself, returns at once.
  void remove(std::uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) > 0) return;
    if (running == id && runner != std::this_thread::get_id()) {
      cv.wait(lock, [&] { return running != id; });
    }
  }
};

namespace {

// A registration's handle: dropping it drops the callback.
struct callbackSlot {
  std::shared_ptr<ContextNode> node;
  std::uint64_t id = 0;
  callbackSlot(std::shared_ptr<ContextNode> n, std::uint64_t i) : node(std::move(n)), id(i) {}
  ~callbackSlot() { node->remove(id); }
  callbackSlot(const callbackSlot&) = delete;
  callbackSlot& operator=(const callbackSlot&) = delete;
};

// Registers fn on node; an empty handle when it ran at once.
std::shared_ptr<void> registerOn(const std::shared_ptr<ContextNode>& node, std::function<void()> fn) {
  const std::uint64_t id = node->add(std::move(fn));
  if (id == 0) return nullptr;
  return std::make_shared<callbackSlot>(node, id);
}

}  // namespace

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
  if (parent.node_->cancellable) {
    // The child's own link is dropped before the child goes, so the raw
    // pointers never outlive what they name.
    ContextNode* raw = node.get();
    ContextNode* p = parent.node_.get();
    node->link = registerOn(parent.node_, [raw, p] {
      auto e = p->error();
      raw->end(e ? *e : CancelledError());
    });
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
  if (!node_->cancellable) {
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
  if (!node_->cancellable) return r;  // never fires
  r.impl_ = registerOn(node_, std::move(fn));
  return r;
}

}  // namespace base
