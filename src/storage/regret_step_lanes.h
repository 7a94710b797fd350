// Vector lanes of the 16-bit regret step, shared by the row update and the fused two- and
// three-action updates. Include only from kernel sources: every function carries its own
// target attribute and runs after the processor has been asked.
#pragma once

#include <immintrin.h>

#include <cfloat>
#include <cstdint>

#include "storage/kernel_isa.h"

namespace regret_lanes {

struct StepVectors {
  __m256 factor;
  __m256 threshold;
  __m256 negativeThreshold;
  __m256 largestStep;
  __m256 minNormal;
  CORVANE_TARGET_AVX2 StepVectors(float c, float t)
      : factor(_mm256_set1_ps(c)),
        threshold(_mm256_set1_ps(t)),
        negativeThreshold(_mm256_set1_ps(-t)),
        largestStep(_mm256_set1_ps(65535.0f)),
        minNormal(_mm256_set1_ps(FLT_MIN)) {}
};

// sqrt(x) = -0.5 (x y) ((x y) y - 3) from the estimate y of 1/sqrt(x), with y = 0 below FLT_MIN.
CORVANE_TARGET_AVX2 inline __m256 SqrtEstimate(__m256 x, __m256 minNormal) {
  const __m256 y = _mm256_and_ps(_mm256_rsqrt_ps(x), _mm256_cmp_ps(x, minNormal, _CMP_GE_OQ));
  const __m256 xy = _mm256_mul_ps(x, y);
  const __m256 refine = _mm256_sub_ps(_mm256_mul_ps(xy, y), _mm256_set1_ps(3.0f));
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(-0.5f), xy), refine);
}

// Growing and shrinking steps of eight entries (32-bit lanes) for the differences d, 0 where
// the entry stays: lanes outside `allowed`, differences inside (-t, t) or NaN, and shrinking
// entries that are already 0. The square roots are skipped when no lane moves; steps are at
// most 65535 (an infinite difference too). Returns false when no lane moves.
CORVANE_TARGET_AVX2 inline bool StepSizes(__m256 d, __m256i entries, __m256 allowed, const StepVectors& k,
                                          __m256i* grow, __m256i* shrink) {
  const __m256 up = _mm256_and_ps(_mm256_cmp_ps(d, k.threshold, _CMP_GE_OQ), allowed);
  __m256 down = _mm256_and_ps(_mm256_cmp_ps(d, k.negativeThreshold, _CMP_LE_OQ), allowed);
  down = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(entries, _mm256_setzero_si256())), down);
  if (_mm256_movemask_ps(_mm256_or_ps(up, down)) == 0) {
    *grow = _mm256_setzero_si256();
    *shrink = _mm256_setzero_si256();
    return false;
  }
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d);
  const __m256 root = SqrtEstimate(magnitude, k.minNormal);
  __m256 step = _mm256_mul_ps(_mm256_mul_ps(k.factor, root), SqrtEstimate(root, k.minNormal));
  step = _mm256_min_ps(step, k.largestStep);  // also turns the NaN of an infinite difference into 65535
  const __m256i steps = _mm256_cvttps_epi32(step);
  *grow = _mm256_and_si256(steps, _mm256_castps_si256(up));
  *shrink = _mm256_and_si256(steps, _mm256_castps_si256(down));
  return true;
}

// Sixteen entries after their steps (two sets of eight 32-bit steps). Steps are at most
// 65535, so the saturating packs are exact; the saturating adds hold 65535.
CORVANE_TARGET_AVX2 inline __m256i Stepped16(__m256i entries, __m256i grow0, __m256i shrink0, __m256i grow1,
                                             __m256i shrink1) {
  const __m256i grow = _mm256_permute4x64_epi64(_mm256_packus_epi32(grow0, grow1), 0xD8);
  const __m256i shrink = _mm256_permute4x64_epi64(_mm256_packus_epi32(shrink0, shrink1), 0xD8);
  return _mm256_subs_epu16(_mm256_adds_epu16(entries, grow), shrink);
}

// Eight entries after their steps.
CORVANE_TARGET_AVX2 inline __m128i Stepped8(__m128i entries, __m256i grow, __m256i shrink) {
  const __m128i grow16 = _mm_packus_epi32(_mm256_castsi256_si128(grow), _mm256_extracti128_si256(grow, 1));
  const __m128i shrink16 = _mm_packus_epi32(_mm256_castsi256_si128(shrink), _mm256_extracti128_si256(shrink, 1));
  return _mm_subs_epu16(_mm_adds_epu16(entries, grow16), shrink16);
}

}  // namespace regret_lanes
