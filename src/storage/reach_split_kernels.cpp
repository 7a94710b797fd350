#include "storage/reach_split_kernels.h"

#include <bit>

#include "storage/regret_step_lanes.h"
#include "storage/simd_lanes.h"

// Products are rounded before they are added, in the reference and the vector body alike.
#pragma GCC optimize("fp-contract=off")

namespace {

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

// The last action's share, 1 less the others: they may sum to a unit of the last place above 1
// (by the vector body's reciprocal estimate, or the rounding of two quotients), and a negative
// share would hand negative reach down the tree and into the strategy sums.
inline float Remainder(float x) { return x > 0.0f ? x : 0.0f; }

namespace scalar {

uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach, const uint16_t* a,
                            const uint16_t* b, int32_t n, const float* defaults) {
  uint32_t bits0 = 0, bits1 = 0;
  for (int32_t h = 0; h < n; ++h) {
    const float r0 = a[h];
    const float s = r0 + static_cast<float>(b[h]);
    const float p = s > 0.0f ? r0 / s : defaults[0];
    out0[h] = reach[h] * p;
    out1[h] = reach[h] * Remainder(1.0f - p);
    bits0 |= Bits(out0[h]);
    bits1 |= Bits(out1[h]);
  }
  return (bits0 != 0 ? 1u : 0u) | (bits1 != 0 ? 2u : 0u);
}

uint32_t SplitReachThreeShort(float* out0, float* out1, float* out2, const float* reach, const uint16_t* a,
                              const uint16_t* b, const uint16_t* c, int32_t n, const float* defaults) {
  uint32_t bits0 = 0, bits1 = 0, bits2 = 0;
  for (int32_t h = 0; h < n; ++h) {
    const float r0 = a[h];
    const float r1 = b[h];
    const float s = r0 + r1 + static_cast<float>(c[h]);
    const float p0 = s > 0.0f ? r0 / s : defaults[0];
    const float p1 = s > 0.0f ? r1 / s : defaults[1];
    out0[h] = reach[h] * p0;
    out1[h] = reach[h] * p1;
    out2[h] = reach[h] * Remainder(1.0f - p0 - p1);
    bits0 |= Bits(out0[h]);
    bits1 |= Bits(out1[h]);
    bits2 |= Bits(out2[h]);
  }
  return (bits0 != 0 ? 1u : 0u) | (bits1 != 0 ? 2u : 0u) | (bits2 != 0 ? 4u : 0u);
}

}  // namespace scalar

namespace avx2 {

using namespace lanes_avx2;

// The reference's Remainder: max(x, 0) gives +0 for -0 and NaN.
CORVANE_TARGET_AVX2 inline __m256 Remainder(__m256 x) { return _mm256_max_ps(x, _mm256_setzero_ps()); }

CORVANE_TARGET_AVX2 inline bool AnyBitSet(__m256 v) {
  const __m256i i = _mm256_castps_si256(v);
  return !_mm256_testz_si256(i, i);
}

// r / s where s > 0, else the default q: by the refined reciprocal estimate e of s, or (kLast)
// by exact division, as the reference divides.
template <bool kLast>
CORVANE_TARGET_AVX2 inline __m256 Share(__m256 r, __m256 s, __m256 e, __m256 positive, __m256 q) {
  return _mm256_blendv_ps(q, kLast ? _mm256_div_ps(r, s) : _mm256_mul_ps(r, e), positive);
}

// Stores eight outputs and gathers their bits; kLast: only the lanes of `own`.
template <bool kLast>
CORVANE_TARGET_AVX2 inline void Store(float* out, __m256 v, __m256 own, __m256& bits) {
  if (kLast) {
    regret_lanes::StoreLanes(out, v, own);
    bits = _mm256_or_ps(bits, _mm256_and_ps(v, own));
  } else {
    _mm256_storeu_ps(out, v);
    bits = _mm256_or_ps(bits, v);
  }
}

// Eight hands from h. kLast: the hands after the last group of eight, in the lanes of the last
// eight (h = n - 8), dividing exactly; the lanes before them (outside `own`) are neither stored
// nor counted.
template <bool kLast>
CORVANE_TARGET_AVX2 inline void SplitTwoEight(float* out0, float* out1, const float* reach, const uint16_t* a,
                                              const uint16_t* b, int32_t h, __m256 d0, __m256 own,
                                              __m256 bits[2]) {
  const __m256 r0 = LoadShortsAsFloats(a + h);
  const __m256 s = _mm256_add_ps(r0, LoadShortsAsFloats(b + h));
  const __m256 e =
      kLast ? _mm256_setzero_ps() : regret_lanes::ReciprocalOfEntrySum(s);  // unused when dividing
  const __m256 p = Share<kLast>(r0, s, e, _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ), d0);
  const __m256 r = _mm256_loadu_ps(reach + h);
  Store<kLast>(out0 + h, _mm256_mul_ps(r, p), own, bits[0]);
  Store<kLast>(out1 + h, _mm256_mul_ps(r, Remainder(_mm256_sub_ps(_mm256_set1_ps(1.0f), p))), own, bits[1]);
}

