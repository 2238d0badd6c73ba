// The eight-lane SHA-256 kernel for AVX-512 (VL): the same 256-bit lanes as
// the AVX2 kernel, with single-instruction rotations and three-input logic.
// This file is compiled with -mavx512f -mavx512vl and must include nothing but
// the kernel and plain declarations.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/sha256_kernels.h"

#define SHA_ROR(x, n) _mm256_ror_epi32((x), (n))
#define SHA_XOR3(a, b, c) _mm256_ternarylogic_epi32((a), (b), (c), 0x96)
#define SHA_CH(e, f, g) _mm256_ternarylogic_epi32((e), (f), (g), 0xca)
#define SHA_MAJ(a, b, c) _mm256_ternarylogic_epi32((a), (b), (c), 0xe8)
#define SHA_X8_FUNCTION base::sha256kernels::CompressX8Avx512

#include "base/sha256_x8.inc"
