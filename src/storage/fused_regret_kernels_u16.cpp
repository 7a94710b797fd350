#include "storage/fused_regret_kernels_u16.h"

#include "storage/regret_kernels_u16.h"
#include "storage/regret_step_lanes.h"
#include "storage/simd_lanes.h"

// As in the other regret kernels: products are rounded before they are added.
#pragma GCC optimize("fp-contract=off")

namespace {

// How the hands of one set (a block of 16 hands of a vector body, or the hands after the last
// block) are computed. The reference treats every hand by the plain rule.
struct SetKind {
  // Some hand of the set has all regrets 0. Two actions then form d_0 = p_1 (a_0 - a_1) and
  // d_1 = p_0 (a_1 - a_0), which equal a_i - v when the shares sum to 1.
  bool zeroHand = false;
  // The row that holds all regret of every hand of the set (every other row all 0, this one
  // without a 0): shares exactly 1 and 0, so v = a_j, d_j = 0 and d_i = a_i - a_j. -1 if none.
  int onlyRow = -1;
};

template <int N>
SetKind ClassifyHands(uint16_t* const* rows, int32_t begin, int32_t end) {
  SetKind kind;
  bool allZero[N];
  bool noZero[N];
  for (int i = 0; i < N; ++i) allZero[i] = noZero[i] = true;
  for (int32_t h = begin; h < end; ++h) {
    uint32_t any = 0;
    for (int i = 0; i < N; ++i) {
      any |= rows[i][h];
      allZero[i] &= rows[i][h] == 0;
      noZero[i] &= rows[i][h] != 0;
    }
    kind.zeroHand |= any == 0;
  }
  for (int j = 0; j < N && end > begin; ++j) {
    bool othersZero = true;
    for (int i = 0; i < N; ++i) othersZero &= i == j || allZero[i];
    if (noZero[j] && othersZero) kind.onlyRow = j;
  }
  return kind;
}

// Hands [begin, count) one by one, dividing exactly.
template <int N>
void StepHands(uint16_t* const* rows, float* nodeValue, const float* const* a, int32_t begin, int32_t count,
               const float* defaults, const SetKind& kind, const RegretStepConstants& k) {
  for (int32_t h = begin; h < count; ++h) {
    float v;
    float d[N];
    if (kind.onlyRow >= 0) {
      v = a[kind.onlyRow][h];
      for (int i = 0; i < N; ++i) d[i] = i == kind.onlyRow ? 0.0f : a[i][h] - v;
    } else {
      int32_t total = 0;
      for (int i = 0; i < N; ++i) total += rows[i][h];
      const float sum = static_cast<float>(total);
      float p[N];
      for (int i = 0; i < N; ++i) p[i] = sum > 0.0f ? static_cast<float>(rows[i][h]) / sum : defaults[i];
      v = p[0] * a[0][h];
      for (int i = 1; i < N; ++i) v = v + p[i] * a[i][h];
      if (N == 2 && kind.zeroHand) {
        d[0] = p[1] * (a[0][h] - a[1][h]);
        d[1] = p[0] * (a[1][h] - a[0][h]);
      } else {
        for (int i = 0; i < N; ++i) d[i] = a[i][h] - v;
      }
    }
    nodeValue[h] = v;
    for (int i = 0; i < N; ++i) rows[i][h] = RegretStepU16(rows[i][h], d[i], k);
  }
}

template <int N>
void AverageRows(uint16_t* const* rows, int32_t count, const std::vector<int16_t>* groups,
                 const RegretKernelSet& kernels) {
  if (groups == nullptr) return;
  for (int i = 0; i < N; ++i) kernels.averageHandGroupsU16(rows[i], count, groups);
}

namespace scalar {

// The definition: every hand by the plain rule.
template <int N>
void Update(uint16_t* const* rows, float* nodeValue, const float* const* actionValues, int32_t count,
            const std::vector<int16_t>* groups, const float* defaults, float scale) {
  StepHands<N>(rows, nodeValue, actionValues, 0, count, defaults, SetKind{}, RegretStepConstants(scale));
  AverageRows<N>(rows, count, groups, RegretKernelsFor(KernelIsa::kScalar));
}

}  // namespace scalar

namespace avx2 {

using regret_lanes::StepDeltas;
using regret_lanes::StepVectors;

// Two bits per hand of 16 entries, set where the entry is 0.
CORVANE_TARGET_AVX2 inline uint32_t ZeroBits(__m256i entries) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(entries, _mm256_setzero_si256())));
}

