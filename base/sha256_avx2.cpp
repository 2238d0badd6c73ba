// The eight-lane SHA-256 kernel for AVX2. This file is compiled with -mavx2
// and must include nothing but the kernel and plain declarations.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/sha256_kernels.h"

#define SHA_ROR(x, n) _mm256_or_si256(_mm256_srli_epi32((x), (n)), _mm256_slli_epi32((x), 32 - (n)))
#define SHA_XOR3(a, b, c) _mm256_xor_si256(_mm256_xor_si256((a), (b)), (c))
#define SHA_CH(e, f, g) _mm256_xor_si256(_mm256_and_si256((e), (f)), _mm256_andnot_si256((e), (g)))
#define SHA_MAJ(a, b, c) _mm256_or_si256(_mm256_and_si256((a), (b)), _mm256_and_si256((c), _mm256_or_si256((a), (b))))
#define SHA_X8_FUNCTION base::sha256kernels::CompressX8Avx2

#include "base/sha256_x8.inc"
