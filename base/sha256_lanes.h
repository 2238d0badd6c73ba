// SHA-256 of many messages at once. Without SHA instructions a processor
// hashes one message at about the speed of its scalar units; with AVX2 (or
// AVX-512) it can carry eight messages in the lanes of its vector registers
// for several times the throughput. The chunk workers of an install each
// verify one chunk at a time, so their digests are gathered here and computed
// eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/crypto.h"

namespace base {

namespace sha256lanes {

inline constexpr std::size_t kLanes = 8;

enum class Kernel { Portable, Avx2, Avx512 };

// Whether this processor and system run `kernel`; Portable always runs.
bool Supported(Kernel kernel);
// The fastest kernel that runs here.
Kernel Fastest();

// Compresses `blocks` consecutive 64-byte blocks of each lane's message,
// starting at data[l], into its state: word w of lane l is
// state[w * kLanes + l]. Every lane's data must hold `blocks` blocks.
void Compress(Kernel kernel, std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks);

}  // namespace sha256lanes

// The SHA-256 of `data`, as Sha256Of. Calls made at the same time from
// different threads are computed together, eight messages per pass over the
// vector units, by one of the calling threads; where the processor has no
// such kernel each call hashes its own message.
Digest Sha256OfBatched(std::span<const std::uint8_t> data);

}  // namespace base
