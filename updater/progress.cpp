#include "updater/progress.h"

#include <new>
#include <utility>

#include "updater/rate_limiter.h"

namespace updater {

std::shared_ptr<progressReporter> newProgressReporter(std::int64_t total, ProgressFunc callback,
                                                      reporterOptions options) {
  std::shared_ptr<progressReporter> r(new progressReporter(total, std::move(callback), std::move(options)));
  if (r->callback) r->wg = std::thread([p = r.get()] { p->run(); });
  return r;
}

progressReporter::progressReporter(std::int64_t total, ProgressFunc cb, reporterOptions opts)
    : callback(std::move(cb)), options(std::move(opts)) {
  state.TotalBytes = total;
  state.RateLimit = options.rateLimit;
  phase = "install";
  lastSample = now();
}

progressReporter::~progressReporter() { close(); }

base::Clock::time_point progressReporter::now() const { return options.now ? options.now() : base::Clock::now(); }

// The sampling task: one sampled emit per period until the stop signal. The
// ticks keep their rhythm however long an emit takes, as a ticker would.
void progressReporter::run() {
  auto next = base::Clock::now() + options.period;
  std::unique_lock lk(stopMu);
  for (;;) {
    if (stopCv.wait_until(lk, next, [this] { return stop; })) return;
    lk.unlock();
    try {
      emit({}, {}, Sample::Yes);
    } catch (const std::bad_alloc&) {
      // A sample that cannot be made is skipped like a missed tick; the
      // operation meets the shortage on its own thread and reports it.
    }
    lk.lock();
    next += options.period;
    // After a long stall, skip the ticks that were missed instead of
    // delivering them all at once.
    if (auto t = base::Clock::now(); next < t) next = t + options.period;
  }
}

void progressReporter::emit(std::string_view newPhase, std::string_view path, Sample sample) {
  if (!callback) return;
  std::lock_guard lk(mu);
  if (!newPhase.empty()) phase = newPhase;
  if (!path.empty()) state.Path = path;
  const std::int64_t n = bytes.load();
  if (sample == Sample::Yes) {
    const auto t = now();
    const double elapsed = std::chrono::duration<double>(t - lastSample).count();
    // Two samples at the same instant carry no rate; the last one stands.
    if (elapsed > 0) {
      state.NetworkBytesPerSecond = static_cast<double>(n - lastBytes) / elapsed;
      lastBytes = n;
      lastSample = t;
    }
  }
  state.Phase = (requests.load() > 0 && phase != "complete") ? std::string("download") : phase;
  state.DownloadedBytes = n;
  state.NetworkBytes = n;
  Progress snapshot = state;
  if (snapshot.Phase != "download") snapshot.NetworkBytesPerSecond = 0;
  callback(std::move(snapshot));
}

void progressReporter::verified(std::string_view digest, std::int64_t compressedSize, std::int64_t reused) {
  {
    std::lock_guard lk(mu);
    if (verifiedChunks.find(digest) == verifiedChunks.end()) {
      verifiedChunks.emplace(digest);
      state.VerifiedBytes += compressedSize;
      state.ReusedBytes += reused;
    }
  }
  emit({}, digest, Sample::No);
}

void progressReporter::close() {
  std::call_once(once, [this] {
    {
      std::lock_guard lk(stopMu);
      stop = true;
    }
    stopCv.notify_all();
    if (wg.joinable()) wg.join();
  });
}

void progressReporter::complete() {
  close();
  emit("complete", {}, Sample::No);
}

base::ReadResult networkReader::Read(std::span<std::uint8_t> buffer) {
  base::ReadResult r = reader_->Read(buffer);
  if (reporter_ != nullptr && r.count > 0) reporter_->addBytes(static_cast<std::int64_t>(r.count));
  if (limiter_ != nullptr && r.count > 0 && !r.error) {
    auto waited =
        limiter_->take(ctx_ != nullptr ? *ctx_ : base::Context::Background(), static_cast<std::int64_t>(r.count));
    if (!waited) r.error = waited.error();
  }
  return r;
}

}  // namespace updater
