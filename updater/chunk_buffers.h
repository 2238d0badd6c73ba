// Reusable chunk buffers. An install moves every chunk through two buffers of
// up to 4 MiB: the compressed bytes read from the cache or a finished
// download, and the decoded content that waits to be written. Allocating them
// afresh for each chunk leaves the peak resident memory to the allocator (a
// freed 4 MiB block may stay in a per-thread arena instead of going back to
// the system); keeping freed buffers here for the next chunk makes it a
// matter of how many are alive at once.
//
// Compressed buffers are leased: at most `compressedLeases` are out at a time,
// and a further lease waits until one comes back. A lease is held only while
// a file is read and decoded, never across a download. Content buffers are
// not limited here; their number is bounded by whoever holds them (the
// prefetch look-ahead and the file writers' queue). They come in five
// capacities, 256 KiB to 4 MiB, and a chunk takes the smallest that holds it,
// so the memory they keep follows the sizes of the chunks in flight rather
// than their number: many small chunks ahead cost what few large ones do. The
// pool keeps what comes back up to kKeptContentBytes of capacity.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/encoding.h"

namespace updater {

// Verified content, shared by every position with the same digest; readers only.
using chunkContent = std::shared_ptr<const base::Bytes>;

// Compressed buffers out at a time at most: a read-and-decode is CPU work, so
// more of them than cores only costs memory.
inline constexpr std::size_t kCompressedLeases = 4;
// Capacity of the free content buffers the pool keeps at most; a buffer that
// comes back beyond it is freed.
inline constexpr std::size_t kKeptContentBytes = 48u << 20;

class chunkBuffers : public std::enable_shared_from_this<chunkBuffers> {
 public:
  // A pool that keeps what comes back and lends at most `compressedLeases`
  // compressed buffers at a time.
  static std::shared_ptr<chunkBuffers> create(std::size_t compressedLeases);
  // The same with one lease per core, at least 2 and at most kCompressedLeases.
  static std::shared_ptr<chunkBuffers> create();
  // A pool that keeps nothing and never waits: every buffer is new and is
  // freed when dropped. For callers that fetch a chunk now and then.
  static std::shared_ptr<chunkBuffers> unpooled();

  // Buffers come back as they were left, size and bytes, so that filling one
  // again (resizing it to what a read or a decode needs) overwrites its old
  // bytes instead of zeroing them first; their contents mean nothing.

  // A compressed buffer, returned to the pool when the lease ends.
  class lease {
   public:
    lease(lease&& other) noexcept;
    lease& operator=(lease&&) = delete;
    ~lease();
    base::Bytes& operator*() { return bytes_; }
    base::Bytes* operator->() { return &bytes_; }

   private:
    friend class chunkBuffers;
    lease(std::shared_ptr<chunkBuffers> pool, base::Bytes bytes) : pool_(std::move(pool)), bytes_(std::move(bytes)) {}
    std::shared_ptr<chunkBuffers> pool_;
    base::Bytes bytes_;
  };
  // Waits while every compressed lease is out.
  lease compressed();

  // The capacity of the content buffer a chunk of `size` bytes takes: the
  // memory that chunk holds while it waits to be written.
  static std::size_t contentCapacity(std::size_t size);
  // A content buffer of contentCapacity(size): an earlier one when one is
  // free, else a new one.
  base::Bytes content(std::size_t size);
  // Shares a content buffer among readers; it comes back to the pool when the
  // last reader drops it.
  chunkContent share(base::Bytes content);
  // Takes back a content buffer that is not needed after all.
  void recycle(base::Bytes content);

  // Compressed buffers leased and shared contents alive, now and at most at
  // one time.
  struct counts {
    std::size_t compressedOut = 0, compressedPeak = 0;
    std::size_t contentOut = 0, contentPeak = 0;
  };
  counts usage() const;

  chunkBuffers(std::size_t compressedLeases, bool keep) : limit_(compressedLeases), keep_(keep) {}

 private:
  void giveCompressed(base::Bytes b);

  const std::size_t limit_;
  const bool keep_;
  mutable std::mutex mu_;
  std::condition_variable returned_;
  std::vector<base::Bytes> compressedFree_;
  std::vector<base::Bytes> contentFree_[5];  // by capacity: 256 KiB << index
  std::size_t contentFreeBytes_ = 0;         // their capacities added up
  counts counts_;
};

}  // namespace updater
