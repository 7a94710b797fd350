#include "solver/showdown_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "model/board_tree.h"
#include "shell/output.h"
#include "solver/fold_kernels.h"
#include "solver/group_masks.h"
#include "solver/vector_ops.h"

// Products and sums are rounded one by one in every body.
#pragma GCC optimize("fp-contract=off")

namespace {

void CheckHandCount(int32_t count) {
  if (count > kMaxRiverHands) Fatal("showdown kernel: more hands than a river board holds");
}

// Size of run g, checked against the bounds the stack buffers are sized for, and cut at the
// hand count so that no run reaches past the arrays.
int32_t RunSize(const int16_t* groups, int32_t g, int32_t start, int32_t count) {
  if (g >= kMaxStrengthGroups) Fatal("showdown kernel: more runs than a river board holds");
  if (groups[g] < 1) Fatal("showdown kernel: empty run");
  return std::min<int32_t>(groups[g], count - start);
}

// The mask bits of a run of at most 16 hands that lie inside it.
inline uint32_t RunBits(int16_t mask, int32_t size) {
  return static_cast<uint16_t>(mask) & ((1u << size) - 1u);
}

// One run of groups as the first pass leaves it: the weighted reach of its taken hands, how
// many there are and how many hands it spans. Runs without a taken hand share one record.
template <typename Sum>
struct Record {
  Sum sum;
  int16_t taken;
  int16_t hands;
};

// The record list of the first pass; consecutive runs without a taken hand merge.
template <typename Sum>
struct RecordList {
  Record<Sum> records[kMaxStrengthGroups];
  int32_t size = 0;
  bool emptyRun = false;

  void Close(const Sum& sum, int32_t taken, int32_t hands) {
    if (taken > 0) {
      records[size++] = {sum, static_cast<int16_t>(taken), static_cast<int16_t>(hands)};
      emptyRun = false;
    } else if (emptyRun) {
      records[size - 1].hands = static_cast<int16_t>(records[size - 1].hands + hands);
    } else {
      records[size++] = {Sum{}, 0, static_cast<int16_t>(hands)};
      emptyRun = true;
    }
  }
};

// Walks the runs in hand order: a short run (at most 16 hands) with a nonzero mask takes
// take(k) for every set bit inside it; a long run with a nonzero mask offers each hand to
// takeLong(k), which decides by the weights. close(taken, size) ends each run.
template <typename Take, typename TakeLong, typename Close>
void WalkRuns(int32_t count, const int16_t* groups, const int16_t* masks, Take&& take, TakeLong&& takeLong,
              Close&& close) {
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    const int16_t e = masks[g];
    int32_t taken = 0;
    if (e != 0 && groups[g] <= 16) {
      for (uint32_t bits = RunBits(e, d); bits != 0; bits &= bits - 1, ++taken)
        take(start + __builtin_ctz(bits));
    } else if (e != 0) {
      for (int32_t k = start; k < start + d; ++k) taken += takeLong(k) ? 1 : 0;
    }
    close(taken, d);
    start += d;
  }
}

// Output loops of the single-lane forms over the hands k in [begin, begin + hands), one body
// per instruction set:
//   showdown:  out[k] = (t - sums[lo]) - sums[hi]
//   foldPlus:  out[k] = ((base + a x reach[k]) + sums[lo]) + sums[hi]; null reach: no product
//   foldMinus: out[k] = ((base + a x reach[k]) - sums[lo]) - sums[hi]; null reach: base + 0
struct RunWriters {
  void (*showdown)(float* out, int32_t begin, int32_t hands, float t, const float* sums,
                   const uint16_t* packed);
  void (*foldPlus)(float* out, int32_t begin, int32_t hands, float base, const float* reach, float a,
                   const float* sums, const uint16_t* packed);
  void (*foldMinus)(float* out, int32_t begin, int32_t hands, float base, const float* reach, float a,
                    const float* sums, const uint16_t* packed);
};

// First pass over one reach array: per-card sums B[c] = -(the taken values of the hands that
// hold c), total T = -(all taken values), the taken list and the records. `plain` keeps plain
// weights in B, T and the raw record sums (the showdown-and-fold form); the taken list always
// holds amount x weight and a record's sum is amount x its raw sum there.
struct SingleLanePass {
  float sums[kCardCount] = {};
  float total = 0.0f;
  float takenValue[kMaxRiverHands];
  uint16_t takenHand[kMaxRiverHands];
  int32_t takenCount = 0;
  RecordList<float> list;