template <bool kLast>
CORVANE_TARGET_AVX2 inline void SplitThreeEight(float* out0, float* out1, float* out2, const float* reach,
                                                const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                int32_t h, __m256 d0, __m256 d1, __m256 own, __m256 bits[3]) {
  const __m256 r0 = LoadShortsAsFloats(a + h);
  const __m256 r1 = LoadShortsAsFloats(b + h);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(r0, r1), LoadShortsAsFloats(c + h));
  const __m256 e =
      kLast ? _mm256_setzero_ps() : regret_lanes::ReciprocalOfEntrySum(s);  // unused when dividing
  const __m256 positive = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 p0 = Share<kLast>(r0, s, e, positive, d0);
  const __m256 p1 = Share<kLast>(r1, s, e, positive, d1);
  const __m256 r = _mm256_loadu_ps(reach + h);
  Store<kLast>(out0 + h, _mm256_mul_ps(r, p0), own, bits[0]);
  Store<kLast>(out1 + h, _mm256_mul_ps(r, p1), own, bits[1]);
  Store<kLast>(out2 + h,
               _mm256_mul_ps(r, Remainder(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), p0), p1))), own,
               bits[2]);
}

CORVANE_TARGET_AVX2 uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach,
                                                const uint16_t* a, const uint16_t* b, int32_t n,
                                                const float* defaults) {
  const __m256 d0 = _mm256_set1_ps(defaults[0]);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256 bits[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) SplitTwoEight<false>(out0, out1, reach, a, b, h, d0, all, bits);
  if (h < n && n >= 8) {
    SplitTwoEight<true>(out0, out1, reach, a, b, n - 8, d0, regret_lanes::LanesFrom(h, n - 8), bits);
    h = n;
  }
  const uint32_t tail =
      scalar::SplitReachTwoShort(out0 + h, out1 + h, reach + h, a + h, b + h, n - h, defaults);
  return tail | (AnyBitSet(bits[0]) ? 1u : 0u) | (AnyBitSet(bits[1]) ? 2u : 0u);
}

CORVANE_TARGET_AVX2 uint32_t SplitReachThreeShort(float* out0, float* out1, float* out2, const float* reach,
                                                  const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                  int32_t n, const float* defaults) {
  const __m256 d0 = _mm256_set1_ps(defaults[0]);
  const __m256 d1 = _mm256_set1_ps(defaults[1]);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256 bits[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) SplitThreeEight<false>(out0, out1, out2, reach, a, b, c, h, d0, d1, all, bits);
  if (h < n && n >= 8) {
    SplitThreeEight<true>(out0, out1, out2, reach, a, b, c, n - 8, d0, d1, regret_lanes::LanesFrom(h, n - 8),
                          bits);
    h = n;
  }
  const uint32_t tail = scalar::SplitReachThreeShort(out0 + h, out1 + h, out2 + h, reach + h, a + h, b + h,
                                                     c + h, n - h, defaults);
  return tail | (AnyBitSet(bits[0]) ? 1u : 0u) | (AnyBitSet(bits[1]) ? 2u : 0u) |
         (AnyBitSet(bits[2]) ? 4u : 0u);
}

}  // namespace avx2

constexpr ReachSplitKernelSet kScalarKernels = {scalar::SplitReachTwoShort, scalar::SplitReachThreeShort};
constexpr ReachSplitKernelSet kAvx2Kernels = {avx2::SplitReachTwoShort, avx2::SplitReachThreeShort};

const ReachSplitKernelSet& ActiveKernels() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const ReachSplitKernelSet& ReachSplitKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach, const uint16_t* a,
                            const uint16_t* b, int32_t n, const float* defaults) {
  return ActiveKernels().splitReachTwoShort(out0, out1, reach, a, b, n, defaults);
}

uint32_t SplitReachThreeShort(float* out0, float* out1, float* out2, const float* reach, const uint16_t* a,
                              const uint16_t* b, const uint16_t* c, int32_t n, const float* defaults) {
  return ActiveKernels().splitReachThreeShort(out0, out1, out2, reach, a, b, c, n, defaults);
}
