/*
 * Runs file writes, ordered hashing and closing on a pool of threads and keeps the earliest
 * failure by file and step. Callers feed one queue: a job with content is written and, if a digest
 * is expected, hashed; one without closes its file. One mutex guards the queue, the open files,
 * the counters and the first failure, while disk work and hashing run outside it. Each file goes
 * through begin, write and seal in that order, and finish comes after the last file.
 */
#include "updater/file_assembly.h"

#include <algorithm>
#include <tuple>

namespace updater {

// The writer count and both limits are raised to at least 1, since a limit of 0 would leave
// begin() or write() waiting forever.
fileAssembly::fileAssembly(const base::Context& ctx, int writers, std::size_t queuedContents, std::size_t openFiles)
    : ctx_(ctx),
      queuedLimit_(std::max<std::size_t>(queuedContents, 1)),
      openLimit_(std::max<std::size_t>(openFiles, 1)) {
  const int n = std::max(writers, 1);
  writers_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) writers_.emplace_back([this] { work(); });
}

fileAssembly::~fileAssembly() {
  if (!finished_) {
    {
      std::lock_guard lock(mu_);
      skipAll_ = true;  // from here on every write and flush is skipped
    }
    base::IgnoreError(finish(), "abandoned: every write is skipped and nobody waits for the outcome");
  }
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : writers_) t.join();
}

void fileAssembly::record(std::size_t file, step at, base::Error err) {
  // Keeps the smallest pair of file and step, whatever order failures arrive in: one at file 1
  // replaces one at file 2, and on a tie the one already held stays.
  if (!first_ || std::tie(file, at) < std::tie(first_->file, first_->at)) first_ = failure{file, at, std::move(err)};
  turn_.notify_all();  // writers waiting to add to a digest that no longer matters
}

bool fileAssembly::skipped(std::size_t file, step at) const {
  // The comparison is strict, so work before the known failure still runs and may reveal an
  // earlier one. After a failure at chunk 0 of file 1, chunk 1 of that file is skipped but file 0
  // goes on.
  return skipAll_ || (first_ && std::tie(first_->file, first_->at) < std::tie(file, at));
}

bool fileAssembly::settled(std::size_t file) const { return skipAll_ || (first_ && first_->file <= file); }

void fileAssembly::begin(std::size_t file, FileWriter out, std::optional<expectedDigest> expected) {
  auto state = std::make_unique<fileState>(file, std::move(out), std::move(expected));
  if (state->expected && !state->expected->alongside) state->alone = std::make_unique<base::Sha256>();
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return files_.size() < openLimit_; });
  files_.emplace(file, std::move(state));
}

void fileAssembly::write(std::size_t file, std::size_t chunk, std::int64_t offset, chunkContent content) {
  std::unique_lock lock(mu_);
  room_.wait(lock, [&] { return held_ < queuedLimit_; });
  auto found = files_.find(file);
  // A content dropped by the skip leaves a gap in the chunk order, but the failure behind it also
  // settles the file, so no writer waits for that gap.
  if (found == files_.end() || skipped(file, step::chunk(chunk))) return;
  ++held_;
  ++found->second->pending;
  // The raw pointer holds because a file is erased only once it is sealed with nothing pending, so
  // no write may follow its seal().
  jobs_.push_back(job{found->second.get(), chunk, offset, std::move(content)});
  work_.notify_one();
}

void fileAssembly::seal(std::size_t file, std::size_t chunks) {
  std::lock_guard lock(mu_);
  auto found = files_.find(file);
  if (found == files_.end()) return;
  fileState& f = *found->second;
  f.sealed = true;
  f.chunks = chunks;
  // If the writes are already done, or the file has no chunks, no writer is left to notice the
  // seal, so the close is queued here. Otherwise the last write starts it, and `closing` keeps it
  // to one.
  if (f.pending == 0 && !f.closing) {
    f.closing = true;
    jobs_.push_back(job{&f, 0, 0, nullptr});
    work_.notify_one();
  }
}

void fileAssembly::fail(std::size_t file, step at, base::Error err) {
  std::lock_guard lock(mu_);
  record(file, at, std::move(err));
}

