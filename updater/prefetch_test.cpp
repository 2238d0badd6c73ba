#include "updater/prefetch.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "base/out_of_memory.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"

namespace updater {
namespace {

using testsupport::Fault;

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
    reporter = newProgressReporter(0, nullptr);
  }

  // A chunk list over distinct contents; `order` names which content sits at each position.
  std::vector<Chunk> list(const std::vector<int>& order) {
    std::vector<Chunk> out;
    for (int i : order) {
      while (static_cast<int>(contents.size()) <= i) serve(500 + contents.size());
      out.push_back(chunks[i]);
    }
    return out;
  }

  // `count` new distinct contents of `size` bytes each, in list order.
  std::vector<Chunk> sized(std::size_t count, std::size_t size) {
    std::vector<Chunk> out;
    for (std::size_t n = 0; n < count; ++n) out.push_back(serve(size));
    return out;
  }

  // A new content of `size` bytes, served as its chunk.
  const Chunk& serve(std::size_t size) {
    base::Bytes c = testsupport::TestBytes(size, static_cast<unsigned>(contents.size()) + 1);
    base::Bytes frame = testsupport::StoredZstdFrame(c);
    server->put("/chunks/" + hash(c), frame);
    chunks.push_back({hash(c), static_cast<std::int64_t>(c.size()), static_cast<std::int64_t>(frame.size())});
    contents.push_back(std::move(c));
    return chunks.back();
  }

  Config config() const {
    return Config{server->url(), dir.str(), "stable", testsupport::TestPublicKey(),
                  NewHttpClient(std::chrono::seconds(30))};
  }

  std::size_t fetches(int content) { return server->requestsFor("/chunks/" + chunks[content].SHA256).size(); }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
  std::shared_ptr<progressReporter> reporter;
  std::vector<base::Bytes> contents;
  std::vector<Chunk> chunks;
};

TEST_F(PrefetchTest, DeliversInOrderAndSharesRepeatsWithinTheWindow) {
  // Content 1 repeats at positions 3 and 5 (inside one window of 8); content 0
  // repeats at positions 0 and 20 (beyond it).
  std::vector<int> order = {0, 2, 3, 1, 4, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0};
  // The first chunk is slow, so later ones finish first.
  Fault slow;
  slow.delay = std::chrono::milliseconds(300);
  list(order);
  server->setFault("/chunks/" + chunks[0].SHA256, slow);
  chunkPrefetch p(base::Context::Background(), list(order), *reporter, 8, config());
  std::vector<chunkContent> got;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto c = p.take();
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().text();
    EXPECT_EQ(**c, contents[order[i]]) << "position " << i;
    got.push_back(*c);
  }
  p.close();
  EXPECT_EQ(got[3].get(), got[5].get()) << "one shared buffer";
  EXPECT_EQ(fetches(1), 1u);
  // Position 20 needed content 0 again after it left the window: fetched
  // again, from the local cache, so no second request.
  EXPECT_EQ(fetches(0), 1u);
}