  // The walk of WalkRuns written out, so that the run's sum, the total and the taken count
  // stay in registers while the card sums are stored.
  void Build(const float* reach, int32_t count, const int16_t* groups, const uint16_t* packed, float amount,
             const int16_t* masks, bool plain) {
    CheckHandCount(count);
    float t = 0.0f;
    int32_t n = 0;
    int32_t start = 0;
    for (int32_t g = 0; start < count; ++g) {
      const int32_t d = RunSize(groups, g, start, count);
      const int16_t e = masks[g];
      const int32_t before = n;
      float sum = 0.0f;
      const auto take = [&](int32_t k) {
        const float v = amount * reach[k];
        const float removed = plain ? reach[k] : v;
        sum += removed;
        sums[PackedLowCardAt(packed, k)] -= removed;
        sums[PackedHighCardAt(packed, k)] -= removed;
        takenValue[n] = v;
        takenHand[n++] = packed[k];
      };
      if (e != 0 && groups[g] <= 16) {
        for (uint32_t bits = RunBits(e, d); bits != 0; bits &= bits - 1) take(start + __builtin_ctz(bits));
      } else if (e != 0) {
        for (int32_t k = start; k < start + d; ++k) {
          if (reach[k] > 0.0f) take(k);
        }
      }
      const int32_t taken = n - before;
      list.Close(plain ? amount * sum : sum, taken, d);
      if (taken > 0) t -= sum;
      start += d;
    }
    total = t;
    takenCount = n;
  }
};

// Second pass of the single-lane forms on `sums` and `total` (both change on the way): a
// record's taken hands move from the stronger to the tied side, its hands are written, then
// they move on to the weaker side. onRecord(record, first hand) follows every record.
template <typename OnRecord>
void SingleLaneSecondPass(float* out, const SingleLanePass& pass, float* sums, float total,
                          const uint16_t* packed, const RunWriters& writers, OnRecord&& onRecord) {
  int32_t k = 0;
  int32_t q = 0;
  const auto restore = [&](int32_t taken) {
    for (int32_t t = q; t < q + taken; ++t) {
      const float v = pass.takenValue[t];
      sums[PackedLowCardAt(pass.takenHand, t)] += v;
      sums[PackedHighCardAt(pass.takenHand, t)] += v;
    }
  };
  for (int32_t r = 0; r < pass.list.size; ++r) {
    const Record<float>& rec = pass.list.records[r];
    if (rec.taken == 0) {
      writers.showdown(out, k, rec.hands, total, sums, packed);
    } else {
      restore(rec.taken);
      const float tied = total + rec.sum;
      writers.showdown(out, k, rec.hands, tied, sums, packed);
      restore(rec.taken);
      total = tied + rec.sum;
      q += rec.taken;
    }
    onRecord(rec, k);
    k += rec.hands;
  }
}

void ShowdownSingle(float* out, const float* reach, int32_t count, const int16_t* groups,
                    const uint16_t* packed, float amount, const int16_t* masks, const RunWriters& writers) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  SingleLanePass pass;
  pass.Build(reach, count, groups, packed, amount, masks, /*plain=*/false);
  if (std::fabs(pass.total) <= FLT_MIN) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  SingleLaneSecondPass(out, pass, pass.sums, pass.total, packed, writers,
                       [](const Record<float>&, int32_t) {});
}

void ShowdownAndFoldSingle(float* outS, float* outF, const float* reach, int32_t count, const int16_t* groups,
                           const uint16_t* packed, float aS, float aF, const int16_t* masks,
                           const RunWriters& writers) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  // First pass on plain weights; the two amounts scale them afterwards.
  SingleLanePass pass;
  pass.Build(reach, count, groups, packed, aS, masks, /*plain=*/true);
  if (std::fabs(pass.total) <= FLT_MIN) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  const float total = aS * pass.total;
  const float foldTotal = -(aF * pass.total);
  float showdownSums[kCardCount];
  float foldSums[kCardCount];
  for (int c = 0; c < kCardCount; ++c) {
    showdownSums[c] = aS * pass.sums[c];
    foldSums[c] = aF * pass.sums[c];
  }
  // Hands of records without taken hands have no weight: their fold value has no own term.
  SingleLaneSecondPass(outS, pass, showdownSums, total, packed, writers,
                       [&](const Record<float>& rec, int32_t k) {
                         writers.foldPlus(outF, k, rec.hands, foldTotal, rec.taken > 0 ? reach : nullptr, aF,
                                          foldSums, packed);
                       });
}

