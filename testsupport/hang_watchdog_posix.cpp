/*
 * Runs one background thread that waits for done() and, when the patience runs out first, cancels
 * the operation and keeps unblocking FIFO opens until done() arrives.
 */
#include "testsupport/hang_watchdog.h"

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// thread_ is declared last, so the mutex, flags and FIFO list that watch() uses exist before the
// thread starts.
HangWatchdog::HangWatchdog(std::vector<std::string> fifos, std::function<void()> cancel, std::chrono::seconds patience)
    : fifos_(std::move(fifos)), cancel_(std::move(cancel)), thread_([this, patience] { watch(patience); }) {}

HangWatchdog::~HangWatchdog() {
  done();
  thread_.join();
}

void HangWatchdog::done() {
  std::lock_guard lock(mu_);
  done_ = true;
  cv_.notify_all();
}

bool HangWatchdog::fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void HangWatchdog::watch(std::chrono::seconds patience) {
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
  fired_ = true;
  lock.unlock();
  // Called without mu_, so the callback may itself call done() or fired() without deadlocking.
  cancel_();
  lock.lock();
  while (!done_) {
    lock.unlock();
    for (const auto& fifo : fifos_) {
      // Reading and writing at once: never waits, and counts as the writer
      // that an open for reading waits for.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    lock.lock();
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
  }
}

}  // namespace testsupport
