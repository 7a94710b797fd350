#include "solver/fold_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/board_tree.h"
#include "shell/output.h"
#include "solver/vector_ops.h"

// Every body rounds each product and sum on its own, so the vector lanes reproduce the
// reference bit for bit.
#pragma GCC optimize("fp-contract=off")

namespace {

void CheckLaneHands(int32_t count) {
  if (count > kMaxFoldLaneHands) Fatal("fold kernel: more hands than a river board holds");
}

// sums[c] = the sum of a x reach over the hands holding card c with positive reach, hand by
// hand in list order; returns the total over those hands.
float BuildCardSums(float* sums, const float* reach, int32_t count, const uint16_t* packed, float a) {
  float total = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float w = reach[i];
    if (!(w > 0.0f)) continue;
    const float v = a * w;
    sums[PackedLowCardAt(packed, i)] += v;
    total += v;
    sums[PackedHighCardAt(packed, i)] += v;
  }
  return total;
}

using ValuesBody = void (*)(float* out, const float* reach, int32_t begin, int32_t count,
                            const uint16_t* packed, float a, const float* sums, float total);

// The single-array kernel with the values pass of one instruction set. The card sums are
// built hand by hand in every body: each sum depends on the one before.
template <ValuesBody values>
void SingleWith(float* out, const float* reach, int32_t count, const uint16_t* packed, float a) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  float sums[kCardCount] = {};
  const float total = BuildCardSums(sums, reach, count, packed, a);
  if (std::fabs(total) <= FLT_MIN) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  values(out, reach, 0, count, packed, a, sums, total);
}

namespace scalar {

// out[i] = ((T - S[lo]) - S[hi]) + a x reach[i] for hands [begin, count).
void Values(float* out, const float* reach, int32_t begin, int32_t count, const uint16_t* packed, float a,
            const float* sums, float total) {
  for (int32_t i = begin; i < count; ++i) {
    out[i] = ((total - sums[PackedLowCardAt(packed, i)]) - sums[PackedHighCardAt(packed, i)]) + a * reach[i];
  }
}

// Lanes 0..lanes-1 carry the arrays; the arithmetic per lane is that of Single without the
// positivity test (a zero weight adds a zero).
void Multi(int lanes, float* const* out, const float* const* reach, int32_t count, const uint16_t* packed,
           const float* amount) {
  if (count < 1) return;
  CheckLaneHands(count);
  float sums[kCardCount][4] = {};
  float total[4] = {};
  for (int32_t i = 0; i < count; ++i) {
    float* lo = sums[PackedLowCardAt(packed, i)];
    float* hi = sums[PackedHighCardAt(packed, i)];
    for (int l = 0; l < lanes; ++l) {
      const float v = amount[l] * reach[l][i];
      lo[l] += v;
      total[l] += v;
      hi[l] += v;
    }
  }
  bool allSmall = true;
  for (int l = 0; l < lanes; ++l) allSmall &= std::fabs(total[l]) < FLT_MIN;
  if (allSmall) {
    for (int l = 0; l < lanes; ++l) std::fill_n(out[l], count, 0.0f);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const float* lo = sums[PackedLowCardAt(packed, i)];
    const float* hi = sums[PackedHighCardAt(packed, i)];
    for (int l = 0; l < lanes; ++l) out[l][i] = ((total[l] - lo[l]) - hi[l]) + amount[l] * reach[l][i];
  }
}

// Two groups in turn, each through its own kernel.
void Pair(const FoldGroup& a, const FoldGroup& b, int32_t count, const uint16_t* packed) {
  for (const FoldGroup* g : {&a, &b}) {
    if (g->n == 1) {
      SingleWith<Values>(g->out[0], g->reach[0], count, packed, g->amount[0]);
    } else {
      Multi(g->n, g->out, g->reach, count, packed, g->amount);
    }
  }
}

}  // namespace scalar