void TwoTerminalSingle(float* outS, float* outF, const float* reachS, const float* reachF, int32_t count,
                       const int16_t* groups, const uint16_t* packed, float aS, float aF,
                       const int16_t* masks, const RunWriters& writers) {
  if (count < 1) return;
  if (reachS == nullptr && reachF == nullptr) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  CheckHandCount(count);
  // Runs with mask 0 are skipped for both arrays; in the others every hand is looked at by
  // its weights, not by the mask bits.
  SingleLanePass pass;
  float foldSums[kCardCount] = {};
  float foldTotal = 0.0f;
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    float sum = 0.0f;
    int32_t taken = 0;
    for (int32_t k = start; masks[g] != 0 && k < start + d; ++k) {
      const int lo = PackedLowCardAt(packed, k);
      const int hi = PackedHighCardAt(packed, k);
      if (reachS != nullptr && reachS[k] > 0.0f) {
        const float v = aS * reachS[k];
        sum += v;
        pass.sums[lo] -= v;
        pass.sums[hi] -= v;
        pass.takenValue[pass.takenCount] = v;
        pass.takenHand[pass.takenCount++] = packed[k];
        ++taken;
      }
      if (reachF != nullptr && reachF[k] > 0.0f) {
        const float t = aF * reachF[k];
        foldSums[lo] += t;
        foldSums[hi] += t;
        foldTotal += t;
      }
    }
    pass.list.Close(sum, taken, d);
    if (taken > 0) pass.total -= sum;
    start += d;
  }
  if (std::fabs(pass.total) <= FLT_MIN && std::fabs(foldTotal) <= FLT_MIN) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  SingleLaneSecondPass(outS, pass, pass.sums, pass.total, packed, writers,
                       [](const Record<float>&, int32_t) {});
  writers.foldMinus(outF, 0, count, foldTotal, reachF, aF, foldSums, packed);
}

// The single-lane kernels of one set of run writers.
template <const RunWriters& W>
void SingleWith(float* out, const float* reach, int32_t count, const int16_t* groups, const uint16_t* packed,
                float amount, const int16_t* masks) {
  ShowdownSingle(out, reach, count, groups, packed, amount, masks, W);
}

template <const RunWriters& W>
void ShowdownAndFoldWith(float* outS, float* outF, const float* reach, int32_t count, const int16_t* groups,
                         const uint16_t* packed, float aS, float aF, const int16_t* masks) {
  ShowdownAndFoldSingle(outS, outF, reach, count, groups, packed, aS, aF, masks, W);
}

template <const RunWriters& W>
void TwoTerminalWith(float* outS, float* outF, const float* reachS, const float* reachF, int32_t count,
                     const int16_t* groups, const uint16_t* packed, float aS, float aF,
                     const int16_t* masks) {
  TwoTerminalSingle(outS, outF, reachS, reachF, count, groups, packed, aS, aF, masks, W);
}

