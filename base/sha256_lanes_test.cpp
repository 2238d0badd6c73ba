#include "base/sha256_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace base {
namespace {

using sha256lanes::Kernel;
using sha256lanes::kLanes;

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The message with SHA-256's padding, which the kernels leave to their caller.
Bytes padded(const Bytes& message) {
  Bytes p = message;
  p.push_back(0x80);
  while (p.size() % 64 != 56) p.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return p;
}

// Messages go through the shared passes, or are hashed one by one, for the
// life of the object, whatever this processor would do (with SHA
// instructions, one by one).
class sharing {
 public:
  explicit sharing(bool shared) : was_(sha256lanes::Shared()) { sha256lanes::SetShared(shared); }
  ~sharing() { sha256lanes::SetShared(was_); }
  sharing(const sharing&) = delete;
  sharing& operator=(const sharing&) = delete;

 private:
  bool was_;
};

// Every kernel this machine runs, eight different messages of the same padded
// length per call, each lane's result checked against libgcrypt's digest of
// its own message: a mixed-up lane, word order or byte order shows.
TEST(Sha256Lanes, EveryKernelMatchesTheReferenceInEveryLane) {
  std::mt19937 rng(7);
  int ran = 0;
  for (Kernel kernel : {Kernel::Portable, Kernel::Avx2, Kernel::Avx512}) {
    if (!sha256lanes::Supported(kernel)) continue;
    ++ran;
    for (std::size_t blocks : {1, 2, 3, 17, 300}) {
      SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << ", " << blocks << " blocks");
      std::vector<Bytes> messages, paddedMessages;
      std::uint32_t state[8 * kLanes];
      const std::uint8_t* data[kLanes];
      for (std::size_t l = 0; l < kLanes; ++l) {
        // Any length whose padding ends after `blocks` blocks.
        const std::size_t lowest = (blocks - 1) * 64;
        messages.push_back(randomBytes(rng, lowest + rng() % 56));
        paddedMessages.push_back(padded(messages.back()));
        ASSERT_EQ(paddedMessages.back().size(), blocks * 64);
      }
      const std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      for (std::size_t l = 0; l < kLanes; ++l) {
        for (std::size_t w = 0; w < 8; ++w) state[w * kLanes + l] = initial[w];
        data[l] = paddedMessages[l].data();
      }
      sha256lanes::Compress(kernel, state, data, blocks);
      for (std::size_t l = 0; l < kLanes; ++l) {
        Digest d;
        for (std::size_t w = 0; w < 8; ++w) {
          for (std::size_t i = 0; i < 4; ++i)
            d[4 * w + i] = static_cast<std::uint8_t>(state[w * kLanes + l] >> (24 - 8 * i));
        }
        EXPECT_EQ(HexEncode(d), HexEncode(Sha256Of(messages[l]))) << "lane " << l;
      }
    }
  }
  EXPECT_GE(ran, 1);
  EXPECT_TRUE(sha256lanes::Supported(sha256lanes::Fastest()));
  // Messages are hashed together only where a multi-lane kernel runs.
  sharing mode(true);
  EXPECT_EQ(sha256lanes::Shared(), sha256lanes::Fastest() != Kernel::Portable);
}

// The lengths where the last blocks change shape: empty, one byte short of
// and at the boundary where the length no longer fits the last block, whole
// blocks, around the size below which messages are hashed alone, a full
// chunk and one more; through the shared passes and one by one.
TEST(Sha256Lanes, BatchedDigestMatchesTheReferenceAtEveryBoundary) {
  std::mt19937 rng(11);
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared passes" : "one by one");
    sharing mode(shared);
    for (std::size_t size : {0, 1, 55, 56, 63, 64, 119, 120, 4095, 4096, 4096 + 55, 4096 + 56, 4096 + 63, 4096 + 64,
                             65536, 4 * 1024 * 1024, 4 * 1024 * 1024 + 1}) {
      const Bytes message = randomBytes(rng, size);
      const std::string expected = HexEncode(Sha256Of(message));
      EXPECT_EQ(HexEncode(Sha256OfBatched(message)), expected) << size << " bytes";
      // The same bytes streamed in pieces that leave part of a block over,
      // and in pieces above and below the size worth batching.
      for (std::size_t piece : {1, 63, 65, 4096 + 1, 70000}) {
        Sha256Alongside streamed;
        for (std::size_t at = 0; at < size; at += piece) {
          streamed.update(std::span(message).subspan(at, std::min(piece, size - at)));
        }
        EXPECT_EQ(streamed.hexFinish(), expected) << size << " bytes in pieces of " << piece;
        if (size > 70000) break;  // one piece size is enough for the large ones
      }
    }
  }
}

// Many threads at once, with messages of different lengths, so that passes
// carry partial sets, leaders leave with others' messages unfinished and a
// second leader starts: every thread still gets its own message's digest,
// whether it hashes whole messages or streams them.
TEST(Sha256Lanes, ConcurrentCallersEachGetTheirOwnDigest) {
  sharing mode(true);
  constexpr int kThreads = 12, kMessages = 25;
  std::vector<std::vector<Bytes>> messages(kThreads);
  std::mt19937 rng(13);
  for (auto& mine : messages) {
    for (int i = 0; i < kMessages; ++i) mine.push_back(randomBytes(rng, rng() % (300 * 1024)));
  }
  std::vector<std::vector<Digest>> got(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const Bytes& m : messages[t]) {
        if (t % 2 == 0) {
          got[t].push_back(Sha256OfBatched(m));
          continue;
        }
        Sha256Alongside streamed;
        for (std::size_t at = 0; at < m.size(); at += 50000) {
          streamed.update(std::span(m).subspan(at, std::min<std::size_t>(50000, m.size() - at)));
        }
        got[t].push_back(streamed.finish());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(HexEncode(got[t][i]), HexEncode(Sha256Of(messages[t][i]))) << "thread " << t << ", message " << i;
    }
  }
}

}  // namespace
}  // namespace base
