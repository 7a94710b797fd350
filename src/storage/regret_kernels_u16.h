// Kernels that change the 16-bit regret rows of the river regret storages during solving: the
// regret update of one action row and the hand-group step that evens out hands of equal
// showdown strength.
//
// An entry counts regret in units of 1/s^0.75, s being the update's scale: a difference d moves
// it by trunc((s |d|)^0.75), up for d >= 1/s, down (not below 0) for d <= -1/s, not at all in
// between or for NaN. Entries hold at 65535 instead of wrapping, and huge or infinite
// differences step by 65535. Vector lanes take square roots from the reciprocal-square-root
// estimate refined by one Newton step and may step one less or one more than the exact
// reference, which the hands after the last full vector use.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "storage/kernel_isa.h"

// Steps row[h] (h < count) by actionValues[h] - nodeValues[h], or by -nodeValues[h] when
// actionValues is null, leaving hands with a nonzero mask byte alone; then, when groups are
// given (even for count <= 0), evens out each group. With a mask, the group step averages only
// the unlocked hands of a group and writes only them, so locked hands keep their entries.
// scale > 0.
void UpdateRegretsU16(uint16_t* row, const float* nodeValues, const float* actionValues, int32_t count,
                      const std::vector<int16_t>* groups, const uint8_t* mask, float scale);

// Replaces the entries of every group (consecutive runs of the given sizes from hand 0) by
// their mean, truncated. Sizes of 0 or less are passed over. `count` is not consulted: the
// sizes must fit the row.
void AverageHandGroupsU16(uint16_t* row, int32_t count, const std::vector<int16_t>* groups);

// The constants of one update: the step factor c = s^0.75 and the threshold t = 1/s.
struct RegretStepConstants {
  float factor;
  float threshold;
  explicit RegretStepConstants(float scale) : factor(std::pow(scale, 0.75f)), threshold(1.0f / scale) {}
};

// The constants of a scale, remembered per thread for the vector bodies: powf costs a fair
// part of a small block's update, and the blocks of one pass differ in scale only by their
// row scales, powers of two. One slot per binary exponent (low three bits).
const RegretStepConstants& RegretStepConstantsOf(float scale);

// Size of the step for a difference of magnitude x >= t: trunc((c sqrt(x)) sqrt(sqrt(x))),
// at most 65535 (also for an infinite x).
inline uint32_t RegretStepSize(float x, float factor) {
  const float root = std::sqrt(x);
  const float step = (factor * root) * std::sqrt(root);
  return step < 65535.0f ? static_cast<uint32_t>(step) : 65535u;
}

// The exact 16-bit regret step of one entry.
inline uint16_t RegretStepU16(uint16_t entry, float d, const RegretStepConstants& k) {
  if (d >= k.threshold) {
    const uint32_t raised = entry + RegretStepSize(d, k.factor);
    return static_cast<uint16_t>(raised < 65535u ? raised : 65535u);
  }
  if (d <= -k.threshold) {
    const uint32_t step = RegretStepSize(-d, k.factor);
    return static_cast<uint16_t>(entry > step ? entry - step : 0u);
  }
  return entry;
}

struct RegretKernelSet {
  decltype(&UpdateRegretsU16) updateRegretsU16;
  decltype(&AverageHandGroupsU16) averageHandGroupsU16;
};

// The bodies of one instruction set (kAvx512 gives the AVX2 bodies). Call the vector set only
// where CpuSupportsIsa holds for it.
const RegretKernelSet& RegretKernelsFor(KernelIsa isa);