namespace scalar {

void ShowdownRun(float* out, int32_t begin, int32_t hands, float t, const float* sums,
                 const uint16_t* packed) {
  for (int32_t k = begin; k < begin + hands; ++k) {
    out[k] = (t - sums[PackedLowCardAt(packed, k)]) - sums[PackedHighCardAt(packed, k)];
  }
}

void FoldPlusRun(float* out, int32_t begin, int32_t hands, float base, const float* reach, float a,
                 const float* sums, const uint16_t* packed) {
  for (int32_t k = begin; k < begin + hands; ++k) {
    const float own = reach != nullptr ? base + a * reach[k] : base;
    out[k] = (own + sums[PackedLowCardAt(packed, k)]) + sums[PackedHighCardAt(packed, k)];
  }
}

void FoldMinusRun(float* out, int32_t begin, int32_t hands, float base, const float* reach, float a,
                  const float* sums, const uint16_t* packed) {
  for (int32_t k = begin; k < begin + hands; ++k) {
    const float own = base + (reach != nullptr ? a * reach[k] : 0.0f);
    out[k] = (own - sums[PackedLowCardAt(packed, k)]) - sums[PackedHighCardAt(packed, k)];
  }
}

constexpr RunWriters kWriters = {ShowdownRun, FoldPlusRun, FoldMinusRun};

// Up to eight lanes, lane l carrying array l; lanes at or past n are never touched.
struct Lanes {
  float v[8];
};

void Multi(int n, float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
           const uint16_t* packed, const float* amount, const int16_t* masks) {
  if (count < 1) return;
  CheckHandCount(count);
  Lanes sums[kCardCount] = {};
  Lanes total = {};
  Lanes sum = {};
  Lanes takenValue[kMaxRiverHands];
  uint16_t takenHand[kMaxRiverHands];
  int32_t takenCount = 0;
  RecordList<Lanes> list;
  const auto take = [&](int32_t k) {
    Lanes& lo = sums[PackedLowCardAt(packed, k)];
    Lanes& hi = sums[PackedHighCardAt(packed, k)];
    for (int l = 0; l < n; ++l) {
      const float v = amount[l] * reach[l][k];
      sum.v[l] += v;
      lo.v[l] -= v;
      hi.v[l] -= v;
      takenValue[takenCount].v[l] = v;
    }
    takenHand[takenCount++] = packed[k];
  };
  const auto takeLong = [&](int32_t k) {
    bool positive = false;
    for (int l = 0; l < n; ++l) positive |= reach[l][k] > 0.0f;
    if (positive) take(k);
    return positive;
  };
  const auto close = [&](int32_t taken, int32_t d) {
    list.Close(sum, taken, d);
    for (int l = 0; l < n && taken > 0; ++l) total.v[l] -= sum.v[l];
    sum = Lanes{};
  };
  WalkRuns(count, groups, masks, take, takeLong, close);
  bool zero = true;
  for (int l = 0; l < n; ++l) zero &= std::fabs(total.v[l]) < FLT_MIN;
  if (zero) {
    for (int l = 0; l < n; ++l) std::fill_n(out[l], count, 0.0f);
    return;
  }
  int32_t k = 0;
  int32_t q = 0;
  const auto restore = [&](int32_t taken) {
    for (int32_t t = q; t < q + taken; ++t) {
      Lanes& lo = sums[PackedLowCard(takenHand[t])];
      Lanes& hi = sums[PackedHighCard(takenHand[t])];
      for (int l = 0; l < n; ++l) {
        lo.v[l] += takenValue[t].v[l];
        hi.v[l] += takenValue[t].v[l];
      }
    }
  };
  for (int32_t r = 0; r < list.size; ++r) {
    const Record<Lanes>& rec = list.records[r];
    Lanes t = total;
    if (rec.taken > 0) {
      restore(rec.taken);
      for (int l = 0; l < n; ++l) t.v[l] = total.v[l] + rec.sum.v[l];
    }
    for (int32_t j = 0; j < rec.hands; ++j, ++k) {
      const Lanes& lo = sums[PackedLowCardAt(packed, k)];
      const Lanes& hi = sums[PackedHighCardAt(packed, k)];
      for (int l = 0; l < n; ++l) out[l][k] = (t.v[l] - lo.v[l]) - hi.v[l];
    }
    if (rec.taken > 0) {
      restore(rec.taken);
      for (int l = 0; l < n; ++l) total.v[l] = t.v[l] + rec.sum.v[l];
      q += rec.taken;
    }
  }
}

// The reference of the fused walk: the two calls it stands for.
void FourAndOne(float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
                const uint16_t* packed, const float* amount, const int16_t* masksFour,
                const int16_t* masksOne) {
  Multi(4, out, reach, count, groups, packed, amount, masksFour);
  ShowdownSingle(out[4], reach[4], count, groups, packed, amount[4], masksOne, kWriters);
}

}  // namespace scalar

namespace avx2 {

// Spare lanes read these zeros.
alignas(32) const float kZeroReach[kMaxRiverHands] = {};

// Lane vectors of four (up to four arrays) or eight floats.
struct Lanes4 {
  using Vec = __m128;
  static constexpr int kWidth = 4;
  CORVANE_TARGET_AVX2 static Vec Zero() { return _mm_setzero_ps(); }
  CORVANE_TARGET_AVX2 static Vec Add(Vec a, Vec b) { return _mm_add_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Load(const float* p) { return _mm_loadu_ps(p); }
  CORVANE_TARGET_AVX2 static void Store(float* p, Vec v) { _mm_storeu_ps(p, v); }
  CORVANE_TARGET_AVX2 static Vec Weights(const float* const* r, int32_t k) {
    return _mm_set_ps(r[3][k], r[2][k], r[1][k], r[0][k]);
  }
  CORVANE_TARGET_AVX2 static bool AnyPositive(Vec w) {
    return _mm_movemask_ps(_mm_cmpgt_ps(w, _mm_setzero_ps())) != 0;
  }
  CORVANE_TARGET_AVX2 static bool AllTiny(Vec t) {
    const Vec magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
    return _mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(FLT_MIN))) == 0xF;
  }
  // Four rows of four lanes become four columns.
  CORVANE_TARGET_AVX2 static void Transpose(Vec* v) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
};

// Row l: all bits in the lanes whose bit is set in l, zero elsewhere.
struct KeepLaneTable {
  alignas(32) float rows[32][8];
  constexpr KeepLaneTable() : rows() {
    for (int l = 0; l < 32; ++l) {
      for (int j = 0; j < 5; ++j) rows[l][j] = (l >> j) & 1 ? std::bit_cast<float>(~0u) : 0.0f;
    }
  }
  const float* operator[](uint32_t l) const { return rows[l]; }
};
constexpr KeepLaneTable kKeepLanes;

