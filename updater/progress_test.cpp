/*
 * Drives the progress reporter through its phases, rates and counters, and compares the snapshots
 * it hands to a callback. A typical test takes a reporter from the fixture, moves the fixture's
 * clock, reports requests or bytes, calls emit and looks at the newest snapshot. Because time
 * comes from the injected clock, expected rates are plain quotients. Snapshots can arrive on other
 * threads, so the fixture keeps them under a mutex. The last test covers the reader that feeds the
 * byte counter.
 */
#include "updater/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {
namespace {

using namespace std::chrono_literals;

// Collects every snapshot; a clock that moves only when told to; a sampling
// period so long that the task never ticks during a test unless asked to.
class ProgressTest : public ::testing::Test {
 protected:
  // Both lambdas capture `this`, so the reporter must not outlive the fixture; the tests keep it
  // in a local variable, which goes first.
  std::shared_ptr<progressReporter> make(std::int64_t total, base::Clock::duration period = 1h) {
    reporterOptions o;
    o.now = [this] {
      std::lock_guard lk(clockMu_);
      return now_;
    };
    o.period = period;
    return newProgressReporter(
        total,
        [this](Progress p) {
          std::lock_guard lk(mu_);
          got_.push_back(std::move(p));
        },
        std::move(o));
  }
  void advance(base::Clock::duration d) {
    std::lock_guard lk(clockMu_);
    now_ += d;
  }
  Progress last() {
    std::lock_guard lk(mu_);
    return got_.empty() ? Progress{} : got_.back();
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return got_.size();
  }

  std::mutex clockMu_;
  base::Clock::time_point now_ = base::Clock::time_point(1000s);
  std::mutex mu_;
  std::vector<Progress> got_;
};

TEST(ProgressWithoutCallback, DoesNothing) {
  auto r = newProgressReporter(100, nullptr);
  r->requestStarted();
  r->emit("install", "a.pak", Sample::Yes);
  r->verified("abc", 10, 10);
  r->requestEnded();
  r->close();
  r->complete();
  r->close();
  EXPECT_EQ(r->requests.load(), 0);
}

TEST_F(ProgressTest, FirstSnapshotCarriesTotalsAndPhase) {
  auto r = make(1234);
  r->emit({}, {}, Sample::No);
  Progress p = last();
  EXPECT_EQ(p.Phase, "install");
  EXPECT_EQ(p.Path, "");
  EXPECT_EQ(p.TotalBytes, 1234);
  EXPECT_EQ(p.NetworkBytes, 0);
  EXPECT_EQ(p.NetworkBytesPerSecond, 0);

  r->emit("verify", "game/data.pak");
  EXPECT_EQ(last().Phase, "verify");
  EXPECT_EQ(last().Path, "game/data.pak");
  r->emit({}, {});  // empty phase and path keep the current ones
  EXPECT_EQ(last().Phase, "verify");
  EXPECT_EQ(last().Path, "game/data.pak");
}

TEST_F(ProgressTest, DownloadPhaseWhileRequestsAreInFlight) {
  auto r = make(100);
  r->emit("install", "a");
  EXPECT_EQ(last().Phase, "install");
  // Two requests, so that one ending is not enough: the count goes 2, 1, 0, and only 0 brings back
  // the phase last named, "install".
  r->requestStarted();
  r->requestStarted();
  r->emit({}, {});
  EXPECT_EQ(last().Phase, "download");
  r->emit("install", "b");  // the engine names "install"; the reporter still says download
  EXPECT_EQ(last().Phase, "download");
  EXPECT_EQ(last().Path, "b");
  r->requestEnded();
  r->emit({}, {});
  EXPECT_EQ(last().Phase, "download");
  r->requestEnded();
  r->emit({}, {});
  EXPECT_EQ(last().Phase, "install");
}

TEST_F(ProgressTest, FirstSampledRateIsMeasuredFromCreation) {
  auto r = make(100);
  r->requestStarted();
  advance(2s);
  r->addBytes(500);
  r->emit({}, {}, Sample::Yes);
  EXPECT_DOUBLE_EQ(last().NetworkBytesPerSecond, 250.0);
  EXPECT_EQ(last().NetworkBytes, 500);
  EXPECT_EQ(last().DownloadedBytes, 500);

  // The next sample measures from the previous one, with nanosecond resolution.
  advance(500ms + 1ns);
  r->addBytes(100);
  r->emit({}, {}, Sample::Yes);
  // The quotient is about 199.9999996. An interval cut to whole milliseconds would give 200, off
  // by 4e-7 and so outside the tolerance of 1e-9.
  EXPECT_NEAR(last().NetworkBytesPerSecond, 100 / 0.500000001, 1e-9);
}

TEST_F(ProgressTest, RateIsZeroOutsideDownloadButKeptForTheNextDownloadSnapshot) {
  auto r = make(100);
  r->requestStarted();
  advance(1s);
  r->addBytes(1000);
  r->emit({}, {}, Sample::Yes);
  EXPECT_EQ(last().Phase, "download");
  EXPECT_DOUBLE_EQ(last().NetworkBytesPerSecond, 1000.0);

  r->requestEnded();
  r->emit({}, {});
  EXPECT_EQ(last().Phase, "install");
  // The shown rate is zero, but the measured 1000 must be kept apart from it: the clock stands
  // still from here on, so no new sample could restore it.
  EXPECT_EQ(last().NetworkBytesPerSecond, 0);

  r->requestStarted();
  r->emit({}, {});  // no sample: the measured value comes back
  EXPECT_DOUBLE_EQ(last().NetworkBytesPerSecond, 1000.0);
}

TEST_F(ProgressTest, SampleAtTheSameInstantKeepsTheRateFinite) {
  auto r = make(100);
  r->requestStarted();
  r->addBytes(10);
  // No time has passed to divide by, and the bytes must stay available. If this call used up the
  // 10 bytes, the next would measure 0 bytes over 1 s instead of 10.
  r->emit({}, {}, Sample::Yes);  // no time has passed since creation
  EXPECT_EQ(last().NetworkBytesPerSecond, 0);
  advance(1s);
  r->emit({}, {}, Sample::Yes);  // measured from creation, with all 10 bytes
  EXPECT_DOUBLE_EQ(last().NetworkBytesPerSecond, 10.0);
}

TEST_F(ProgressTest, CompleteDeliversCompleteWithRateZero) {
  auto r = make(100);
  r->requestStarted();  // even with a request still counted
  advance(1s);
  r->addBytes(100);
  r->emit({}, {}, Sample::Yes);
  ASSERT_GT(last().NetworkBytesPerSecond, 0);
  // With the request still open, an ordinary emit would say "download" with 100 bytes a second;
  // complete() overrides both.
  r->complete();
  EXPECT_EQ(last().Phase, "complete");
  EXPECT_EQ(last().NetworkBytesPerSecond, 0);
  EXPECT_EQ(last().NetworkBytes, 100);
}

TEST_F(ProgressTest, AChunkVerifiedTwiceIsCountedOnce) {
  auto r = make(100);
  const std::string digest(64, 'a');
  r->verified(digest, 40, 40);
  EXPECT_EQ(last().VerifiedBytes, 40);
  EXPECT_EQ(last().ReusedBytes, 40);
  EXPECT_EQ(last().Path, digest);
  r->emit("install", "file.bin");
  r->verified(digest, 40, 40);
  EXPECT_EQ(count(), 3u);  // emitted again, with the digest as path
  EXPECT_EQ(last().Path, digest);
  EXPECT_EQ(last().VerifiedBytes, 40);
  EXPECT_EQ(last().ReusedBytes, 40);
  r->verified(std::string(64, 'b'), 60, 15);
  EXPECT_EQ(last().VerifiedBytes, 100);
  EXPECT_EQ(last().ReusedBytes, 55);
}

TEST_F(ProgressTest, SamplingTaskEmitsUntilClosed) {
  // The ticks follow real time: the fixture's clock never moves here, yet snapshots keep coming.
  auto r = make(100, 5ms);
  // Waits for a few ticks; the bound is only a guard against hanging.
  const auto guard = std::chrono::steady_clock::now() + 60s;
  while (count() < 3 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(1ms);
  ASSERT_GE(count(), 3u);
  r->close();
  // Read only after close() has returned. A tick still running at that point could add a snapshot
  // and break the equality below, so close() must not leave one behind.
  const size_t afterClose = count();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count(), afterClose);
  r->close();  // again: nothing happens
  // Closing ends the sampling only; complete() still delivers its one last snapshot.
  r->complete();
  EXPECT_EQ(count(), afterClose + 1);
  EXPECT_EQ(last().Phase, "complete");
}

TEST_F(ProgressTest, CloseFromSeveralThreadsStopsOnce) {
  auto r = make(100, 1ms);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { r->close(); });
  for (auto& t : threads) t.join();
  const size_t n = count();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count(), n);
}