namespace avx2 {

// The weights of hands [i, i + 4) of the first `lanes` arrays (zeros past them) as four lane
// vectors, one per hand.
CORVANE_TARGET_AVX2 inline void LoadWeightBlock(__m128* w, int lanes, const float* const* reach, int32_t i) {
  __m128 r0 = _mm_loadu_ps(reach[0] + i);
  __m128 r1 = _mm_loadu_ps(reach[1] + i);
  __m128 r2 = lanes > 2 ? _mm_loadu_ps(reach[2] + i) : _mm_setzero_ps();
  __m128 r3 = lanes > 3 ? _mm_loadu_ps(reach[3] + i) : _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  w[0] = r0;
  w[1] = r1;
  w[2] = r2;
  w[3] = r3;
}

CORVANE_TARGET_AVX2 inline __m128 HandWeights(int lanes, const float* const* reach, int32_t i) {
  return _mm_set_ps(lanes > 3 ? reach[3][i] : 0.0f, lanes > 2 ? reach[2][i] : 0.0f, reach[1][i], reach[0][i]);
}

// Adds hand i's lane vector v to its cards' sums and to the total, in the reference order.
CORVANE_TARGET_AVX2 inline void AddHand(__m128* sums, __m128& total, const uint16_t* packed, int32_t i,
                                        __m128 v) {
  __m128& lo = sums[PackedLowCardAt(packed, i)];
  lo = _mm_add_ps(lo, v);
  total = _mm_add_ps(total, v);
  __m128& hi = sums[PackedHighCardAt(packed, i)];
  hi = _mm_add_ps(hi, v);
}

CORVANE_TARGET_AVX2 inline __m128 HandResult(const __m128* sums, __m128 total, const uint16_t* packed,
                                             int32_t i, __m128 va, __m128 w) {
  const __m128 rest =
      _mm_sub_ps(_mm_sub_ps(total, sums[PackedLowCardAt(packed, i)]), sums[PackedHighCardAt(packed, i)]);
  return _mm_add_ps(rest, _mm_mul_ps(va, w));
}

// Four lanes per hand; spare lanes carry weight 0 and amount 0. The first pass transposes
// the weights of four hands at a time into lane vectors, adds them to the sums and keeps
// them for the second pass, which transposes each four hands' results straight back into
// the arrays.
CORVANE_TARGET_AVX2 void Multi(int lanes, float* const* out, const float* const* reach, int32_t count,
                               const uint16_t* packed, const float* amount) {
  if (count < 1) return;
  CheckLaneHands(count);
  float a[4] = {};
  for (int l = 0; l < lanes; ++l) a[l] = amount[l];
  const __m128 va = _mm_loadu_ps(a);
  __m128 weights[kMaxFoldLaneHands];
  __m128 sums[kCardCount];
  // Unrolled into plain vector stores: a string store of the size starts slower.
#pragma GCC unroll 52
  for (__m128& s : sums) s = _mm_setzero_ps();
  __m128 total = _mm_setzero_ps();
  int32_t i = 0;
  // Four hands whose values are all zeros are passed over: the sums and the total start at
  // +0 and only ever add, so none of them is -0 and adding a zero leaves it as it is.
  for (; i + 4 <= count; i += 4) {
    LoadWeightBlock(weights + i, lanes, reach, i);
    __m128 v[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm_mul_ps(va, weights[i + j]);
    const __m128 any =
        _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(v[0], _mm_setzero_ps()), _mm_cmpneq_ps(v[1], _mm_setzero_ps())),
                  _mm_or_ps(_mm_cmpneq_ps(v[2], _mm_setzero_ps()), _mm_cmpneq_ps(v[3], _mm_setzero_ps())));
    if (_mm_movemask_ps(any) == 0) continue;
    for (int j = 0; j < 4; ++j) AddHand(sums, total, packed, i + j, v[j]);
  }
  for (; i < count; ++i) {
    weights[i] = HandWeights(lanes, reach, i);
    AddHand(sums, total, packed, i, _mm_mul_ps(va, weights[i]));
  }
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), total);
  if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(FLT_MIN))) == 0xF) {
    for (int l = 0; l < lanes; ++l) std::fill_n(out[l], count, 0.0f);
    return;
  }
  // Spare lanes store each block into a spare row, so that no store waits on a test.
  alignas(16) float spare[kMaxFoldLaneHands];
  float* row[4];
  for (int l = 0; l < 4; ++l) row[l] = l < lanes ? out[l] : spare;
  for (i = 0; i + 4 <= count; i += 4) {
    __m128 v0 = HandResult(sums, total, packed, i, va, weights[i]);
    __m128 v1 = HandResult(sums, total, packed, i + 1, va, weights[i + 1]);
    __m128 v2 = HandResult(sums, total, packed, i + 2, va, weights[i + 2]);
    __m128 v3 = HandResult(sums, total, packed, i + 3, va, weights[i + 3]);
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    _mm_storeu_ps(row[0] + i, v0);
    _mm_storeu_ps(row[1] + i, v1);
    _mm_storeu_ps(row[2] + i, v2);
    _mm_storeu_ps(row[3] + i, v3);
  }
  for (; i < count; ++i) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, HandResult(sums, total, packed, i, va, weights[i]));
    for (int l = 0; l < lanes; ++l) out[l][i] = lane[l];
  }
}

// Spare lanes of the paired form read these zeros.
alignas(32) const float kZeroWeights[kMaxFoldLaneHands] = {};