struct Lanes8 {
  using Vec = __m256;
  static constexpr int kWidth = 8;
  CORVANE_TARGET_AVX2 static Vec Zero() { return _mm256_setzero_ps(); }
  CORVANE_TARGET_AVX2 static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  CORVANE_TARGET_AVX2 static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  CORVANE_TARGET_AVX2 static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  CORVANE_TARGET_AVX2 static Vec Weights(const float* const* r, int32_t k) {
    return _mm256_set_ps(r[7][k], r[6][k], r[5][k], r[4][k], r[3][k], r[2][k], r[1][k], r[0][k]);
  }
  CORVANE_TARGET_AVX2 static bool AnyPositive(Vec w) {
    return _mm256_movemask_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ)) != 0;
  }
  CORVANE_TARGET_AVX2 static bool AllTiny(Vec t) { return TinyLanes(t) == 0xFF; }
  CORVANE_TARGET_AVX2 static uint32_t TinyLanes(Vec t) {
    const Vec magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), t);
    return static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MIN), _CMP_LT_OQ)));
  }
  CORVANE_TARGET_AVX2 static uint32_t PositiveLanes(Vec w) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ)));
  }
  // The lanes 0-4 set in `lanes` (bit l for lane l) keep their value, the others become +0.
  CORVANE_TARGET_AVX2 static Vec KeepLanes(Vec v, uint32_t lanes) {
    return _mm256_and_ps(v, _mm256_load_ps(kKeepLanes[lanes & 0x1F]));
  }
  // Eight rows of eight lanes become eight columns.
  CORVANE_TARGET_AVX2 static void Transpose(Vec* v) {
    const Vec t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const Vec t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const Vec t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const Vec t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const Vec s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const Vec s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const Vec s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const Vec s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
  }
};

template <typename L>
struct VecRecord {
  typename L::Vec sum;
  int16_t taken;
  int16_t hands;
};

// The weights of one block of kWidth hands (from `base`) as lane vectors, one per hand; hands
// at or past the count read zeros.
template <typename L>
CORVANE_TARGET_AVX2 inline void LoadWeightBlock(typename L::Vec* block, const float* const* r, int32_t base,
                                                int32_t count) {
  constexpr int W = L::kWidth;
  if (base + W <= count) {
    for (int l = 0; l < W; ++l) block[l] = L::Load(r[l] + base);
    L::Transpose(block);
  } else {
    for (int j = 0; j < W; ++j) block[j] = base + j < count ? L::Weights(r, base + j) : L::Zero();
  }
}

// Spreads the result vectors of the `hands` (at most kWidth) hands from `base` into the first
// n arrays.
template <typename L>
CORVANE_TARGET_AVX2 inline void StoreResultBlock(float* const* out, int n, int32_t base, int32_t hands,
                                                 const typename L::Vec* results) {
  constexpr int W = L::kWidth;
  if (hands == W) {
    typename L::Vec block[W];
    for (int j = 0; j < W; ++j) block[j] = results[j];
    L::Transpose(block);
    for (int l = 0; l < n; ++l) L::Store(out[l] + base, block[l]);
    return;
  }
  alignas(32) float lanes[W];
  for (int32_t j = 0; j < hands; ++j) {
    L::Store(lanes, results[j]);
    for (int l = 0; l < n; ++l) out[l][base + j] = lanes[l];
  }
}

// The weights of hand h as a lane vector, from the block of kWidth hands that holds it; a
// hand past the block loads the next one. The walk only moves forward, so the block in hand
// starts at h rounded down to kWidth.
template <typename L>
CORVANE_TARGET_AVX2 inline typename L::Vec WeightAt(typename L::Vec* block, int32_t& blockBase,
                                                    const float* const* r, int32_t h, int32_t count) {
  constexpr int W = L::kWidth;
  if (h >= blockBase + W) {
    blockBase = h & ~(W - 1);
    LoadWeightBlock<L>(block, r, blockBase, count);
  }
  return block[h & (W - 1)];
}

// The card sum at a byte offset into the sums (card x the vector size).
template <typename L>
CORVANE_TARGET_AVX2 inline typename L::Vec& SumAt(typename L::Vec* sums, uint32_t offset) {
  return *reinterpret_cast<typename L::Vec*>(reinterpret_cast<char*>(sums) + offset);
}

// The taken hands of the first pass, kept for the second: each one's value and the byte
// offsets of its cards' sums.
template <typename L>
struct TakenHands {
  typename L::Vec value[kMaxRiverHands];
  uint16_t lo[kMaxRiverHands];
  uint16_t hi[kMaxRiverHands];
  int32_t count = 0;
};

