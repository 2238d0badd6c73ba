// Stands in for a test program that hangs, for the watchdog's own test: it
// prints GoogleTest's lines for one test that passes and one that starts,
// then never ends. One thread spins and one waits on a condition that never
// comes, the two shapes a hang takes.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> never{false};

[[gnu::noinline]] void hangProbeSpins() {
  while (!never.load(std::memory_order_relaxed)) {
  }
}

[[gnu::noinline]] void hangProbeWaits() {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  cv.wait(lock, [] { return never.load(); });
}

}  // namespace

int main() {
  std::printf(
      "[ RUN      ] HangProbe.Passes\n[       OK ] HangProbe.Passes (0 ms)\n[ RUN      ] HangProbe.NeverEnds\n");
  std::fflush(stdout);
  std::thread waiter(hangProbeWaits);
  hangProbeSpins();
  waiter.join();
  return 0;
}