// The set kind of 16 hands from the zero bits of each row, counting only the hands whose two
// bits `hands` holds, as ClassifyHands finds it.
template <int N>
inline SetKind ClassifyBlock(const uint32_t* zeroBits, uint32_t hands = 0xFFFFFFFFu) {
  SetKind kind;
  uint32_t zeroHands = hands;
  for (int i = 0; i < N; ++i) zeroHands &= zeroBits[i];
  kind.zeroHand = zeroHands != 0;
  for (int j = 0; j < N; ++j) {
    bool othersZero = true;
    for (int i = 0; i < N; ++i) othersZero &= i == j || (zeroBits[i] & hands) == hands;
    if ((zeroBits[j] & hands) == 0 && othersZero) kind.onlyRow = j;
  }
  return kind;
}

// The set kind of the hands [h, count) after the last block, 1 to 15 of them, from the last 16
// entries of each row (count >= 16): the hands before h are masked out.
template <int N>
CORVANE_TARGET_AVX2 inline SetKind ClassifyTail(uint16_t* const* rows, int32_t h, int32_t count) {
  uint32_t zeroBits[N];
  for (int i = 0; i < N; ++i) {
    zeroBits[i] = ZeroBits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + count - 16)));
  }
  return ClassifyBlock<N>(zeroBits, 0xFFFFFFFFu << (2 * (16 - (count - h))));
}

// Eight hands from h of a set with no single row of all regret: node values stored, the
// differences of every row returned.
template <int N>
CORVANE_TARGET_AVX2 inline void EightHands(const __m256i* entries, const float* const* a, int32_t h,
                                           float* nodeValue, bool zeroHand, const __m256* q, __m256* d) {
  __m256 values[N];
  for (int i = 0; i < N; ++i) values[i] = _mm256_loadu_ps(a[i] + h);
  __m256 r[N];
  for (int i = 0; i < N; ++i) r[i] = _mm256_cvtepi32_ps(entries[i]);
  __m256 sum = r[0];
  __m256 weighted = _mm256_mul_ps(r[0], values[0]);
  for (int i = 1; i < N; ++i) {
    sum = _mm256_add_ps(sum, r[i]);
    weighted = _mm256_add_ps(weighted, _mm256_mul_ps(r[i], values[i]));
  }
  const __m256 e = regret_lanes::ReciprocalOfEntrySum(sum);
  __m256 v = _mm256_mul_ps(weighted, e);
  if (zeroHand) {
    const __m256 zeroLanes = _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_EQ_OQ);
    __m256 byDefaults = _mm256_mul_ps(q[0], values[0]);
    for (int i = 1; i < N; ++i) byDefaults = _mm256_add_ps(byDefaults, _mm256_mul_ps(q[i], values[i]));
    v = _mm256_blendv_ps(v, byDefaults, zeroLanes);
    if (N == 2) {
      const __m256 p0 = _mm256_blendv_ps(_mm256_mul_ps(r[0], e), q[0], zeroLanes);
      const __m256 p1 = _mm256_blendv_ps(_mm256_mul_ps(r[1], e), q[1], zeroLanes);
      d[0] = _mm256_mul_ps(p1, _mm256_sub_ps(values[0], values[1]));
      d[1] = _mm256_mul_ps(p0, _mm256_sub_ps(values[1], values[0]));
    }
  }
  if (N != 2 || !zeroHand) {
    for (int i = 0; i < N; ++i) d[i] = _mm256_sub_ps(values[i], v);
  }
  _mm256_storeu_ps(nodeValue + h, v);
}