// A taken hand of the first pass: its value v joins the run's sum and leaves its cards' sums.
template <typename L>
CORVANE_TARGET_AVX2 inline void TakeHand(typename L::Vec v, typename L::Vec& sum, typename L::Vec* sums,
                                         const uint16_t* packed, int32_t h, TakenHands<L>& taken) {
  constexpr uint32_t kSize = sizeof(typename L::Vec);
  const uint32_t lo = static_cast<uint32_t>(PackedLowCardAt(packed, h)) * kSize;
  const uint32_t hi = static_cast<uint32_t>(PackedHighCardAt(packed, h)) * kSize;
  sum = L::Add(sum, v);
  SumAt<L>(sums, lo) = L::Sub(SumAt<L>(sums, lo), v);
  SumAt<L>(sums, hi) = L::Sub(SumAt<L>(sums, hi), v);
  taken.value[taken.count] = v;
  taken.lo[taken.count] = static_cast<uint16_t>(lo);
  taken.hi[taken.count++] = static_cast<uint16_t>(hi);
}

// Adds the values of the `n` taken hands from `first` back into their cards' sums, in taken
// order.
template <typename L>
CORVANE_TARGET_AVX2 inline void MoveTaken(typename L::Vec* sums, const TakenHands<L>& taken, int32_t first,
                                          int32_t n) {
  for (int32_t i = first; i < first + n; ++i) {
    SumAt<L>(sums, taken.lo[i]) = L::Add(SumAt<L>(sums, taken.lo[i]), taken.value[i]);
    SumAt<L>(sums, taken.hi[i]) = L::Add(SumAt<L>(sums, taken.hi[i]), taken.value[i]);
  }
}

