#include "solver/showdown_kernels.h"

#include <algorithm>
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

namespace scalar {

// One run of groups as the first pass leaves it: the weighted reach of its taken hands, how
// many there are and how many hands it spans. Runs without a taken hand share one record.
template <int L>
struct Record {
  float sum[L];
  int16_t taken;
  int16_t hands;
};

template <int L>
struct Taken {
  float v[L];
  uint16_t hand;
};

// The record list of the first pass; the `emptyRun` flag merges consecutive empty records.
template <int L>
struct RecordList {
  Record<L> records[kMaxStrengthGroups];
  int32_t size = 0;
  bool emptyRun = false;

  void Close(const float* sum, int32_t taken, int32_t hands, int lanes) {
    if (taken > 0) {
      Record<L>& r = records[size++];
      for (int l = 0; l < L; ++l) r.sum[l] = l < lanes ? sum[l] : 0.0f;
      r.taken = static_cast<int16_t>(taken);
      r.hands = static_cast<int16_t>(hands);
      emptyRun = false;
    } else if (emptyRun) {
      records[size - 1].hands = static_cast<int16_t>(records[size - 1].hands + hands);
    } else {
      Record<L>& r = records[size++];
      std::fill_n(r.sum, L, 0.0f);
      r.taken = 0;
      r.hands = static_cast<int16_t>(hands);
      emptyRun = true;
    }
  }
};

// The second pass of every showdown form over `lanes` lanes: out[l][k] = (T - B[lo]) - B[hi]
// with the current record's taken hands moved from the losing to the tying side first.
template <int L>
void SecondPass(int lanes, float* const* out, const RecordList<L>& list, const Taken<L>* taken,
                float (*sums)[L], float* total, const uint16_t* packed) {
  int32_t k = 0;
  int32_t q = 0;
  for (int32_t r = 0; r < list.size; ++r) {
    const Record<L>& rec = list.records[r];
    if (rec.taken == 0) {
      for (int32_t j = 0; j < rec.hands; ++j, ++k) {
        const float* lo = sums[PackedLowCard(packed[k])];
        const float* hi = sums[PackedHighCard(packed[k])];
        for (int l = 0; l < lanes; ++l) out[l][k] = (total[l] - lo[l]) - hi[l];
      }
      continue;
    }
    const auto restore = [&]() {
      for (int32_t t = q; t < q + rec.taken; ++t) {
        float* lo = sums[PackedLowCard(taken[t].hand)];
        float* hi = sums[PackedHighCard(taken[t].hand)];
        for (int l = 0; l < lanes; ++l) {
          lo[l] += taken[t].v[l];
          hi[l] += taken[t].v[l];
        }
      }
    };
    restore();
    float tied[L];
    for (int l = 0; l < lanes; ++l) tied[l] = total[l] + rec.sum[l];
    for (int32_t j = 0; j < rec.hands; ++j, ++k) {
      const float* lo = sums[PackedLowCard(packed[k])];
      const float* hi = sums[PackedHighCard(packed[k])];
      for (int l = 0; l < lanes; ++l) out[l][k] = (tied[l] - lo[l]) - hi[l];
    }
    restore();
    for (int l = 0; l < lanes; ++l) total[l] = tied[l] + rec.sum[l];
    q += rec.taken;
  }
}

// The showdown payoff over `lanes` arrays. `inclusive` is the single-array zero test
// (|T| <= FLT_MIN) against the multi-array one (every |T| < FLT_MIN).
template <int L>
void Showdown(int lanes, float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
              const uint16_t* packed, const float* amount, const int16_t* masks, bool inclusive) {
  CheckHandCount(count);
  float sums[kCardCount][L] = {};
  float total[L] = {};
  Taken<L> taken[kMaxRiverHands];
  int32_t takenCount = 0;
  RecordList<L> list;
  const auto take = [&](int32_t k, float* sum) {
    Taken<L>& t = taken[takenCount++];
    float* lo = sums[PackedLowCard(packed[k])];
    float* hi = sums[PackedHighCard(packed[k])];
    for (int l = 0; l < lanes; ++l) {
      const float v = amount[l] * reach[l][k];
      sum[l] += v;
      lo[l] -= v;
      hi[l] -= v;
      t.v[l] = v;
    }
    t.hand = packed[k];
  };
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    const int16_t e = masks[g];
    float sum[L] = {};
    const int32_t before = takenCount;
    if (e != 0 && groups[g] <= 16) {
      for (uint32_t bits = RunBits(e, d); bits != 0; bits &= bits - 1) take(start + __builtin_ctz(bits), sum);
    } else if (e != 0) {
      for (int32_t k = start; k < start + d; ++k) {
        bool positive = false;
        for (int l = 0; l < lanes; ++l) positive |= reach[l][k] > 0.0f;
        if (positive) take(k, sum);
      }
    }
    list.Close(sum, takenCount - before, d, lanes);
    if (takenCount > before) {
      for (int l = 0; l < lanes; ++l) total[l] -= sum[l];
    }
    start += d;
  }
  bool zero = true;
  for (int l = 0; l < lanes; ++l) zero &= inclusive ? std::fabs(total[l]) <= FLT_MIN : std::fabs(total[l]) < FLT_MIN;
  if (zero) {
    for (int l = 0; l < lanes; ++l) std::fill_n(out[l], count, 0.0f);
    return;
  }
  SecondPass<L>(lanes, out, list, taken, sums, total, packed);
}