// Growing steps (32-bit lanes) of eight entries of 0 by d: d >= t > 0 in growing lanes, so d
// is its own magnitude there. Returns false when no lane grows.
template <bool kGuard>
CORVANE_TARGET_AVX2 inline bool GrowFromZero(__m256 d, const StepVectors& k, __m256i* grow) {
  const __m256 up = _mm256_cmp_ps(d, k.threshold, _CMP_GE_OQ);
  if (_mm256_movemask_ps(up) == 0) return false;
  *grow = _mm256_and_si256(regret_lanes::StepMagnitudes<kGuard>(d, k), _mm256_castps_si256(up));
  return true;
}

// Sixteen hands from h whose regret all lies on row j, every other row holding 0: the node
// value is a_j, row j keeps its entries (d_j = 0) and the other rows can only grow, by
// d_i = a_i - a_j where that is at least t. Rows that do not move are not written; the steps
// of entries of 0 need no saturation.
template <int N, bool kGuard>
CORVANE_TARGET_AVX2 inline void OnlyRowBlock(uint16_t* const* rows, const float* const* a, int32_t h,
                                             float* nodeValue, int j, const StepVectors& k) {
  const __m256 low = _mm256_loadu_ps(a[j] + h);
  const __m256 high = _mm256_loadu_ps(a[j] + h + 8);
  _mm256_storeu_ps(nodeValue + h, low);
  _mm256_storeu_ps(nodeValue + h + 8, high);
  for (int i = 0; i < N; ++i) {
    if (i == j) continue;
    // Growing lanes hold d >= t > 0, so d is its own magnitude there.
    const __m256 dLow = _mm256_sub_ps(_mm256_loadu_ps(a[i] + h), low);
    const __m256 dHigh = _mm256_sub_ps(_mm256_loadu_ps(a[i] + h + 8), high);
    const __m256 upLow = _mm256_cmp_ps(dLow, k.threshold, _CMP_GE_OQ);
    const __m256 upHigh = _mm256_cmp_ps(dHigh, k.threshold, _CMP_GE_OQ);
    if (_mm256_movemask_ps(_mm256_or_ps(upLow, upHigh)) == 0) continue;
    const __m256i growLow =
        _mm256_and_si256(regret_lanes::StepMagnitudes<kGuard>(dLow, k), _mm256_castps_si256(upLow));
    const __m256i growHigh =
        _mm256_and_si256(regret_lanes::StepMagnitudes<kGuard>(dHigh, k), _mm256_castps_si256(upHigh));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[i] + h),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(growLow, growHigh), 0xD8));
  }
}

// The same for eight hands from h.
template <int N, bool kGuard>
CORVANE_TARGET_AVX2 inline void OnlyRowEight(uint16_t* const* rows, const float* const* a, int32_t h,
                                             float* nodeValue, int j, const StepVectors& k) {
  const __m256 v = _mm256_loadu_ps(a[j] + h);
  _mm256_storeu_ps(nodeValue + h, v);
  for (int i = 0; i < N; ++i) {
    __m256i grow;
    if (i == j || !GrowFromZero<kGuard>(_mm256_sub_ps(_mm256_loadu_ps(a[i] + h), v), k, &grow)) continue;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i] + h),
                     _mm_packus_epi32(_mm256_castsi256_si128(grow), _mm256_extracti128_si256(grow, 1)));
  }
}

// Step sizes of eight magnitudes x by exact square roots, as RegretStepSize takes them, at
// most 65535 (an infinite x too), as 32-bit lanes.
CORVANE_TARGET_AVX2 inline __m256i ExactStepMagnitudes(__m256 x, const StepVectors& k) {
  const __m256 root = _mm256_sqrt_ps(x);
  const __m256 step = _mm256_mul_ps(_mm256_mul_ps(k.factor, root), _mm256_sqrt_ps(root));
  return _mm256_cvttps_epi32(_mm256_min_ps(step, k.largestStep));
}