// The multi-array showdown with lane vectors; per lane the operations and their order are
// those of scalar::Multi. The first pass transposes the weights of a block of kWidth hands
// into lane vectors when its walk first reaches the block and keeps each taken hand's value
// amount x weight for the second pass; the results are transposed back into the arrays at
// the end. Written out without lambdas, which would not carry the target.
// kFourAndOne: lanes 0-3 walk as a group of four over `masks`, lane 4 as a lone showdown over
// `masksOne` (it takes a hand of a long run only for its own positive weight, and its
// outputs are zeros when its own total is at most FLT_MIN in magnitude). A lane that does
// not take a hand another lane takes adds an exact zero: its sums never hold -0.
template <typename L, bool kFourAndOne = false>
CORVANE_TARGET_AVX2 void MultiLanes(int n, float* const* out, const float* const* reach, int32_t count,
                                    const int16_t* groups, const uint16_t* packed, const float* amount,
                                    const int16_t* masks, const int16_t* masksOne = nullptr) {
  using Vec = typename L::Vec;
  constexpr int W = L::kWidth;
  if (count < 1) return;
  CheckHandCount(count);
  const float* r[W];
  float a[W];
  for (int l = 0; l < W; ++l) {
    r[l] = l < n ? reach[l] : kZeroReach;
    a[l] = l < n ? amount[l] : 0.0f;
  }
  const Vec va = L::Load(a);

  Vec sums[kCardCount];
  // Unrolled into plain vector stores: a string store of the size starts slower.
#pragma GCC unroll 52
  for (Vec& s : sums) s = L::Zero();
  Vec total = L::Zero();
  TakenHands<L> taken;
  VecRecord<L> records[kMaxStrengthGroups];
  int32_t recordCount = 0;
  bool emptyRun = false;
  Vec block[W];
  int32_t blockBase = -W;
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    const int16_t e = masks[g];
    const int16_t eOne = kFourAndOne ? masksOne[g] : 0;
    const int32_t before = taken.count;
    Vec sum = L::Zero();
    const bool shortRun = groups[g] <= 16;
    const uint32_t bits = e == 0 || !shortRun ? 0u : RunBits(e, d);
    const uint32_t bitsOne = eOne == 0 || !shortRun ? 0u : RunBits(eOne, d);
    if (shortRun) {
      // The set bits only: a short run's mask names its taken hands.
      for (uint32_t left = bits | bitsOne; left != 0; left &= left - 1) {
        const int32_t h = start + __builtin_ctz(left);
        Vec v = L::Mul(va, WeightAt<L>(block, blockBase, r, h, count));
        if constexpr (kFourAndOne) {
          // Lane bits 0-3: the group of four takes the hand; bit 4: the lone showdown does.
          // Lanes 5-7 hold zeros whatever is kept.
          const uint32_t bit = left & (0u - left);
          const uint32_t lanes = ((bits & bit) ? 0x0Fu : 0u) | ((bitsOne & bit) ? 0x10u : 0u);
          if (lanes != 0x1Fu) v = L::KeepLanes(v, lanes);
        }
        TakeHand<L>(v, sum, sums, packed, h, taken);
      }
    } else if (e != 0 || eOne != 0) {
      for (int32_t h = start; h < start + d; ++h) {
        const Vec w = WeightAt<L>(block, blockBase, r, h, count);
        Vec v;
        if constexpr (kFourAndOne) {
          const uint32_t positive = L::PositiveLanes(w);
          const uint32_t lanes =
              (e != 0 && (positive & 0x0Fu) ? 0x0Fu : 0u) | (eOne != 0 ? positive & 0x10u : 0u);
          if (lanes == 0) continue;
          v = lanes == 0x1Fu ? L::Mul(va, w) : L::KeepLanes(L::Mul(va, w), lanes);
        } else {
          if (!L::AnyPositive(w)) continue;
          v = L::Mul(va, w);
        }
        TakeHand<L>(v, sum, sums, packed, h, taken);
      }
    }
    const int32_t runTaken = taken.count - before;
    if (runTaken > 0) {
      records[recordCount++] = {sum, static_cast<int16_t>(runTaken), static_cast<int16_t>(d)};
      total = L::Sub(total, sum);
      emptyRun = false;
    } else if (emptyRun) {
      records[recordCount - 1].hands = static_cast<int16_t>(records[recordCount - 1].hands + d);
    } else {
      records[recordCount++] = {L::Zero(), 0, static_cast<int16_t>(d)};
      emptyRun = true;
    }
    start += d;
  }
  // Lanes whose outputs are zeros: all of them when every total is below FLT_MIN; for the
  // fused walk, the four when theirs are, the lone one when its own is at most FLT_MIN.
  uint32_t zeroLanes = L::AllTiny(total) ? 0xFFu : 0u;
  if constexpr (kFourAndOne) {
    alignas(32) float totals[W];
    L::Store(totals, total);
    zeroLanes = (L::TinyLanes(total) & 0x0Fu) == 0x0Fu ? 0x0Fu : 0u;
    if (std::fabs(totals[4]) <= FLT_MIN) zeroLanes |= 0x10u;
  }
  if (zeroLanes == 0xFFu || (kFourAndOne && zeroLanes == 0x1Fu)) {
    for (int l = 0; l < n; ++l) std::fill_n(out[l], count, 0.0f);
    return;
  }
  // Second pass: results per hand as lane vectors, then transposed into the arrays.
  Vec results[kMaxRiverHands];
  int32_t k = 0;
  int32_t q = 0;
  for (int32_t rec = 0; rec < recordCount; ++rec) {
    const VecRecord<L>& record = records[rec];
    Vec t = total;
    if (record.taken > 0) {
      MoveTaken<L>(sums, taken, q, record.taken);
      t = L::Add(total, record.sum);
    }
    for (int32_t j = 0; j < record.hands; ++j) {
      results[k + j] =
          L::Sub(L::Sub(t, sums[PackedLowCardAt(packed, k + j)]), sums[PackedHighCardAt(packed, k + j)]);
    }
    // The last record's hands move on to no weaker side: nothing reads the sums after it.
    if (record.taken > 0 && rec + 1 < recordCount) {
      MoveTaken<L>(sums, taken, q, record.taken);
      total = L::Add(t, record.sum);
      q += record.taken;
    }
    k += record.hands;
  }
  for (k = 0; k + W <= count; k += W) StoreResultBlock<L>(out, n, k, W, results + k);
  if (k < count) StoreResultBlock<L>(out, n, k, count - k, results + k);
  if constexpr (kFourAndOne) {
    for (int l = 0; l < n; ++l) {
      if (zeroLanes & (1u << l)) std::fill_n(out[l], count, 0.0f);
    }
  }
}

void FourAndOne(float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
                const uint16_t* packed, const float* amount, const int16_t* masksFour,
                const int16_t* masksOne) {
  MultiLanes<Lanes8, true>(5, out, reach, count, groups, packed, amount, masksFour, masksOne);
}

void Multi(int n, float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
           const uint16_t* packed, const float* amount, const int16_t* masks) {
  if (n <= 4) {
    MultiLanes<Lanes4>(n, out, reach, count, groups, packed, amount, masks);
  } else {
    MultiLanes<Lanes8>(n, out, reach, count, groups, packed, amount, masks);
  }
}

}  // namespace avx2

