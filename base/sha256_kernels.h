// Eight-lane SHA-256 compression functions, one per instruction set. Each is
// safe to call only where the processor (and the system) supports its
// instructions; sha256_lanes.h chooses.
//
// `state` holds eight lanes' states word by word: word w of lane l is
// state[w * 8 + l]. Each lane l compresses `blocks` consecutive 64-byte blocks
// starting at data[l].
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::sha256kernels {

// SHA-256's 64 round constants.
extern const std::uint32_t kRound[64];

void CompressX8Avx2(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks);
void CompressX8Avx512(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks);

}  // namespace base::sha256kernels
