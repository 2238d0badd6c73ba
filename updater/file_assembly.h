// Writes the files of a new version directory on a pool of writer tasks.
//
// The install task opens each file in turn, hands over its chunk contents in
// order together with their offsets (the contents of several open files may
// be handed over interleaved), and seals it once the last one is handed over.
// Writers put each content in place (several files, and several ranges of
// one file, at a time), ask the system to start writing it to the disk at
// once, then add it to the file's running digest when one is expected (in
// the file's chunk order; the digests of different files are computed at the
// same time, in the shared multi-lane passes unless a file is to be hashed
// alone), and flush and close a sealed file as soon as its last content is
// written, so that one file's flush never holds up the next file's writes.
// The digest is compared once the file is closed.
//
// finish() returns once every file is on stable storage and closed, with the
// failure that a single task writing, flushing and closing the files one after
// another would have met first: the first in file order and, within a file,
// in the order of its steps (opening, each chunk, the flush, the close, the
// digest check). Work that lies after a known failure in that order is
// skipped, as is work not started once the context is done. Files are closed
// on every way out, whatever failed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/sha256_lanes.h"
#include "updater/chunk_buffers.h"
#include "updater/platform.h"

namespace updater {

// Writer tasks: they mostly wait for the disk, so there are more of them than
// cores; flushes that wait together share the file system's journal commits.
inline constexpr int kFileWriters = 8;
// Contents queued, being written or being hashed at a time: the memory the
// writers hold. With six, up to six files' digests share the hashing passes
// with the chunk workers' digests.
inline constexpr std::size_t kQueuedContents = 6;
// Files open at a time between being handed over and being closed.
inline constexpr std::size_t kOpenFiles = 64;

class fileAssembly {
 public:
  // Where a failure happened in the work on one file, in the order a single
  // task meets them.
  class step {
   public:
    static step open() { return step(0); }
    static step chunk(std::size_t i) { return step(1 + i); }
    static step flush(std::size_t chunks) { return step(1 + chunks); }
    static step close(std::size_t chunks) { return step(2 + chunks); }
    static step digest(std::size_t chunks) { return step(3 + chunks); }
    auto operator<=>(const step&) const = default;

   private:
    explicit step(std::size_t rank) : rank_(rank) {}
    std::size_t rank_;
  };

  // What a file's contents must hash to, and the failure when they do not.
  struct expectedDigest {
    std::string sha256;  // lowercase hexadecimal
    base::Error mismatch;
    // Computed in the shared multi-lane passes, which pay when other files'
    // digests run at the same time; else alone with the scalar SHA-256, which
    // is faster for one message on its own.
    bool alongside = true;
  };

  explicit fileAssembly(const base::Context& ctx, int writers = kFileWriters,
                        std::size_t queuedContents = kQueuedContents, std::size_t openFiles = kOpenFiles);
  // Skips the work not started, closes every file and waits for the writers.
  ~fileAssembly();
  fileAssembly(const fileAssembly&) = delete;
  fileAssembly& operator=(const fileAssembly&) = delete;

  // Hands over file number `file`, opened for writing, with the digest its
  // contents must have (none: not checked here); numbers increase from one
  // call to the next. Waits while `openFiles` files are not closed yet.
  void begin(std::size_t file, FileWriter out, std::optional<expectedDigest> expected = std::nullopt);
  // Queues content number `chunk` of the file, to be written at `offset`.
  // Waits while `queuedContents` contents are queued, being written or hashed.
  void write(std::size_t file, std::size_t chunk, std::int64_t offset, chunkContent content);
  // The file's `chunks` contents have all been handed over: it is flushed and
  // closed once they are written.
  void seal(std::size_t file, std::size_t chunks);
  // A failure of the caller's own at step `at` of file number `file` (which
  // need not have been handed over).
  void fail(std::size_t file, step at, base::Error err);
  // The file of the first failure known so far, if any: handing over more of
  // it or of a later file is of no use.
  std::optional<std::size_t> failedFile() const;
  // Waits until every file handed over is written, flushed and closed, or
  // closed after a failure. A file handed over but not sealed is closed
  // without a flush. Returns the first failure in file and step order.
  base::Result<> finish();

 private:
  struct fileState {
    fileState(std::size_t n, FileWriter w, std::optional<expectedDigest> e)
        : number(n), out(std::move(w)), expected(std::move(e)) {}
    std::size_t number;
    FileWriter out;
    std::optional<expectedDigest> expected;
    base::Sha256Alongside digest;
    std::unique_ptr<base::Sha256> alone;  // instead of `digest`, when not alongside
    std::size_t digested = 0;             // contents in the digest, in chunk order
    std::size_t pending = 0;              // contents queued or being written
    std::size_t chunks = 0;
    bool sealed = false;
    bool abandoned = false;  // never sealed: closed without a flush
    bool closing = false;    // the flush-and-close has been started
  };
  struct job {
    fileState* file = nullptr;
    std::size_t chunk = 0;
    std::int64_t offset = 0;
    chunkContent content;  // none: flush and close the file
  };
  struct failure {
    std::size_t file;
    step at;
    base::Error err;
  };

  void work();
  void runWrite(job j);
  void runClose(fileState& f);
  // Both under mu.
  void record(std::size_t file, step at, base::Error err);
  bool skipped(std::size_t file, step at) const;
  // Whether a failure is known at or before file `file`: its digest no
  // longer matters.
  bool settled(std::size_t file) const;

  base::Context ctx_;
  const std::size_t queuedLimit_, openLimit_;
  mutable std::mutex mu_;
  std::condition_variable work_;  // a job queued, or stopping
  std::condition_variable room_;  // a content written or a file closed
  std::condition_variable turn_;  // a content added to a digest, or a failure
  std::deque<job> jobs_;
  std::size_t held_ = 0;                                     // contents queued or being written
  std::map<std::size_t, std::unique_ptr<fileState>> files_;  // handed over, not closed yet
  std::optional<failure> first_;
  bool skipAll_ = false;   // the assembly is torn down without finish()
  bool stopping_ = false;  // the writers may end
  bool finished_ = false;
  std::vector<std::thread> writers_;
};

}  // namespace updater