void Single(float* out, const float* reach, int32_t count, const int16_t* groups, const uint16_t* packed,
            float amount, const int16_t* masks) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  Showdown<1>(1, &out, &reach, count, groups, packed, &amount, masks, /*inclusive=*/true);
}

void Multi(int n, float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
           const uint16_t* packed, const float* amount, const int16_t* masks) {
  if (count < 1) return;
  Showdown<8>(n, out, reach, count, groups, packed, amount, masks, /*inclusive=*/false);
}

void ShowdownAndFold(float* outS, float* outF, const float* reach, int32_t count, const int16_t* groups,
                     const uint16_t* packed, float aS, float aF, const int16_t* masks) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  CheckHandCount(count);
  // First pass on plain weights; the two amounts scale them afterwards.
  float sums[kCardCount][1] = {};
  float rawTotal = 0.0f;
  Taken<1> taken[kMaxRiverHands];
  int32_t takenCount = 0;
  RecordList<1> list;
  const auto take = [&](int32_t k, float& raw) {
    const float w = reach[k];
    raw += w;
    sums[PackedLowCard(packed[k])][0] -= w;
    sums[PackedHighCard(packed[k])][0] -= w;
    taken[takenCount].v[0] = aS * w;
    taken[takenCount].hand = packed[k];
    ++takenCount;
  };
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    const int16_t e = masks[g];
    float raw = 0.0f;
    const int32_t before = takenCount;
    if (e != 0 && groups[g] <= 16) {
      for (uint32_t bits = RunBits(e, d); bits != 0; bits &= bits - 1) take(start + __builtin_ctz(bits), raw);
    } else if (e != 0) {
      for (int32_t k = start; k < start + d; ++k) {
        if (reach[k] > 0.0f) take(k, raw);
      }
    }
    const float recordSum = aS * raw;
    list.Close(&recordSum, takenCount - before, d, 1);
    if (takenCount > before) rawTotal -= raw;
    start += d;
  }
  if (std::fabs(rawTotal) <= FLT_MIN) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  float total = aS * rawTotal;
  const float foldTotal = -(aF * rawTotal);
  float showdownSums[kCardCount][1];
  float foldSums[kCardCount];
  for (int c = 0; c < kCardCount; ++c) {
    showdownSums[c][0] = aS * sums[c][0];
    foldSums[c] = aF * sums[c][0];
  }
  SecondPass<1>(1, &outS, list, taken, showdownSums, &total, packed);
  int32_t k = 0;
  for (int32_t r = 0; r < list.size; ++r) {
    const Record<1>& rec = list.records[r];
    for (int32_t j = 0; j < rec.hands; ++j, ++k) {
      const float base = rec.taken > 0 ? foldTotal + aF * reach[k] : foldTotal;
      outF[k] = (base + foldSums[PackedLowCard(packed[k])]) + foldSums[PackedHighCard(packed[k])];
    }
  }
}

