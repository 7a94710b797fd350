#include "solver/fold_kernels.h"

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

namespace scalar {

void Single(float* out, const float* reach, int32_t count, const uint16_t* packed, float a) {
  if (count < 1) return;
  if (reach == nullptr) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  float sums[kCardCount] = {};
  float total = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float w = reach[i];
    if (!(w > 0.0f)) continue;
    const float v = a * w;
    sums[PackedLowCard(packed[i])] += v;
    total += v;
    sums[PackedHighCard(packed[i])] += v;
  }
  if (std::fabs(total) <= FLT_MIN) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    out[i] = ((total - sums[PackedLowCard(packed[i])]) - sums[PackedHighCard(packed[i])]) + a * reach[i];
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
    float* lo = sums[PackedLowCard(packed[i])];
    float* hi = sums[PackedHighCard(packed[i])];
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
    const float* lo = sums[PackedLowCard(packed[i])];
    const float* hi = sums[PackedHighCard(packed[i])];
    for (int l = 0; l < lanes; ++l) out[l][i] = ((total[l] - lo[l]) - hi[l]) + amount[l] * reach[l][i];
  }
}

}  // namespace scalar

constexpr FoldKernelSet kScalarKernels = {scalar::Single, scalar::Multi};
constexpr FoldKernelSet kAvx2Kernels = {scalar::Single, scalar::Multi};

const FoldKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const FoldKernelSet& FoldKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void ComputeFoldPayoff(float* out, const float* reach, int32_t count, const uint16_t* packed, float amount) {
  Active().single(out, reach, count, packed, amount);
}

void ComputeFoldPayoff2(float* const out[2], const float* const reach[2], int32_t count, const uint16_t* packed,
                        const float amount[2]) {
  Active().multi(2, out, reach, count, packed, amount);
}

void ComputeFoldPayoff3(float* const out[3], const float* const reach[3], int32_t count, const uint16_t* packed,
                        const float amount[3]) {
  Active().multi(3, out, reach, count, packed, amount);
}

void ComputeFoldPayoff4(float* const out[4], const float* const reach[4], int32_t count, const uint16_t* packed,
                        const float amount[4]) {
  Active().multi(4, out, reach, count, packed, amount);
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