// The hands [h, count) of a set, at most 7 of them and count >= 8, in the lanes of the last
// eight hands with exact division and square roots, so each hand gets what StepHands gives
// it. The lanes before h hold hands already stepped: their node values are not stored and
// their entries are stored back as they are.
template <int N>
CORVANE_TARGET_AVX2 void LastHands(uint16_t* const* rows, float* nodeValue, const float* const* a, int32_t h,
                                   int32_t count, const __m256* q, const SetKind& kind,
                                   const StepVectors& k) {
  const int32_t first = count - 8;
  const __m256 own = regret_lanes::LanesFrom(h, first);
  __m256i entries[N];
  __m256 values[N];
  for (int i = 0; i < N; ++i) {
    entries[i] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + first)));
    values[i] = _mm256_loadu_ps(a[i] + first);
  }
  __m256 v;
  __m256 d[N];
  if (kind.onlyRow >= 0) {
    v = values[kind.onlyRow];
    for (int i = 0; i < N; ++i) d[i] = i == kind.onlyRow ? _mm256_setzero_ps() : _mm256_sub_ps(values[i], v);
  } else {
    __m256i total = entries[0];
    for (int i = 1; i < N; ++i) total = _mm256_add_epi32(total, entries[i]);
    const __m256 sum = _mm256_cvtepi32_ps(total);
    const __m256 positive = _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_GT_OQ);
    __m256 p[N];
    for (int i = 0; i < N; ++i)
      p[i] = _mm256_blendv_ps(q[i], _mm256_div_ps(_mm256_cvtepi32_ps(entries[i]), sum), positive);
    v = _mm256_mul_ps(p[0], values[0]);
    for (int i = 1; i < N; ++i) v = _mm256_add_ps(v, _mm256_mul_ps(p[i], values[i]));
    if (N == 2 && kind.zeroHand) {
      d[0] = _mm256_mul_ps(p[1], _mm256_sub_ps(values[0], values[1]));
      d[1] = _mm256_mul_ps(p[0], _mm256_sub_ps(values[1], values[0]));
    } else {
      for (int i = 0; i < N; ++i) d[i] = _mm256_sub_ps(values[i], v);
    }
  }
  regret_lanes::StoreLanes(nodeValue + first, v, own);
  for (int i = 0; i < N; ++i) {
    const __m256 moving = _mm256_and_ps(regret_lanes::MovingLanes(d[i], entries[i], k), own);
    if (_mm256_movemask_ps(moving) == 0) continue;
    const __m256i steps = ExactStepMagnitudes(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), d[i]), k);
    const __m256i delta =
        _mm256_and_si256(_mm256_sign_epi32(steps, _mm256_castps_si256(d[i])), _mm256_castps_si256(moving));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i] + first), regret_lanes::Stepped8(entries[i], delta));
  }
}