void TwoTerminal(float* outS, float* outF, const float* reachS, const float* reachF, int32_t count,
                 const int16_t* groups, const uint16_t* packed, float aS, float aF, const int16_t* masks) {
  if (count < 1) return;
  if (reachS == nullptr && reachF == nullptr) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  CheckHandCount(count);
  float sums[kCardCount][1] = {};
  float total = 0.0f;
  float foldSums[kCardCount] = {};
  float foldTotal = 0.0f;
  Taken<1> taken[kMaxRiverHands];
  int32_t takenCount = 0;
  RecordList<1> list;
  int32_t start = 0;
  for (int32_t g = 0; start < count; ++g) {
    const int32_t d = RunSize(groups, g, start, count);
    float sum = 0.0f;
    const int32_t before = takenCount;
    if (masks[g] != 0) {
      for (int32_t k = start; k < start + d; ++k) {
        const int lo = PackedLowCard(packed[k]);
        const int hi = PackedHighCard(packed[k]);
        if (reachS != nullptr && reachS[k] > 0.0f) {
          const float v = aS * reachS[k];
          sum += v;
          sums[lo][0] -= v;
          sums[hi][0] -= v;
          taken[takenCount].v[0] = v;
          taken[takenCount].hand = packed[k];
          ++takenCount;
        }
        if (reachF != nullptr && reachF[k] > 0.0f) {
          const float t = aF * reachF[k];
          foldSums[lo] += t;
          foldSums[hi] += t;
          foldTotal += t;
        }
      }
    }
    list.Close(&sum, takenCount - before, d, 1);
    if (takenCount > before) total -= sum;
    start += d;
  }
  if (std::fabs(total) <= FLT_MIN && std::fabs(foldTotal) <= FLT_MIN) {
    std::fill_n(outS, count, 0.0f);
    std::fill_n(outF, count, 0.0f);
    return;
  }
  SecondPass<1>(1, &outS, list, taken, sums, &total, packed);
  for (int32_t k = 0; k < count; ++k) {
    const float own = reachF != nullptr ? aF * reachF[k] : 0.0f;
    outF[k] = ((foldTotal + own) - foldSums[PackedLowCard(packed[k])]) - foldSums[PackedHighCard(packed[k])];
  }
}

}  // namespace scalar

constexpr ShowdownKernelSet kScalarKernels = {scalar::Single, scalar::Multi, scalar::ShowdownAndFold,
                                              scalar::TwoTerminal};
constexpr ShowdownKernelSet kAvx2Kernels = kScalarKernels;

const ShowdownKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

void CheckReach(const HandArray& reach, int32_t n) {
  if (reach.data != nullptr && reach.count < n) Fatal("showdown values: reach shorter than the node's hand list");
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

void ComputeShowdownAndFoldPayoff(float* outS, float* outF, const float* reach, int32_t count,
                                  const int16_t* groups, const uint16_t* packed, float amountS, float amountF) {
  Active().showdownAndFold(outS, outF, reach, count, groups, packed, amountS, amountF, GetKernelScratch());
}

void ComputeTwoTerminalPayoff(float* outS, float* outF, const float* reachS, const float* reachF, int32_t count,
                              const int16_t* groups, const uint16_t* packed, float amountS, float amountF) {
  Active().twoTerminal(outS, outF, reachS, reachF, count, groups, packed, amountS, amountF, GetKernelScratch());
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
                               node.packedHands.data(), static_cast<float>(amountS), static_cast<float>(amountF));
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
