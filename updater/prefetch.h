// The chunk prefetch pipeline: the install task takes chunk contents strictly
// in list order while the chunks ahead of it are fetched and verified in
// parallel by `window` workers, each distinct digest within the look-ahead
// fetched once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/thread_annotations.h"
#include "updater/chunk_buffers.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/progress.h"

namespace updater {

class chunkSeeds;

// Workers, and the positions always looked ahead, that the install engine
// uses.
inline constexpr int kPrefetchWindow = 8;
// The memory the install engine's look-ahead may hold, per worker: the
// content buffer of one chunk of the largest size. Smaller chunks, in smaller
// buffers, are then looked ahead in greater number for the same memory, which
// keeps the workers busy while the consumer waits on the chunk at the head;
// with chunks of 4 MiB the look-ahead is one position per worker.
inline constexpr std::int64_t kLookAheadBytesPerWorker = kMaxChunkSize;
// Positions looked ahead at most, per worker.
inline constexpr std::size_t kLookAheadPerWorker = 2;

class chunkPrefetch {
 public:
  // Starts `window` workers and registers the positions ahead of the
  // consumer: always the next `window` of them, and further ones while the
  // content buffers of the positions registered and not yet taken
  // (chunkBuffers::contentCapacity of each chunk's size) add up to at most
  // `lookAheadBytes` and they number fewer than kLookAheadPerWorker per
  // worker (with 0, exactly `window` positions). The reporter must outlive the
  // pipeline. Contents are buffers of `buffers` (a pool of the pipeline's own
  // when none is given); each goes back to it when its last reader drops it.
  // Chunks missing from the cache are looked for in `seeds`, when given,
  // before they are downloaded.
  chunkPrefetch(const base::Context& ctx, std::vector<Chunk> chunks, progressReporter& reporter, int window,
                Config config, std::shared_ptr<chunkBuffers> buffers = nullptr,
                std::shared_ptr<const chunkSeeds> seeds = nullptr, std::int64_t lookAheadBytes = 0);
  ~chunkPrefetch();
  chunkPrefetch(const chunkPrefetch&) = delete;
  chunkPrefetch& operator=(const chunkPrefetch&) = delete;

  // The content of the next position, blocking until it is ready. A failed
  // position is not consumed: every later take returns the same error.
  base::Result<chunkContent> take() EXCLUDES(mu);
  // Passes over the next position without waiting for it, whether it failed,
  // is still being fetched or is ready.
  void skip() EXCLUDES(mu);

  // Cancels the outstanding work and returns once every worker has stopped.
  void close() EXCLUDES(mu);

 private:
  struct chunkFuture {
    Chunk chunk;
    // Guarded by the pipeline's mu (which the analysis cannot name from here).
    bool done = false;
    chunkContent raw;
    std::optional<base::Error> err;
    int references = 0;  // touched by the consumer only
  };
  using futureRef = std::shared_ptr<chunkFuture>;

  void queue(std::size_t position) EXCLUDES(mu);
  // Registers positions ahead while the look-ahead has room for them.
  void fill() EXCLUDES(mu);
  // Lets go of the next position and registers what then fits ahead.
  void advance() EXCLUDES(mu);
  void work() EXCLUDES(mu);

  base::Context ctx;
  base::Context::CancelFunc cancel;
  base::Context::Registration wake;  // wakes every waiter when ctx ends
  std::vector<std::thread> workers;

  base::Mutex mu;                             // over jobs and every future's done/raw/err
  std::condition_variable cv;                 // signalled on a new job, a finished future, or ctx's end
  std::deque<futureRef> jobs GUARDED_BY(mu);  // at most `furthest` long

  std::vector<Chunk> chunks;
  std::vector<futureRef> slots;
  std::unordered_map<std::string, futureRef> pending;
  std::size_t next = 0;         // the position the consumer takes next
  std::size_t ahead = 0;        // the first position not registered
  std::int64_t aheadBytes = 0;  // content buffers of the positions [next, ahead)
  std::size_t window;           // workers, and positions always registered
  std::size_t furthest;         // positions registered at most
  std::int64_t lookAheadBytes;

  progressReporter& reporter;
  Config config;
  std::shared_ptr<chunkBuffers> buffers;
  std::shared_ptr<const chunkSeeds> seeds;
};

}  // namespace updater