TEST_F(ProgressTest, ConcurrentEmittersNeverEnterTheCallbackTwice) {
  // Declared before the reporter, because its callback refers to them and locals are destroyed in
  // reverse order.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto r = newProgressReporter(100, [&](const Progress&) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t uses the names t * 1000 to t * 1000 + 199, so the 800 digests are distinct and
      // none is taken for a repeat.
      for (int i = 0; i < 200; ++i) r->verified(std::to_string(t * 1000 + i), 1, 0);
    });
  }
  for (auto& th : threads) th.join();
  r->complete();
  EXPECT_FALSE(overlapped.load());
}

// A body that hands out its bytes in pieces and fails with its last piece.
class pieceReader : public base::Reader {
 public:
  // Leaves the buffer untouched, since the test looks at counts only. The third call returns 7
  // bytes and an error together.
  base::ReadResult Read(std::span<std::uint8_t> buffer) override {
    base::ReadResult r;
    r.count = std::min<size_t>(buffer.size(), 7);
    if (++calls == 3) r.error = base::Error("connection reset", base::Kind::Network);
    return r;
  }
  int calls = 0;
};

TEST(NetworkReader, CountsEveryByteReadAlsoWithAnError) {
  auto r = newProgressReporter(100, nullptr);
  pieceReader body;
  networkReader reader(body, r.get());
  std::uint8_t buf[16];
  EXPECT_EQ(reader.Read(buf).count, 7u);
  EXPECT_EQ(reader.Read(buf).count, 7u);
  auto last = reader.Read(buf);
  EXPECT_EQ(last.count, 7u);
  ASSERT_TRUE(last.error.has_value());
  EXPECT_EQ(last.error->text(), "connection reset");
  // Three reads of 7 bytes: the last one counts although it failed, and counting works without a
  // callback.
  EXPECT_EQ(r->bytes.load(), 21);

  // A null reporter turns counting off but still passes reads on. This is the body's fourth call,
  // so it carries no error.
  networkReader uncounted(body, nullptr);
  EXPECT_EQ(uncounted.Read(buf).count, 7u);
  EXPECT_EQ(r->bytes.load(), 21);
}

}  // namespace
}  // namespace updater