// Transposes the four rows of four in each 128-bit half of v at once.
CORVANE_TARGET_AVX2 inline void TransposeHalves(__m256* v) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpacklo_ps(v[2], v[3]);
  const __m256 t2 = _mm256_unpackhi_ps(v[0], v[1]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  v[0] = _mm256_shuffle_ps(t0, t1, 0x44);
  v[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
  v[2] = _mm256_shuffle_ps(t2, t3, 0x44);
  v[3] = _mm256_shuffle_ps(t2, t3, 0xEE);
}

// The weights of hands [i, i + 4) of the eight lane arrays, one vector per hand.
CORVANE_TARGET_AVX2 inline void LoadPairedWeights(__m256* w, const float* const* r, int32_t i) {
  for (int l = 0; l < 4; ++l) w[l] = _mm256_loadu2_m128(r[4 + l] + i, r[l] + i);
  TransposeHalves(w);
}

CORVANE_TARGET_AVX2 inline __m256 PairedHandWeights(const float* const* r, int32_t i) {
  return _mm256_set_ps(r[7][i], r[6][i], r[5][i], r[4][i], r[3][i], r[2][i], r[1][i], r[0][i]);
}

// A hand's values on eight lanes from its products amount x weight: lanes whose `keep` bits
// are clear give +0 unless the weight is positive.
CORVANE_TARGET_AVX2 inline __m256 PairedValue(__m256 product, __m256 keep, __m256 w) {
  const __m256 positive = _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ);
  return _mm256_and_ps(product, _mm256_or_ps(keep, positive));
}

// AddHand on eight lanes.
CORVANE_TARGET_AVX2 inline void AddPairedHand(__m256* sums, __m256& total, const uint16_t* packed, int32_t i,
                                              __m256 v) {
  __m256& lo = sums[PackedLowCardAt(packed, i)];
  lo = _mm256_add_ps(lo, v);
  total = _mm256_add_ps(total, v);
  __m256& hi = sums[PackedHighCardAt(packed, i)];
  hi = _mm256_add_ps(hi, v);
}

CORVANE_TARGET_AVX2 inline __m256 PairedResult(const __m256* sums, __m256 total, const uint16_t* packed,
                                               int32_t i, __m256 product) {
  const __m256 rest = _mm256_sub_ps(_mm256_sub_ps(total, sums[PackedLowCardAt(packed, i)]),
                                    sums[PackedHighCardAt(packed, i)]);
  return _mm256_add_ps(rest, product);
}

// Two groups of at most four arrays in eight lanes, lanes 0-3 the first group's, 4-7 the
// second's; per lane the operations of the group's own kernel. A group of one array skips
// the hands without positive weight as ComputeFoldPayoff does: their value is masked to +0,
// and adding +0 leaves every sum as it was, for no sum is ever -0 (they start at +0, and a
// sum is -0 only when both terms are). Its zero test is the single kernel's, |total| at most
// FLT_MIN; a group whose total is that small is written as zeros by itself.
CORVANE_TARGET_AVX2 void Pair(const FoldGroup& ga, const FoldGroup& gb, int32_t count,
                              const uint16_t* packed) {
  if (count < 1) return;
  CheckLaneHands(count);
  const FoldGroup* group[2] = {&ga, &gb};
  const float* r[8];
  alignas(32) float a[8];
  alignas(32) int32_t keepAll[8];
  for (int half = 0; half < 2; ++half) {
    const FoldGroup& g = *group[half];
    for (int l = 0; l < 4; ++l) {
      r[4 * half + l] = l < g.n ? g.reach[l] : kZeroWeights;
      a[4 * half + l] = l < g.n ? g.amount[l] : 0.0f;
      keepAll[4 * half + l] = g.n == 1 ? 0 : -1;
    }
  }
  const __m256 va = _mm256_load_ps(a);
  const __m256 keep = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(keepAll)));
  __m256 sums[kCardCount];
  // Unrolled into plain vector stores: a string store of the size starts slower.
