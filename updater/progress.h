// Progress reporting of an install, update or repair: snapshots handed to a
// caller's callback, a network rate sampled every 250 ms, and byte and
// request counters that the download workers update without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/io.h"

namespace updater {

struct chunkIntegrityFailure;

// One snapshot of an operation's progress. A plain value: every callback
// receives its own copy.
struct Progress {
  std::string Phase;                 // "install", "verify", "download", "cleanup" or "complete"
  std::string Path;                  // file being written or chunk verified last, whichever came later
  std::int64_t DownloadedBytes = 0;  // always equal to NetworkBytes
  std::int64_t TotalBytes = 0;       // compressed size of the target's distinct chunks
  std::int64_t NetworkBytes = 0;     // bytes read from chunk response bodies
  std::int64_t VerifiedBytes = 0;    // compressed size of the distinct chunks verified so far
  std::int64_t ReusedBytes = 0;      // part of VerifiedBytes that was not downloaded now
  double NetworkBytesPerSecond = 0;  // rate at the latest sample; 0 unless Phase is "download"
  std::int64_t RateLimit = 0;        // the operation's download speed limit in bytes per second; 0: none

  bool operator==(const Progress&) const = default;
};

using ProgressFunc = std::function<void(Progress)>;

// Whether an emit measures the network rate (the sampling task's ticks do).
enum class Sample { No, Yes };

// Test seams of a reporter: the clock that rates are measured with and the
// sampling period.
struct reporterOptions {
  std::function<base::Clock::time_point()> now;  // steady clock when empty
  base::Clock::duration period = std::chrono::milliseconds(250);
  std::int64_t rateLimit = 0;  // carried in every snapshot (Progress::RateLimit)
};

class progressReporter {
 public:
  ~progressReporter();
  progressReporter(const progressReporter&) = delete;
  progressReporter& operator=(const progressReporter&) = delete;

  // Delivers a snapshot to the callback. A non-empty phase or path replaces
  // the current one. Does nothing without a callback.
  void emit(std::string_view phase, std::string_view path, Sample sample = Sample::No);
  // Counts a verified chunk once per digest, then emits with the digest as
  // path (also when it had been counted before).
  void verified(std::string_view digest, std::int64_t compressedSize, std::int64_t reused);
  // Stops the sampling task and waits for it. Safe to call more than once.
  void close();
  // close(), then a final snapshot with the phase "complete".
  void complete();

  // Chunk transfer accounting: a request was sent / its attempt ended.
  void requestStarted() { requests.fetch_add(1); }
  void requestEnded() { requests.fetch_sub(1); }
  void addBytes(std::int64_t n) { bytes.fetch_add(n, std::memory_order_relaxed); }

  // Writes the integrity diagnostics file of installDir with this record,
  // one writer at a time; any failure to write is ignored (integrity.cpp).
  void recordFailure(std::string_view installDir, const chunkIntegrityFailure& record);

  std::atomic<std::int64_t> bytes{0};     // network bytes of chunk downloads
  std::atomic<std::int64_t> requests{0};  // chunk requests in flight
  std::mutex diagnosticMu;                // held while the diagnostics file is written

 private:
  friend std::shared_ptr<progressReporter> newProgressReporter(std::int64_t, ProgressFunc, reporterOptions);
  progressReporter(std::int64_t total, ProgressFunc callback, reporterOptions options);
  void run();
  base::Clock::time_point now() const;

  std::mutex mu;  // over the fields below and the callback
  std::set<std::string, std::less<>> verifiedChunks;
  Progress state;
  std::string phase;
  std::int64_t lastBytes = 0;
  base::Clock::time_point lastSample;
  ProgressFunc callback;

  reporterOptions options;
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stop = false;
  std::once_flag once;
  std::thread wg;  // the sampling task; joined by close()
};

// A reporter for an operation whose chunks total `total` compressed bytes.
// The sampling task runs only when there is a callback.
std::shared_ptr<progressReporter> newProgressReporter(std::int64_t total, ProgressFunc callback,
                                                      reporterOptions options = {});

class rateLimiter;

// A chunk response body that counts every byte read into the reporter, also
// the bytes of a read that ends with an error. A null reporter counts nothing.
// With a limiter, each read waits until the limit allows its bytes (the wait
// ends with `ctx`).
class networkReader : public base::Reader {
 public:
  networkReader(base::Reader& reader, progressReporter* reporter, rateLimiter* limiter = nullptr,
                const base::Context* ctx = nullptr)
      : reader_(&reader), reporter_(reporter), limiter_(limiter), ctx_(ctx) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override;

 private:
  base::Reader* reader_;
  progressReporter* reporter_;
  rateLimiter* limiter_;
  const base::Context* ctx_;
};

}  // namespace updater
