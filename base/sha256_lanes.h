// SHA-256 of many messages at once. Without SHA instructions a processor
// hashes one message at about the speed of its scalar units; with AVX2 (or
// AVX-512) it can carry eight messages in the lanes of its vector registers
// for several times the throughput (on one core of the machine this was
// written on, bench/sha256_bench: 250 MB/s for one message, 740 MB/s in AVX2
// lanes, 1.28 GB/s in AVX-512 lanes). The chunk workers of an install and the
// readers of a verification each hash one message at a time, so their
// digests are gathered here and computed together. A processor with SHA
// instructions hashes one message faster still than the lanes carry eight
// (1.47 GB/s with libgcrypt on one core of an AMD EPYC), so there every
// message is hashed on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/crypto.h"

namespace base {

namespace sha256lanes {

inline constexpr std::size_t kLanes = 8;

enum class Kernel { Portable, Avx2, Avx512 };

// Whether this processor and system run `kernel`; Portable always runs.
bool Supported(Kernel kernel);
// The fastest kernel that runs here.
Kernel Fastest();
// Whether this processor has the SHA instructions, which Sha256Of uses.
bool ShaInstructions();

// Whether Sha256OfBatched and Sha256Alongside share passes over the lanes
// (else each message is hashed on its own). At first: where a multi-lane
// kernel runs and the processor has no SHA instructions. Tests and
// benchmarks may change it while nothing is being hashed; it stays false
// where no multi-lane kernel runs.
bool Shared();
void SetShared(bool shared);

// Compresses `blocks` consecutive 64-byte blocks of each lane's message,
// starting at data[l], into its state: word w of lane l is
// state[w * kLanes + l]. Every lane's data must hold `blocks` blocks.
void Compress(Kernel kernel, std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks);

}  // namespace sha256lanes

// The SHA-256 of `data`, as Sha256Of. Calls made at the same time from
// different threads are computed together, up to eight messages per pass
// over the vector units, by one of the calling threads at a time, so that
// hashing for many threads takes about one core. Meant for a set of workers
// that hash at once: a lone call runs at the speed of one lane, below that of
// Sha256Of. Where the processor has no such kernel, and for messages under
// 4 KiB, each call hashes its own message with Sha256Of; so it does where
// the processor has SHA instructions.
Digest Sha256OfBatched(std::span<const std::uint8_t> data);

// Streaming SHA-256 whose updates go through the same shared passes as
// Sha256OfBatched: for readers that hash several files at once.
class Sha256Alongside {
 public:
  Sha256Alongside();
  ~Sha256Alongside();
  Sha256Alongside(const Sha256Alongside&) = delete;
  Sha256Alongside& operator=(const Sha256Alongside&) = delete;

  void update(std::span<const std::uint8_t> data);
  Digest finish();  // the digest; the object may not be updated afterwards
  std::string hexFinish();

 private:
  std::array<std::uint32_t, 8> state_;
  std::uint64_t length_ = 0;
  std::array<std::uint8_t, 64> partial_{};  // bytes of a block not complete yet
  std::size_t partialSize_ = 0;
  std::unique_ptr<Sha256> scalar_;  // instead of all the above, when messages are not hashed together
};

}  // namespace base
