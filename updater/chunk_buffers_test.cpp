#include "updater/chunk_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace updater {
namespace {

TEST(ChunkBuffersTest, ContentBuffersComeBackForReuseWhenTheLastReaderLetsGo) {
  auto pool = chunkBuffers::create();
  base::Bytes b = pool->content();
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
  base::Bytes again = pool->content();
  EXPECT_EQ(again.size(), 4096u);
  EXPECT_EQ(again.data(), data);
  EXPECT_EQ(pool->usage().contentPeak, 1u);

  // A pool that keeps nothing hands out new buffers only.
  auto unpooled = chunkBuffers::unpooled();
  base::Bytes c = unpooled->content();
  c.assign(4096, 1);
  unpooled->share(std::move(c)).reset();
  EXPECT_EQ(unpooled->content().capacity(), 0u);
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
