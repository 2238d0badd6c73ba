#include "updater/chunk_buffers.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "updater/manifest.h"

namespace updater {

namespace {

// Capacities a pooled buffer gets when it is first made, so that it is never
// reallocated: reallocating would free blocks of varying sizes, which is what
// lets the allocator keep memory resident behind the pool's back. Compressed
// buffers hold any chunk (a compressed frame may be a little larger than its
// content, and a whole file read wants one byte more); content buffers come
// in classes of 256 KiB doubled up to the largest chunk.
constexpr std::size_t kSmallestContent = 256u << 10;
constexpr std::size_t kLargestContent = static_cast<std::size_t>(kMaxChunkSize);
static_assert(kSmallestContent << 4 == kLargestContent, "five content classes");
constexpr std::size_t kCompressedCapacity = kLargestContent + (kLargestContent >> 7) + (64 << 10);

// The class of the smallest capacity that holds `size` bytes; larger sizes
// (content that will fail verification) take the largest.
std::size_t classOf(std::size_t size) {
  std::size_t index = 0;
  while (index < 4 && (kSmallestContent << index) < size) ++index;
  return index;
}

base::Bytes fresh(bool keep, std::size_t capacity) {
  base::Bytes b;
  if (keep) b.reserve(capacity);
  return b;
}

}  // namespace

std::shared_ptr<chunkBuffers> chunkBuffers::create(std::size_t compressedLeases) {
  return std::make_shared<chunkBuffers>(std::max<std::size_t>(compressedLeases, 1), true);
}

std::shared_ptr<chunkBuffers> chunkBuffers::create() {
  return create(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kCompressedLeases));
}

std::shared_ptr<chunkBuffers> chunkBuffers::unpooled() {
  return std::make_shared<chunkBuffers>(std::numeric_limits<std::size_t>::max(), false);
}

chunkBuffers::lease::lease(lease&& other) noexcept : pool_(std::move(other.pool_)), bytes_(std::move(other.bytes_)) {}

chunkBuffers::lease::~lease() {
  if (pool_) pool_->giveCompressed(std::move(bytes_));
}

chunkBuffers::lease chunkBuffers::compressed() {
  std::unique_lock lock(mu_);
  returned_.wait(lock, [&] { return counts_.compressedOut < limit_; });
  base::Bytes b = compressedFree_.empty() ? fresh(keep_, kCompressedCapacity) : base::Bytes();
  if (!compressedFree_.empty()) {
    b = std::move(compressedFree_.back());
    compressedFree_.pop_back();
  }
  counts_.compressedPeak = std::max(counts_.compressedPeak, ++counts_.compressedOut);
  return lease(shared_from_this(), std::move(b));
}

void chunkBuffers::giveCompressed(base::Bytes b) {
  {
    std::lock_guard lock(mu_);
    --counts_.compressedOut;
    // Kept at its size: the next fill then overwrites it instead of first
    // zeroing it.
    if (keep_) compressedFree_.push_back(std::move(b));
  }
  returned_.notify_one();
}

std::size_t chunkBuffers::contentCapacity(std::size_t size) { return kSmallestContent << classOf(size); }

base::Bytes chunkBuffers::content(std::size_t size) {
  const std::size_t index = classOf(size);
  std::lock_guard lock(mu_);
  auto& free = contentFree_[index];
  if (free.empty()) return fresh(keep_, kSmallestContent << index);
  base::Bytes b = std::move(free.back());
  free.pop_back();
  contentFreeBytes_ -= b.capacity();
  return b;
}

void chunkBuffers::recycle(base::Bytes b) {
  if (!keep_) return;
  // Only buffers of a class capacity go back: one that grew past its class
  // (or was made elsewhere) is freed.
  const std::size_t index = classOf(b.capacity());
  if (b.capacity() != kSmallestContent << index) return;
  std::lock_guard lock(mu_);
  if (contentFreeBytes_ + b.capacity() > kKeptContentBytes) return;
  contentFreeBytes_ += b.capacity();
  contentFree_[index].push_back(std::move(b));  // kept at its size, as above
}

chunkContent chunkBuffers::share(base::Bytes content) {
  {
    std::lock_guard lock(mu_);
    counts_.contentPeak = std::max(counts_.contentPeak, ++counts_.contentOut);
  }
  auto* owned = new base::Bytes(std::move(content));
  return chunkContent(owned, [pool = shared_from_this()](const base::Bytes* b) {
    auto* mine = const_cast<base::Bytes*>(b);
    {
      std::lock_guard lock(pool->mu_);
      --pool->counts_.contentOut;
    }
    pool->recycle(std::move(*mine));
    delete mine;
  });
}

chunkBuffers::counts chunkBuffers::usage() const {
  std::lock_guard lock(mu_);
  return counts_;
}

}  // namespace updater
