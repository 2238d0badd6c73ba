// The chunk prefetch pipeline: the install task takes chunk contents strictly
// in list order while up to `window` chunks ahead are fetched and verified in
// parallel, each distinct digest within the look-ahead fetched once.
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

// Look-ahead and worker count the install engine uses.
inline constexpr int kPrefetchWindow = 8;

class chunkPrefetch {
 public:
  // Starts `window` workers and registers the first min(window, list length)
  // positions. The reporter must outlive the pipeline. Contents are buffers of
  // `buffers` (a pool of the pipeline's own when none is given); each goes
  // back to it when its last reader drops it. Chunks missing from the cache
  // are looked for in `seeds`, when given, before they are downloaded.
  chunkPrefetch(const base::Context& ctx, std::vector<Chunk> chunks, progressReporter& reporter, int window,
                Config config, std::shared_ptr<chunkBuffers> buffers = nullptr,
                std::shared_ptr<const chunkSeeds> seeds = nullptr);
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
  // Lets go of the next position and registers the one a window ahead.
  void advance() EXCLUDES(mu);
  void work() EXCLUDES(mu);

  base::Context ctx;
  base::Context::CancelFunc cancel;
  base::Context::Registration wake;  // wakes every waiter when ctx ends
  std::vector<std::thread> workers;

  base::Mutex mu;                             // over jobs and every future's done/raw/err
  std::condition_variable cv;                 // signalled on a new job, a finished future, or ctx's end
  std::deque<futureRef> jobs GUARDED_BY(mu);  // capacity `window`

  std::vector<Chunk> chunks;
  std::vector<futureRef> slots;
  std::unordered_map<std::string, futureRef> pending;
  std::size_t next = 0;
  std::size_t window;

  progressReporter& reporter;
  Config config;
  std::shared_ptr<chunkBuffers> buffers;
  std::shared_ptr<const chunkSeeds> seeds;
};

}  // namespace updater