constexpr ShowdownKernelSet kScalarKernels = {SingleWith<scalar::kWriters>, scalar::Multi,
                                              ShowdownAndFoldWith<scalar::kWriters>,
                                              TwoTerminalWith<scalar::kWriters>, scalar::FourAndOne};
// The run writers read the card sums hand by hand in both sets: vector gathers measured slower.
constexpr ShowdownKernelSet kAvx2Kernels = {SingleWith<scalar::kWriters>, avx2::Multi,
                                            ShowdownAndFoldWith<scalar::kWriters>,
                                            TwoTerminalWith<scalar::kWriters>, avx2::FourAndOne};

const ShowdownKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

void CheckReach(const HandArray& reach, int32_t n) {
  if (reach.data != nullptr && reach.count < n)
    Fatal("showdown values: reach shorter than the node's hand list");
}

}  // namespace

const ShowdownKernelSet& ShowdownKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void ComputeShowdownPayoff(float* out, const float* reach, int32_t count, const int16_t* groups,
                           const uint16_t* packed, float amount) {
  Active().single(out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff2(float* const out[2], const float* const reach[2], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[2]) {
  Active().multi(2, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff3(float* const out[3], const float* const reach[3], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[3]) {
  Active().multi(3, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff4(float* const out[4], const float* const reach[4], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[4]) {
  Active().multi(4, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff6(float* const out[6], const float* const reach[6], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[6]) {
  Active().multi(6, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff7(float* const out[7], const float* const reach[7], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[7]) {
  Active().multi(7, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoff8(float* const out[8], const float* const reach[8], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[8]) {
  Active().multi(8, out, reach, count, groups, packed, amount, GetKernelScratch());
}

void ComputeShowdownPayoffFourAndOne(float* const out[5], const float* const reach[5], int32_t count,
                                     const int16_t* groups, const uint16_t* packed, const float amount[5],
                                     const int16_t* masksFour, const int16_t* masksOne) {
  Active().fourAndOne(out, reach, count, groups, packed, amount, masksFour, masksOne);
}

void ComputeShowdownAndFoldPayoff(float* outS, float* outF, const float* reach, int32_t count,
                                  const int16_t* groups, const uint16_t* packed, float amountS,
                                  float amountF) {
  Active().showdownAndFold(outS, outF, reach, count, groups, packed, amountS, amountF, GetKernelScratch());
}

void ComputeTwoTerminalPayoff(float* outS, float* outF, const float* reachS, const float* reachF,
                              int32_t count, const int16_t* groups, const uint16_t* packed, float amountS,
                              float amountF) {
  Active().twoTerminal(outS, outF, reachS, reachF, count, groups, packed, amountS, amountF,
                       GetKernelScratch());
}

void ShowdownValues(const BoardNode& node, HandArray& out, const HandArray& reach, double amount) {
  const int32_t n = node.HandCount();
  if (reach.data == nullptr) {
    ReleaseWithCount(out, n);
    return;
  }
  CheckReach(reach, n);
  SizeForWrite(out, n, /*usePool=*/false);
  ComputeShowdownPayoff(out.data, reach.data, n, node.groupSizes.data(), node.packedHands.data(),
                        static_cast<float>(amount));
}

void ShowdownAndFoldValues(const BoardNode& node, HandArray& outS, HandArray& outF, const HandArray& reach,
                           double amountS, double amountF) {
  const int32_t n = node.HandCount();
  if (reach.data == nullptr) {
    ReleaseWithCount(outS, n);
    ReleaseWithCount(outF, n);
    return;
  }
  CheckReach(reach, n);
  SizeForWrite(outS, n, /*usePool=*/false);
  SizeForWrite(outF, n, /*usePool=*/false);
  ComputeShowdownAndFoldPayoff(outS.data, outF.data, reach.data, n, node.groupSizes.data(),
                               node.packedHands.data(), static_cast<float>(amountS),
                               static_cast<float>(amountF));
}

void TwoTerminalValues(const BoardNode& node, HandArray& outS, HandArray& outF, const HandArray& reachS,
                       const HandArray& reachF, double amountS, double amountF) {
  const int32_t n = node.HandCount();
  if (reachS.data == nullptr && reachF.data == nullptr) {
    ReleaseWithCount(outS, n);
    ReleaseWithCount(outF, n);
    return;
  }
  CheckReach(reachS, n);
  CheckReach(reachF, n);
  SizeForWrite(outS, n, /*usePool=*/false);
  SizeForWrite(outF, n, /*usePool=*/false);
  ComputeTwoTerminalPayoff(outS.data, outF.data, reachS.data, reachF.data, n, node.groupSizes.data(),
                           node.packedHands.data(), static_cast<float>(amountS), static_cast<float>(amountF));
}
