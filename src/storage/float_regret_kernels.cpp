#include "storage/float_regret_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "storage/estimate_lanes.h"
#include "storage/row_kernels.h"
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

// The separate steps over hands [0, n) in the bodies of `set` and `update`, a block of hands
// at a time: the scalar reference, and the vector bodies' tail (fewer than 8 hands, where the
// row kernels' vector bodies take their own tail steps).
void ComposedNode(const RowKernelSet& set, decltype(&UpdateFloatRegrets) update, float* const* rows,
                  const float* const* actionValues, float* nodeValues, int32_t actions, int32_t n,
                  const uint8_t* mask, const float* defaults) {
  constexpr int32_t kBlock = 64;
  float shares[kMaxFloatNodeActions][kBlock];
  for (int32_t begin = 0; begin < n; begin += kBlock) {
    const int32_t m = n - begin < kBlock ? n - begin : kBlock;
    const float* blockRows[kMaxFloatNodeActions] = {};
    float* out[kMaxFloatNodeActions] = {};
    for (int32_t a = 0; a < actions; ++a) {
      blockRows[a] = rows[a] + begin;
      out[a] = shares[a];
    }
    NormaliseFloatRows(set, blockRows, out, actions, m, defaults);
    float* v = nodeValues + begin;
    for (int32_t h = 0; h < m; ++h)
      v[h] = actionValues[0] != nullptr ? shares[0][h] * actionValues[0][begin + h] : 0.0f;
    for (int32_t a = 1; a < actions; ++a) {
      if (actionValues[a] == nullptr) continue;
      for (int32_t h = 0; h < m; ++h) v[h] = v[h] + shares[a][h] * actionValues[a][begin + h];
    }
    for (int32_t a = 0; a < actions; ++a) {
      update(rows[a] + begin, v, actionValues[a] != nullptr ? actionValues[a] + begin : nullptr, m,
             mask != nullptr ? mask + begin : nullptr);
    }
  }
}

uint32_t ComposedSplit(const RowKernelSet& set, const float* const* rows, float* const* out,
                       const float* reach, int32_t actions, int32_t n, const float* defaults) {
  NormaliseFloatRows(set, rows, out, actions, n, defaults);
  uint32_t positive = 0;
  for (int32_t a = 0; a < actions; ++a) {
    for (int32_t h = 0; h < n; ++h) {
      out[a][h] = reach[h] * out[a][h];
      if (out[a][h] > 0.0f) positive |= 1u << a;
    }
  }
  return positive;
}

void UpdateFloatRegretNode(float* const* rows, const float* const* actionValues, float* nodeValues,
                           int32_t actions, int32_t n, const uint8_t* mask, const float* defaults) {
  ComposedNode(RowKernelsFor(KernelIsa::kScalar), UpdateFloatRegrets, rows, actionValues, nodeValues, actions,
               n, mask, defaults);
}

uint32_t SplitReachFloat(const float* const* rows, float* const* out, const float* reach, int32_t actions,
                         int32_t n, const float* defaults) {
  return ComposedSplit(RowKernelsFor(KernelIsa::kScalar), rows, out, reach, actions, n, defaults);
}

}  // namespace scalar

namespace avx2 {

// sqrt(x) = x * g * (3 - x * g * g) / 2 from the estimate g of 1/sqrt(x), for x >= 2^-126 (other
// inputs give anything: the caller masks them). The halving is exact, so it is taken from x * g
// beside the other product, off the chain of dependent steps.
CORVANE_TARGET_AVX2 inline __m256 SquareRootEstimate(__m256 x) {
  const __m256 g = estimate_lanes::Rsqrt(x);
  const __m256 xg = _mm256_mul_ps(x, g);
  return _mm256_mul_ps(_mm256_mul_ps(xg, _mm256_set1_ps(0.5f)),
                       _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(xg, g)));
}