std::optional<std::size_t> fileAssembly::failedFile() const {
  std::lock_guard lock(mu_);
  if (!first_) return std::nullopt;
  return first_->file;
}

base::Result<> fileAssembly::finish() {
  std::unique_lock lock(mu_);
  for (auto& [number, f] : files_) {
    if (f->sealed) continue;
    f->sealed = f->abandoned = true;
    if (!first_)
      record(number, step::open(), base::Error("write " + f->out.path() + ": not all of it was handed over"));
    if (f->pending == 0 && !f->closing) {
      f->closing = true;
      jobs_.push_back(job{f.get(), 0, 0, nullptr});
    }
  }
  work_.notify_all();
  room_.wait(lock, [&] { return files_.empty(); });
  finished_ = true;
  if (first_) return base::Fail(first_->err);
  return {};
}

void fileAssembly::work() {
  for (;;) {
    job j;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      j = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (j.content) {
      runWrite(std::move(j));
    } else {
      runClose(*j.file);
    }
  }
}

void fileAssembly::runWrite(job j) {
  fileState& f = *j.file;
  const step at = step::chunk(j.chunk);
  bool go;
  {
    std::lock_guard lock(mu_);
    go = !skipped(f.number, at);
  }
  std::optional<base::Error> err;
  if (go) {
    if (auto done = ctx_.Err()) {
      err = std::move(*done);
    } else if (auto st = f.out.writeAt(*j.content, j.offset); !st) {
      err = st.error();
    } else {
      f.out.startFlush(j.offset, static_cast<std::int64_t>(j.content->size()));
    }
  }
  std::unique_lock lock(mu_);
  if (err) record(f.number, at, std::move(*err));
  if (f.expected) {
    // The contents of one file reach the writers in chunk order, so the
    // content before this one is with a writer already, or in the digest.
    turn_.wait(lock, [&] { return f.digested == j.chunk || settled(f.number); });
    if (!settled(f.number)) {
      // The hash runs without the mutex: no other writer touches this digest until `digested`
      // moves on, so that is advanced after the update and under the lock.
      lock.unlock();
      if (f.alone) {
        f.alone->update(*j.content);
      } else {
        f.digest.update(*j.content);
      }
      lock.lock();
      f.digested = j.chunk + 1;
      turn_.notify_all();
    }
  }
  j.content.reset();  // the buffer goes back before the next content is let in
  --held_;
  --f.pending;
  bool closeNow = false;
  if (f.sealed && f.pending == 0 && !f.closing) closeNow = f.closing = true;
  // runClose() takes the same non-recursive mutex, so it must be released first.
  lock.unlock();
  room_.notify_all();
  if (closeNow) runClose(f);
}

void fileAssembly::runClose(fileState& f) {
  bool go;
  {
    std::lock_guard lock(mu_);
    go = !f.abandoned && !skipped(f.number, step::flush(f.chunks));
  }
  std::optional<base::Error> err;
  if (go) {
    if (auto done = ctx_.Err()) {
      err = std::move(*done);
    } else if (auto st = f.out.sync(); !st) {
      err = st.error();
    }
  }
  auto closed = f.out.close();
  // Every content is in the digest unless a failure at or before this file
  // made it pointless.
  std::optional<std::string> digest;
  {
    std::lock_guard lock(mu_);
    if (f.expected && !f.abandoned && !settled(f.number)) digest.emplace();
  }
  if (digest) *digest = f.alone ? f.alone->hexFinish() : f.digest.hexFinish();
  {
    std::lock_guard lock(mu_);
    // The step ranks settle which outcome is kept: with 2 chunks, flush is 3, close 4 and digest
    // 5, so a failed flush wins over a mismatch.
    if (err) record(f.number, step::flush(f.chunks), std::move(*err));
    if (!closed) record(f.number, step::close(f.chunks), closed.error());
    if (digest && *digest != f.expected->sha256) record(f.number, step::digest(f.chunks), f.expected->mismatch);
    // Destroys `f`, so nothing below may use it; an empty map is also what finish() waits for.
    files_.erase(f.number);
  }
  room_.notify_all();
}

}  // namespace updater