TEST_F(PrefetchTest, SmallerChunksAreLookedAheadInGreaterNumberForTheSameMemory) {
  // The first chunk stalls, so the consumer waits on it while the workers
  // take every other position the look-ahead registers.
  constexpr std::int64_t kBudget = 8 * kMaxChunkSize;
  struct lookAheadCase {
    const char* name;
    std::size_t chunkSize;
    std::int64_t lookAheadBytes;
    std::size_t registered;
  } cases[] = {
      {"positions only", 600, 0, 8},
      {"small chunks: two positions per worker at most", 600, kBudget, 16},
      {"a budget below the window's positions", 600, 1, 8},
      {"chunks in 2 MiB buffers", (1u << 20) + 1, kBudget, 16},
      {"chunks in 4 MiB buffers", (2u << 20) + 1, kBudget, 8},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server->clearFaults();
    const std::size_t first = contents.size();  // contents new to the cache
    std::vector<Chunk> order = sized(tc.registered + 4, tc.chunkSize);
    Fault stall;
    stall.stallAfter = 0;
    server->setFault("/chunks/" + order[0].SHA256, stall);
    chunkPrefetch p(base::Context::Background(), order, *reporter, 8, config(), nullptr, nullptr, tc.lookAheadBytes);
    ASSERT_TRUE(server->waitForStalls(1, std::chrono::seconds(20)));
    auto requested = [&] {
      std::size_t n = 0;
      for (const Chunk& c : order) n += server->requestsFor("/chunks/" + c.SHA256).empty() ? 0 : 1;
      return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (requested() < tc.registered && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Given time to reach further, the workers find nothing more to take.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(requested(), tc.registered);
    server->releaseStalls();
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto c = p.take();
      ASSERT_TRUE(c.has_value()) << i << ": " << c.error().text();
      EXPECT_EQ(**c, contents[first + i]) << "position " << i;
    }
    EXPECT_EQ(requested(), order.size());
  }
}

// A client whose every request runs out of memory, as a worker's allocation can.
struct exhaustedClient : HttpClient {
  base::Result<HttpResponse> Get(const base::Context&, const HttpRequest&) override { throw std::bad_alloc(); }
};

TEST_F(PrefetchTest, AnAllocationFailureOnAWorkerIsItsChunksError) {
  Config c = config();
  c.Client = std::make_shared<exhaustedClient>();
  chunkPrefetch p(base::Context::Background(), list({0, 1, 2}), *reporter, 8, c);
  auto r = p.take();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), base::OutOfMemory().text());
  p.close();
}

TEST_F(PrefetchTest, AFailureArrivesAtItsOwnPositionAndStaysUntilSkipped) {
  // Content 8 is slow and sits beyond the first window, so it is still being
  // fetched when it is skipped.
  std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  list(order);
  Fault missing;
  missing.status = 404;
  server->setFault("/chunks/" + chunks[4].SHA256, missing);
  Fault slow;
  slow.delay = std::chrono::milliseconds(500);
  server->setFault("/chunks/" + chunks[8].SHA256, slow);
  chunkPrefetch p(base::Context::Background(), list(order), *reporter, 4, config());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.take().has_value()) << i;
  for (int again = 0; again < 3; ++again) {
    auto c = p.take();
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().text().find("chunk HTTP/range mismatch: 404"), std::string::npos) << c.error().text();
  }
  // Passing over the failed position and one not ready yet: the positions
  // after them are delivered as before.
  p.skip();
  for (int i : {5, 6, 7}) {
    auto c = p.take();
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().text();
    EXPECT_EQ(**c, contents[i]);
  }
  p.skip();
  for (int i : {9, 10}) {
    auto c = p.take();
    ASSERT_TRUE(c.has_value()) << i << ": " << c.error().text();
    EXPECT_EQ(**c, contents[i]);
  }
  EXPECT_FALSE(p.take().has_value()) << "no more chunks";
}

TEST_F(PrefetchTest, CancellingTheOperationEndsAWaitingTake) {
  std::vector<int> order = {0, 1};
  list(order);
  Fault stall;
  stall.stallAfter = 10;
  server->setFault("/chunks/" + chunks[0].SHA256, stall);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  chunkPrefetch p(ctx, list(order), *reporter, 8, config());
  std::thread canceller([&, cancel = cancel] {
    server->waitForStalls(1, std::chrono::seconds(20));
    cancel();
  });
  auto c = p.take();
  canceller.join();
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(base::Is(c.error(), base::Kind::Cancelled)) << c.error().text();
  p.close();  // returns once the worker blocked in the stalled transfer has stopped
  server->releaseStalls();
  EXPECT_EQ(reporter->requests.load(), 0);
}

TEST_F(PrefetchTest, EmptyAndShortLists) {
  {
    chunkPrefetch empty(base::Context::Background(), {}, *reporter, 8, config());
    empty.close();
  }
  chunkPrefetch shortList(base::Context::Background(), list({0, 1, 0}), *reporter, 8, config());
  for (int i : {0, 1, 0}) {
    auto c = shortList.take();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(**c, contents[i]);
  }
  EXPECT_EQ(fetches(0), 1u);
  EXPECT_FALSE(shortList.take().has_value());
}

}  // namespace
}  // namespace updater