// Blocks of 16 hands (16-bit entries in one vector, values in two halves of 8), each
// classified first; the hands after the last block are one set: 8 in vector lanes if there
// are as many, the rest with exact division. No load reaches past `count`.
template <int N, bool kGuard>
CORVANE_TARGET_AVX2 void StepBlocks(uint16_t* const* rowsIn, float* nodeValue, const float* const* valuesIn,
                                    int32_t count, const float* defaults,
                                    const RegretStepConstants& constants) {
  const StepVectors k(constants.factor, constants.threshold);
  // Local copies: the vector stores may alias anything, so pointers read through the
  // arguments would be reloaded after every store.
  uint16_t* rows[N];
  const float* a[N];
  __m256 q[N];
  for (int i = 0; i < N; ++i) {
    rows[i] = rowsIn[i];
    a[i] = valuesIn[i];
    q[i] = _mm256_set1_ps(defaults[i]);
  }
  int32_t h = 0;
  for (; h + 16 <= count; h += 16) {
    __m256i entries[N];
    uint32_t zeroBits[N];
    for (int i = 0; i < N; ++i) {
      entries[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + h));
      zeroBits[i] = ZeroBits(entries[i]);
    }
    const SetKind kind = ClassifyBlock<N>(zeroBits);
    if (kind.onlyRow >= 0) {
      OnlyRowBlock<N, kGuard>(rows, a, h, nodeValue, kind.onlyRow, k);
      continue;
    }
    __m256i low[N], high[N];
    for (int i = 0; i < N; ++i) {
      low[i] = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(entries[i]));
      high[i] = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(entries[i], 1));
    }
    __m256 dLow[N], dHigh[N];
    EightHands<N>(low, a, h, nodeValue, kind.zeroHand, q, dLow);
    EightHands<N>(high, a, h + 8, nodeValue, kind.zeroHand, q, dHigh);
    // One decision per row of 16 entries: a branch per half mispredicts more often than the
    // square roots of a half without moving lanes cost.
    for (int i = 0; i < N; ++i) {
      const __m256 movingLow = regret_lanes::MovingLanes(dLow[i], low[i], k);
      const __m256 movingHigh = regret_lanes::MovingLanes(dHigh[i], high[i], k);
      if (_mm256_movemask_ps(_mm256_or_ps(movingLow, movingHigh)) == 0) continue;
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(rows[i] + h),
          regret_lanes::Stepped16(low[i], high[i], regret_lanes::SignedSteps<kGuard>(dLow[i], movingLow, k),
                                  regret_lanes::SignedSteps<kGuard>(dHigh[i], movingHigh, k)));
    }
  }
  if (h < count) {
    const SetKind kind = count >= 16 ? ClassifyTail<N>(rows, h, count) : ClassifyHands<N>(rows, h, count);
    if (h + 8 <= count && kind.onlyRow >= 0) {
      OnlyRowEight<N, kGuard>(rows, a, h, nodeValue, kind.onlyRow, k);
      h += 8;
    } else if (h + 8 <= count) {
      __m256i wide[N];
      for (int i = 0; i < N; ++i)
        wide[i] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + h)));
      __m256 d[N];
      EightHands<N>(wide, a, h, nodeValue, kind.zeroHand, q, d);
      for (int i = 0; i < N; ++i) {
        __m256i delta;
        if (StepDeltas<kGuard>(d[i], wide[i], k, &delta)) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[i] + h), regret_lanes::Stepped8(wide[i], delta));
        }
      }
      h += 8;
    }
    if (h < count && count >= 8) {
      LastHands<N>(rows, nodeValue, a, h, count, q, kind, k);
    } else {
      StepHands<N>(rows, nodeValue, a, h, count, defaults, kind, constants);
    }
  }
}

template <int N>
CORVANE_TARGET_AVX2 void Update(uint16_t* const* rows, float* nodeValue, const float* const* a, int32_t count,
                                const std::vector<int16_t>* groups, const float* defaults, float scale) {
  const RegretStepConstants constants = RegretStepConstantsOf(scale);
  if (regret_lanes::StepNeedsGuard(constants.threshold)) {
    StepBlocks<N, true>(rows, nodeValue, a, count, defaults, constants);
  } else {
    StepBlocks<N, false>(rows, nodeValue, a, count, defaults, constants);
  }
  AverageRows<N>(rows, count, groups, RegretKernelsFor(KernelIsa::kAvx2));
}

}  // namespace avx2

constexpr FusedRegretKernelSet kScalarKernels = {scalar::Update<2>, scalar::Update<3>};
constexpr FusedRegretKernelSet kAvx2Kernels = {avx2::Update<2>, avx2::Update<3>};

const FusedRegretKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const FusedRegretKernelSet& FusedRegretKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void UpdateTwoActionsU16(uint16_t* const rows[2], float* nodeValue, const float* const actionValues[2],
                         int32_t count, const std::vector<int16_t>* groups, const float defaults[2],
                         float scale) {
  Active().twoActions(rows, nodeValue, actionValues, count, groups, defaults, scale);
}

void UpdateThreeActionsU16(uint16_t* const rows[3], float* nodeValue, const float* const actionValues[3],
                           int32_t count, const std::vector<int16_t>* groups, const float defaults[3],
                           float scale) {
  Active().threeActions(rows, nodeValue, actionValues, count, groups, defaults, scale);
}