// The lanes below `count`, 0 to 8.
CORVANE_TARGET_AVX2 inline __m256i FirstLanes(int32_t count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The lanes below `count` of p (null reads as zeros); nothing past them is read.
CORVANE_TARGET_AVX2 inline __m256 LoadFirst(const float* p, __m256i lanes) {
  return p != nullptr ? _mm256_maskload_ps(p, lanes) : _mm256_setzero_ps();
}

// The reference's square root: exact where x >= 2^-126, else 0.
CORVANE_TARGET_AVX2 inline __m256 ExactRoot(__m256 x) {
  return _mm256_and_ps(_mm256_sqrt_ps(x), _mm256_cmp_ps(x, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ));
}

// The last 0 to 7 hands of kRows rows of a node, each lane taking exactly the reference's
// steps. The rows' chains of square roots are independent: one call keeps them all in flight.
template <int32_t kRows>
CORVANE_TARGET_AVX2 void RegretTail(float* const* rows, const float* nodeValues,
                                    const float* const* actionValues, int32_t count, const uint8_t* mask) {
  if (count <= 0) return;
  const __m256i lanes = FirstLanes(count);
  const __m256 node = _mm256_maskload_ps(nodeValues, lanes);
  __m256 updated[kRows];
  for (int32_t a = 0; a < kRows; ++a) {
    const __m256 old = _mm256_maskload_ps(rows[a], lanes);
    const __m256 d = _mm256_sub_ps(LoadFirst(actionValues[a], lanes), node);
    const __m256 root = ExactRoot(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), d));
    const __m256 step = _mm256_mul_ps(root, ExactRoot(root));
    const __m256 grows = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_GE_OQ);
    const __m256 v = _mm256_blendv_ps(_mm256_sub_ps(old, step), _mm256_add_ps(old, step), grows);
    updated[a] = _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ));
  }
  __m256i store = lanes;
  if (mask != nullptr) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, mask, static_cast<size_t>(count));
    store = _mm256_and_si256(store, _mm256_castps_si256(lanes_avx2::UnlockedLanes(bytes)));
  }
  for (int32_t a = 0; a < kRows; ++a) _mm256_maskstore_ps(rows[a], store, updated[a]);
}

// The regret step of eight hands of one row, in two halves: the regret `old` moved by
// |action - node|^0.75, each square root 0 below 2^-126 (and for NaN). One mask, on the step,
// serves both roots: the root of |d| >= 2^-126 is at least 2^-63 (or NaN for an infinite |d|,
// whose step is NaN either way and whose result is 0). The step takes the sign bit of d, and
// old - step is old + (-step) exactly; where the sign bit differs from d >= 0 (-0 and NaN) the
// step is +0, and old + 0 differs from old - 0 only for old = -0, which the final mask turns
// into +0 either way.
struct StepHalf {
  __m256 d;
  __m256 normal;
  __m256 root;
};

CORVANE_TARGET_AVX2 inline StepHalf FirstHalf(__m256 node, __m256 action) {
  const __m256 d = _mm256_sub_ps(action, node);
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d);
  return {d, _mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ), SquareRootEstimate(magnitude)};
}

CORVANE_TARGET_AVX2 inline __m256 SecondHalf(__m256 old, const StepHalf& f) {
  const __m256 step = _mm256_and_ps(_mm256_mul_ps(f.root, SquareRootEstimate(f.root)), f.normal);
  const __m256 v = _mm256_add_ps(old, _mm256_xor_ps(step, _mm256_and_ps(f.d, _mm256_set1_ps(-0.0f))));
  return _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ));
}

CORVANE_TARGET_AVX2 inline __m256 ActionAt(const float* actionValues, int32_t h) {
  return actionValues != nullptr ? _mm256_loadu_ps(actionValues + h) : _mm256_setzero_ps();
}

