// Vector lanes shared by the storage kernels. Include only from kernel sources: every
// function carries its own target attribute and runs after the processor has been asked.
#pragma once

#include <immintrin.h>

#include <cfloat>
#include <cstdint>

#include "storage/estimate_lanes.h"
#include "storage/kernel_isa.h"

// One Newton step on the reciprocal estimate: r = 2e - e x e x s. Below 2^-62 the square
// of the estimate overflows, and above 2^62 it falls below the smallest normal float and
// flushes to zero (r would read 2e, doubling every share); those lanes take the same step as
// e x (2 - e x s).
inline constexpr float kTinySum = 0x1p-62f;
inline constexpr float kHugeSum = 0x1p62f;

namespace lanes_avx2 {

CORVANE_TARGET_AVX2 inline __m256 Reciprocal(__m256 s) {
  const __m256 e = estimate_lanes::Rcp(s);
  const __m256 r = _mm256_sub_ps(_mm256_add_ps(e, e), _mm256_mul_ps(_mm256_mul_ps(e, e), s));
  const __m256 small = _mm256_mul_ps(e, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(e, s)));
  const __m256 outside = _mm256_or_ps(_mm256_cmp_ps(s, _mm256_set1_ps(kTinySum), _CMP_LT_OQ),
                                      _mm256_cmp_ps(s, _mm256_set1_ps(kHugeSum), _CMP_GT_OQ));
  return _mm256_blendv_ps(r, small, outside);
}

CORVANE_TARGET_AVX2 inline __m128 Reciprocal(__m128 s) {
  const __m128 e = estimate_lanes::Rcp(s);
  const __m128 r = _mm_sub_ps(_mm_add_ps(e, e), _mm_mul_ps(_mm_mul_ps(e, e), s));
  const __m128 small = _mm_mul_ps(e, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(e, s)));
  return _mm_blendv_ps(
      r, small, _mm_or_ps(_mm_cmplt_ps(s, _mm_set1_ps(kTinySum)), _mm_cmpgt_ps(s, _mm_set1_ps(kHugeSum))));
}

// Shares of eight hands of float rows, as the float strategy reads form them: two and three
// rows divide by a + b (+ c); other counts sum from 0 and cap each share at 1. A sum below
// 2^-126 gives the defaults. kActions fixes the count at compile time; 0 takes `actions`, any
// count but 2 and 3.
template <int32_t kActions>
CORVANE_TARGET_AVX2 inline void FloatRowShares(const __m256* rows, __m256* shares, int32_t actions,
                                               const __m256* defaults) {
  const int32_t count = kActions > 0 ? kActions : actions;
  constexpr bool plain = kActions == 2 || kActions == 3;
  __m256 s;
  if constexpr (plain) {
    s = _mm256_add_ps(rows[0], rows[1]);
    if (count == 3) s = _mm256_add_ps(s, rows[2]);
  } else {
    s = _mm256_setzero_ps();
    for (int32_t a = 0; a < count; ++a) s = _mm256_add_ps(s, rows[a]);
  }
  const __m256 r = Reciprocal(s);
  const __m256 valid = _mm256_cmp_ps(s, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ);
  for (int32_t a = 0; a < count; ++a) {
    __m256 share = _mm256_mul_ps(rows[a], r);
    if constexpr (!plain) share = _mm256_min_ps(share, _mm256_set1_ps(1.0f));
    shares[a] = _mm256_blendv_ps(defaults[a], share, valid);
  }
}

CORVANE_TARGET_AVX2 inline __m256i LoadShorts(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

CORVANE_TARGET_AVX2 inline __m256 LoadShortsAsFloats(const uint16_t* p) {
  return _mm256_cvtepi32_ps(LoadShorts(p));
}

// Eight 32-bit lanes, all ones where the mask byte is 0.
CORVANE_TARGET_AVX2 inline __m256 UnlockedLanes(const uint8_t* mask) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask));
  return _mm256_castsi256_ps(_mm256_cvtepi8_epi32(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

}  // namespace lanes_avx2

namespace lanes_avx512 {

CORVANE_TARGET_AVX512 inline __m512 Reciprocal(__m512 s) {
  const __m512 e = estimate_lanes::Rcp(s);
  const __m512 r = _mm512_sub_ps(_mm512_add_ps(e, e), _mm512_mul_ps(_mm512_mul_ps(e, e), s));
  const __m512 small = _mm512_mul_ps(e, _mm512_sub_ps(_mm512_set1_ps(2.0f), _mm512_mul_ps(e, s)));
  const __mmask16 outside = _mm512_cmp_ps_mask(s, _mm512_set1_ps(kTinySum), _CMP_LT_OQ) |
                            _mm512_cmp_ps_mask(s, _mm512_set1_ps(kHugeSum), _CMP_GT_OQ);
  return _mm512_mask_blend_ps(outside, r, small);
}

CORVANE_TARGET_AVX512 inline __m512 LoadShortsAsFloats(const uint16_t* p) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

}  // namespace lanes_avx512
