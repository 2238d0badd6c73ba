/*
 * Turns a list of chunks into an ordered stream fetched in parallel. fill() registers positions
 * ahead of the consumer and queue() turns each new digest into a shared future and a job, which a
 * worker in work() fetches and completes. take() waits on the future at the head, then advance()
 * releases it and lets fill() register more. The mutex covers only the jobs and the futures'
 * results; slots, pending and the position counters are used without it, so take() and skip() must
 * not run concurrently.
 */
#include "updater/prefetch.h"

#include "base/out_of_memory.h"
#include "updater/chunk_transfer.h"
#include "updater/seed.h"
#include "updater/zstd_decoder.h"

namespace updater {

namespace {

std::int64_t bufferOf(const Chunk& c) {
  // A negative size counts as 0, since the cast to size_t would make it huge.
  return static_cast<std::int64_t>(
      chunkBuffers::contentCapacity(static_cast<std::size_t>(std::max<std::int64_t>(c.Size, 0))));
}

}  // namespace

chunkPrefetch::chunkPrefetch(const base::Context& parent, std::vector<Chunk> list, progressReporter& r, int w, Config c,
                             std::shared_ptr<chunkBuffers> pool, std::shared_ptr<const chunkSeeds> from,
                             std::int64_t bytes)
    : ctx(base::Context::Background()),
      chunks(std::move(list)),
      window(static_cast<std::size_t>(std::max(w, 1))),
      furthest(bytes > 0 ? window * kLookAheadPerWorker : window),
      lookAheadBytes(std::max<std::int64_t>(bytes, 0)),
      reporter(r),
      config(std::move(c)),
      buffers(pool ? std::move(pool) : chunkBuffers::create()),
      seeds(std::move(from)) {
  std::tie(ctx, cancel) = base::Context::WithCancel(parent);
  wake = ctx.OnDone([this] {
    // Holding mu keeps the wakeup from falling between a waiter's check of its condition and its
    // sleep, where it would be lost.
    base::MutexLock lock(mu);
    cv.notify_all();
  });
  slots.resize(chunks.size());
  workers.reserve(window);
  for (std::size_t i = 0; i < window; ++i) workers.emplace_back([this] { work(); });
  fill();
}

chunkPrefetch::~chunkPrefetch() { close(); }

void chunkPrefetch::close() {
  cancel();
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
}

void chunkPrefetch::queue(std::size_t position) {
  const Chunk& c = chunks[position];
  auto found = pending.find(c.SHA256);
  futureRef f;
  if (found != pending.end()) {
    f = found->second;
  } else {
    f = std::make_shared<chunkFuture>();
    f->chunk = c;
    pending.emplace(c.SHA256, f);
    base::MutexLock lock(mu);
    // skip() leaves an unstarted job in the queue, so jobs can build up beyond the registered
    // positions; this wait bounds them.
    cv.wait(lock.native(), [&]() REQUIRES(mu) { return jobs.size() < furthest || ctx.Done(); });
    // When the pipeline has ended the job is dropped; take() then reports the
    // context's error for this position.
    if (!ctx.Done()) {
      jobs.push_back(f);
      cv.notify_all();
    }
  }
  ++f->references;
  slots[position] = std::move(f);
}

void chunkPrefetch::work() {
  // An allocation failure on this thread becomes the error of the chunk at
  // hand (or of every chunk, when the decoder cannot be made), never the end
  // of the process.
  auto decoder = base::CatchOutOfMemory([] { return ZstdDecoder::create(); });
  for (;;) {
    futureRef f;
    {
      base::MutexLock lock(mu);
      cv.wait(lock.native(), [&]() REQUIRES(mu) { return !jobs.empty() || ctx.Done(); });
      if (ctx.Done()) return;
      f = std::move(jobs.front());
      jobs.pop_front();
      cv.notify_all();  // room on jobs
    }
    base::Result<chunkContent> content = base::CatchOutOfMemory([&]() -> base::Result<chunkContent> {
      if (!decoder) return base::Fail(decoder.error());
      auto bytes = TRY(fetchChunk(ctx, f->chunk.SHA256, f->chunk.Size, f->chunk.CompressedSize, *decoder, reporter,
                                  config, buffers.get(), seeds.get()));
      return buffers->share(std::move(bytes));
    });
    base::MutexLock lock(mu);
    if (content) {
      f->raw = std::move(*content);
    } else {
      f->err = content.error();
    }
    f->done = true;
    cv.notify_all();
  }
}

base::Result<chunkContent> chunkPrefetch::take() {
  if (auto err = ctx.Err()) return base::Fail(*err);
  if (next >= chunks.size()) return base::Fail("chunk pipeline: no more chunks");
  futureRef f = slots[next];
  chunkContent content;
  {
    base::MutexLock lock(mu);
    cv.wait(lock.native(), [&]() REQUIRES(mu) { return f->done || ctx.Done(); });
    if (!f->done) return base::Fail(*ctx.Err());
    if (f->err) return base::Fail(*f->err);
    // Once the context has ended, even finished content is withheld.
    if (auto err = ctx.Err()) return base::Fail(*err);
    // Copied before advance(), which may reset the future's own reference.
    content = f->raw;
  }
  advance();
  return content;
}

void chunkPrefetch::skip() {
  if (next < chunks.size()) advance();
}

void chunkPrefetch::fill() {
  while (ahead < chunks.size()) {
    const std::size_t registered = ahead - next;
    const std::int64_t size = bufferOf(chunks[ahead]);
    // The first `window` positions ignore the budget, so a small budget cannot stall the pipeline.
    // With 8 workers and a 32 MiB budget, 4 MiB buffers stop at 8 positions, 2 MiB buffers at 16.
    // A repeated digest is counted at each position.
    const bool fits = registered < window || (registered < furthest && aheadBytes + size <= lookAheadBytes);
    if (!fits) return;
    queue(ahead++);
    aheadBytes += size;
  }
}

void chunkPrefetch::advance() {
  futureRef& f = slots[next];
  // For the list {0, 1, 0} registered together, content 0 starts with two references and survives
  // the first take. Once the count reaches zero, a later repeat gets a new future.
  if (--f->references == 0) {
    pending.erase(f->chunk.SHA256);
    // After a skip, a worker may still be storing its result in this future.
    base::MutexLock lock(mu);
    f->raw.reset();
  }
  f.reset();
  aheadBytes -= bufferOf(chunks[next]);
  ++next;
  fill();
}

}  // namespace updater