// The vector steps of kRows rows of a node over hands [begin, end), eight at a time (end -
// begin a multiple of 8); a null actionValues reads as zeros, and a mask keeps locked hands.
// The first half of the next eight hands is issued before the second half of these: the
// step's chain is long, and fewer of the operations waiting on it then fill the scheduler
// (measured 10% faster per node). The rows' steps are independent, and walking them side by
// side keeps more of them in flight (measured 9% faster per node than row after row).
template <int32_t kRows>
CORVANE_TARGET_AVX2 inline void StepRows(float* const* rows, const float* nodeValues,
                                         const float* const* actionValues, int32_t begin, int32_t end,
                                         const uint8_t* mask) {
  if (begin >= end) return;
  StepHalf next[kRows];
  const __m256 first = _mm256_loadu_ps(nodeValues + begin);
  for (int32_t a = 0; a < kRows; ++a) next[a] = FirstHalf(first, ActionAt(actionValues[a], begin));
  for (int32_t h = begin; h < end; h += 8) {
    StepHalf current[kRows];
    for (int32_t a = 0; a < kRows; ++a) current[a] = next[a];
    if (h + 8 < end) {
      const __m256 node = _mm256_loadu_ps(nodeValues + h + 8);
      for (int32_t a = 0; a < kRows; ++a) next[a] = FirstHalf(node, ActionAt(actionValues[a], h + 8));
    }
    for (int32_t a = 0; a < kRows; ++a) {
      const __m256 old = _mm256_loadu_ps(rows[a] + h);
      __m256 updated = SecondHalf(old, current[a]);
      if (mask != nullptr) updated = _mm256_blendv_ps(old, updated, lanes_avx2::UnlockedLanes(mask + h));
      _mm256_storeu_ps(rows[a] + h, updated);
    }
  }
}

CORVANE_TARGET_AVX2 inline void StepRow(float* row, const float* nodeValues, const float* actionValues,
                                        int32_t begin, int32_t end, const uint8_t* mask) {
  StepRows<1>(&row, nodeValues, &actionValues, begin, end, mask);
}

CORVANE_TARGET_AVX2 void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues,
                                            int32_t count, const uint8_t* mask) {
  const int32_t h = count > 0 ? count & ~7 : 0;
  StepRow(row, nodeValues, actionValues, 0, h, mask);
  float* tailRow = row + h;
  const float* tailValues = actionValues != nullptr ? actionValues + h : nullptr;
  RegretTail<1>(&tailRow, nodeValues + h, &tailValues, count - h, mask != nullptr ? mask + h : nullptr);
}

// The two- and three-row shares of the normalisations' exact tail over the lanes of `lanes`:
// row / s where s >= 2^-126.
template <int32_t kActions>
CORVANE_TARGET_AVX2 inline void ExactShares(const float* const* rows, __m256i lanes, __m256* shares,
                                            const __m256* defaults) {
  __m256 loaded[kActions];
  for (int32_t a = 0; a < kActions; ++a) loaded[a] = _mm256_maskload_ps(rows[a], lanes);
  __m256 s = _mm256_add_ps(loaded[0], loaded[1]);
  if constexpr (kActions == 3) s = _mm256_add_ps(s, loaded[2]);
  const __m256 valid = _mm256_cmp_ps(s, _mm256_set1_ps(FLT_MIN), _CMP_GE_OQ);
  for (int32_t a = 0; a < kActions; ++a) {
    shares[a] = _mm256_blendv_ps(defaults[a], _mm256_div_ps(loaded[a], s), valid);
  }
}

// Row pointers moved on to hand h, for the tail.
template <typename T>
inline void OffsetRows(T* const* rows, T** out, int32_t actions, int32_t h) {
  for (int32_t a = 0; a < actions; ++a) out[a] = rows[a] != nullptr ? rows[a] + h : nullptr;
}

