// Vector lanes of the 16-bit regret step, shared by the row update, the fused two- and
// three-action updates and the reach split. Include only from kernel sources: every function
// carries its own target attribute and runs after the processor has been asked.
#pragma once

#include <immintrin.h>

#include <cfloat>
#include <cstdint>

#include "storage/estimate_lanes.h"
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

// sqrt(x) = -0.5 (x y) ((x y) y - 3) from the estimate y of 1/sqrt(x), with y = 0 below
// FLT_MIN. Without the guard (kGuard false) for lanes known to hold at least FLT_MIN or NaN,
// where the guard changes nothing.
template <bool kGuard = true>
CORVANE_TARGET_AVX2 inline __m256 SqrtEstimate(__m256 x, __m256 minNormal) {
  __m256 y = estimate_lanes::Rsqrt(x);
  if (kGuard) y = _mm256_and_ps(y, _mm256_cmp_ps(x, minNormal, _CMP_GE_OQ));
  const __m256 xy = _mm256_mul_ps(x, y);
  const __m256 refine = _mm256_sub_ps(_mm256_mul_ps(xy, y), _mm256_set1_ps(3.0f));
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(-0.5f), xy), refine);
}

// Whether the FLT_MIN guard of the square roots can be left out: every lane that moves holds
// a magnitude of at least t, and t >= FLT_MIN makes that and its square root normal (an
// infinite magnitude gives NaN either way, which the step limit turns into 65535).
inline bool StepNeedsGuard(float threshold) { return !(threshold >= FLT_MIN); }

// Step sizes trunc((c sqrt(x)) sqrt(sqrt(x))) of eight magnitudes x, at most 65535 (the NaN
// of an infinite x too), as 32-bit lanes. Only lanes with x >= t are meant to be used.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline __m256i StepMagnitudes(__m256 x, const StepVectors& k) {
  const __m256 root = SqrtEstimate<kGuard>(x, k.minNormal);
  const __m256 step = _mm256_mul_ps(_mm256_mul_ps(k.factor, root), SqrtEstimate<kGuard>(root, k.minNormal));
  return _mm256_cvttps_epi32(_mm256_min_ps(step, k.largestStep));
}

// Lanes whose entry moves for the differences d: d >= t, or d <= -t on an entry above 0.
// Differences inside (-t, t) and NaN leave the entry.
CORVANE_TARGET_AVX2 inline __m256 MovingLanes(__m256 d, __m256i entries, const StepVectors& k) {
  const __m256 up = _mm256_cmp_ps(d, k.threshold, _CMP_GE_OQ);
  const __m256 down = _mm256_cmp_ps(d, k.negativeThreshold, _CMP_LE_OQ);
  return _mm256_or_ps(
      up, _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(entries, _mm256_setzero_si256())), down));
}

// Sign-applied steps (32-bit lanes) of the moving lanes: +k growing, -k shrinking, 0 in the
// other lanes. A moving lane's d is at least t or at most -t, so its sign bit tells the
// direction.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline __m256i SignedSteps(__m256 d, __m256 moving, const StepVectors& k) {
  const __m256i steps = StepMagnitudes<kGuard>(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), d), k);
  return _mm256_and_si256(_mm256_sign_epi32(steps, _mm256_castps_si256(d)), _mm256_castps_si256(moving));
}

// Signed steps of eight entries for the differences d, 0 also in lanes outside `allowed`.
// The square roots are skipped when no lane moves; then the result is false and *delta 0.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline bool StepDeltas(__m256 d, __m256i entries, __m256 allowed, const StepVectors& k,
                                           __m256i* delta) {
  const __m256 moving = _mm256_and_ps(MovingLanes(d, entries, k), allowed);
  if (_mm256_movemask_ps(moving) == 0) {
    *delta = _mm256_setzero_si256();
    return false;
  }
  *delta = SignedSteps<kGuard>(d, moving, k);
  return true;
}

// The same without a lock mask.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline bool StepDeltas(__m256 d, __m256i entries, const StepVectors& k, __m256i* delta) {
  const __m256 moving = MovingLanes(d, entries, k);
  if (_mm256_movemask_ps(moving) == 0) {
    *delta = _mm256_setzero_si256();
    return false;
  }
  *delta = SignedSteps<kGuard>(d, moving, k);
  return true;
}

// Sixteen entries after their steps, from the entries as two sets of eight 32-bit lanes and
// their deltas. A lane grows or shrinks, never both, so entry + delta clamped to 0..65535 by
// the saturating pack is the growing step held at 65535 or the shrinking step held at 0.
CORVANE_TARGET_AVX2 inline __m256i Stepped16(__m256i low, __m256i high, __m256i deltaLow, __m256i deltaHigh) {
  return _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_add_epi32(low, deltaLow), _mm256_add_epi32(high, deltaHigh)), 0xD8);
}

// Eight entries (32-bit lanes) after their steps.
CORVANE_TARGET_AVX2 inline __m128i Stepped8(__m256i entries, __m256i delta) {
  const __m256i moved = _mm256_add_epi32(entries, delta);
  return _mm_packus_epi32(_mm256_castsi256_si128(moved), _mm256_extracti128_si256(moved, 1));
}

// Lanes (all ones) of the hands from h among the eight from `first`: the hands after a
// kernel's last full vector step, taken in the lanes of the last eight.
CORVANE_TARGET_AVX2 inline __m256 LanesFrom(int32_t h, int32_t first) {
  return _mm256_castsi256_ps(
      _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(h - first - 1)));
}

// Stores the lanes of `own`, some last lanes of eight (at least one), to out. Through a buffer
// and single stores: a masked store crossing a cache line costs several times as much.
CORVANE_TARGET_AVX2 inline void StoreLanes(float* out, __m256 v, __m256 own) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  for (int l = __builtin_ctz(static_cast<unsigned>(_mm256_movemask_ps(own))); l < 8; ++l) out[l] = lanes[l];
}

// Reciprocal of eight sums of 16-bit entries (0 to 3 x 65535): the estimate e refined by one
// Newton step, 2e - e e s. The tiny- and huge-sum guard of lanes_avx2::Reciprocal never
// applies to sums from 1 up; lanes whose sum is 0 take the defaults instead of this value.
CORVANE_TARGET_AVX2 inline __m256 ReciprocalOfEntrySum(__m256 s) {
  const __m256 e = estimate_lanes::Rcp(s);
  return _mm256_sub_ps(_mm256_add_ps(e, e), _mm256_mul_ps(_mm256_mul_ps(e, e), s));
}

}  // namespace regret_lanes