#pragma GCC unroll 52
  for (__m256& s : sums) s = _mm256_setzero_ps();
  __m256 total = _mm256_setzero_ps();
  int32_t i = 0;
  __m256 w[4];
  // The products amount x weight of the blocks of four, which the second pass adds again.
  __m256 products[kMaxFoldLaneHands];
  // As in Multi, four hands whose values are all zeros are passed over.
  for (; i + 4 <= count; i += 4) {
    LoadPairedWeights(w, r, i);
    __m256 v[4];
    for (int j = 0; j < 4; ++j) {
      products[i + j] = _mm256_mul_ps(va, w[j]);
      v[j] = PairedValue(products[i + j], keep, w[j]);
    }
    const __m256 zero = _mm256_setzero_ps();
    const __m256 any = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(v[0], zero, _CMP_NEQ_UQ), _mm256_cmp_ps(v[1], zero, _CMP_NEQ_UQ)),
        _mm256_or_ps(_mm256_cmp_ps(v[2], zero, _CMP_NEQ_UQ), _mm256_cmp_ps(v[3], zero, _CMP_NEQ_UQ)));
    if (_mm256_movemask_ps(any) == 0) continue;
    for (int j = 0; j < 4; ++j) AddPairedHand(sums, total, packed, i + j, v[j]);
  }
  for (; i < count; ++i) {
    const __m256 weights = PairedHandWeights(r, i);
    AddPairedHand(sums, total, packed, i, PairedValue(_mm256_mul_ps(va, weights), keep, weights));
  }
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), total);
  const int below = _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MIN), _CMP_LT_OQ));
  const int atMost = _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MIN), _CMP_LE_OQ));
  bool live[2];
  for (int half = 0; half < 2; ++half) {
    const FoldGroup& g = *group[half];
    live[half] = (((g.n == 1 ? atMost : below) >> (4 * half)) & 0xF) != 0xF;
    for (int l = 0; l < g.n && !live[half]; ++l) std::fill_n(g.out[l], count, 0.0f);
  }
  if (!live[0] && !live[1]) return;
  // Every lane stores each block of four without a test: the lanes past a group's arrays, and
  // those of a group already written as zeros, into a spare row.
  alignas(32) float spare[kMaxFoldLaneHands];
  float* row[8];
  for (int half = 0; half < 2; ++half) {
    const FoldGroup& g = *group[half];
    for (int l = 0; l < 4; ++l) row[4 * half + l] = live[half] && l < g.n ? g.out[l] : spare;
  }
  for (i = 0; i + 4 <= count; i += 4) {
    const __m256 v0 = PairedResult(sums, total, packed, i, products[i]);
    const __m256 v1 = PairedResult(sums, total, packed, i + 1, products[i + 1]);
    const __m256 v2 = PairedResult(sums, total, packed, i + 2, products[i + 2]);
    const __m256 v3 = PairedResult(sums, total, packed, i + 3, products[i + 3]);
    __m256 v[4] = {v0, v1, v2, v3};
    TransposeHalves(v);
    for (int l = 0; l < 4; ++l) {
      _mm_storeu_ps(row[l] + i, _mm256_castps256_ps128(v[l]));
      _mm_storeu_ps(row[4 + l] + i, _mm256_extractf128_ps(v[l], 1));
    }
  }
  for (; i < count; ++i) {
    alignas(32) float lane[8];
    _mm256_store_ps(lane, PairedResult(sums, total, packed, i, _mm256_mul_ps(va, PairedHandWeights(r, i))));
    for (int half = 0; half < 2; ++half) {
      for (int l = 0; l < group[half]->n && live[half]; ++l) group[half]->out[l][i] = lane[4 * half + l];
    }
  }
}

}  // namespace avx2

constexpr FoldKernelSet kScalarKernels = {SingleWith<scalar::Values>, scalar::Multi, scalar::Pair};
// The single-array values pass reads the card sums hand by hand: vector gathers measured
// slower on the machines this runs on.
constexpr FoldKernelSet kAvx2Kernels = {SingleWith<scalar::Values>, avx2::Multi, avx2::Pair};

const FoldKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const FoldKernelSet& FoldKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void ComputeFoldPayoff(float* out, const float* reach, int32_t count, const uint16_t* packed, float amount) {
  Active().single(out, reach, count, packed, amount);
}

void ComputeFoldPayoff2(float* const out[2], const float* const reach[2], int32_t count,
                        const uint16_t* packed, const float amount[2]) {
  Active().multi(2, out, reach, count, packed, amount);
}

void ComputeFoldPayoff3(float* const out[3], const float* const reach[3], int32_t count,
                        const uint16_t* packed, const float amount[3]) {
  Active().multi(3, out, reach, count, packed, amount);
}

void ComputeFoldPayoff4(float* const out[4], const float* const reach[4], int32_t count,
                        const uint16_t* packed, const float amount[4]) {
  Active().multi(4, out, reach, count, packed, amount);
}

void ComputeFoldPayoffPair(const FoldGroup& a, const FoldGroup& b, int32_t count, const uint16_t* packed) {
  Active().pair(a, b, count, packed);
}

void FoldValues(const BoardNode& node, HandArray& out, const HandArray& reach, double amount) {
  const int32_t n = node.HandCount();
  if (reach.data == nullptr) {
    ReleaseWithCount(out, n);
    return;
  }
  if (reach.count < n) Fatal("fold values: reach shorter than the node's hand list");
  SizeForWrite(out, n, /*usePool=*/false);
  ComputeFoldPayoff(out.data, reach.data, out.count, node.packedHands.data(), static_cast<float>(amount));
}