template <int32_t kActions>
CORVANE_TARGET_AVX2 void UpdateNode(float* const* rows, const float* const* actionValues, float* nodeValues,
                                    int32_t actions, int32_t n, const uint8_t* mask, const float* defaults) {
  const int32_t count = kActions > 0 ? kActions : actions;
  if (count < 1) return;
  __m256 d[kMaxFloatNodeActions];
  for (int32_t a = 0; a < count; ++a) d[a] = _mm256_set1_ps(defaults[a]);
  const __m256 zero = _mm256_setzero_ps();
  // Node values of a block first, then the rows' regret steps over it: the steps of one
  // row are independent of each other, which keeps more of them in flight.
  constexpr int32_t kBlock = 128;
  const int32_t full = n & ~7;
  for (int32_t begin = 0; begin < full; begin += kBlock) {
    const int32_t end = full - begin < kBlock ? full : begin + kBlock;
    for (int32_t h = begin; h < end; h += 8) {
      __m256 loaded[kMaxFloatNodeActions];
      __m256 shares[kMaxFloatNodeActions];
      for (int32_t a = 0; a < count; ++a) loaded[a] = _mm256_loadu_ps(rows[a] + h);
      lanes_avx2::FloatRowShares<kActions>(loaded, shares, count, d);
      __m256 v =
          actionValues[0] != nullptr ? _mm256_mul_ps(shares[0], _mm256_loadu_ps(actionValues[0] + h)) : zero;
      for (int32_t a = 1; a < count; ++a) {
        if (actionValues[a] != nullptr)
          v = _mm256_add_ps(v, _mm256_mul_ps(shares[a], _mm256_loadu_ps(actionValues[a] + h)));
      }
      _mm256_storeu_ps(nodeValues + h, v);
    }
    if (mask != nullptr) {
      for (int32_t a = 0; a < count; ++a) StepRow(rows[a], nodeValues, actionValues[a], begin, end, mask);
      continue;
    }
    // Rows three or two at a time (four as two pairs): more at once would not stay in registers.
    for (int32_t a = 0; a < count;) {
      const int32_t left = count - a;
      if (left == 1) {
        StepRow(rows[a], nodeValues, actionValues[a], begin, end, nullptr);
        ++a;
      } else if (left == 2 || left == 4) {
        StepRows<2>(rows + a, nodeValues, actionValues + a, begin, end, nullptr);
        a += 2;
      } else {
        StepRows<3>(rows + a, nodeValues, actionValues + a, begin, end, nullptr);
        a += 3;
      }
    }
  }
  const int32_t h = full;
  if (h == n) return;
  float* tailRows[kMaxFloatNodeActions];
  const float* tailValues[kMaxFloatNodeActions];
  OffsetRows(rows, tailRows, count, h);
  OffsetRows(actionValues, tailValues, count, h);
  const uint8_t* tailMask = mask != nullptr ? mask + h : nullptr;
  if constexpr (kActions == 2 || kActions == 3) {
    const __m256i lanes = FirstLanes(n - h);
    __m256 shares[kActions];
    ExactShares<kActions>(tailRows, lanes, shares, d);
    __m256 v = tailValues[0] != nullptr ? _mm256_mul_ps(shares[0], LoadFirst(tailValues[0], lanes)) : zero;
    for (int32_t a = 1; a < kActions; ++a) {
      if (tailValues[a] != nullptr)
        v = _mm256_add_ps(v, _mm256_mul_ps(shares[a], LoadFirst(tailValues[a], lanes)));
    }
    _mm256_maskstore_ps(nodeValues + h, lanes, v);
    RegretTail<kActions>(tailRows, nodeValues + h, tailValues, n - h, tailMask);
  } else {
    scalar::ComposedNode(RowKernelsFor(KernelIsa::kAvx2), UpdateFloatRegrets, tailRows, tailValues,
                         nodeValues + h, count, n - h, tailMask, defaults);
  }
}

CORVANE_TARGET_AVX2 void UpdateFloatRegretNode(float* const* rows, const float* const* actionValues,
                                               float* nodeValues, int32_t actions, int32_t n,
                                               const uint8_t* mask, const float* defaults) {
  if (actions == 2) {
    UpdateNode<2>(rows, actionValues, nodeValues, actions, n, mask, defaults);
  } else if (actions == 3) {
    UpdateNode<3>(rows, actionValues, nodeValues, actions, n, mask, defaults);
  } else if (actions == 4) {
    UpdateNode<4>(rows, actionValues, nodeValues, actions, n, mask, defaults);
  } else if (actions == 5) {
    UpdateNode<5>(rows, actionValues, nodeValues, actions, n, mask, defaults);
  } else {
    UpdateNode<0>(rows, actionValues, nodeValues, actions, n, mask, defaults);
  }
}

