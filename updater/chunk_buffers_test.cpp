#include "updater/chunk_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace updater {
namespace {

TEST(ChunkBuffersTest, ContentBuffersComeBackForReuseWhenTheLastReaderLetsGo) {
  auto pool = chunkBuffers::create();
  base::Bytes b = pool->content(4096);
  b.assign(4096, 7);
  const std::uint8_t* data = b.data();
  chunkContent shared = pool->share(std::move(b));
  chunkContent second = shared;
  EXPECT_EQ(pool->usage().contentOut, 1u);
  shared.reset();
  EXPECT_EQ(pool->usage().contentOut, 1u);  // still read through `second`
  second.reset();
  EXPECT_EQ(pool->usage().contentOut, 0u);

  // The same buffer, at its size, so that refilling it zeroes nothing.
  base::Bytes again = pool->content(4096);
  EXPECT_EQ(again.size(), 4096u);
  EXPECT_EQ(again.data(), data);
  EXPECT_EQ(pool->usage().contentPeak, 1u);

  // A pool that keeps nothing hands out new buffers only.
  auto unpooled = chunkBuffers::unpooled();
  base::Bytes c = unpooled->content(4096);
  c.assign(4096, 1);
  unpooled->share(std::move(c)).reset();
  EXPECT_EQ(unpooled->content(4096).capacity(), 0u);
}

TEST(ChunkBuffersTest, AContentBufferHasTheSmallestClassThatHoldsItsChunk) {
  auto pool = chunkBuffers::create();
  constexpr std::size_t KiB = 1024;
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 256 * KiB},           {256 * KiB, 256 * KiB},       {256 * KiB + 1, 512 * KiB},
      {1000 * KiB, 1024 * KiB}, {3 * 1024 * KiB, 4096 * KiB}, {4096 * KiB, 4096 * KiB},
  };
  for (auto [size, capacity] : cases) {
    base::Bytes b = pool->content(size);
    EXPECT_EQ(b.capacity(), capacity) << size;
    b.resize(size);
    EXPECT_EQ(b.capacity(), capacity) << size;  // filled without growing
    pool->recycle(std::move(b));
  }

  // A small chunk never takes a large buffer that is free, nor the reverse.
  base::Bytes large = pool->content(4096 * KiB);
  const std::uint8_t* largeData = large.data();
  pool->recycle(std::move(large));
  base::Bytes small = pool->content(100 * KiB);
  EXPECT_EQ(small.capacity(), 256 * KiB);
  EXPECT_NE(small.data(), largeData);
  EXPECT_EQ(pool->content(3000 * KiB).data(), largeData);

  // A buffer whose capacity is not a class's (one that grew, or was made
  // elsewhere) is not kept: the next one of the class it would fall in is new
  // (empty), where a kept one comes back at its size.
  pool->recycle(base::Bytes(1500 * KiB, 1));
  EXPECT_EQ(pool->content(1500 * KiB).size(), 0u);
}

TEST(ChunkBuffersTest, FreeContentBuffersAreKeptUpToABound) {
  auto pool = chunkBuffers::create();
  constexpr std::size_t kLargest = 4u << 20;
  const std::size_t kept = kKeptContentBytes / kLargest;
  std::vector<base::Bytes> out;
  for (std::size_t i = 0; i < kept + 3; ++i) out.push_back(pool->content(kLargest));
  for (auto& b : out) {
    b.resize(1);  // a kept buffer comes back at its size, a new one empty
    pool->recycle(std::move(b));
  }
  // The pool lends back the ones it kept, then new ones.
  std::size_t reused = 0;
  std::vector<base::Bytes> again;
  for (std::size_t i = 0; i < kept + 3; ++i) {
    again.push_back(pool->content(kLargest));
    reused += again.back().size();
  }
  EXPECT_EQ(reused, kept);
}

TEST(ChunkBuffersTest, CompressedLeasesAreLimitedAndReused) {
  auto pool = chunkBuffers::create(2);
  std::atomic<bool> returned{false};
  std::atomic<bool> third{false};
  const std::uint8_t* data = nullptr;
  {
    auto a = pool->compressed();
    auto b = pool->compressed();
    a->assign(1000, 1);
    data = a->data();
    std::thread waiter([&] {
      auto c = pool->compressed();
      EXPECT_TRUE(returned.load());  // only after one of the two came back
      third = true;
    });
    // Give the waiter time to block on the limit; the order is checked above.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third.load());
    returned = true;
    { auto done = std::move(a); }
    waiter.join();
    EXPECT_TRUE(third.load());
  }
  EXPECT_EQ(pool->usage().compressedOut, 0u);
  EXPECT_EQ(pool->usage().compressedPeak, 2u);
  // A returned buffer is lent again as it was left.
  auto d = pool->compressed();
  auto e = pool->compressed();
  EXPECT_TRUE((d->data() == data && d->size() == 1000) || (e->data() == data && e->size() == 1000));
}

}  // namespace
}  // namespace updater
