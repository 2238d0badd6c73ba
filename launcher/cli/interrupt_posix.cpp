// SIGINT while a command-line action runs: blocked in every thread and taken
// by one waiting thread, which cancels the operation instead of ending the
// process.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "launcher/cli/terminal.h"

namespace launcher {
namespace {

class sigintWatch {
 public:
  explicit sigintWatch(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    // Threads started from now on inherit the mask, so the signal can only
    // reach the waiting thread.
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    thread_ = std::thread([this] { wait(); });
  }

  ~sigintWatch() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  sigintWatch(const sigintWatch&) = delete;
  sigintWatch& operator=(const sigintWatch&) = delete;

 private:
  void wait() {
    for (int count = 0;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      if (stopping_) return;
      if (++count > 1) endProcessNow(130);
      onInterrupt_();
    }
  }

  std::function<void()> onInterrupt_;
  sigset_t set_{}, previous_{};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

void endProcessNow(int status) { std::_Exit(status); }

std::shared_ptr<void> watchInterrupts(std::function<void()> onInterrupt) {
  return std::make_shared<sigintWatch>(std::move(onInterrupt));
}

}  // namespace launcher
