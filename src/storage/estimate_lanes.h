// The processor's reciprocal and reciprocal-square-root estimates, the one place the kernels
// take them from. Their tables differ between processor families (about 12 bits right, 14 for
// the AVX-512 one), so every value computed through them may differ in its last bits from one
// processor to another. Built with CORVANE_EXACT_ESTIMATES (the sanitizer build), they are the
// exact quotient and root instead: a table of its own, which shows on any one machine that no
// test leans on the bits of this processor's table. Include only from kernel sources.
#pragma once

#include <immintrin.h>

#include "storage/kernel_isa.h"

namespace estimate_lanes {

#ifdef CORVANE_EXACT_ESTIMATES
CORVANE_TARGET_AVX2 inline __m256 Rcp(__m256 x) { return _mm256_div_ps(_mm256_set1_ps(1.0f), x); }
CORVANE_TARGET_AVX2 inline __m128 Rcp(__m128 x) { return _mm_div_ps(_mm_set1_ps(1.0f), x); }
CORVANE_TARGET_AVX2 inline __m256 Rsqrt(__m256 x) {
  return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(x));
}
CORVANE_TARGET_AVX512 inline __m512 Rcp(__m512 x) { return _mm512_div_ps(_mm512_set1_ps(1.0f), x); }
#else
CORVANE_TARGET_AVX2 inline __m256 Rcp(__m256 x) { return _mm256_rcp_ps(x); }
CORVANE_TARGET_AVX2 inline __m128 Rcp(__m128 x) { return _mm_rcp_ps(x); }
CORVANE_TARGET_AVX2 inline __m256 Rsqrt(__m256 x) { return _mm256_rsqrt_ps(x); }
CORVANE_TARGET_AVX512 inline __m512 Rcp(__m512 x) { return _mm512_rcp14_ps(x); }
#endif

}  // namespace estimate_lanes
