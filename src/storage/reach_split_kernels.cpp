#include "storage/reach_split_kernels.h"

#include "storage/regret_step_lanes.h"
#include "storage/simd_lanes.h"

#include <bit>

// Products are rounded before they are added, in the reference and the vector body alike.
#pragma GCC optimize("fp-contract=off")

namespace {

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

namespace scalar {

uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach, const uint16_t* a,
                            const uint16_t* b, int32_t n, const float* defaults) {
  uint32_t bits0 = 0, bits1 = 0;
  for (int32_t h = 0; h < n; ++h) {
    const float r0 = a[h];
    const float s = r0 + static_cast<float>(b[h]);
    const float p = s > 0.0f ? r0 / s : defaults[0];
    out0[h] = reach[h] * p;
    out1[h] = reach[h] * (1.0f - p);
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
    out2[h] = reach[h] * (1.0f - p0 - p1);
    bits0 |= Bits(out0[h]);
    bits1 |= Bits(out1[h]);
    bits2 |= Bits(out2[h]);
  }
  return (bits0 != 0 ? 1u : 0u) | (bits1 != 0 ? 2u : 0u) | (bits2 != 0 ? 4u : 0u);
}

}  // namespace scalar

namespace avx2 {

using namespace lanes_avx2;

CORVANE_TARGET_AVX2 inline bool AnyBitSet(__m256 v) {
  const __m256i i = _mm256_castps_si256(v);
  return !_mm256_testz_si256(i, i);
}

CORVANE_TARGET_AVX2 uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach,
                                                const uint16_t* a, const uint16_t* b, int32_t n,
                                                const float* defaults) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 d0 = _mm256_set1_ps(defaults[0]);
  __m256 bits0 = zero, bits1 = zero;
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 r0 = LoadShortsAsFloats(a + h);
    const __m256 s = _mm256_add_ps(r0, LoadShortsAsFloats(b + h));
    const __m256 positive = _mm256_cmp_ps(s, zero, _CMP_GT_OQ);
    const __m256 p = _mm256_blendv_ps(d0, _mm256_mul_ps(r0, regret_lanes::ReciprocalOfEntrySum(s)), positive);
    const __m256 r = _mm256_loadu_ps(reach + h);
    const __m256 v0 = _mm256_mul_ps(r, p);
    const __m256 v1 = _mm256_mul_ps(r, _mm256_sub_ps(one, p));
    _mm256_storeu_ps(out0 + h, v0);
    _mm256_storeu_ps(out1 + h, v1);
    bits0 = _mm256_or_ps(bits0, v0);
    bits1 = _mm256_or_ps(bits1, v1);
  }
  const uint32_t tail =
      scalar::SplitReachTwoShort(out0 + h, out1 + h, reach + h, a + h, b + h, n - h, defaults);
  return tail | (AnyBitSet(bits0) ? 1u : 0u) | (AnyBitSet(bits1) ? 2u : 0u);
}

CORVANE_TARGET_AVX2 uint32_t SplitReachThreeShort(float* out0, float* out1, float* out2, const float* reach,
                                                  const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                                  int32_t n, const float* defaults) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 d0 = _mm256_set1_ps(defaults[0]);
  const __m256 d1 = _mm256_set1_ps(defaults[1]);
  __m256 bits0 = zero, bits1 = zero, bits2 = zero;
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    const __m256 r0 = LoadShortsAsFloats(a + h);
    const __m256 r1 = LoadShortsAsFloats(b + h);
    const __m256 s = _mm256_add_ps(_mm256_add_ps(r0, r1), LoadShortsAsFloats(c + h));
    const __m256 inv = regret_lanes::ReciprocalOfEntrySum(s);
    const __m256 positive = _mm256_cmp_ps(s, zero, _CMP_GT_OQ);
    const __m256 p0 = _mm256_blendv_ps(d0, _mm256_mul_ps(r0, inv), positive);
    const __m256 p1 = _mm256_blendv_ps(d1, _mm256_mul_ps(r1, inv), positive);
    const __m256 r = _mm256_loadu_ps(reach + h);
    const __m256 v0 = _mm256_mul_ps(r, p0);
    const __m256 v1 = _mm256_mul_ps(r, p1);
    const __m256 v2 = _mm256_mul_ps(r, _mm256_sub_ps(_mm256_sub_ps(one, p0), p1));
    _mm256_storeu_ps(out0 + h, v0);
    _mm256_storeu_ps(out1 + h, v1);
    _mm256_storeu_ps(out2 + h, v2);
    bits0 = _mm256_or_ps(bits0, v0);
    bits1 = _mm256_or_ps(bits1, v1);
    bits2 = _mm256_or_ps(bits2, v2);
  }
  const uint32_t tail = scalar::SplitReachThreeShort(out0 + h, out1 + h, out2 + h, reach + h, a + h, b + h,
                                                     c + h, n - h, defaults);
  return tail | (AnyBitSet(bits0) ? 1u : 0u) | (AnyBitSet(bits1) ? 2u : 0u) | (AnyBitSet(bits2) ? 4u : 0u);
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
