#include "storage/float_regret_kernels.h"

#include <cfloat>
#include <cmath>

#include "storage/simd_lanes.h"

// Products are rounded before they are added, in the reference and the vector body alike.
#pragma GCC optimize("fp-contract=off")

namespace {

namespace scalar {

// Mirrors the vector body: inputs below 2^-126 (and NaN) have root 0.
inline float SquareRoot(float x) { return x >= FLT_MIN ? std::sqrt(x) : 0.0f; }

void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues, int32_t count,
                        const uint8_t* mask) {
  for (int32_t h = 0; h < count; ++h) {
    if (mask != nullptr && mask[h] != 0) continue;
    const float d = (actionValues != nullptr ? actionValues[h] : 0.0f) - nodeValues[h];
    const float root = SquareRoot(std::fabs(d));
    const float step = root * SquareRoot(root);
    const float v = d >= 0.0f ? row[h] + step : row[h] - step;
    row[h] = v >= FLT_MIN ? v : 0.0f;
  }
}

}  // namespace scalar

namespace avx2 {

// sqrt(x) = x * g * (3 - x * g * g) / 2 from the estimate g of 1/sqrt(x); 0 below 2^-126.
CORVANE_TARGET_AVX2 inline __m256 SquareRoot(__m256 x) {
  const __m256 g = _mm256_rsqrt_ps(x);
  const __m256 xg = _mm256_mul_ps(x, g);
  const __m256 y = _mm256_mul_ps(_mm256_mul_ps(xg, _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(xg, g))),
                                 _mm256_set1_ps(0.5f));
  return _mm256_and_ps(y, _mm256_cmp_ps(x, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ));
}

CORVANE_TARGET_AVX2 void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues,
                                            int32_t count, const uint8_t* mask) {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 minNormal = _mm256_set1_ps(FLT_MIN);
  const __m256 zero = _mm256_setzero_ps();
  int32_t h = 0;
  for (; h + 8 <= count; h += 8) {
    const __m256 action = actionValues != nullptr ? _mm256_loadu_ps(actionValues + h) : zero;
    const __m256 d = _mm256_sub_ps(action, _mm256_loadu_ps(nodeValues + h));
    const __m256 root = SquareRoot(_mm256_andnot_ps(signBit, d));
    const __m256 step = _mm256_mul_ps(root, SquareRoot(root));
    const __m256 old = _mm256_loadu_ps(row + h);
    // d >= 0 adds the step; d < 0 (and NaN) subtracts it, as the reference does.
    const __m256 grows = _mm256_cmp_ps(d, zero, _CMP_GE_OQ);
    const __m256 v = _mm256_blendv_ps(_mm256_sub_ps(old, step), _mm256_add_ps(old, step), grows);
    __m256 updated = _mm256_and_ps(v, _mm256_cmp_ps(v, minNormal, _CMP_GE_OQ));
    if (mask != nullptr) {
      updated = _mm256_blendv_ps(old, updated, lanes_avx2::UnlockedLanes(mask + h));
    }
    _mm256_storeu_ps(row + h, updated);
  }
  scalar::UpdateFloatRegrets(row + h, nodeValues + h, actionValues != nullptr ? actionValues + h : nullptr,
                             count - h, mask != nullptr ? mask + h : nullptr);
}

}  // namespace avx2

constexpr FloatRegretKernelSet kScalarKernels = {scalar::UpdateFloatRegrets};
constexpr FloatRegretKernelSet kAvx2Kernels = {avx2::UpdateFloatRegrets};

}  // namespace

const FloatRegretKernelSet& FloatRegretKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues, int32_t count,
                        const uint8_t* mask) {
  (UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels)
      .updateFloatRegrets(row, nodeValues, actionValues, count, mask);
}
