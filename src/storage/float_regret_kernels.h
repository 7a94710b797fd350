// The float regret rule of the flop, turn and float river storages: every unlocked hand's
// regret moves by |d|^0.75 in the direction of d = action value - node value, and never
// falls below the smallest normal float (below it the regret is 0).
//
// A scalar reference and an AVX2 body. Vector lanes take each square root from the
// reciprocal-square-root estimate refined by one Newton step (an input below 2^-126 gives 0);
// the hands after the last full vector use exact square roots (also 0 below 2^-126 and for
// NaN, whose step is therefore 0), so results may differ from the reference in the last bits.
// The one-pass node kernels give bit for bit what the separate kernels of the same
// instruction set give.
#pragma once

#include <cstdint>

#include "storage/kernel_isa.h"

// row[h] += or -= |actionValues[h] - nodeValues[h]|^0.75 for h < count whose mask byte is 0
// (every hand without a mask); a null actionValues counts as zeros.
void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues, int32_t count,
                        const uint8_t* mask);

// The most actions the one-pass node kernels below take.
constexpr int32_t kMaxFloatNodeActions = 16;

// One float decision node in one pass, the same values as its separate steps: the shares of
// the rows as NormaliseFloatRows gives them, the node value share0 x values0 (0 for null
// values0), then v + share_a x values_a for every later action with values, into nodeValues,
// and UpdateFloatRegrets of every row against it. A null actionValues[a] counts as zeros.
// 1 <= actions <= kMaxFloatNodeActions.
void UpdateFloatRegretNode(float* const* rows, const float* const* actionValues, float* nodeValues,
                           int32_t actions, int32_t n, const uint8_t* mask, const float* defaults);

// out[a][h] = reach[h] x share of action a, the shares as NormaliseFloatRows gives them; bit a
// of the result is set when some out[a][h] is > 0. 1 <= actions <= kMaxFloatNodeActions.
uint32_t SplitReachFloat(const float* const* rows, float* const* out, const float* reach, int32_t actions,
                         int32_t n, const float* defaults);

struct FloatRegretKernelSet {
  decltype(&UpdateFloatRegrets) updateFloatRegrets;
  decltype(&UpdateFloatRegretNode) updateFloatRegretNode;
  decltype(&SplitReachFloat) splitReachFloat;
};

// The bodies of one instruction set (kAvx512 gives the AVX2 body). Call the vector set only
// where CpuSupportsIsa holds for it.
const FloatRegretKernelSet& FloatRegretKernelsFor(KernelIsa isa);