template <int32_t kActions>
CORVANE_TARGET_AVX2 uint32_t SplitReach(const float* const* rows, float* const* out, const float* reach,
                                        int32_t actions, int32_t n, const float* defaults) {
  const int32_t count = kActions > 0 ? kActions : actions;
  __m256 d[kMaxFloatNodeActions];
  __m256 positive[kMaxFloatNodeActions];
  const __m256 zero = _mm256_setzero_ps();
  for (int32_t a = 0; a < count; ++a) {
    d[a] = _mm256_set1_ps(defaults[a]);
    positive[a] = zero;
  }
  int32_t h = 0;
  for (; h + 8 <= n; h += 8) {
    __m256 loaded[kMaxFloatNodeActions];
    __m256 shares[kMaxFloatNodeActions];
    for (int32_t a = 0; a < count; ++a) loaded[a] = _mm256_loadu_ps(rows[a] + h);
    lanes_avx2::FloatRowShares<kActions>(loaded, shares, count, d);
    const __m256 r = _mm256_loadu_ps(reach + h);
    for (int32_t a = 0; a < count; ++a) {
      const __m256 x = _mm256_mul_ps(r, shares[a]);
      _mm256_storeu_ps(out[a] + h, x);
      positive[a] = _mm256_or_ps(positive[a], _mm256_cmp_ps(x, zero, _CMP_GT_OQ));
    }
  }
  uint32_t bits = 0;
  for (int32_t a = 0; a < count; ++a) bits |= _mm256_movemask_ps(positive[a]) != 0 ? 1u << a : 0u;
  if (h == n) return bits;
  const float* tailRows[kMaxFloatNodeActions];
  float* tailOut[kMaxFloatNodeActions];
  OffsetRows(rows, tailRows, count, h);
  OffsetRows(out, tailOut, count, h);
  if constexpr (kActions == 2 || kActions == 3) {
    const __m256i lanes = FirstLanes(n - h);
    __m256 shares[kActions];
    ExactShares<kActions>(tailRows, lanes, shares, d);
    const __m256 r = _mm256_maskload_ps(reach + h, lanes);
    for (int32_t a = 0; a < kActions; ++a) {
      const __m256 x = _mm256_mul_ps(r, shares[a]);
      _mm256_maskstore_ps(tailOut[a], lanes, x);
      const __m256 positive = _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GT_OQ), _mm256_castsi256_ps(lanes));
      bits |= _mm256_movemask_ps(positive) != 0 ? 1u << a : 0u;
    }
    return bits;
  } else {
    return bits | scalar::ComposedSplit(RowKernelsFor(KernelIsa::kAvx2), tailRows, tailOut, reach + h, count,
                                        n - h, defaults);
  }
}

CORVANE_TARGET_AVX2 uint32_t SplitReachFloat(const float* const* rows, float* const* out, const float* reach,
                                             int32_t actions, int32_t n, const float* defaults) {
  if (actions == 2) return SplitReach<2>(rows, out, reach, actions, n, defaults);
  if (actions == 3) return SplitReach<3>(rows, out, reach, actions, n, defaults);
  if (actions == 4) return SplitReach<4>(rows, out, reach, actions, n, defaults);
  if (actions == 5) return SplitReach<5>(rows, out, reach, actions, n, defaults);
  return SplitReach<0>(rows, out, reach, actions, n, defaults);
}

}  // namespace avx2

constexpr FloatRegretKernelSet kScalarKernels = {scalar::UpdateFloatRegrets, scalar::UpdateFloatRegretNode,
                                                 scalar::SplitReachFloat};
constexpr FloatRegretKernelSet kAvx2Kernels = {avx2::UpdateFloatRegrets, avx2::UpdateFloatRegretNode,
                                               avx2::SplitReachFloat};

}  // namespace

const FloatRegretKernelSet& FloatRegretKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues, int32_t count,
                        const uint8_t* mask) {
  (UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels)
      .updateFloatRegrets(row, nodeValues, actionValues, count, mask);
}

void UpdateFloatRegretNode(float* const* rows, const float* const* actionValues, float* nodeValues,
                           int32_t actions, int32_t n, const uint8_t* mask, const float* defaults) {
  (UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels)
      .updateFloatRegretNode(rows, actionValues, nodeValues, actions, n, mask, defaults);
}

uint32_t SplitReachFloat(const float* const* rows, float* const* out, const float* reach, int32_t actions,
                         int32_t n, const float* defaults) {
  return (UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels)
      .splitReachFloat(rows, out, reach, actions, n, defaults);
}
