#include "storage/fused_regret_kernels_u16.h"

#include "storage/regret_kernels_u16.h"

// As in the other regret kernels: products are rounded before they are added.
#pragma GCC optimize("fp-contract=off")

namespace {

namespace scalar {

// Hands [begin, count) by the rule, exactly.
template <int N>
void UpdateHands(uint16_t* const* rows, float* nodeValue, const float* const* actionValues, int32_t begin,
                 int32_t count, const float* defaults, const RegretStepConstants& k) {
  for (int32_t h = begin; h < count; ++h) {
    int32_t total = 0;
    for (int i = 0; i < N; ++i) total += rows[i][h];
    const float sum = static_cast<float>(total);
    float v = 0.0f;
    for (int i = 0; i < N; ++i) {
      const float share = sum > 0.0f ? static_cast<float>(rows[i][h]) / sum : defaults[i];
      v = i == 0 ? share * actionValues[i][h] : v + share * actionValues[i][h];
    }
    nodeValue[h] = v;
    for (int i = 0; i < N; ++i) rows[i][h] = RegretStepU16(rows[i][h], actionValues[i][h] - v, k);
  }
}

template <int N>
void AverageRows(uint16_t* const* rows, int32_t count, const std::vector<int16_t>* groups,
                 const RegretKernelSet& kernels) {
  if (groups == nullptr) return;
  for (int i = 0; i < N; ++i) kernels.averageHandGroupsU16(rows[i], count, groups);
}

void UpdateTwoActionsU16(uint16_t* const rows[2], float* nodeValue, const float* const actionValues[2],
                         int32_t count, const std::vector<int16_t>* groups, const float defaults[2], float scale) {
  UpdateHands<2>(rows, nodeValue, actionValues, 0, count, defaults, RegretStepConstants(scale));
  AverageRows<2>(rows, count, groups, RegretKernelsFor(KernelIsa::kScalar));
}

void UpdateThreeActionsU16(uint16_t* const rows[3], float* nodeValue, const float* const actionValues[3],
                           int32_t count, const std::vector<int16_t>* groups, const float defaults[3],
                           float scale) {
  UpdateHands<3>(rows, nodeValue, actionValues, 0, count, defaults, RegretStepConstants(scale));
  AverageRows<3>(rows, count, groups, RegretKernelsFor(KernelIsa::kScalar));
}

}  // namespace scalar

constexpr FusedRegretKernelSet kScalarKernels = {scalar::UpdateTwoActionsU16, scalar::UpdateThreeActionsU16};
constexpr FusedRegretKernelSet kAvx2Kernels = kScalarKernels;

const FusedRegretKernelSet& Active() { return UseAvx2Kernels() ? kAvx2Kernels : kScalarKernels; }

}  // namespace

const FusedRegretKernelSet& FusedRegretKernelsFor(KernelIsa isa) {
  return isa == KernelIsa::kScalar ? kScalarKernels : kAvx2Kernels;
}

void UpdateTwoActionsU16(uint16_t* const rows[2], float* nodeValue, const float* const actionValues[2],
                         int32_t count, const std::vector<int16_t>* groups, const float defaults[2], float scale) {
  Active().twoActions(rows, nodeValue, actionValues, count, groups, defaults, scale);
}

void UpdateThreeActionsU16(uint16_t* const rows[3], float* nodeValue, const float* const actionValues[3],
                           int32_t count, const std::vector<int16_t>* groups, const float defaults[3],
                           float scale) {
  Active().threeActions(rows, nodeValue, actionValues, count, groups, defaults, scale);
}
